#include "client_fixture.hpp"

using namespace zuvo::matrix;
using namespace zuvo::testing;
using matrix_event::AuthStateChanged;
using matrix_event::Message;
using matrix_event::RoomListUpdated;
using matrix_event::SyncError;
using matrix_event::Typing;
using Rooms = std::vector<RoomSummary>;

TEST_F(ClientTest, FirstSignInOnAnEmptyStoreStillPublishesItsRooms) {
  const std::string team = make_room({{"name", "Team"}});
  sign_in();
  auto before_sync = client.get_rooms();
  ASSERT_TRUE(before_sync);  // nothing synced yet: no rooms, and no failure
  EXPECT_TRUE(before_sync->empty());
  ASSERT_TRUE(client.start_sync());

  auto first = events.next<RoomListUpdated>();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->rooms.empty());  // the pause-then-list event comes before any sync
  auto synced = events.next<RoomListUpdated>();
  ASSERT_TRUE(synced);
  ASSERT_EQ(synced->rooms.size(), 1u);
  EXPECT_EQ(synced->rooms[0].room_id, team);
  EXPECT_EQ(synced->rooms[0].name, "Team");
  EXPECT_EQ(client.get_rooms().value(), synced->rooms);
}

TEST_F(ClientTest, RoomListCarriesNamesDirectFlagsAndUnreadCounts) {
  const std::string carol = hs.add_user("carol", "pw", "Carol");
  const std::string dave = hs.add_user("dave", "pw");
  const std::string named = make_room({{"name", "Team"}});
  const std::string aliased = make_room({{"alias", "#ops:localhost"}});
  const std::string dm = make_room({});
  const std::string group = make_room({{"members", {me, carol, dave}}});
  const std::string invited = make_room({{"members", nlohmann::json::array({me})}, {"invited", {carol}}});
  hs.control("account_data", {{"user_id", me}, {"type", "m.direct"}, {"content", {{bob, {dm}}}}});
  hs.control("unread", {{"user_id", me}, {"room_id", named}, {"notification_count", 3}, {"highlight_count", 1}});
  hs.control("unread", {{"user_id", me}, {"room_id", group}, {"notification_count", 4294967296ull}});

  sign_in_and_sync();
  auto rooms = client.get_rooms().value();
  struct Expect {
    std::string id;
    const char* name;
    bool direct;
    std::uint32_t unread;
  };
  const Expect expected[] = {
      {named, "Team", false, 3},
      {aliased, "#ops:localhost", false, 0},
      {dm, "Bob", true, 0},
      {group, "Bob, Carol and @dave:localhost", false, 0},  // above 32 bits reads as 0
      {invited, "Bob and Carol", false, 0},
  };
  ASSERT_EQ(rooms.size(), std::size(expected));
  for (const auto& e : expected) {
    const RoomSummary* room = find_room(rooms, e.id);
    ASSERT_NE(room, nullptr) << e.name;
    EXPECT_EQ(room->name, e.name);
    EXPECT_EQ(room->is_direct, e.direct) << e.name;
    EXPECT_EQ(room->unread_count, e.unread) << e.name;
    EXPECT_FALSE(room->is_encrypted);
    EXPECT_EQ(room->last_message, std::nullopt);
  }

  // Each kind of change publishes the list again.
  hs.control("unread", {{"user_id", me}, {"room_id", aliased}, {"notification_count", 7}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, aliased)->unread_count == 7; }));
  hs.control("event", {{"room_id", aliased}, {"sender", bob}, {"type", "m.room.name"}, {"state_key", ""},
                       {"content", {{"name", "Ops"}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, aliased)->name == "Ops"; }));
  hs.control("account_data", {{"user_id", me}, {"type", "m.direct"}, {"content", {{bob, {dm, named}}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, named)->is_direct; }));
  const std::string later = make_room({{"name", "Later"}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, later) != nullptr; }));
  hs.control("event", {{"room_id", later}, {"sender", me}, {"type", "m.room.member"}, {"state_key", me},
                       {"content", {{"membership", "leave"}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, later) == nullptr; }));

  // A message alone changes nothing in the list, so no list event follows it.
  events.skip();
  inject(named, bob, {{"msgtype", "m.text"}, {"body", "hi"}});
  ASSERT_TRUE(events.next<Message>());
  events.drain();
  EXPECT_FALSE(events.next<RoomListUpdated>([](const RoomListUpdated&) { return true; }, 10ms));
}

