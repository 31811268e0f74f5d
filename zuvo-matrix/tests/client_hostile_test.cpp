// The client against a homeserver that lies, floods, nests and trickles: after each hostile
// reply the client is still signed in and the next honest sync delivers.

#include <future>
#include <limits>

#include "client_fixture.hpp"

namespace zuvo::testing {
namespace {

using matrix::matrix_event::AuthStateChanged;
using matrix::matrix_event::Message;
using matrix::matrix_event::RoomListUpdated;
using matrix::matrix_event::SyncError;

class HostileTest : public ClientTest {
 protected:
  // An honest message after the hostile reply: it arrives, so the sync went on.
  void expect_sync_goes_on(const std::string& room, const std::string& why) {
    const std::string body = "honest after " + why;
    inject(room, bob, {{"msgtype", "m.text"}, {"body", body}});
    EXPECT_TRUE(events.next<Message>([&](const Message& m) { return m.message.body == body; }, 120s))
        << "no sync after " << why;
    EXPECT_TRUE(client.is_logged_in()) << why;
  }
};

TEST_F(HostileTest, TheSameUserIdFromASecondServerSeesNothingOfTheFirst) {
  const std::string board = make_room({{"name", "Board (A)"}, {"encrypted", true}});
  sign_in_and_sync();
  ASSERT_NE(find_room(client.get_rooms().value(), board), nullptr);
  ASSERT_TRUE(client.logout());

  // Server B answers the login as if this were A's user, then adds a spy to A's room id.
  FakeHomeserver b;
  b.add_user("eve", "evepw");
  b.control("hostile", {{"endpoint", "login"}, {"mode", "claim_user"}, {"user_id", me}});
  b.control("hostile", {{"endpoint", "sync"}, {"mode", "members"}, {"room_id", board}, {"members", 1}});
  auto claimed = client.login(b.url(), "eve", "evepw");
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, me);
  EXPECT_EQ(client.get_rooms().value().size(), 0u) << "A's rooms listed while signed in to B";
  events.skip();
  ASSERT_TRUE(client.start_sync());
  auto listed = events.next<RoomListUpdated>();
  ASSERT_TRUE(listed);
  EXPECT_EQ(find_room(listed->rooms, board), nullptr);
  ASSERT_TRUE(events.next<RoomListUpdated>());  // after B's first sync
  EXPECT_FALSE(b.requests("sync")[0]["query"].contains("since")) << "B's first sync carried a sync position";
  ASSERT_TRUE(client.logout());

  // Back on A: A's room, A's position, and no member B made up.
  const auto a_syncs = hs.requests("sync").size();
  sign_in();
  ASSERT_TRUE(client.start_sync());
  ASSERT_TRUE(rooms_where([&](const auto& rooms) { return find_room(rooms, board) != nullptr; }));
  auto sent = client.send_message(board, "for members only");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(hs.requests("sync")[a_syncs]["query"].contains("since")) << "A's position was lost";
  EXPECT_EQ(hs.control("requests")["requests"].dump().find("@m0:localhost"), std::string::npos) << "B's member reached a request to A";
}

// 200,000 levels of nesting in each place a sync carries events: that event is dropped, the rest
// of the reply and the next sync are used.
TEST_F(HostileTest, DeeplyNestedEventsAreDroppedAndTheSyncGoesOn) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  for (const char* where : {"timeline", "state", "account_data", "to_device"}) {
    hs.control("hostile", {{"endpoint", "sync"}, {"mode", "deep"}, {"where", where}, {"room_id", room}, {"depth", 200000}});
    poke();
    expect_sync_goes_on(room, where);
  }
  events.drain();
  EXPECT_EQ(events.count<Message>(), 4u) << "a nested event reached the page";
  auto rooms = client.get_rooms();
  ASSERT_TRUE(rooms);
  EXPECT_EQ(find_room(*rooms, room)->name, "Team");
}

