/*
 * Keeps one process-wide sender that install_event_tx sets under a mutex and emit_event reads
 * through an atomic pointer, without taking that mutex.
 */
#include "event_tx.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace zuvo::core::engine {

namespace {
struct Slot {
  std::mutex install_mutex;
  std::unique_ptr<Broadcast<ZuvoEvent>> storage;
  std::atomic<Broadcast<ZuvoEvent>*> sender{nullptr};
};
// Set once by the first engine, never cleared.
Slot& slot() {
  static Slot EVENT_TX;
  return EVENT_TX;
}
}  // namespace

bool install_event_tx(const Broadcast<ZuvoEvent>& sender) {
  auto& s = slot();
  std::scoped_lock lock(s.install_mutex);
  if (s.storage) return false;
  s.storage = std::make_unique<Broadcast<ZuvoEvent>>(sender);
  // Stored last: a thread that sees the pointer through its acquire load also sees the finished
  // Broadcast.
  s.sender.store(s.storage.get(), std::memory_order_release);
  return true;
}

void emit_event(ZuvoEvent event) {
  if (auto* sender = slot().sender.load(std::memory_order_acquire)) sender->send(std::move(event));
}

}  // namespace zuvo::core::engine
