#pragma once
// The sync thread of one sign-in: a short pause, the room list, then long-polling /sync until the
// loop is stopped. A failed sync is retried after a growing pause and reported once per streak
// of failures; only a refused access token ends the loop, and with it the sign-in. Stopping
// aborts a waiting request and joins the thread, so a new sign-in or a sign-out never leaves two
// loops writing the store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "zuvo/matrix/session.hpp"
#include "zuvo/matrix/sync/sync_processor.hpp"

namespace zuvo::matrix {

struct SyncSettings {
  std::chrono::milliseconds start_delay{1000};
  std::chrono::milliseconds long_poll{30000};
  // Added to the long poll for the client-side deadline of one request.
  std::chrono::milliseconds deadline_grace{15000};
  // The pause after a failed sync doubles from the first to the longest; a success resets it.
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_longest{60000};
  // Events fetched per room to fill the gap of a limited timeline.
  std::size_t gap_per_room = 1000;
};

class SyncLoop {
 public:
  SyncLoop(std::shared_ptr<const Session> session, EmitFn emit, SyncSettings settings);
  ~SyncLoop();
  SyncLoop(const SyncLoop&) = delete;
  SyncLoop& operator=(const SyncLoop&) = delete;

  void start();
  // Idempotent; returns once the thread has ended.
  void stop();

 private:
  struct Failure;
  void run() noexcept;
  void run_loop();
  std::optional<Failure> sync_once(SyncProcessor& processor);
  void end_sign_in(const std::string& why);
  bool wait_or_stop(std::chrono::milliseconds duration);

  std::shared_ptr<const Session> session_;
  EmitFn emit_;
  SyncSettings settings_;
  std::atomic<bool> stop_ = false;
  std::mutex wake_mutex_;  // only for the start pause
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace zuvo::matrix
