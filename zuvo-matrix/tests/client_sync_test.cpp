/*
 * Drives the client's sync loop against a fake homeserver and watches it from both ends: the
 * events it publishes and the sync requests the server records. Tests change server state or
 * arrange a fault, then wait for the event that should follow. In the event log, next moves past
 * what it returns, while count covers everything received so far, so totals grow over a test.
 * Sign-in has to come before start_sync, and the store directory outlives a client, which the
 * restart tests rely on.
 */
#include "client_fixture.hpp"

using namespace zuvo::matrix;
using namespace zuvo::testing;
using matrix_event::AuthStateChanged;
using matrix_event::Message;
using matrix_event::RoomListUpdated;
using matrix_event::SyncError;
using matrix_event::Typing;
using Rooms = std::vector<RoomSummary>;

// Sign-in and start_sync are separate steps here so the room list can be read between them.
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
  // The stored list and the published one must agree, so a page may use either.
  EXPECT_EQ(client.get_rooms().value(), synced->rooms);
}

// A room's name comes from its name event, else its alias, else its other members. The direct flag
// comes from m.direct and not from the member count: the rooms "named" and "dm" are set up alike
// except for the name, yet only "dm" starts out direct.
TEST_F(ClientTest, RoomListCarriesNamesDirectFlagsAndUnreadCounts) {
  const std::string carol = hs.add_user("carol", "pw", "Carol");
  const std::string dave = hs.add_user("dave", "pw");
  const std::string named = make_room({{"name", "Team"}});
  const std::string aliased = make_room({{"alias", "#ops:localhost"}});
  const std::string dm = make_room({});
  const std::string group = make_room({{"members", {me, carol, dave}}});
  // Carol is only invited, but still counts towards the room's computed name.
  const std::string invited = make_room({{"members", nlohmann::json::array({me})}, {"invited", {carol}}});
  hs.control("account_data", {{"user_id", me}, {"type", "m.direct"}, {"content", {{bob, {dm}}}}});
  // Highlights are not added on top: 3 notifications with 1 highlight read as 3.
  hs.control("unread", {{"user_id", me}, {"room_id", named}, {"notification_count", 3}, {"highlight_count", 1}});
  // 4294967296 is 2^32, one more than a 32-bit count can hold.
  hs.control("unread", {{"user_id", me}, {"room_id", group}, {"notification_count", 4294967296ull}});

  sign_in_and_sync();
  auto rooms = client.get_rooms().value();
  struct Expect {
    std::string id;
    const char* name;
    bool direct;
    std::uint32_t unread;
  };
  // Dave was added without a display name, so the group name falls back to his full user id. Bob
  // appears in each computed name although the member lists do not mention him.
  const Expect expected[] = {
      {named, "Team", false, 3},
      {aliased, "#ops:localhost", false, 0},
      {dm, "Bob", true, 0},
      {group, "Bob, Carol and @dave:localhost", false, 0},  // above 32 bits reads as 0
      {invited, "Bob and Carol", false, 0},
  };
  // An exact count first, so an extra room cannot slip past the lookups by id.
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
  // A name event takes over from the alias that named the room until now.
  hs.control("event", {{"room_id", aliased}, {"sender", bob}, {"type", "m.room.name"}, {"state_key", ""},
                       {"content", {{"name", "Ops"}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, aliased)->name == "Ops"; }));
  // The new content replaces the old object, so it has to repeat the "dm" room next to the added
  // one.
  hs.control("account_data", {{"user_id", me}, {"type", "m.direct"}, {"content", {{bob, {dm, named}}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, named)->is_direct; }));
  const std::string later = make_room({{"name", "Later"}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, later) != nullptr; }));
  // Leaving takes the room off the list; it is not kept with a marker.
  hs.control("event", {{"room_id", later}, {"sender", me}, {"type", "m.room.member"}, {"state_key", me},
                       {"content", {{"membership", "leave"}}}});
  EXPECT_TRUE(rooms_where([&](const Rooms& r) { return find_room(r, later) == nullptr; }));

  // A message alone changes nothing in the list, so no list event follows it.
  events.skip();
  inject(named, bob, {{"msgtype", "m.text"}, {"body", "hi"}});
  ASSERT_TRUE(events.next<Message>());
  events.drain();
  // The predicate accepts anything and is there only to reach the timeout argument. 10ms is enough
  // because the drain has already collected what was under way.
  EXPECT_FALSE(events.next<RoomListUpdated>([](const RoomListUpdated&) { return true; }, 10ms));
}

