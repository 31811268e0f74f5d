#pragma once
// What the engine object and its worker share besides the queue.

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/engine/audio_device.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/engine/pjsip_engine.hpp"

namespace zuvo::core::engine {

struct WorkerShared {
  explicit WorkerShared(EngineOptions opts) : options(std::move(opts)), done_future(done.get_future().share()) {}

  const EngineOptions options;
  std::atomic<bool> running{true};
  std::optional<Broadcast<ZuvoEvent>> events;  // set once before the worker starts

  mutable std::mutex devices_mutex;
  std::vector<AudioDeviceInfo> devices;  // guarded by devices_mutex

  // Fulfilled by the worker as its very last step, so shutdown can wait with a bound.
  std::promise<void> done;
  std::shared_future<void> done_future;
};

}  // namespace zuvo::core::engine
