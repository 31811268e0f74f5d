#pragma once
// A broadcast channel of fixed capacity: every receiver sees every value sent after it
// subscribed. Senders never block; a receiver that falls more than `capacity` values behind loses
// the oldest ones and is told how many on its next receive. With a byte budget, the values held
// also weigh at most `max_bytes` together (as `weigh` counts them; the newest value is always
// kept), so a few large values cannot hold as much memory as `capacity` of them would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zuvo::core {

template <class T>
class Broadcast {
  struct Shared {
    explicit Shared(std::size_t capacity) : slots(capacity), weights(capacity, 0) {}
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::optional<T>> slots;
    std::vector<std::size_t> weights;
    std::size_t held_bytes = 0;
    std::uint64_t first = 0;  // sequence number of the oldest value still held
    std::uint64_t next = 0;   // sequence number of the next value sent
    std::size_t receivers = 0;
    bool closed = false;
  };

 public:
  struct Received {
    enum class Kind { Value, Lagged, Closed, TimedOut };
    Kind kind;
    std::optional<T> value;    // with Value
    std::uint64_t missed = 0;  // with Lagged: values lost; the next receive continues after them
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), cursor_(other.cursor_) {}
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      if (!shared_) return;
      std::scoped_lock lock(shared_->mutex);
      --shared_->receivers;
    }

    // Waits until a value arrives, the channel closes, or `timeout` passes.
    Received recv(std::chrono::milliseconds timeout = std::chrono::milliseconds::max()) {
      std::unique_lock lock(shared_->mutex);
      auto has_news = [&] { return cursor_ < shared_->next || shared_->closed; };
      if (timeout == std::chrono::milliseconds::max()) {
        shared_->ready.wait(lock, has_news);
      } else if (!shared_->ready.wait_for(lock, timeout, has_news)) {
        return {Received::Kind::TimedOut, std::nullopt, 0};
      }
      if (cursor_ == shared_->next) return {Received::Kind::Closed, std::nullopt, 0};
      const std::uint64_t capacity = shared_->slots.size();
      if (cursor_ < shared_->first) {
        const std::uint64_t missed = shared_->first - cursor_;
        cursor_ += missed;
        return {Received::Kind::Lagged, std::nullopt, missed};
      }
      auto& slot = shared_->slots[cursor_ % capacity];
      ++cursor_;
      return {Received::Kind::Value, slot, 0};
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t cursor) : shared_(std::move(shared)), cursor_(cursor) {}
    std::shared_ptr<Shared> shared_;
    std::uint64_t cursor_;
  };

  explicit Broadcast(std::size_t capacity, std::size_t max_bytes = std::numeric_limits<std::size_t>::max(),
                     std::function<std::size_t(const T&)> weigh = {})
      : shared_(std::make_shared<Shared>(capacity)), max_bytes_(max_bytes), weigh_(std::move(weigh)) {}

  // Returns how many receivers will see the value; with none it is dropped.
  std::size_t send(T value) {
    std::size_t receivers = 0;
    const std::size_t weight = weigh_ ? weigh_(value) : 0;
    {
      std::scoped_lock lock(shared_->mutex);
      if (shared_->closed) return 0;
      receivers = shared_->receivers;
      if (receivers == 0) return 0;
      const std::uint64_t capacity = shared_->slots.size();
      if (shared_->next - shared_->first == capacity) drop_oldest();
      const std::size_t index = shared_->next % capacity;
      shared_->slots[index] = std::move(value);
      shared_->weights[index] = weight;
      shared_->held_bytes += weight;
      ++shared_->next;
      while (shared_->held_bytes > max_bytes_ && shared_->next - shared_->first > 1) drop_oldest();
    }
    shared_->ready.notify_all();
    return receivers;
  }

  Receiver subscribe() {
    std::scoped_lock lock(shared_->mutex);
    ++shared_->receivers;
    return Receiver(shared_, shared_->next);
  }

  // Receivers drain what is left, then see Closed.
  void close() {
    {
      std::scoped_lock lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->ready.notify_all();
  }

 private:
  // Under the lock.
  void drop_oldest() {
    const std::size_t index = shared_->first % shared_->slots.size();
    shared_->held_bytes -= shared_->weights[index];
    shared_->weights[index] = 0;
    shared_->slots[index].reset();
    ++shared_->first;
  }

  std::shared_ptr<Shared> shared_;
  std::size_t max_bytes_;
  std::function<std::size_t(const T&)> weigh_;
};

}  // namespace zuvo::core
