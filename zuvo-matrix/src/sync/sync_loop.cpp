#include "zuvo/matrix/sync/sync_loop.hpp"

#include <pthread.h>

#include "zuvo/core/log.hpp"

namespace zuvo::matrix {

namespace {
const char* const kLogTarget = "zuvo_matrix::client";
}

SyncLoop::SyncLoop(std::shared_ptr<const Session> session, EmitFn emit, SyncSettings settings)
    : session_(std::move(session)), emit_(std::move(emit)), settings_(settings) {}

SyncLoop::~SyncLoop() { stop(); }

void SyncLoop::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "matrix-sync");
}

void SyncLoop::stop() {
  {
    std::scoped_lock lock(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SyncLoop::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(wake_mutex_);
  return wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

// The thread's one guard: nothing thrown below may end the process.
void SyncLoop::run() noexcept {
  try {
    run_loop();
  } catch (const std::exception& e) {
    zuvo::log::get(kLogTarget)->error("Matrix sync error: {}", e.what());
    emit_(matrix_event::SyncError{e.what()});
  } catch (...) {
    zuvo::log::get(kLogTarget)->error("Matrix sync error: {}", "unknown failure");
    emit_(matrix_event::SyncError{"unknown failure"});
  }
}

void SyncLoop::run_loop() {
  auto log = zuvo::log::get(kLogTarget);
  if (wait_or_stop(settings_.start_delay)) return;

  SyncProcessor processor(session_->store, session_->user_id, emit_, session_->e2ee);
  processor.publish_rooms();
  log->info("Matrix sync loop started");

  while (!stop_) {
    http::CallOptions options;
    options.query.emplace_back("timeout", std::to_string(settings_.long_poll.count()));
    if (auto since = session_->store->sync_position(session_->user_id)) options.query.emplace_back("since", *since);
    options.deadline = settings_.long_poll + settings_.deadline_grace;
    options.cancel = &stop_;

    auto reply = session_->api.call("GET", http::client_path({"sync"}), std::nullopt, options);
    if (stop_) return;
    std::string failure;
    if (!reply) {
      failure = reply.error().to_string();
    } else if (auto processed = processor.process(*reply); !processed) {
      failure = processed.error();
    } else {
      continue;
    }
    log->error("Matrix sync error: {}", failure);
    emit_(matrix_event::SyncError{failure});
    return;
  }
}

}  // namespace zuvo::matrix
