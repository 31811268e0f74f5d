#pragma once
// A value behind a blocking lock that never escapes: callers work on it inside `with`.
// A holder that throws leaves the lock marked as failed, so later users learn that the value may
// be half-changed instead of silently working on it (std::mutex has no such notion of its own).

#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace zuvo::app {

inline constexpr const char* kPoisonedLockText = "lock poisoned: an earlier holder failed while holding it";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock. The result is fn's value, or the poisoned-lock text.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
    using R = std::invoke_result_t<Fn, T&>;
    std::scoped_lock lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<Fn>(fn)(value_);
        return {};
      } else {
        return std::forward<Fn>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace zuvo::app
