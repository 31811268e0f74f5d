#pragma once
// The SIP engine, created only once the window has drawn its first frame: loading and starting the
// stack competes with the web view for the process's loader lock and the CPU. Commands that arrive
// before then wait here and reach the engine in arrival order.

#include <mutex>
#include <vector>

#include "base/engine_port.hpp"

namespace zuvo::shell {

class DeferredEngine final : public EnginePort {
 public:
  explicit DeferredEngine(EngineFactory make_engine) : make_engine_(make_engine) {}

  // Creates the engine and hands it the commands that arrived meanwhile. Once; the error is the
  // text of why the engine could not be created.
  std::expected<void, std::string> start();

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
};

}  // namespace zuvo::shell
