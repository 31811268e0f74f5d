/*
 * Checks how raw Matrix events become what the page and the media code work with. One helper
 * builds a room message around a given content, and the tests convert it and compare the kind, the
 * fields, or the fact that nothing came out. Attachments are looked at from two sides: the
 * converted message carries just addresses and sizes, while media_refs keeps the encryption
 * details. Typing events are covered at the end.
 */
#include <gtest/gtest.h>

#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/api/media_content.hpp"
#include "zuvo/matrix/api/message.hpp"

using namespace zuvo::matrix;
using nlohmann::json;

namespace {
// The content may be any JSON value, not just an object, so the refusal tests can pass a string.
// The default time of 1999 ms is one short of two seconds, which shows whether conversion rounds.
json message_event(json content, const char* sender = "@bob:hs", std::uint64_t ts = 1999) {
  return {{"type", "m.room.message"}, {"event_id", "$1"}, {"sender", sender}, {"origin_server_ts", ts},
          {"content", std::move(content)}};
}
}  // namespace

TEST(ConvertMessage, KindsOfMessage) {
  struct Case {
    json content;
    const char* msg_type;
  };
  const json encrypted_file = {{"v", "v2"}, {"url", "mxc://hs/Cipher1"}, {"iv", "aXY"},
                               {"key", {{"k", "secret-key"}, {"alg", "A256CTR"}}}, {"hashes", {{"sha256", "aGFzaA"}}}};
  // The copy differs only in its address, so a mix-up between the picture and its thumbnail shows
  // in the result.
  json encrypted_thumbnail = encrypted_file;
  encrypted_thumbnail["url"] = "mxc://hs/T2";
  // The expected column is the exact dump, so a plain kind keeps its JSON quotes and the order of
  // fields counts. The default json type sorts keys by name, which would put height before url.
  // Fields that are missing or unusable appear as null, or as an empty string for the address, and
  // are not left out.
  const Case cases[] = {
      {{{"msgtype", "m.text"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "m.emote"}, {"body", "hi"}}, R"("emote")"},
      {{{"msgtype", "m.notice"}, {"body", "hi"}}, R"("notice")"},
      // pictures: with the whole info block, without one, and with a width that is no integer
      {{{"msgtype", "m.image"}, {"body", "hi"}, {"url", "mxc://hs/Pic1"},
        {"info", {{"w", 640}, {"h", 480}, {"mimetype", "image/png"}, {"size", 2048},
                  {"thumbnail_url", "mxc://hs/Thumb1"}, {"thumbnail_info", {{"w", 80}, {"h", 60}}}}}},
       R"({"image":{"url":"mxc://hs/Pic1","thumbnail_url":"mxc://hs/Thumb1","width":640,"height":480}})"},
      {{{"msgtype", "m.image"}, {"body", "hi"}, {"url", "mxc://hs/Pic1"}},
       R"({"image":{"url":"mxc://hs/Pic1","thumbnail_url":null,"width":null,"height":null}})"},
      {{{"msgtype", "m.image"}, {"body", "hi"}, {"url", "mxc://hs/Pic1"}, {"info", {{"w", 3.5}, {"h", -2}}}},
       R"({"image":{"url":"mxc://hs/Pic1","thumbnail_url":null,"width":null,"height":null}})"},
      // an encrypted picture and its encrypted thumbnail: their content URIs, never their keys
      {{{"msgtype", "m.image"}, {"body", "hi"}, {"file", encrypted_file},
        {"info", {{"w", 10}, {"h", 20}, {"thumbnail_file", encrypted_thumbnail}}}},
       R"({"image":{"url":"mxc://hs/Cipher1","thumbnail_url":"mxc://hs/T2","width":10,"height":20}})"},
      // files
      {{{"msgtype", "m.file"}, {"body", "hi"}}, R"({"file":{"url":"","filename":"hi","size":null,"mimetype":null}})"},
      {{{"msgtype", "m.file"}, {"body", "hi"}, {"filename", "a.pdf"}, {"url", "mxc://hs/F1"},
        {"info", {{"mimetype", "application/pdf"}, {"size", 9}}}},
       R"({"file":{"url":"mxc://hs/F1","filename":"a.pdf","size":9,"mimetype":"application/pdf"}})"},
      {{{"msgtype", "m.file"}, {"body", "report.pdf"}, {"file", encrypted_file}, {"info", {{"size", 70000}}}},
       R"({"file":{"url":"mxc://hs/Cipher1","filename":"report.pdf","size":70000,"mimetype":null}})"},
      // an address that is no well-formed content URI reaches the page as nothing
      {{{"msgtype", "m.file"}, {"body", "hi"}, {"url", "https://evil.example/x"}},
       R"({"file":{"url":"","filename":"hi","size":null,"mimetype":null}})"},
      {{{"msgtype", "m.file"}, {"body", "hi"}, {"url", "mxc://hs/../../etc"}},
       R"({"file":{"url":"","filename":"hi","size":null,"mimetype":null}})"},
      // sound and video
      {{{"msgtype", "m.audio"}, {"body", "hi"}}, R"({"audio":{"url":"","duration_ms":null}})"},
      {{{"msgtype", "m.audio"}, {"body", "hi"}, {"url", "mxc://hs/A1"}, {"info", {{"duration", 3000}}}},
       R"({"audio":{"url":"mxc://hs/A1","duration_ms":3000}})"},
      {{{"msgtype", "m.video"}, {"body", "hi"}}, R"({"video":{"url":"","duration_ms":null,"width":null,"height":null}})"},
      {{{"msgtype", "m.video"}, {"body", "hi"}, {"file", encrypted_file},
        {"info", {{"duration", 61000}, {"w", 1280}, {"h", 720}}}},
       R"({"video":{"url":"mxc://hs/Cipher1","duration_ms":61000,"width":1280,"height":720}})"},
      {{{"msgtype", "m.location"}, {"body", "hi"}, {"geo_uri", "geo:1,2"}}, R"("text")"},
      {{{"msgtype", "m.server_notice"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "m.key.verification.request"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "org.example.custom"}, {"body", "hi"}}, R"("text")"},
  };
  // Message types without a kind of their own come out as text, so the event still shows up in the
  // room.
  for (const auto& c : cases) {
    auto message = convert_message(message_event(c.content), "!r:hs", "@me:hs");
    ASSERT_TRUE(message) << c.content.dump();
    EXPECT_EQ(to_json(message->msg_type).dump(), c.msg_type) << c.content.dump();
    // The body is kept as sent for all kinds, also where a file takes its name from a separate
    // filename field.
    EXPECT_EQ(message->body, c.content["body"]);
  }
}

// What the core keeps for serving the media: the stated size and type, and the key of an
// encrypted attachment, for the file and its thumbnail alike.
TEST(MediaContent, RefsOfFileAndThumbnail) {
  // The file is encrypted but its thumbnail below is plain, so the two must be judged separately:
  // the key of the one must not be attached to the other.
  const json file = {{"url", "mxc://hs/Cipher1"}, {"key", {{"k", "x"}}}, {"iv", "y"}, {"hashes", {{"sha256", "z"}}}};
  const json content = {{"msgtype", "m.image"}, {"body", "p.png"}, {"file", file},
                        {"info", {{"size", 123}, {"mimetype", "image/png"}, {"thumbnail_url", "mxc://hs/Plain2"},
                                  {"thumbnail_info", {{"size", 12}, {"mimetype", "image/jpeg"}}}}}};
  const auto refs = media_refs(content);
  // The order is fixed: the file comes first, its thumbnail second. The size is asserted before
  // indexing, since reading past the end of a vector is undefined.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].uri.text(), "mxc://hs/Cipher1");
  EXPECT_EQ(refs[0].facts.size, 123u);
  EXPECT_EQ(refs[0].facts.mimetype, "image/png");
  // The whole file object is kept, with key, iv and hashes, because decrypting needs all of them.
  EXPECT_EQ(refs[0].facts.encryption, file);
  EXPECT_EQ(refs[1].uri.text(), "mxc://hs/Plain2");
  // The thumbnail takes its size from thumbnail_info, 12, and not the 123 of the picture itself.
  EXPECT_EQ(refs[1].facts.size, 12u);
  EXPECT_EQ(refs[1].facts.encryption, std::nullopt);
  EXPECT_TRUE(media_refs({{"msgtype", "m.text"}, {"body", "x"}}).empty());
}

TEST(ConvertMessage, FieldsTimestampAndOwnership) {
  auto theirs = convert_message(message_event({{"msgtype", "m.text"}, {"body", " x "}}), "!r:hs", "@me:hs");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->event_id, "$1");
  EXPECT_EQ(theirs->room_id, "!r:hs");
  EXPECT_EQ(theirs->sender, "@bob:hs");
  // Spaces around the text are kept; the body is not trimmed.
  EXPECT_EQ(theirs->body, " x ");
  EXPECT_EQ(theirs->timestamp, 1u);  // 1999 ms after the epoch
  EXPECT_FALSE(theirs->is_own);
  EXPECT_FALSE(theirs->is_encrypted);
  EXPECT_EQ(theirs->sender_name, std::nullopt);

  // An empty body is still a message, unlike a missing one or one that is not a string.
  auto mine = convert_message(message_event({{"msgtype", "m.text"}, {"body", ""}}, "@me:hs", 1700000000123), "!r:hs",
                              "@me:hs");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->is_own);
  // The milliseconds are cut off, not rounded: 1700000000123 becomes 1700000000.
  EXPECT_EQ(mine->timestamp, 1700000000u);
  // Without a known own user no message counts as own, even when the sender is the id used as own
  // above.
  EXPECT_FALSE(convert_message(message_event({{"msgtype", "m.text"}, {"body", "x"}}, "@me:hs"), "!r:hs", std::nullopt)
                   ->is_own);
}

TEST(ConvertMessage, SkipsWhatIsNotAMessage) {
  // This one has lost its content, as a redacted event does, so it would be refused for want of a
  // msgtype as well.
  json redacted = message_event(json::object());
  redacted["unsigned"] = {{"redacted_because", {{"type", "m.room.redaction"}}}};
  // Here the content is intact, so only the redacted_because entry can lead to the refusal.
  json redacted_with_body = message_event({{"msgtype", "m.text"}, {"body", "x"}});
  redacted_with_body["unsigned"] = {{"redacted_because", json::object()}};
  json other_type = message_event({{"msgtype", "m.text"}, {"body", "x"}});
  // The content is that of a valid text message, so the event type alone has to rule it out.
  other_type["type"] = "m.room.encrypted";
  // The last three break the content itself: a body that is a number, no msgtype, and a content
  // that is a string. They must be skipped without a JSON type error being thrown.
  const json cases[] = {redacted, redacted_with_body, other_type,
                        message_event({{"msgtype", "m.text"}, {"body", 5}}), message_event({{"body", "x"}}),
                        message_event("not an object")};
  for (const auto& c : cases) EXPECT_FALSE(convert_message(c, "!r:hs", "@me:hs")) << c.dump();
}

TEST(TypingUsers, LeavesOutOwnUserOnly) {
  json event = {{"type", "m.typing"}, {"content", {{"user_ids", {"@b:hs", "@me:hs", "@a:hs"}}}}};
  // The remaining ids keep the order the server sent them in; they are not sorted.
  EXPECT_EQ(typing_user_ids(event, "@me:hs"), (std::vector<std::string>{"@b:hs", "@a:hs"}));
  EXPECT_EQ(typing_user_ids(event, std::nullopt), (std::vector<std::string>{"@b:hs", "@me:hs", "@a:hs"}));
  json only_me = {{"type", "m.typing"}, {"content", {{"user_ids", {"@me:hs"}}}}};
  // An empty list means that nobody else is typing, which is still news for the page, as it clears
  // an earlier notice. An event of another type gives no value at all, and callers can tell the
  // two apart.
  EXPECT_EQ(typing_user_ids(only_me, "@me:hs"), std::vector<std::string>{});
  EXPECT_FALSE(typing_user_ids({{"type", "m.receipt"}, {"content", json::object()}}, "@me:hs"));
}