TEST_F(ClientTest, MessagesAndTypingReachSubscribers) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();

  inject(room, bob, {{"msgtype", "m.text"}, {"body", "from bob"}});
  inject(room, me, {{"msgtype", "m.notice"}, {"body", "from me"}});
  inject(room, bob, {{"msgtype", "m.location"}, {"body", "here"}, {"geo_uri", "geo:1,2"}});
  hs.control("event", {{"room_id", room}, {"sender", bob}, {"type", "m.room.message"},
                       {"content", nlohmann::json::object()}, {"unsigned", {{"redacted_because", {{"x", 1}}}}}});
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "last"}});

  std::vector<ChatMessage> got;
  while (got.size() < 4) {
    auto m = events.next<Message>();
    ASSERT_TRUE(m) << "only " << got.size() << " messages";
    got.push_back(m->message);
  }
  EXPECT_EQ(got[0].body, "from bob");
  EXPECT_FALSE(got[0].is_own);
  EXPECT_EQ(got[0].room_id, room);
  EXPECT_EQ(got[1].body, "from me");
  EXPECT_TRUE(got[1].is_own);
  EXPECT_TRUE(std::holds_alternative<message_type::Notice>(got[1].msg_type));
  EXPECT_EQ(got[2].body, "here");
  EXPECT_TRUE(std::holds_alternative<message_type::Text>(got[2].msg_type));
  EXPECT_EQ(got[3].body, "last");  // the redacted one is skipped

  hs.control("typing", {{"room_id", room}, {"user_ids", {me, bob}}});
  auto typing = events.next<Typing>();
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->room_id, room);
  EXPECT_EQ(typing->user_ids, std::vector<std::string>{bob});
  hs.control("typing", {{"room_id", room}, {"user_ids", {me}}});
  typing = events.next<Typing>();
  ASSERT_TRUE(typing);
  EXPECT_TRUE(typing->user_ids.empty());
}

TEST_F(ClientTest, FailedSyncEndsTheLoopWithASyncError) {
  sign_in_and_sync();
  events.skip();
  hs.fail("sync", 500, "M_UNKNOWN", "Database is on fire");
  // Wake the waiting long poll so the next request meets the failure.
  hs.control("account_data", {{"user_id", me}, {"type", "org.example.poke"}, {"content", {{"n", 1}}}});
  auto error = events.next<SyncError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "the server returned an error: [500 / M_UNKNOWN] Database is on fire");

  const auto syncs = hs.requests("sync").size();
  hs.control("account_data", {{"user_id", me}, {"type", "org.example.poke"}, {"content", {{"n", 2}}}});
  events.drain(500ms);
  EXPECT_EQ(hs.requests("sync").size(), syncs);  // no retry
  EXPECT_EQ(events.count<AuthStateChanged>(), 2u);  // only the sign-in's own two
  EXPECT_TRUE(client.is_logged_in());
}

TEST_F(ClientTest, MalformedSyncResponseIsASyncErrorToo) {
  sign_in_and_sync();
  const auto position = hs.requests("sync").size();
  hs.control("fail", {{"endpoint", "sync"}, {"status", 200}, {"raw", R"({"rooms":{}})"}});
  hs.control("account_data", {{"user_id", me}, {"type", "org.example.poke"}, {"content", {{"n", 1}}}});
  auto error = events.next<SyncError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "sync response has no next_batch");
  EXPECT_GT(hs.requests("sync").size(), position);
}

