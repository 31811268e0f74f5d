/*
 * Pins the JSON text that to_json yields for message events, message kinds, other events and
 * transfer statuses. Each test builds values by hand and compares the dumped string with a
 * literal, so key order, key spelling and explicit nulls all count, not just equal content. Two
 * tests walk a table of cases, while the others check their values directly.
 */
#include <gtest/gtest.h>

#include "zuvo/matrix/api/events.hpp"

using namespace zuvo::matrix;
using nlohmann::ordered_json;

namespace {
// Leaves sender_name and is_encrypted unset, so the expected text also shows their defaults, null
// and false.
ChatMessage sample_message(MessageType type) {
  ChatMessage m;
  m.event_id = "$e1";
  m.room_id = "!r:hs";
  m.sender = "@ann:hs";
  m.body = "hello";
  m.msg_type = std::move(type);
  m.timestamp = 1700000000;
  m.is_own = true;
  return m;
}
}  // namespace

TEST(Records, MessageEventIsOneFlatObjectInFieldOrder) {
  // The message is wrapped as an event, yet its fields are expected beside "type" at the top
  // level, with msg_type reduced to a plain string for text.
  auto out = to_json(MatrixEvent{matrix_event::Message{sample_message(message_type::Text{})}});
  EXPECT_EQ(out.dump(),
            R"({"type":"message","event_id":"$e1","room_id":"!r:hs","sender":"@ann:hs","sender_name":null,)"
            R"("body":"hello","msg_type":"text","timestamp":1700000000,"is_encrypted":false,"is_own":true})");
}

TEST(Records, MessageKindsAreStringsOrSingleKeyObjects) {
  struct Case {
    MessageType type;
    const char* json;
  };
  // Kinds without data become bare strings; the others become an object whose single key names the
  // kind. Default-built values show that an empty url stays "" while an unset optional is written
  // as null, not dropped. The two File rows swap which optional is set: first the mimetype without
  // a size, then size 12 without a mimetype.
  const Case cases[] = {
      {message_type::Text{}, R"("text")"},
      {message_type::Emote{}, R"("emote")"},
      {message_type::Notice{}, R"("notice")"},
      {message_type::Image{}, R"({"image":{"url":"","thumbnail_url":null,"width":null,"height":null}})"},
      {message_type::File{"", "a.pdf", std::nullopt, "application/pdf"},
       R"({"file":{"url":"","filename":"a.pdf","size":null,"mimetype":"application/pdf"}})"},
      {message_type::File{"mxc://x/y", "b", 12, std::nullopt},
       R"({"file":{"url":"mxc://x/y","filename":"b","size":12,"mimetype":null}})"},
      {message_type::Audio{}, R"({"audio":{"url":"","duration_ms":null}})"},
      {message_type::Video{"", 5, 640, 480}, R"({"video":{"url":"","duration_ms":5,"width":640,"height":480}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.type).dump(), c.json);
}

TEST(Records, OtherEventsInTheirExactForms) {
  RoomSummary room;
  room.room_id = "!r:hs";
  room.name = "Team";
  room.is_direct = true;
  // The largest 32-bit unsigned value: it must come out as 4294967295, whereas a pass through a
  // signed 32-bit integer would print -1.
  room.unread_count = 4294967295u;
  TransferProgress progress{"t1", "a.bin", 10, 4, TransferDirection::Download, transfer_status::Failed{"gone"}};
  struct Case {
    MatrixEvent event;
    const char* json;
  };
  // Empty lists are expected as [], not null or a missing key. The typing row gives @b before @a
  // and expects that same order, so sorting the user ids would break it. The transfer row nests
  // its status, with 4 of 10 bytes done and the error text inside "failed".
  const Case cases[] = {
      {matrix_event::AuthStateChanged{MatrixAuthState::LoggingIn, std::nullopt, std::nullopt},
       R"({"type":"auth_state_changed","state":"logging_in","user_id":null,"display_name":null})"},
      {matrix_event::AuthStateChanged{MatrixAuthState::LoggedIn, "@ann:hs", "Ann"},
       R"({"type":"auth_state_changed","state":"logged_in","user_id":"@ann:hs","display_name":"Ann"})"},
      {matrix_event::AuthStateChanged{MatrixAuthState::SyncError, std::nullopt, std::nullopt},
       R"({"type":"auth_state_changed","state":"sync_error","user_id":null,"display_name":null})"},
      {matrix_event::RoomListUpdated{}, R"({"type":"room_list_updated","rooms":[]})"},
      {matrix_event::RoomListUpdated{{room}},
       R"({"type":"room_list_updated","rooms":[{"room_id":"!r:hs","name":"Team","is_direct":true,"is_encrypted":false,)"
       R"("last_message":null,"last_message_sender":null,"last_message_ts":null,"unread_count":4294967295,"avatar_url":null}]})"},
      {matrix_event::Typing{"!r:hs", {}}, R"({"type":"typing","room_id":"!r:hs","user_ids":[]})"},
      {matrix_event::Typing{"!r:hs", {"@b:hs", "@a:hs"}},
       R"({"type":"typing","room_id":"!r:hs","user_ids":["@b:hs","@a:hs"]})"},
      {matrix_event::TransferProgress{progress},
       R"({"type":"transfer_progress","transfer_id":"t1","filename":"a.bin","total_bytes":10,"transferred_bytes":4,)"
       R"("direction":"download","status":{"failed":{"error":"gone"}}})"},
      {matrix_event::SyncError{"boom"}, R"({"type":"sync_error","message":"boom"})"},
      {matrix_event::VerificationRequest{"@b:hs", "f1"},
       R"({"type":"verification_request","sender":"@b:hs","flow_id":"f1"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing row.
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
}

TEST(Records, TransferStatusesOnlyFailedIsAnObject) {
  EXPECT_EQ(to_json(TransferStatus{transfer_status::InProgress{}}).dump(), R"("in_progress")");
  EXPECT_EQ(to_json(TransferStatus{transfer_status::Complete{}}).dump(), R"("complete")");
  EXPECT_EQ(to_json(TransferStatus{transfer_status::Failed{"x"}}).dump(), R"({"failed":{"error":"x"}})");
}
