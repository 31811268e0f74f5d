/*
 * Follows a read receipt from the call to its effect: the client posts it, the fake homeserver
 * lowers the unread count, and the next sync publishes a room list with the new number. The count
 * is therefore awaited through list events and not read right after the call. The second test
 * covers the refusals: those made locally before any request, and those the server returns.
 */
#include "client_fixture.hpp"
#include "zuvo/matrix/api/identifiers.hpp"

using namespace zuvo::matrix;
using namespace zuvo::testing;

using Rooms = std::vector<RoomSummary>;

TEST_F(ClientTest, ReadReceiptLowersTheUnreadCountOnTheNextSync) {
  // The "/" and "?" in the room id make the path check below fail if the id is not encoded as one
  // segment.
  const std::string room = make_room({{"room_id", "!team/x?y:localhost"}, {"name", "Team"}});
  const std::string first = inject(room, bob, {{"msgtype", "m.text"}, {"body", "one"}});
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "two"}});
  const std::string last = inject(room, bob, {{"msgtype", "m.text"}, {"body", "three"}});
  // Set by hand to match the three injected messages, so a receipt for the first should leave 3 -
  // 1 = 2.
  hs.control("unread", {{"user_id", me}, {"room_id", room}, {"notification_count", 3}});
  sign_in_and_sync();
  ASSERT_EQ(find_room(client.get_rooms().value(), room)->unread_count, 3u);

  // Read up to the first message: the two after it stay unread.
  ASSERT_TRUE(client.send_read_receipt(room, first));
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, room)->unread_count == 2; }));
  ASSERT_TRUE(client.send_read_receipt(room, last));
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, room)->unread_count == 0; }));

  auto sent = hs.requests("receipt");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["method"], "POST");
  EXPECT_EQ(sent[1]["path"], "/_matrix/client/v3/rooms/" + encode_path_segment(room) + "/receipt/m.read/" +
                                 encode_path_segment(last));
  EXPECT_EQ(sent[1]["body"], nlohmann::json::object());
  // The server holds one position per user and room, so the second receipt has replaced the first.
  EXPECT_EQ(hs.control("state")["receipts"][room][me], last);
}

TEST_F(ClientTest, ReadReceiptRefusals) {
  const std::string room = make_room({{"name", "Team"}});
  const std::string event = inject(room, bob, {{"msgtype", "m.text"}, {"body", "hi"}});
  // Made before sign-in on purpose: valid ids do not help without a session.
  EXPECT_EQ(client.send_read_receipt(room, event).error(), "Not logged in");
  sign_in_and_sync();
  struct Case {
    std::string room, event, error;
  };
  // An empty id and "abc" both lack the "$" sigil, while "$" alone has it and fails for having
  // nothing after it.
  const Case cases[] = {
      {"#alias:localhost", event, "Invalid room ID: leading sigil is incorrect or missing"},
      {room, "", "Invalid event ID: leading sigil is incorrect or missing"},
      {room, "$", "Invalid event ID: identifier or one of its parts is empty"},
      {room, "abc", "Invalid event ID: leading sigil is incorrect or missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.send_read_receipt(c.room, c.event).error(), c.error) << c.event;
  EXPECT_TRUE(hs.requests("receipt").empty());

  // A well-formed event id is not looked up locally; whether the event exists is for the server to
  // say.
  EXPECT_EQ(client.send_read_receipt(room, "$unknown").error(),
            "Failed to send read receipt: the server returned an error: [404 / M_NOT_FOUND] Unknown event");
  hs.fail("receipt", 500, "M_UNKNOWN", "Internal error");
  EXPECT_EQ(client.send_read_receipt(room, event).error(),
            "Failed to send read receipt: the server returned an error: [500 / M_UNKNOWN] Internal error");
  // The fault covered one request, so the same call now succeeds: a failed receipt leaves nothing
  // behind that blocks a retry.
  EXPECT_TRUE(client.send_read_receipt(room, event));
}