// Five events go in and four messages come out. A location has no type of its own here and arrives
// as Text with its body; the redacted event has empty content and is dropped.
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
  // Stops at four and not five. If the redacted event were delivered, it would take the fourth
  // place and the check for "last" would fail.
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
  // The user's own id is taken out of the typing list.
  EXPECT_EQ(typing->user_ids, std::vector<std::string>{bob});
  hs.control("typing", {{"room_id", room}, {"user_ids", {me}}});
  typing = events.next<Typing>();
  ASSERT_TRUE(typing);
  // With only the user left typing the list is empty, but the event must still come: it tells the
  // page that Bob has stopped.
  EXPECT_TRUE(typing->user_ids.empty());
}

namespace {

// The sync requests as the homeserver saw them, with the status each got (0: dropped unanswered).
std::vector<nlohmann::json> sync_requests(const FakeHomeserver& hs) {
  std::vector<nlohmann::json> out;
  for (const auto& r : hs.requests("sync")) out.push_back(r);
  return out;
}

}  // namespace

// The network and the homeserver fail in the ways a long-running client meets every day; each
// streak of failures reaches the page once, and receiving resumes by itself.
TEST_F(ClientTest, SyncSurvivesTransientFailuresAndResumesByItself) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  // The failures field is the exact number of sync requests expected to fail before one succeeds;
  // it also sets how many pauses are measured below.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error_prefix;
    int failures;
    std::chrono::milliseconds min_pause;  // before the first retry
  };
  const Case cases[] = {
      {"connection cut during a long poll",
       [&] {
         // Cut until a waiting poll was there to cut (the loop may be between two requests).
         const auto deadline = std::chrono::steady_clock::now() + 5s;
         while (hs.control("cut", nlohmann::json::object())["waiting"] == 0 &&
                std::chrono::steady_clock::now() < deadline)
           std::this_thread::sleep_for(20ms);
       },
       "error sending request: ", 1, 50ms},
      {"homeserver unreachable for a while",
       [&] {
         // The fault is set before the poke, because the poll already waiting must end before a
         // new request can run into it. Dropping three requests in a row makes the pause grow.
         hs.control("fail", {{"endpoint", "sync"}, {"status", 0}, {"drop", true}, {"count", 3}});
         poke();
       },
       "error sending request: ", 3, 50ms},
      {"502 from a proxy",
       [&] {
         // An HTML body carries no Matrix error code or text, so the message falls back to the
         // bare status.
         hs.control("fail", {{"endpoint", "sync"}, {"status", 502}, {"raw", "<html>Bad gateway</html>"}, {"count", 2}});
         poke();
       },
       "the server returned an error: [502] no error message", 2, 50ms},
      {"429 with retry_after_ms",
       [&] {
         // The 700ms asked for by the server outweighs the usual first pause of 50ms.
         hs.control("fail", {{"endpoint", "sync"}, {"status", 429}, {"errcode", "M_LIMIT_EXCEEDED"},
                             {"error", "Too Many Requests"}, {"retry_after_ms", 700}});
         poke();
       },
       "the server returned an error: [429 / M_LIMIT_EXCEEDED] Too Many Requests", 1, 700ms},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.skip();
    // The waiting poll is already in the record, so the index has to point at it and not after it:
    // a cut connection fails that very request.
    const auto before = sync_requests(hs).size() - 1;  // the long poll waiting now
    c.arrange();
    auto error = events.next<SyncError>();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.starts_with(c.error_prefix)) << error->message;

    // A new text for each case, so a message from an earlier round cannot pass for proof of
    // recovery.
    const std::string body = "after fault " + std::to_string(++n);
    inject(room, bob, {{"msgtype", "m.text"}, {"body", body}});
    ASSERT_TRUE(events.next<Message>([&](const Message& m) { return m.message.body == body; }));
    events.drain(200ms);
    // The total runs over all cases so far. After the third one it is 3, although 1 + 3 + 2 = 6
    // requests have failed by then.
    EXPECT_EQ(events.count<SyncError>(), static_cast<std::size_t>(n));  // one per streak
    EXPECT_TRUE(client.is_logged_in());

    // The failed requests, then the retries: each pause at least as long as the one before it
    // doubled, the first one no shorter than the homeserver asked for.
    const auto syncs = sync_requests(hs);
    std::vector<double> failed_at;
    double recovered_at = 0;
    for (std::size_t i = before; i < syncs.size(); ++i) {
      // Successes before the first failure are polls that ended normally and are skipped; the
      // first success after a failure closes the streak. An entry without a status counts as
      // failed.
      if (syncs[i].value("status", 0) == 200) {
        if (!failed_at.empty()) {
          recovered_at = syncs[i]["time"].get<double>();
          break;
        }
        continue;
      }
      failed_at.push_back(syncs[i]["time"].get<double>());
    }
    ASSERT_EQ(failed_at.size(), static_cast<std::size_t>(c.failures));
    // The recovery time goes in as the last entry, so the pause before the successful retry is
    // measured too. A single failure then still gives one pause.
    failed_at.push_back(recovered_at);
    auto pause = std::chrono::duration<double>(c.min_pause).count();
    // For three failures the least pauses are 50, 100 and 200ms, each with 5% slack for timer
    // jitter. Doubling is required only up to 0.4s, so a capped pause passes. For the 429 the
    // single pause must reach 0.7 * 0.95 = 0.665s.
    for (std::size_t i = 1; i < failed_at.size(); ++i) {
      EXPECT_GE(failed_at[i] - failed_at[i - 1], pause * 0.95) << "retry " << i;
      pause = std::min(pause * 2, 0.4);
    }
  }
  // A network fault must not look like a sign-out.
  EXPECT_EQ(events.count<AuthStateChanged>(), 2u);  // only the sign-in's own two
}

