#include <gtest/gtest.h>

#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/api/message.hpp"

using namespace zuvo::matrix;
using nlohmann::json;

namespace {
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
  const Case cases[] = {
      {{{"msgtype", "m.text"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "m.emote"}, {"body", "hi"}}, R"("emote")"},
      {{{"msgtype", "m.notice"}, {"body", "hi"}}, R"("notice")"},
      {{{"msgtype", "m.image"}, {"body", "hi"}, {"url", "mxc://a/b"}, {"info", {{"w", 3}}}},
       R"({"image":{"url":"","thumbnail_url":null,"width":null,"height":null}})"},
      {{{"msgtype", "m.file"}, {"body", "hi"}}, R"({"file":{"url":"","filename":"hi","size":null,"mimetype":null}})"},
      {{{"msgtype", "m.file"}, {"body", "hi"}, {"filename", "a.pdf"}, {"info", {{"mimetype", "application/pdf"}, {"size", 9}}}},
       R"({"file":{"url":"","filename":"a.pdf","size":null,"mimetype":"application/pdf"}})"},
      {{{"msgtype", "m.audio"}, {"body", "hi"}}, R"({"audio":{"url":"","duration_ms":null}})"},
      {{{"msgtype", "m.video"}, {"body", "hi"}}, R"({"video":{"url":"","duration_ms":null,"width":null,"height":null}})"},
      {{{"msgtype", "m.location"}, {"body", "hi"}, {"geo_uri", "geo:1,2"}}, R"("text")"},
      {{{"msgtype", "m.server_notice"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "m.key.verification.request"}, {"body", "hi"}}, R"("text")"},
      {{{"msgtype", "org.example.custom"}, {"body", "hi"}}, R"("text")"},
  };
  for (const auto& c : cases) {
    auto message = convert_message(message_event(c.content), "!r:hs", "@me:hs");
    ASSERT_TRUE(message) << c.content.dump();
    EXPECT_EQ(to_json(message->msg_type).dump(), c.msg_type) << c.content.dump();
    EXPECT_EQ(message->body, "hi");
  }
}

TEST(ConvertMessage, FieldsTimestampAndOwnership) {
  auto theirs = convert_message(message_event({{"msgtype", "m.text"}, {"body", " x "}}), "!r:hs", "@me:hs");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->event_id, "$1");
  EXPECT_EQ(theirs->room_id, "!r:hs");
  EXPECT_EQ(theirs->sender, "@bob:hs");
  EXPECT_EQ(theirs->body, " x ");
  EXPECT_EQ(theirs->timestamp, 1u);  // 1999 ms after the epoch
  EXPECT_FALSE(theirs->is_own);
  EXPECT_FALSE(theirs->is_encrypted);
  EXPECT_EQ(theirs->sender_name, std::nullopt);

  auto mine = convert_message(message_event({{"msgtype", "m.text"}, {"body", ""}}, "@me:hs", 1700000000123), "!r:hs",
                              "@me:hs");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->is_own);
  EXPECT_EQ(mine->timestamp, 1700000000u);
  EXPECT_FALSE(convert_message(message_event({{"msgtype", "m.text"}, {"body", "x"}}, "@me:hs"), "!r:hs", std::nullopt)
                   ->is_own);
}

TEST(ConvertMessage, SkipsWhatIsNotAMessage) {
  json redacted = message_event(json::object());
  redacted["unsigned"] = {{"redacted_because", {{"type", "m.room.redaction"}}}};
  json redacted_with_body = message_event({{"msgtype", "m.text"}, {"body", "x"}});
  redacted_with_body["unsigned"] = {{"redacted_because", json::object()}};
  json other_type = message_event({{"msgtype", "m.text"}, {"body", "x"}});
  other_type["type"] = "m.room.encrypted";
  const json cases[] = {redacted, redacted_with_body, other_type,
                        message_event({{"msgtype", "m.text"}, {"body", 5}}), message_event({{"body", "x"}}),
                        message_event("not an object")};
  for (const auto& c : cases) EXPECT_FALSE(convert_message(c, "!r:hs", "@me:hs")) << c.dump();
}

TEST(TypingUsers, LeavesOutOwnUserOnly) {
  json event = {{"type", "m.typing"}, {"content", {{"user_ids", {"@b:hs", "@me:hs", "@a:hs"}}}}};
  EXPECT_EQ(typing_user_ids(event, "@me:hs"), (std::vector<std::string>{"@b:hs", "@a:hs"}));
  EXPECT_EQ(typing_user_ids(event, std::nullopt), (std::vector<std::string>{"@b:hs", "@me:hs", "@a:hs"}));
  json only_me = {{"type", "m.typing"}, {"content", {{"user_ids", {"@me:hs"}}}}};
  EXPECT_EQ(typing_user_ids(only_me, "@me:hs"), std::vector<std::string>{});
  EXPECT_FALSE(typing_user_ids({{"type", "m.receipt"}, {"content", json::object()}}, "@me:hs"));
}
