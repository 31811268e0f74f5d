/*
 * Plain value records, one per request, gathered into the EngineCommand variant that
 * PjsipEngine::send accepts. Accounts and calls are named by integer id, and text travels as owned
 * strings, so a queued command needs nothing kept alive by its sender.
 */
#pragma once
// The requests the engine's worker executes, one at a time, in arrival order.

#include <cstdint>
#include <string>
#include <variant>

#include "zuvo/core/types.hpp"

namespace zuvo::core {

namespace command {
struct AddAccount {
  // Includes the account's password, so the queued command holds it too until it is destroyed.
  SipAccountConfig config;
};
struct RemoveAccount {
  std::int32_t account_id = 0;
};
struct MakeCall {
  std::int32_t account_id = 0;
  std::string uri;
};
struct AnswerCall {
  std::int32_t call_id = 0;
  // 200 is SIP's OK, so a command built from the call id alone accepts the call.
  std::uint16_t code = 200;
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
  // The wanted state, not a toggle: sending the same value twice asks for the same thing.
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
  // A second call named by id, where BlindTransfer takes its target as text.
  std::int32_t target_call_id = 0;
};
struct MakeVideoCall {
  std::int32_t account_id = 0;
  std::string uri;
};
struct ToggleVideo {
  std::int32_t call_id = 0;
  bool enabled = false;
};
struct StartRecording {
  std::int32_t call_id = 0;
  std::string file_path;
};
struct StopRecording {
  std::int32_t call_id = 0;
};
struct ListAudioDevices {};
struct Shutdown {};

// The shell's names for two of them.
using HangupCall = Hangup;
using Mute = SetMute;
}  // namespace command

using EngineCommand =
    std::variant<command::AddAccount, command::RemoveAccount, command::MakeCall, command::AnswerCall, command::Hangup,
                 command::Hold, command::Unhold, command::SetMute, command::SendDtmf, command::BlindTransfer,
                 command::AttendedTransfer, command::MakeVideoCall, command::ToggleVideo, command::StartRecording,
                 command::StopRecording, command::ListAudioDevices, command::Shutdown>;

}  // namespace zuvo::core
