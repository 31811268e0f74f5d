#include "base/engine_port.hpp"
#include "zuvo/core/engine/pjsip_engine.hpp"

namespace zuvo::app {

namespace {

// The process's one SIP engine behind the shell's port: commands pass through unchanged and a
// queue failure becomes the text the page shows.
class PjsipEnginePort final : public EnginePort {
 public:
  explicit PjsipEnginePort(std::shared_ptr<core::PjsipEngine> engine) : engine_(std::move(engine)) {}

  std::expected<void, std::string> send(core::EngineCommand command) override {
    if (auto sent = engine_->send(std::move(command)); !sent) return std::unexpected(sent.error().to_string());
    return {};
  }
  EngineEvents::Receiver subscribe() override { return engine_->subscribe(); }
  std::vector<AudioDeviceInfo> list_audio_devices() override { return engine_->list_audio_devices(); }
  // A second shutdown only reports that the queue is closed; there is nothing left to do then.
  void shutdown(std::chrono::milliseconds limit) override { (void)engine_->shutdown(limit); }

 private:
  std::shared_ptr<core::PjsipEngine> engine_;
};

}  // namespace

std::expected<std::shared_ptr<EnginePort>, std::string> make_engine() {
  auto options = core::EngineOptions::from_environment();
  // The stack's media plugins draw video (the one installed loads Qt: several MB of memory and
  // start-up time for a phone without video). A folder that holds none: the stack loads nothing.
  options.media_plugins_dir = options.data_dir / "no-media-plugins";
  auto engine = core::PjsipEngine::create(std::move(options));
  if (!engine) return std::unexpected(engine.error().to_string());
  return std::make_shared<PjsipEnginePort>(std::move(*engine));
}

}  // namespace zuvo::app