// A refused token is final, unlike the faults above: retrying cannot help, so the loop ends and
// the client returns to the signed-out state.
TEST_F(ClientTest, ARefusedAccessTokenSignsOutWithAReason) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  events.skip();
  hs.fail("sync", 401, "M_UNKNOWN_TOKEN", "Invalid access token passed.");
  poke();
  auto out = events.next<AuthStateChanged>();
  ASSERT_TRUE(out);
  // Compared as text, so the key order, the explicit nulls and the wording all belong to what the
  // page receives.
  EXPECT_EQ(to_json(MatrixEvent{*out}).dump(),
            R"({"type":"auth_state_changed","state":"logged_out","user_id":null,"display_name":null,)"
            R"("reason":"The homeserver no longer accepts this chat sign-in (it was signed out or expired). Sign in again."})");
  EXPECT_FALSE(client.is_logged_in());
  EXPECT_EQ(client.send_message(room, "x").error(), "Not logged in");
  events.drain(300ms);
  EXPECT_EQ(events.count<SyncError>(), 0u);  // a sign-out, not a network fault

  const auto syncs = hs.requests("sync").size();
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "nobody listens"}});
  events.drain(300ms);
  // A loop still running would have been woken by the injected message and would have sent another
  // request.
  EXPECT_EQ(hs.requests("sync").size(), syncs);  // the loop ended

  // Signing out now needs no request; signing in again receives again.
  ASSERT_TRUE(client.logout());
  // The session is already gone, so logout succeeds without asking the server.
  EXPECT_TRUE(hs.requests("logout").empty());
  sign_in();
  ASSERT_TRUE(client.start_sync());
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "welcome back"}});
  // The predicate also passes over "nobody listens", should it be delivered first.
  EXPECT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "welcome back"; }));
}

