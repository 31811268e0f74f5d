// The engine created once the window shows: what the page sends before then is kept and reaches
// the engine in order; an engine that cannot be created reports why and takes nothing more.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/deferred_engine.hpp"
#include "fakes.hpp"

namespace zuvo::app {
namespace {

// The engine last created by a factory below. The factories are plain functions with nowhere to
// keep a result, so they leave it here; tests that look at it reset it first, because it outlives
// each test.
std::shared_ptr<zuvo::testing::RecordingEngine> made;
std::expected<std::shared_ptr<EnginePort>, std::string> make_recording() {
  made = std::make_shared<zuvo::testing::RecordingEngine>();
  made->devices = {AudioDeviceInfo{.id = 1, .name = "Mic", .input_count = 1, .output_count = 0}};
  return made;
}
std::expected<std::shared_ptr<EnginePort>, std::string> make_none() { return std::unexpected(std::string("no port free")); }

// Reduces the recorded commands to their call ids so that their order can be compared. std::get
// throws if a command of another kind is among them.
std::vector<std::int32_t> hangup_ids(const std::vector<core::EngineCommand>& sent) {
  std::vector<std::int32_t> ids;
  for (const auto& c : sent) ids.push_back(std::get<core::command::Hangup>(c).call_id);
  return ids;
}

// Numbers the hang-ups 1 to 200 and sends them before, during and after start(). The engine must
// receive exactly that sequence, so a direct send may not overtake commands that are still queued.
TEST(DeferredEngine, CommandsBeforeTheEngineExistsReachItInOrder) {
  made.reset();
  DeferredEngine engine(&make_recording);
  EXPECT_TRUE(engine.list_audio_devices().empty());
  // With no engine there are no events to subscribe to, and this is treated as a caller's mistake.
  // The device list is merely empty.
  EXPECT_THROW((void)engine.subscribe(), std::logic_error);

  // Early commands, some of them from other threads while the engine is being created.
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(engine.send(core::command::Hangup{id}));
  // Started only after ids 1 to 3 are queued, and the only sender from then on, so the expected
  // order is fixed however its sends interleave with start().
  std::jthread late([&] {
    for (int id = 4; id <= 200; ++id) ASSERT_TRUE(engine.send(core::command::Hangup{id}));
  });
  ASSERT_TRUE(engine.start());
  // Joined by hand because the checks below need all 200 sends finished; the jthread itself would
  // join only at the end of the test.
  late.join();
  ASSERT_TRUE(made);
  std::vector<std::int32_t> expected;
  for (int id = 1; id <= 200; ++id) expected.push_back(id);
  EXPECT_EQ(hangup_ids(made->requests()), expected);

  EXPECT_EQ(engine.list_audio_devices().size(), 1u);
  auto events = engine.subscribe();
  made->events.send(core::ZuvoEvent{core::event::AudioDevicesChanged{}});
  EXPECT_EQ(events.recv(std::chrono::milliseconds(1000)).kind, EngineEvents::Received::Kind::Value);
  EXPECT_FALSE(engine.start()) << "a second engine";

  made->close();
  EXPECT_FALSE(engine.send(core::command::Hangup{201})) << "the engine's own refusal comes through";
}

TEST(DeferredEngine, AnEngineThatCannotBeCreatedSaysWhyAndTakesNothingMore) {
  DeferredEngine engine(&make_none);
  // Accepted, since nobody knows yet that creation will fail. After the failure the same call is
  // refused.
  ASSERT_TRUE(engine.send(core::command::Hangup{1}));
  auto started = engine.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no port free");
  EXPECT_FALSE(engine.send(core::command::Hangup{2}));
  EXPECT_TRUE(engine.list_audio_devices().empty());
  EXPECT_FALSE(engine.stopped_by_quit()) << "a failure, reported as one";
}

// The stack loads on a thread of its own; the program may quit meanwhile.
std::promise<void> creation_began, creation_may_end;
// Holds creation at a known point: it signals that it has begun, then waits for permission to
// finish. A promise can be set only once, so this factory can serve just one creation per run of
// the program.
std::expected<std::shared_ptr<EnginePort>, std::string> make_slowly() {
  creation_began.set_value();
  creation_may_end.get_future().wait();
  return make_recording();
}

TEST(DeferredEngine, AnEngineFinishedAfterQuitIsShutDownAndNeverRuns) {
  made.reset();
  DeferredEngine engine(&make_slowly);
  ASSERT_TRUE(engine.send(core::command::Hangup{1}));
  std::expected<void, std::string> started;
  std::thread starter([&] { started = engine.start(); });
  creation_began.get_future().wait();
  // Creation is still blocked here and is released only two lines further down, so shutdown has to
  // return without waiting for it to finish; otherwise the test would hang.
  engine.shutdown(std::chrono::milliseconds(10));
  EXPECT_TRUE(engine.stopped_by_quit());
  creation_may_end.set_value();
  starter.join();
  // Safe to read only after the join, as the starter thread writes it. Creation itself succeeded,
  // yet start() reports failure because the quit came first.
  ASSERT_FALSE(started);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->shut_down);
  EXPECT_TRUE(made->requests().empty()) << "what was queued before the quit is dropped";
  EXPECT_FALSE(engine.send(core::command::Hangup{2}));
}

TEST(DeferredEngine, QuitBeforeTheWindowShowsCreatesNoEngine) {
  made.reset();
  DeferredEngine engine(&make_recording);
  engine.shutdown(std::chrono::milliseconds(10));
  // After a shutdown start() refuses without calling the factory, which is why made is still null
  // below.
  EXPECT_FALSE(engine.start());
  EXPECT_FALSE(made);
  EXPECT_FALSE(engine.send(core::command::Hangup{1}));
}

}  // namespace
}  // namespace zuvo::app
