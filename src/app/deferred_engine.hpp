#pragma once
// The SIP engine, created only once the page has drawn: loading and starting the stack competes
// with the web view for the process's loader lock and the CPU. Commands that arrive before then
// wait here and reach the engine in arrival order.

#include <mutex>
#include <vector>

#include "base/engine_port.hpp"

namespace zuvo::app {

class DeferredEngine final : public EnginePort {
 public:
  explicit DeferredEngine(EngineFactory make_engine) : make_engine_(make_engine) {}

  // Creates the engine and hands it the commands that arrived meanwhile. Once, from any thread;
  // the error is the text of why the engine could not be created. An engine whose creation ends
  // after a shutdown is shut down at once.
  std::expected<void, std::string> start();
  // Shut down before an engine was running (the program quits): a failed start is no fault then.
  bool stopped_by_quit() const;

  std::expected<void, std::string> send(core::EngineCommand command) override;
  // The engine's events; only after a successful start.
  EngineEvents::Receiver subscribe() override;
  std::vector<AudioDeviceInfo> list_audio_devices() override;
  void shutdown(std::chrono::milliseconds limit) override;

 private:
  std::shared_ptr<EnginePort> engine() const;

  EngineFactory make_engine_;
  mutable std::mutex mutex_;
  std::shared_ptr<EnginePort> engine_;
  std::vector<core::EngineCommand> waiting_;
  bool stopped_ = false;  // shut down or failed: nothing more is taken
  bool quit_ = false;     // shut down by shutdown()
};

}  // namespace zuvo::app