TEST_F(ClientTest, MessagesSentWhileClosedArriveCompleteAndInOrder) {
  struct Case {
    const char* name;
    int sent;            // while the program was closed
    std::size_t bound;   // events fetched per room to fill the gap
    int page_limit;      // the homeserver's largest /messages page
    int expected_first;  // the oldest message delivered
  };
  // Of 35 messages the sync itself brings the last 10 (26 to 35), which leaves 1 to 25 to fetch.
  // Pages of 7 need four requests for that. With a bound of 12 only 14 to 25 are fetched, so
  // delivery starts at 14 and the older ones are given up.
  const Case cases[] = {
      {"a gap of 25 behind the 10 the sync sends", 35, 1000, 1000, 1},
      {"the gap over several small pages", 35, 1000, 7, 1},
      {"a gap longer than the bound", 35, 12, 1000, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server and store, so page limits, history and sync position do not
    // carry over.
    FakeHomeserver server;
    server.add_user("ann", "secret", "Ann");
    const std::string other = server.add_user("bob", "bobpw", "Bob");
    const std::string room =
        server.control("rooms", {{"creator", other}, {"members", {"@ann:localhost"}}, {"name", "Busy"}})["room_id"];
    TempDir data;
    ClientOptions options = fast_options();
    options.sync.gap_per_room = c.bound;
    auto say = [&](const std::string& body) {
      server.control("event", {{"room_id", room}, {"sender", other}, {"type", "m.room.message"},
                               {"content", {{"msgtype", "m.text"}, {"body", body}}}});
    };
    {
      // The inner scope destroys this client without a logout, as when the program is closed. The
      // log is declared after it and so goes first.
      MatrixClient first(data.path(), options);
      EventLog log(first.subscribe());
      ASSERT_TRUE(first.login(server.url(), "ann", "secret"));
      ASSERT_TRUE(first.start_sync());
      say("before closing");
      // Waiting here makes sure the message was received before closing; it is missing from the
      // expected list below, so a second delivery would fail the test.
      ASSERT_TRUE(log.next<Message>([](const Message& m) { return m.message.body == "before closing"; }));
    }
    for (int i = 1; i <= c.sent; ++i) say("away " + std::to_string(i));
    server.control("page_limit", {{"limit", c.page_limit}});

    MatrixClient again(data.path(), options);
    EventLog log(again.subscribe());
    ASSERT_TRUE(again.login(server.url(), "ann", "secret"));
    ASSERT_TRUE(again.start_sync());
    const std::string last = "away " + std::to_string(c.sent);
    std::vector<std::string> bodies;
    // Runs until the newest missed message arrives. If it never does, next comes back empty and
    // the assertion ends the loop.
    while (bodies.empty() || bodies.back() != last) {
      auto m = log.next<Message>();
      ASSERT_TRUE(m) << "after " << bodies.size() << " messages";
      bodies.push_back(m->message.body);
    }
    // A live message after the gap shows that normal delivery goes on, with nothing repeated in
    // between.
    say("live");
    auto live = log.next<Message>();
    ASSERT_TRUE(live);
    bodies.push_back(live->message.body);
    std::vector<std::string> expected;
    for (int i = c.expected_first; i <= c.sent; ++i) expected.push_back("away " + std::to_string(i));
    expected.push_back("live");
    EXPECT_EQ(bodies, expected);
    for (const auto& r : server.requests("messages")) {
      // Pages run backwards from the newest event, so a bound cuts off the oldest messages, and
      // the client has to turn the order round before delivering.
      EXPECT_EQ(r["query"]["dir"], "b");
      EXPECT_TRUE(r["query"].contains("to"));  // stops at what the store already had
    }
  }
}

TEST_F(ClientTest, AStalledSyncMeetsTheClientSideDeadline) {
  ClientOptions options = fast_options();
  // The client gives up after long poll plus grace, 200 + 300 = 500ms. The server hangs for 4s and
  // the test waits 3s at most, so an error in that time can only come from the client's own
  // deadline.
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
  // The server is told the long poll alone, in milliseconds; the grace stays on the client's side.
  EXPECT_EQ(hs.requests("sync")[0]["query"]["timeout"], "200");
}

TEST_F(ClientTest, ANewSignInReplacesTheSyncLoop) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();

  // A failed sign-in keeps the running loop.
  ASSERT_FALSE(client.login(hs.url(), "ann", "wrong"));
  inject(room, bob, {{"msgtype", "m.text"}, {"body", "still here"}});
  EXPECT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "still here"; }));

  // Signs in again while the old loop is still running, which is the case this test is about.
  sign_in();
  ASSERT_TRUE(client.start_sync());
  // Wait for the new loop's first list, so the message below is sent while that loop is up.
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
  // Ends at the newest login. The failed attempt is recorded as a login too, but lies before it.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i]["endpoint"] == "login") last_login = i;
  // Requests from the old loop would carry the earlier sign-in's device id and make a second
  // entry. A size of 1 also demands that the new loop has synced at all.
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
  // Used below as the index of the restarted client's first sync request.
  const auto syncs_before = hs.requests("sync").size();
  ASSERT_TRUE(client.logout());

  {
    // The logout above ended the session but kept the store, so this client can pick up where the
    // last one stopped.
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
    // The since token makes the server send only what is new, which is why "before restart" does
    // not return.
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
  // The first list is published before any sync and is empty, so the predicate waits for one with
  // rooms.
  auto list = other_events.next<RoomListUpdated>([](const RoomListUpdated& e) { return !e.rooms.empty(); });
  ASSERT_TRUE(list);  // bob is in the room too, and learns it from his own first sync
  // No since token may be sent here: ann's position would hide from bob what happened before it.
  EXPECT_FALSE(hs.requests("sync")[before]["query"].contains("since"));
}
