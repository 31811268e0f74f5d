// A stand-in SIP engine for the end-to-end window tests: every request queues like the real
// engine's and answers with the events a registrar and a far end would cause.
//   register_account      -> registration_state registered
//   make_call "incoming:<caller name>"  -> incoming_call from sip:caller@127.0.0.1
//   make_call <uri>       -> call_state dialing, connected (outbound)
//   answer_call           -> call_state connected (inbound)
//   hangup_call           -> call_state terminated
//   hold/unhold, start/stop_recording -> call_state on_hold/connected, recording_state
// With ZUVO_FIXTURE_ENGINE_FAILS set, creating the engine fails.

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/startup.hpp"
#include "base/engine_port.hpp"

namespace zuvo::app {
namespace {

namespace er = core::command;
namespace ev = core::event;

class ScriptedEngine final : public EnginePort {
 public:
  std::expected<void, std::string> send(core::EngineCommand request) override {
    std::scoped_lock lock(mutex_);
    std::visit([this](auto& r) { handle(r); }, request);
    return {};
  }
  EngineEvents::Receiver subscribe() override { return events_.subscribe(); }
  std::vector<AudioDeviceInfo> list_audio_devices() override { return {{0, "Fixture Sound", 1, 1}}; }
  void shutdown(std::chrono::milliseconds) override {}

 private:
  struct Call {
    core::CallDirection direction;
    std::string uri;
    std::string name;
  };

  void publish_state(std::int32_t id, core::CallState state) {
    const auto& call = calls_[id];
    events_.send(ev::CallState{id, state, call.direction, call.uri, call.name});
  }

  void handle(er::AddAccount& r) {
    events_.send(ev::RegistrationState{next_account_++, core::RegState::Registered, "OK " + r.config.sip_uri});
  }
  void handle(er::MakeCall& r) {
    const std::int32_t id = next_call_++ % 4;
    if (r.uri.starts_with("incoming:")) {
      calls_[id] = {core::CallDirection::Inbound, "sip:caller@127.0.0.1", r.uri.substr(9)};
      events_.send(ev::IncomingCall{id, r.account_id, calls_[id].name, calls_[id].uri});
      return;
    }
    calls_[id] = {core::CallDirection::Outbound, r.uri, ""};
    publish_state(id, core::CallState::Dialing);
    publish_state(id, core::CallState::Connected);
  }
  void handle(er::AnswerCall& r) { publish_state(r.call_id, core::CallState::Connected); }
  void handle(er::Hangup& r) {
    publish_state(r.call_id, core::CallState::Terminated);
    calls_.erase(r.call_id);
  }
  void handle(er::Hold& r) { publish_state(r.call_id, core::CallState::OnHold); }
  void handle(er::Unhold& r) { publish_state(r.call_id, core::CallState::Connected); }
  void handle(er::StartRecording& r) { events_.send(ev::RecordingState{r.call_id, true, r.file_path}); }
  void handle(er::StopRecording& r) { events_.send(ev::RecordingState{r.call_id, false, ""}); }
  template <class Other>
  void handle(Other&) {}

  std::mutex mutex_;
  EngineEvents events_{256};
  std::map<std::int32_t, Call> calls_;
  std::int32_t next_account_ = 0;
  std::int32_t next_call_ = 0;
};

std::expected<std::shared_ptr<EnginePort>, std::string> make_scripted_engine() {
  if (std::getenv("ZUVO_FIXTURE_ENGINE_FAILS")) return std::unexpected(std::string("scripted start failure"));
  return std::make_shared<ScriptedEngine>();
}

}  // namespace
}  // namespace zuvo::app

int main(int argc, char** argv) { return zuvo::app::run(argc, argv, &zuvo::app::make_scripted_engine); }
