#include "app/deferred_engine.hpp"

#include <stdexcept>

namespace zuvo::app {

namespace {
constexpr const char* kNoEngine = "sending on a closed channel";
// An engine finished after the program began to quit has no calls or registrations to end.
constexpr auto kQuitLimit = std::chrono::milliseconds(500);
}

std::expected<void, std::string> DeferredEngine::start() {
  {
    std::scoped_lock lock(mutex_);
    if (engine_ || stopped_) return std::unexpected(std::string("the engine was already started"));
  }
  auto created = make_engine_ ? make_engine_() : std::unexpected(std::string("no engine in this build"));
  if (!created || !*created) {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
    waiting_.clear();
    return std::unexpected(created ? std::string("no engine") : created.error());
  }
  // Hand over outside the lock (the engine's queue has its own); commands that arrive meanwhile
  // still queue here and follow in the next round, so the order holds.
  for (;;) {
    std::vector<core::EngineCommand> batch;
    {
      std::scoped_lock lock(mutex_);
      if (quit_) break;
      if (waiting_.empty()) {
        engine_ = *created;
        return {};
      }
      batch.swap(waiting_);
    }
    for (auto& command : batch) (void)(*created)->send(std::move(command));
  }
  // The program quit while the engine was being created: it never runs.
  (*created)->shutdown(kQuitLimit);
  return std::unexpected(std::string("the program is quitting"));
}

bool DeferredEngine::stopped_by_quit() const {
  std::scoped_lock lock(mutex_);
  return quit_;
}

std::shared_ptr<EnginePort> DeferredEngine::engine() const {
  std::scoped_lock lock(mutex_);
  return engine_;
}

std::expected<void, std::string> DeferredEngine::send(core::EngineCommand command) {
  std::shared_ptr<EnginePort> running;
  {
    std::scoped_lock lock(mutex_);
    if (!engine_) {
      if (stopped_) return std::unexpected(std::string(kNoEngine));
      waiting_.push_back(std::move(command));
      return {};
    }
    running = engine_;
  }
  return running->send(std::move(command));
}

EngineEvents::Receiver DeferredEngine::subscribe() {
  auto running = engine();
  if (!running) throw std::logic_error("the engine's events are asked for before it exists");
  return running->subscribe();
}

std::vector<AudioDeviceInfo> DeferredEngine::list_audio_devices() {
  auto running = engine();
  return running ? running->list_audio_devices() : std::vector<AudioDeviceInfo>{};
}

void DeferredEngine::shutdown(std::chrono::milliseconds limit) {
  std::shared_ptr<EnginePort> running;
  {
    std::scoped_lock lock(mutex_);
    stopped_ = true;
    quit_ = true;
    waiting_.clear();
    running = engine_;
  }
  if (running) running->shutdown(limit);
}

}  // namespace zuvo::app
