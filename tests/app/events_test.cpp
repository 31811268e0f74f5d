// Call tracking, the clock texts, and the SIP event bridge over a synthetic engine channel.

#include <gtest/gtest.h>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "base/time_text.hpp"
#include "bridge/call_tracking.hpp"
#include "bridge/event_names.hpp"
#include "bridge/matrix_event_bridge.hpp"
#include "bridge/sip_event_bridge.hpp"
#include "fakes.hpp"

namespace zuvo::app {
namespace {

using namespace std::chrono;
namespace ev = core::event;
using testing::FakeAppHandle;

constexpr auto kT0 = sys_days{year{2026} / 1 / 5} + hours(9);

// Feeds events straight to track_call_event with a clock the test sets, and keeps the history,
// tracked calls and runtime state between events. dir comes first so that it is destroyed last,
// after the database file in it has been closed.
struct Tracker {
  zuvo::testing::TempDir dir;
  SharedHistory history;
  TrackedCalls tracked;
  SipRuntimeState runtime;
  system_clock::time_point now = kT0;

  Tracker() {
    auto db = core::CallHistoryDb::open((dir / "call_history.db").string());
    history = std::make_shared<Guarded<std::optional<core::CallHistoryDb>>>(std::move(*db));
  }
  void at(milliseconds offset, const core::ZuvoEvent& event) {
    now = kT0 + offset;
    track_call_event(event, *history, tracked, runtime, [this] { return now; });
  }
  std::vector<core::CallRecord> records() {
    return *history->with([](auto& db) { return *db->list_recent(100); });
  }
};

// Empty uri and name mean the event brings no such text, as with later events of a call whose
// party is already known.
ev::CallState state(std::int32_t id, core::CallState s, core::CallDirection d = core::CallDirection::Outbound,
                    std::string uri = "", std::string name = "") {
  return {id, s, d, std::move(uri), std::move(name)};
}

TEST(TimeText, Rfc3339WithTheShortestExactFraction) {
  // The fraction grows in groups of three digits, just enough to be exact: none for a whole
  // second, .500 for half a second, six digits for 1 microsecond, nine for 7 nanoseconds.
  EXPECT_EQ(rfc3339(kT0), "2026-01-05T09:00:00+00:00");
  EXPECT_EQ(rfc3339(kT0 + milliseconds(500)), "2026-01-05T09:00:00.500+00:00");
  EXPECT_EQ(rfc3339(kT0 + microseconds(1)), "2026-01-05T09:00:00.000001+00:00");
  EXPECT_EQ(rfc3339(kT0 + nanoseconds(7)), "2026-01-05T09:00:00.000000007+00:00");
  EXPECT_EQ(epoch_ms(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(epoch_ms(kT0 + milliseconds(1)) - epoch_ms(kT0), 1u);
}

// Start is taken at dialing, the duration from the first connected event. The call ends at 65300
// ms, so 65300 - 3400 = 61900 ms, cut to 61 seconds. Counting from the second connected event
// would give 60, and from dialing 65. The URI from the dialing event survives later empty ones,
// and the name fills in when ringing brings it.
TEST(CallTracking, AnsweredOutgoingCallIsRecordedOnce) {
  Tracker t;
  t.at(0ms, state(0, core::CallState::Dialing, core::CallDirection::Outbound, "sip:bob@x", ""));
  t.at(1000ms, state(0, core::CallState::Ringing, core::CallDirection::Outbound, "", "Bob"));
  t.at(3400ms, state(0, core::CallState::Connected));
  t.at(5000ms, state(0, core::CallState::Connected));  // a second connected keeps the first time
  t.at(3400ms + 61900ms, state(0, core::CallState::Terminated));
  auto records = t.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].direction, "outbound");
  EXPECT_EQ(records[0].remote_uri, "sip:bob@x");
  EXPECT_EQ(records[0].remote_name, "Bob");
  EXPECT_TRUE(records[0].answered);
  EXPECT_EQ(records[0].duration_secs, 61);
  EXPECT_EQ(records[0].start_time, "2026-01-05T09:00:00+00:00");
  // The entry must go when the call ends, or a later call with the same id would inherit its times
  // and names.
  EXPECT_TRUE(t.tracked.with([](auto& m) { return m.empty(); }).value());
}

// Call 1 keeps the name and URI from its incoming event although its end carries others. Call 2 is
// first heard of when it ends, so its record is built from that event alone and starts at
// 09:00:03. Neither was connected, so both are unanswered.
TEST(CallTracking, RejectedIncomingAndUnseenCalls) {
  Tracker t;
  t.at(0ms, ev::IncomingCall{1, 0, "Carol", "sip:carol@x"});
  t.at(2000ms, state(1, core::CallState::Terminated, core::CallDirection::Inbound, "sip:other@x", "Other"));
  t.at(3000ms, state(2, core::CallState::Terminated, core::CallDirection::Inbound, "sip:dave@x", ""));
  auto records = t.records();
  ASSERT_EQ(records.size(), 2u);
  // newest first
  EXPECT_EQ(records[0].remote_uri, "sip:dave@x");
  EXPECT_EQ(records[0].start_time, "2026-01-05T09:00:03+00:00");
  EXPECT_FALSE(records[0].answered);
  EXPECT_EQ(records[1].remote_name, "Carol");
  EXPECT_EQ(records[1].remote_uri, "sip:carol@x");
  EXPECT_EQ(records[1].direction, "inbound");
  EXPECT_EQ(records[1].duration_secs, 0);
  EXPECT_FALSE(records[1].answered);
}

TEST(CallTracking, TheEndOfACallHandsBackItsRecordAsStored) {
  Tracker t;
  // Events that do not end a call give no record back, whether or not they concern a call.
  EXPECT_FALSE(track_call_event(state(4, core::CallState::Dialing, core::CallDirection::Outbound, "sip:amy@x"), *t.history,
                                t.tracked, t.runtime, [&] { return kT0; }));
  EXPECT_FALSE(track_call_event(ev::RegistrationState{0, core::RegState::Registered, "OK"}, *t.history, t.tracked,
                                t.runtime, [&] { return kT0; }));
  auto done = track_call_event(state(4, core::CallState::Terminated), *t.history, t.tracked, t.runtime,
                               [&] { return kT0 + 2s; });
  ASSERT_TRUE(done);
  ASSERT_EQ(t.records().size(), 1u);
  EXPECT_EQ(*done, t.records()[0]);

  // A store that cannot take the row still hands the record over, with no row id.
  (void)t.history->with([](std::optional<core::CallHistoryDb>& db) { db.reset(); });
  track_call_event(state(5, core::CallState::Dialing, core::CallDirection::Outbound, "sip:ben@x"), *t.history, t.tracked,
                   t.runtime, [&] { return kT0; });
  auto unstored = track_call_event(state(5, core::CallState::Terminated), *t.history, t.tracked, t.runtime,
                                   [&] { return kT0 + 1s; });
  ASSERT_TRUE(unstored);
  EXPECT_EQ(unstored->id, 0);
  EXPECT_EQ(unstored->remote_uri, "sip:ben@x");
}

TEST(CallTracking, ClockBefore1970GivesZeroDuration) {
  Tracker t;
  // Chosen so that kT0 plus this offset lands 100 seconds before 1970.
  const auto before = system_clock::time_point(seconds(-100)) - kT0;
  t.at(duration_cast<milliseconds>(before), state(0, core::CallState::Connected));
  t.at(duration_cast<milliseconds>(before) + 5000ms, state(0, core::CallState::Terminated));
  ASSERT_EQ(t.records().size(), 1u);
  // The call ran from -100 s to -95 s, yet 0 is expected: epoch_ms gives 0 for times before 1970,
  // and a duration taken between two such clamped times is 0.
  EXPECT_EQ(t.records()[0].duration_secs, 0);
}

TEST(CallTracking, EveryRegistrationEventSetsTheAccount) {
  Tracker t;
  // Even a refused registration, 403 with state Unregistered, sets the active account id.
  t.at(0ms, ev::RegistrationState{1, core::RegState::Unregistered, "403 Forbidden"});
  EXPECT_EQ(t.runtime.active_account_id.with([](auto& id) { return id; }).value(), std::optional<std::int32_t>(1));
}

TEST(EventNames, EveryEngineAndChatTag) {
  // The page names do not follow from the tags by rule, as registration_state shortens to
  // reg-state and error takes the zuvo scheme, so they are spelled out.
  EXPECT_EQ(sip_page_event_name("registration_state"), "sip://reg-state");
  EXPECT_EQ(sip_page_event_name("incoming_call"), "sip://incoming-call");
  EXPECT_EQ(sip_page_event_name("call_state"), "sip://call-state");
  EXPECT_EQ(sip_page_event_name("recording_state"), "sip://recording-state");
  EXPECT_EQ(sip_page_event_name("error"), "zuvo://error");
  EXPECT_EQ(matrix_page_event_name("auth_state_changed"), "matrix://auth-state");
  EXPECT_EQ(matrix_page_event_name("room_list_updated"), "matrix://rooms");
  EXPECT_EQ(matrix_page_event_name("sync_error"), "matrix://sync-error");
}

TEST(SipEventBridge, TracksNotifiesAndEmitsInChannelOrder) {
  zuvo::testing::TempDir dir;
  auto app = std::make_shared<FakeAppHandle>(dir.path());
  auto db = core::CallHistoryDb::open((dir / "call_history.db").string());
  auto history = std::make_shared<Guarded<std::optional<core::CallHistoryDb>>>(std::move(*db));
  auto tracked = std::make_shared<TrackedCalls>();
  auto runtime = std::make_shared<SipRuntimeState>();
  EngineEvents channel(256);

  // The history row must exist when the page hears of the end of the call.
  std::size_t rows_at_terminated = 99;
  // Installed before the bridge starts, since the bridge's thread calls it. The fake handle runs
  // it inside emit, which makes it see the database at the moment the page would hear of the end;
  // the starting 99 cannot pass for a count of one.
  app->on_emit = [&](const std::string& name, const nlohmann::ordered_json& payload) {
    if (name == "sip://call-state" && payload["state"] == "terminated")
      rows_at_terminated = history->with([](auto& d) { return d->list_recent(100)->size(); }).value();
  };
  // The receiver is created here, before the first send, so the channel holds all four events for
  // it however late the bridge's thread starts.
  start_event_bridge(app, channel.subscribe(), history, tracked, runtime);
  channel.send(ev::RegistrationState{2, core::RegState::Registered, "OK"});
  channel.send(ev::IncomingCall{0, 2, "", "sip:<b>eve</b>@x"});
  channel.send(ev::CallState{0, core::CallState::Terminated, core::CallDirection::Inbound, "sip:eve@x", ""});
  channel.send(ev::Error{"boom"});

  // Four events give five emits, as the end of the call adds the call-recorded one.
  auto emitted = app->wait_for_emits(5);
  ASSERT_EQ(emitted.size(), 5u);
  EXPECT_EQ(emitted[0].name, "sip://reg-state");
  EXPECT_EQ(emitted[0].payload.dump(), R"({"type":"registration_state","account_id":2,"state":"registered","reason":"OK"})");
  EXPECT_EQ(emitted[1].name, "sip://incoming-call");
  EXPECT_EQ(emitted[2].name, "sip://call-state");
  // The call's end is followed by the one record written for it, exactly as stored.
  EXPECT_EQ(emitted[3].name, "sip://call-recorded");
  const auto stored = history->with([](auto& d) { return d->list_recent(100)->front(); }).value();
  EXPECT_EQ(emitted[3].payload.dump(), core::to_json(stored).dump());
  // The record keeps the URI of the incoming event over the sip:eve@x that the end event carried.
  EXPECT_EQ(emitted[3].payload["remote_uri"], "sip:<b>eve</b>@x");
  EXPECT_GT(emitted[3].payload["id"].get<std::int64_t>(), 0);
  EXPECT_EQ(emitted[4].name, "zuvo://error");
  EXPECT_EQ(rows_at_terminated, 1u);
  // No display name: the URI is the body (escaping is the platform's job).
  ASSERT_EQ(app->notes().size(), 1u);
  EXPECT_EQ(app->notes()[0], (std::pair<std::string, std::string>{"Incoming Call", "sip:<b>eve</b>@x"}));
  EXPECT_EQ(runtime->active_account_id.with([](auto& id) { return id; }).value(), std::optional<std::int32_t>(2));
}

}  // namespace
}  // namespace zuvo::app

