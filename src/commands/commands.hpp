#pragma once
// Command bodies, one group per file. Each resolves its arguments in declared order (see
// command_args.hpp) and answers JSON or an error text.

#include <string>
#include <string_view>

#include "commands/command_args.hpp"

namespace zuvo::app {

// "{name} contains an invalid NUL byte" when the text holds U+0000.
std::expected<void, std::string> validate_no_nul(std::string_view name, std::string_view text);

// The account form of register_account; carries the password, so it is never written anywhere.
struct AccountConfig {
  std::string display_name;
  std::string sip_uri;
  std::string registrar_uri;
  std::string auth_username;
  std::string auth_password;
  std::string transport;
};

template <>
struct ArgDecode<AccountConfig> {
  static AccountConfig decode(const Json& value);
};

// "call_{id}_{%Y%m%d_%H%M%S}.wav" in UTC.
std::string recording_file_name(std::int32_t call_id, std::chrono::system_clock::time_point at);

nlohmann::ordered_json to_json(const AudioDeviceInfo& device);

namespace commands {
// call control and recording
CommandOutcome register_account(const CommandCall&);
CommandOutcome make_call(const CommandCall&);
CommandOutcome answer_call(const CommandCall&);
CommandOutcome hangup_call(const CommandCall&);
CommandOutcome hold_call(const CommandCall&);
CommandOutcome unhold_call(const CommandCall&);
CommandOutcome set_mute(const CommandCall&);
CommandOutcome send_dtmf(const CommandCall&);
CommandOutcome blind_transfer(const CommandCall&);
CommandOutcome attended_transfer(const CommandCall&);
CommandOutcome start_recording(const CommandCall&);
CommandOutcome stop_recording(const CommandCall&);
CommandOutcome make_video_call(const CommandCall&);
CommandOutcome toggle_video(const CommandCall&);
CommandOutcome start_screen_share(const CommandCall&);
// Zuvo server
CommandOutcome zuvo_server_login(const CommandCall&);
CommandOutcome zuvo_server_request(const CommandCall&);
// settings and history
CommandOutcome get_call_history(const CommandCall&);
CommandOutcome add_call_record(const CommandCall&);
CommandOutcome delete_call_record(const CommandCall&);
CommandOutcome clear_call_history(const CommandCall&);
CommandOutcome get_config(const CommandCall&);
CommandOutcome save_settings(const CommandCall&);
// passwords and devices
CommandOutcome store_sip_password(const CommandCall&);
CommandOutcome get_sip_password(const CommandCall&);
CommandOutcome delete_sip_password(const CommandCall&);
CommandOutcome list_audio_devices(const CommandCall&);
// chat
CommandOutcome matrix_login(const CommandCall&);
CommandOutcome matrix_logout(const CommandCall&);
CommandOutcome matrix_get_rooms(const CommandCall&);
CommandOutcome matrix_send_message(const CommandCall&);
CommandOutcome matrix_set_typing(const CommandCall&);
CommandOutcome matrix_send_file(const CommandCall&);
CommandOutcome matrix_create_dm(const CommandCall&);
CommandOutcome matrix_is_logged_in(const CommandCall&);
CommandOutcome matrix_send_read_receipt(const CommandCall&);
CommandOutcome matrix_download_file(const CommandCall&);
}  // namespace commands

}  // namespace zuvo::app