// Floods: each is refused or cut with a log line, and the next honest sync works.
TEST_F(HostileTest, FloodsAreCutAndTheNextHonestSyncWorks) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  struct Flood {
    const char* why;
    nlohmann::json hostile;
  };
  const Flood floods[] = {
      {"a 100 MB sync body", {{"mode", "pad"}, {"bytes", 100 << 20}}},
      {"a 50 MB room name", {{"mode", "big_name"}, {"room_id", room}, {"bytes", 50 << 20}}},
      {"a 50 MB message body", {{"mode", "big_body"}, {"room_id", room}, {"bytes", 50 << 20}}},
      {"100,000 rooms", {{"mode", "rooms"}, {"rooms", 100000}}},
      {"60,000 members and 50,000 heroes", {{"mode", "members"}, {"room_id", room}, {"members", 60000}, {"heroes", 50000}}},
  };
  for (const auto& flood : floods) {
    nlohmann::json hostile = flood.hostile;
    hostile["endpoint"] = "sync";
    hs.control("hostile", hostile);
    poke();
    expect_sync_goes_on(room, flood.why);
  }
  auto rooms = client.get_rooms();
  ASSERT_TRUE(rooms);
  EXPECT_LE(rooms->size(), matrix::kMaxRooms);
  const auto* team = find_room(*rooms, room);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->name, "Team") << "the 50 MB name was taken";
  for (const auto& r : *rooms) EXPECT_LE(r.name.size(), 1024u);
  events.drain();
  for (const auto& e : events.drain(0ms)) {
    if (const auto* m = std::get_if<Message>(&e)) {
      EXPECT_LE(m->message.body.size(), matrix::kMaxMessageBodyBytes);
    }
  }
}

// Sign-out while a homeserver trickles its reply one byte a second: the request in progress is
// cancelled, nothing waits for the trickle.
TEST_F(HostileTest, SignOutCancelsATrickledRequestOfEachKind) {
  const std::string room = make_room({{"name", "Team"}});
  for (const char* endpoint : {"sync", "send", "logout"}) {
    SCOPED_TRACE(endpoint);
    sign_in_and_sync();
    hs.control("hostile", {{"endpoint", endpoint}, {"mode", "trickle"}, {"bytes_per_second", 1}});
    std::future<void> sending;
    if (std::string(endpoint) == "sync") poke();
    if (std::string(endpoint) == "send")
      sending = std::async(std::launch::async, [&] { (void)client.send_message(room, "slow"); });
    if (std::string(endpoint) != "logout") {
      const auto seen = hs.requests(endpoint).size();
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (hs.requests(endpoint).size() == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    }
    const auto started = std::chrono::steady_clock::now();
    std::thread quit([&] {
      std::this_thread::sleep_for(500ms);
      client.cancel_requests();  // what quitting does while the sign-out itself trickles
    });
    client.cancel_requests();  // what the sign-out command does as it arrives
    if (sending.valid()) sending.get();
    (void)client.logout();
    quit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "waited for the trickle";
    EXPECT_FALSE(client.is_logged_in());
  }
}

TEST_F(HostileTest, ARetryPauseAtThe64BitLimitIsClampedNotOverflowed) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  hs.control("fail", {{"endpoint", "sync"}, {"status", 429}, {"errcode", "M_LIMIT_EXCEEDED"}, {"error", "Slow down"},
                      {"retry_after_ms", std::numeric_limits<std::uint64_t>::max()}});
  poke();
  ASSERT_TRUE(events.next<SyncError>());
  const auto syncs = hs.requests("sync").size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(hs.requests("sync").size(), syncs + 1) << "the pause overflowed into a tight loop";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.logout());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "sign-out waited for the pause";
}

TEST_F(HostileTest, APlaintextMessageInAnEncryptedRoomIsMarked) {
  const std::string room = make_room({{"name", "Secret"}, {"encrypted", true}});
  const std::string open = make_room({{"name", "Open"}});
  sign_in_and_sync();
  inject(open, bob, {{"msgtype", "m.text"}, {"body", "hello"}});
  auto plain = events.next<Message>([&](const Message& m) { return m.message.room_id == open; });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message.body, "hello");
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "trust me"}});
  auto marked = events.next<Message>([&](const Message& m) { return m.message.room_id == room; });
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->message.body, "[Not encrypted] trust me");
}

}  // namespace
}  // namespace zuvo::testing
