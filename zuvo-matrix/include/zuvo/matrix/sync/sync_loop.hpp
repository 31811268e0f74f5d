#pragma once
// The sync thread of one sign-in: a short pause, the room list, then long-polling /sync until it
// fails (reported as a sync-error event) or the loop is stopped. Stopping aborts a waiting
// request and joins the thread, so a new sign-in or a sign-out never leaves two loops writing
// the store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "zuvo/matrix/session.hpp"
#include "zuvo/matrix/sync/sync_processor.hpp"

namespace zuvo::matrix {

struct SyncSettings {
  std::chrono::milliseconds start_delay{1000};
  std::chrono::milliseconds long_poll{30000};
  // Added to the long poll for the client-side deadline of one request.
  std::chrono::milliseconds deadline_grace{15000};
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
  void run() noexcept;
  void run_loop();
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
