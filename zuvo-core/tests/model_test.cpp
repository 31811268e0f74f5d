/*
 * Pins the texts and limits of the core data model: event JSON, wire names, error messages,
 * integer decoding, strict and depth-bounded parsing, and UTF-8 repair. Most tests walk a table
 * and compare exact strings, so a changed field order or wording fails here. The parsing tests
 * build on each other: the strict parser is held to the same nesting limit as the bounded one, and
 * both report failure without returning a value, one by exception and the other by an error code.
 */
#include <gtest/gtest.h>

#include "zuvo/core/error.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/json_decode.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/core/bounded_json.hpp"

using namespace zuvo::core;

TEST(Events, SerialiseWithTypeFirstAndFieldsInOrder) {
  struct Case {
    ZuvoEvent event;
    const char* json;
  };
  // The comparison is on dumped text, so field order counts. The audio level row also pins number
  // formatting: 0.1f widened to double would print as 0.10000000149011612 instead of 0.1.
  const Case cases[] = {
      {event::RegistrationState{2, RegState::Unregistered, ""},
       R"({"type":"registration_state","account_id":2,"state":"unregistered","reason":""})"},
      {event::IncomingCall{0, 1, "Bob \"B\"", "sip:bob@x"},
       R"({"type":"incoming_call","call_id":0,"account_id":1,"caller_name":"Bob \"B\"","caller_uri":"sip:bob@x"})"},
      {event::CallState{3, CallState::EarlyMedia, CallDirection::Inbound, "sip:a@b", ""},
       R"({"type":"call_state","call_id":3,"state":"early_media","direction":"inbound","remote_uri":"sip:a@b","remote_name":""})"},
      {event::AudioLevel{0.1f, 1.0f}, R"({"type":"audio_level","input":0.1,"output":1.0})"},
      {event::RecordingState{1, true, "/r/a.wav"},
       R"({"type":"recording_state","call_id":1,"recording":true,"file_path":"/r/a.wav"})"},
      {event::AudioDevicesChanged{}, R"({"type":"audio_devices_changed"})"},
      {event::Error{"boom"}, R"({"type":"error","message":"boom"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
}

TEST(Events, EveryStateHasItsWireText) {
  const char* reg[] = {"registered", "registering", "unregistered", "none"};
  // The casts tie each text to the enumerator's position, so reordering the enumeration fails here
  // even if every name still has its text.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(wire_text(static_cast<RegState>(i)), reg[i]);
  const char* call[] = {"idle",      "dialing", "ringing",      "early_media",
                        "connected", "on_hold", "transferring", "terminated"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wire_text(static_cast<CallState>(i)), call[i]);
}

TEST(Transport, ReadsOnlyExactLowerCaseTexts) {
  EXPECT_EQ(transport_from_json("udp"), Transport::Udp);
  EXPECT_EQ(transport_from_json("tcp"), Transport::Tcp);
  EXPECT_EQ(transport_from_json("tls"), Transport::Tls);
  for (const char* bad : {"TLS", " tls", "tls ", ""}) {
    try {
      transport_from_json(bad);
      // Reached only when the bad text was accepted. It does not end the test, so the remaining
      // texts are still tried.
      ADD_FAILURE() << bad;
    } catch (const JsonDecodeError& e) {
      // The message repeats the input unchanged, with its case and spaces, and for the empty text
      // shows an empty pair of backquotes.
      EXPECT_EQ(std::string(e.what()), "unknown variant `" + std::string(bad) + "`, expected one of `udp`, `tcp`, `tls`");
    }
  }
  EXPECT_THROW(transport_from_json(1), JsonDecodeError);
}

TEST(ZuvoError, DisplayAndDebugTexts) {
  struct Case {
    ZuvoError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {error::Pjsip{"x", -1}, "PJSIP error: x (status=-1)", R"(Pjsip("x", -1))"},
      {error::NotInitialized{}, "Engine not initialized", "NotInitialized"},
      {error::AlreadyRunning{}, "Engine already running", "AlreadyRunning"},
      {error::InvalidConfig{"bad"}, "Invalid account configuration: bad", R"(InvalidConfig("bad"))"},
      {error::CallNotFound{3}, "Call not found: 3", "CallNotFound(3)"},
      {error::AccountNotFound{-7}, "Account not found: -7", "AccountNotFound(-7)"},
      {error::ChannelSend{"sending on a closed channel"}, "Channel send error: sending on a closed channel",
       R"(ChannelSend("sending on a closed channel"))"},
      {error::Thread{"no"}, "Thread error: no", R"(Thread("no"))"},
      // A peer's bytes as they came: the debug text shows U+FFFD instead of throwing.
      {error::Pjsip{"bad \xff", 1}, "PJSIP error: bad \xff (status=1)", "Pjsip(\"bad \xef\xbf\xbd\", 1)"},
      // A system error text in another encoding: the display keeps the bytes.
      {error::Thread{"caf\xE9"}, "Thread error: caf\xE9", "Thread(\"caf\xEF\xBF\xBD\")"},
  };
  // The display text is a sentence for people; the debug text is the variant's name with its
  // arguments, strings in quotes.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(JsonDecode, IntegersRespectTheirRange) {
  EXPECT_EQ(JsonDecode<std::uint16_t>::decode(65535), 65535);
  EXPECT_EQ(JsonDecode<std::int32_t>::decode(-2147483648LL), INT32_MIN);
  // 65536 and -1 lie just outside the range. 1e3 is refused although its value would fit, because
  // the parser stores a number with an exponent as floating point.
  for (const char* bad : {"65536", "-1", "1.5", "1e3", "\"5\"", "true", "null"}) {
    EXPECT_THROW(JsonDecode<std::uint16_t>::decode(Json::parse(bad)), JsonDecodeError) << bad;
  }
  EXPECT_THROW(JsonDecode<std::int32_t>::decode(Json::parse("2147483648")), JsonDecodeError);
  // This is 2^64 - 1, which the parser holds as unsigned; a plain cast to int64 would turn it into
  // -1.
  EXPECT_THROW(JsonDecode<std::int64_t>::decode(Json::parse("18446744073709551615")), JsonDecodeError);
}

TEST(JsonDecode, StrictParseRefusesWhatTheLibraryWouldAccept) {
  // nlohmann::json skips a leading byte order mark, so the strict parser has to refuse it itself.
  EXPECT_THROW(parse_json_strict("\xEF\xBB\xBF{}"), JsonDecodeError);
  EXPECT_THROW(parse_json_strict("{} x"), JsonDecodeError);
  EXPECT_THROW(parse_json_strict(""), JsonDecodeError);
  try {
    // By default the library would keep the last value and drop the first silently. The repeat
    // sits one level down, which shows that nested objects are checked too.
    parse_json_strict(R"({"a":{"b":1,"b":2}})");
    FAIL();
  } catch (const JsonDecodeError& e) {
    EXPECT_STREQ(e.what(), "duplicate field `b`");
  }
  // The same key in sibling objects is not a repeat.
  EXPECT_NO_THROW(parse_json_strict(R"({"a":{"b":1},"c":{"b":2},"d":[{"b":1},{"b":1}]})"));
  EXPECT_NO_THROW(parse_json_strict(" {}\n\t "));
}

TEST(Utf8, InvalidSubpartsBecomeOneReplacementCharacterEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // A sequence broken off after a valid beginning counts once: E2 82 gives one replacement. Where
  // the second byte is not allowed after the first, as in C0 AF or ED A0 80, every byte gets its
  // own. The literal is split before "b" because a hex escape would swallow that letter as another
  // digit.
  const Case cases[] = {
      {"J\xC3\xB6rg", "J\xC3\xB6rg"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                  // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},         // surrogate
      {"end\xE2\x82", "end" + fffd},                // cut short: one maximal subpart
      {"\xE2\x82x", fffd + "x"},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Valid text comes back unchanged and any repair alters it, so equality of input and output is
    // the same as validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, OutsideTextLosesControlsAndDirectionChangesAndIsCutBetweenCharacters) {
  struct Case {
    std::string in;
    std::size_t max_chars, max_bytes;
    std::string out;
  };
  // Both limits hold at once and are applied to the cleaned text. Only the escape byte goes, so
  // the harmless rest of a colour code, "[31m", stays visible. With a limit of 2 bytes, "J" fits
  // but the next character would end at byte 3, so it is left out.
  const Case cases[] = {
      {"Ann\x1B[31m\x07\r\n\t Lee", 100, 100, "Ann[31m Lee"},
      {"a\xC2\x85" "b\xC2\x9B" "c", 100, 100, "abc"},                             // C1 controls
      {"x\xE2\x80\xAE" "gpj.exe", 100, 100, "xgpj.exe"},                              // U+202E
      {"\xE2\x81\xA6i\xE2\x81\xA9\xE2\x80\x8E\xD8\x9C", 100, 100, "i"},     // isolates, marks
      {"a\xFF" "b", 100, 100, "a\xEF\xBF\xBD" "b"},
      {"J\xC3\xB6rg", 2, 100, "J\xC3\xB6"},                                       // characters
      {"J\xC3\xB6rg", 100, 2, "J"},                                                 // bytes, no half character
      {"\x01\x02" "abc", 2, 100, "ab"},  // removed characters do not count
  };
  for (const auto& c : cases) EXPECT_EQ(clean_outside_text(c.in, c.max_chars, c.max_bytes), c.out) << c.in;
  EXPECT_EQ(cut_utf8("J\xC3\xB6rg", 2), "J");
  EXPECT_EQ(cut_utf8("J\xC3\xB6rg", 3), "J\xC3\xB6");
  EXPECT_EQ(cut_utf8("abc", 10), "abc");
}

TEST(BoundedJson, NestingIsRefusedBeforeAnyValueIsBuilt) {
  const auto nested = [](std::size_t n, char open, char close) {
    return std::string(n, open) + std::string(n, close);
  };
  EXPECT_TRUE(parse_json_bounded(nested(128, '[', ']')));
  // One level over the default limit of 128, which the line before still accepts.
  EXPECT_EQ(parse_json_bounded(nested(129, '[', ']')).error, JsonReadError::kTooDeep);
  // Deep enough to overflow the stack if anything recursed over it; unclosed too.
  EXPECT_EQ(parse_json_bounded(std::string(200000, '[')).error, JsonReadError::kTooDeep);
  // The depth adds up across objects and arrays: two objects around 200 arrays.
  EXPECT_EQ(parse_json_bounded(R"({"a":{"b":)" + nested(200, '[', ']') + "}}").error, JsonReadError::kTooDeep);
  // Brackets inside strings, escaped quotes included, are text.
  const auto in_string = parse_json_bounded(R"({"a":"[[[[\"{{{{"})", 2);
  // The limit of 2 would be exceeded if the eight brackets in the string were counted; the real
  // depth is 1. The escaped quote must not end the string early.
  ASSERT_TRUE(in_string);
  EXPECT_EQ(in_string.value["a"], "[[[[\"{{{{");
  // Shallow but cut off, so the error is about syntax and not depth.
  EXPECT_EQ(parse_json_bounded("{\"a\":").error, JsonReadError::kMalformed);
  EXPECT_EQ(json_read_error_text(JsonReadError::kTooDeep), "JSON nested too deeply");
  EXPECT_THROW(parse_json_strict(nested(129, '[', ']')), JsonDecodeError);
  EXPECT_NO_THROW(parse_json_strict(nested(128, '[', ']')));

  Json deep = Json::array();
  Json* at = &deep;
  // Each step moves `at` into the array just added. Every array gets a single element, so no later
  // insertion moves one that `at` has passed through.
  for (int i = 0; i < 10; ++i) at = &at->emplace_back(Json::array());
  EXPECT_EQ(json_value_depth(deep, 128), 11u);
  // The outer array and ten inner ones make 11 levels. With a limit of 5 the count stops at 6,
  // which is enough to tell that the limit is exceeded.
  EXPECT_EQ(json_value_depth(deep, 5), 6u);
  EXPECT_EQ(json_value_depth(Json(3), 5), 0u);
}
