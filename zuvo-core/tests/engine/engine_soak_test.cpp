// A day of calls leaves the engine as it found it: once the stack releases a call, nothing of it
// stays in the stack. Looked at in the stack's own containers, on the worker, at every release.

#include <gtest/gtest.h>

#include <linphone/core.h>

#include <mutex>

#include "sip_fixture.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

TEST(EngineSoak, ReleasedCallsLeaveNoCallLogInTheStack) {
  constexpr int kCalls = 8;
  std::mutex mutex;
  std::vector<std::size_t> logs_at_release;
  EngineHarness h([&](core::EngineOptions& options) {
    options.after_call_released = [&](void* stack_core) {
      const auto held = bctbx_list_size(linphone_core_get_call_logs(static_cast<LinphoneCore*>(stack_core)));
      std::scoped_lock lock(mutex);
      logs_at_release.push_back(held);
    };
  });
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_answer.xml", {}, {}, 0, kCalls);
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    h.send(cmd::MakeCall{0, sipp.uri()});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Connected)) << sipp.output();
    ASSERT_TRUE(h.wait_call_state(0, CallState::Connected)) << "with media";
    h.send(cmd::Hangup{0});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated)) << sipp.output();
  }
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  // The release follows the terminated event on the worker's next turns.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto released = [&] {
    std::scoped_lock lock(mutex);
    return logs_at_release.size();
  };
  while (released() < kCalls && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::scoped_lock lock(mutex);
  EXPECT_EQ(logs_at_release, std::vector<std::size_t>(kCalls, 0)) << "call logs the stack held at each release";
}
