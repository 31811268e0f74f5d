#pragma once
// The record the SIP engine broadcasts and the shell forwards to the page.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "zuvo/core/types.hpp"

namespace zuvo::core {

namespace event {
struct RegistrationState {
  std::int32_t account_id = 0;
  RegState state = RegState::None;
  std::string reason;
};
struct IncomingCall {
  std::int32_t call_id = 0;
  std::int32_t account_id = 0;
  std::string caller_name;
  std::string caller_uri;
};
struct CallState {
  std::int32_t call_id = 0;
  core::CallState state = core::CallState::Idle;
  CallDirection direction = CallDirection::Outbound;
  std::string remote_uri;
  std::string remote_name;
};
struct AudioLevel {
  float input = 0;
  float output = 0;
};
struct RecordingState {
  std::int32_t call_id = 0;
  bool recording = false;
  std::string file_path;
};
struct AudioDevicesChanged {};
struct Error {
  std::string message;
};
}  // namespace event

using ZuvoEvent = std::variant<event::RegistrationState, event::IncomingCall, event::CallState, event::AudioLevel,
                               event::RecordingState, event::AudioDevicesChanged, event::Error>;

// The "type" tag of an event, e.g. "call_state".
std::string_view event_tag(const ZuvoEvent& event);

// JSON form: "type" first, then the variant's fields in declared order.
nlohmann::ordered_json to_json(const ZuvoEvent& event);

}  // namespace zuvo::core