TEST_F(ClientTest, AStalledSyncMeetsTheClientSideDeadline) {
  ClientOptions options = fast_options();
  options.sync.long_poll = 200ms;
  options.sync.deadline_grace = 300ms;
  TempDir other_dir;
  MatrixClient impatient(other_dir.path(), options);
  EventLog log(impatient.subscribe());
  ASSERT_TRUE(impatient.login(hs.url(), "ann", "secret"));
  hs.control("hang", {{"endpoint", "sync"}, {"seconds", 4}});
  ASSERT_TRUE(impatient.start_sync());
  auto error = log.next<SyncError>([](const SyncError&) { return true; }, 3s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->message.starts_with("error sending request: ")) << error->message;
  EXPECT_EQ(hs.requests("sync")[0]["query"]["timeout"], "200");
}

TEST_F(ClientTest, ANewSignInReplacesTheSyncLoop) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();

  // A failed sign-in keeps the running loop.
  ASSERT_FALSE(client.login(hs.url(), "ann", "wrong"));
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "still here"}});
  EXPECT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "still here"; }));

  sign_in();
  ASSERT_TRUE(client.start_sync());
  ASSERT_TRUE(events.next<RoomListUpdated>());
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "after"}});
  ASSERT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "after"; }));
  events.drain(300ms);
  // Exactly one copy: a second loop would have delivered it twice.
  std::size_t copies = 0;
  while (events.next<Message>([](const Message& m) { return m.message.body == "after"; }, 10ms)) ++copies;
  EXPECT_EQ(copies, 0u);

  const nlohmann::json all = hs.control("requests")["requests"];
  std::size_t last_login = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i]["endpoint"] == "login") last_login = i;
  std::set<std::string> devices;
  for (std::size_t i = last_login; i < all.size(); ++i)
    if (all[i]["endpoint"] == "sync") devices.insert(all[i]["device_id"].get<std::string>());
  EXPECT_EQ(devices.size(), 1u) << "sync requests from more than one device after the new sign-in";

  // Signing out stops the loop too.
  ASSERT_TRUE(client.logout());
  const auto syncs = hs.requests("sync").size();
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "nobody listens"}});
  events.drain(500ms);
  EXPECT_EQ(hs.requests("sync").size(), syncs);
}

TEST_F(ClientTest, SyncPositionSurvivesARestartAndStaysPerUser) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "before restart"}});
  ASSERT_TRUE(events.next<Message>());
  events.drain(200ms);
  const auto syncs_before = hs.requests("sync").size();
  ASSERT_TRUE(client.logout());

  {
    MatrixClient restarted(dir.path(), fast_options());
    EventLog restarted_events(restarted.subscribe());
    ASSERT_TRUE(restarted.login(hs.url(), "ann", "secret"));
    auto rooms = restarted.get_rooms();  // known from the store before any sync
    ASSERT_TRUE(rooms);
    ASSERT_EQ(rooms->size(), 1u);
    EXPECT_EQ((*rooms)[0].name, "Team");
    ASSERT_TRUE(restarted.start_sync());
    inject(room, bob, {{"msgtype", "m.text"}, {"body", "after restart"}});
    auto m = restarted_events.next<Message>();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message.body, "after restart");  // the old message is not delivered again
    auto syncs = hs.requests("sync");
    ASSERT_GT(syncs.size(), syncs_before);
    EXPECT_TRUE(syncs[syncs_before]["query"].contains("since"));
    ASSERT_TRUE(restarted.logout());
  }

  // Another account on the same store starts from nothing and sees none of ann's rooms.
  MatrixClient other(dir.path(), fast_options());
  EventLog other_events(other.subscribe());
  const auto before = hs.requests("sync").size();
  ASSERT_TRUE(other.login(hs.url(), "bob", "bobpw"));
  EXPECT_TRUE(other.get_rooms().value().empty());
  ASSERT_TRUE(other.start_sync());
  auto list = other_events.next<RoomListUpdated>([](const RoomListUpdated& e) { return !e.rooms.empty(); });
  ASSERT_TRUE(list);  // bob is in the room too, and learns it from his own first sync
  EXPECT_FALSE(hs.requests("sync")[before]["query"].contains("since"));
}
