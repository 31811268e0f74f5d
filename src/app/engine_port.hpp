#pragma once
// What the shell needs of the SIP engine. The engine proper lives in zuvo-core; an adapter that
// maps each request onto its command queue is all it takes to plug it in (see make_engine in
// app/engine_factory.cpp). Until then the build carries an engine that refuses every request.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/events.hpp"
#include "zuvo/core/types.hpp"

namespace zuvo::shell {

namespace engine_request {
struct AddAccount {
  core::SipAccountConfig config;
};
struct MakeCall {
  std::int32_t account_id = 0;
  std::string uri;
};
struct AnswerCall {
  std::int32_t call_id = 0;
  std::uint16_t status_code = 200;
};
struct Hangup {
  std::int32_t call_id = 0;
};
struct Hold {
  std::int32_t call_id = 0;
};
struct Unhold {
  std::int32_t call_id = 0;
};
struct SetMute {
  std::int32_t call_id = 0;
  bool muted = false;
};
struct SendDtmf {
  std::int32_t call_id = 0;
  std::string digits;
};
struct BlindTransfer {
  std::int32_t call_id = 0;
  std::string target;
};
struct AttendedTransfer {
  std::int32_t call_id = 0;
  std::int32_t target_call_id = 0;
};
struct StartRecording {
  std::int32_t call_id = 0;
  std::string file_path;
};
struct StopRecording {
  std::int32_t call_id = 0;
};
struct MakeVideoCall {
  std::int32_t account_id = 0;
  std::string uri;
};
struct ToggleVideo {
  std::int32_t call_id = 0;
  bool enabled = false;
};
}  // namespace engine_request

using EngineRequest =
    std::variant<engine_request::AddAccount, engine_request::MakeCall, engine_request::AnswerCall,
                 engine_request::Hangup, engine_request::Hold, engine_request::Unhold, engine_request::SetMute,
                 engine_request::SendDtmf, engine_request::BlindTransfer, engine_request::AttendedTransfer,
                 engine_request::StartRecording, engine_request::StopRecording, engine_request::MakeVideoCall,
                 engine_request::ToggleVideo>;

// One sound device as the page lists it.
struct AudioDeviceInfo {
  std::int32_t id = 0;
  std::string name;
  std::uint32_t input_count = 0;
  std::uint32_t output_count = 0;
};

using EngineEvents = core::Broadcast<core::ZuvoEvent>;

class EnginePort {
 public:
  virtual ~EnginePort() = default;
  // Queues one request; never blocks. The error is the text the page receives.
  virtual std::expected<void, std::string> send(EngineRequest request) = 0;
  virtual EngineEvents::Receiver subscribe() = 0;
  // Read on the calling thread from the sound-device table; empty while the stack is not up.
  virtual std::vector<AudioDeviceInfo> list_audio_devices() = 0;
  // Ends calls, withdraws registrations and closes recordings, waiting at most `limit`.
  virtual void shutdown(std::chrono::milliseconds limit) = 0;
};

inline constexpr const char* kEngineUnavailableText = "SIP engine is not available in this build";

// Refuses every request; its event channel never carries anything.
class UnavailableEngine final : public EnginePort {
 public:
  std::expected<void, std::string> send(EngineRequest) override;
  EngineEvents::Receiver subscribe() override { return events_.subscribe(); }
  std::vector<AudioDeviceInfo> list_audio_devices() override { return {}; }
  void shutdown(std::chrono::milliseconds) override {}

 private:
  EngineEvents events_{256};
};

using EngineFactory = std::shared_ptr<EnginePort> (*)();

}  // namespace zuvo::shell
