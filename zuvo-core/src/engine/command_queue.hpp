#pragma once
// Unbounded FIFO of commands between any sender and "pjsip-worker". Closing it makes further
// sends fail; the worker closes it on every way out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "zuvo/core/engine/engine_command.hpp"

namespace zuvo::core::engine {

class CommandQueue {
 public:
  // False once the queue is closed.
  bool push(EngineCommand command) {
    {
      std::scoped_lock lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(command));
    }
    ready_.notify_one();
    return true;
  }

  // The next command, or nothing after `timeout`.
  std::optional<EngineCommand> pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    EngineCommand next = std::move(items_.front());
    items_.pop_front();
    return next;
  }

  // Discards what is still queued.
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineCommand> items_;
  bool closed_ = false;
};

}  // namespace zuvo::core::engine