namespace zuvo::app {
namespace {

// Carries just what the bridge template asks of an event type: a tag to choose the page event and
// a JSON form for the payload. Both functions must stay in this namespace, because the template
// finds them by argument-dependent lookup when it is instantiated.
struct ChatEvent {
  std::string tag;
  int n = 0;
};
std::string_view event_tag(const ChatEvent& e) { return e.tag; }
nlohmann::ordered_json to_json(const ChatEvent& e) { return {{"type", e.tag}, {"n", e.n}}; }

TEST(MatrixEventBridge, ForwardsFromTheFirstEventPublishedAfterStart) {
  zuvo::testing::TempDir dir;
  auto app = std::make_shared<FakeAppHandle>(dir.path());
  core::Broadcast<ChatEvent> channel(512);
  start_matrix_event_bridge<ChatEvent>(app, channel.subscribe());
  // Published at once: the bridge subscribed before its thread started, so nothing is lost.
  EXPECT_EQ(channel.send({"auth_state_changed", 1}), 1u);
  channel.send({"message", 2});
  auto emitted = app->wait_for_emits(2);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].name, "matrix://auth-state");
  EXPECT_EQ(emitted[0].payload.dump(), R"({"type":"auth_state_changed","n":1})");
  EXPECT_EQ(emitted[1].name, "matrix://message");
}

}  // namespace
}  // namespace zuvo::app
