#pragma once
// The page's 37 commands: name, where the body runs, and its handler. The order is the
// dispatcher's matching order.

#include <array>
#include <string_view>

#include "commands/command_args.hpp"
#include "commands/commands.hpp"

namespace zuvo::app {

enum class RunsOn {
  Main,  // synchronous: on the main thread, answered before the next call is taken
  Pool,  // asynchronous: on the task pool
  Chat,  // asynchronous: on the one chat worker, in arrival order
  // asynchronous: on the one transfer worker, in arrival order, so a long download holds back
  // neither the chat commands nor the server commands
  Transfer,
};

using CommandHandler = CommandOutcome (*)(const CommandCall&);

struct CommandEntry {
  std::string_view name;
  RunsOn runs_on;
  CommandHandler handler;
};

inline constexpr std::array<CommandEntry, 37> kCommandTable{{
    {"register_account", RunsOn::Main, commands::register_account},
    {"make_call", RunsOn::Main, commands::make_call},
    {"answer_call", RunsOn::Main, commands::answer_call},
    {"hangup_call", RunsOn::Main, commands::hangup_call},
    {"hold_call", RunsOn::Main, commands::hold_call},
    {"unhold_call", RunsOn::Main, commands::unhold_call},
    {"set_mute", RunsOn::Main, commands::set_mute},
    {"send_dtmf", RunsOn::Main, commands::send_dtmf},
    {"blind_transfer", RunsOn::Main, commands::blind_transfer},
    {"attended_transfer", RunsOn::Main, commands::attended_transfer},
    {"start_recording", RunsOn::Main, commands::start_recording},
    {"stop_recording", RunsOn::Main, commands::stop_recording},
    {"zuvo_server_login", RunsOn::Pool, commands::zuvo_server_login},
    {"zuvo_server_request", RunsOn::Pool, commands::zuvo_server_request},
    {"get_call_history", RunsOn::Main, commands::get_call_history},
    {"add_call_record", RunsOn::Main, commands::add_call_record},
    {"delete_call_record", RunsOn::Main, commands::delete_call_record},
    {"clear_call_history", RunsOn::Main, commands::clear_call_history},
    {"get_config", RunsOn::Main, commands::get_config},
    {"save_settings", RunsOn::Main, commands::save_settings},
    {"store_sip_password", RunsOn::Main, commands::store_sip_password},
    {"get_sip_password", RunsOn::Main, commands::get_sip_password},
    {"delete_sip_password", RunsOn::Main, commands::delete_sip_password},
    {"list_audio_devices", RunsOn::Main, commands::list_audio_devices},
    {"make_video_call", RunsOn::Main, commands::make_video_call},
    {"toggle_video", RunsOn::Main, commands::toggle_video},
    {"start_screen_share", RunsOn::Main, commands::start_screen_share},
    {"matrix_login", RunsOn::Chat, commands::matrix_login},
    {"matrix_logout", RunsOn::Chat, commands::matrix_logout},
    {"matrix_get_rooms", RunsOn::Chat, commands::matrix_get_rooms},
    {"matrix_send_message", RunsOn::Chat, commands::matrix_send_message},
    {"matrix_set_typing", RunsOn::Chat, commands::matrix_set_typing},
    {"matrix_send_file", RunsOn::Chat, commands::matrix_send_file},
    {"matrix_create_dm", RunsOn::Chat, commands::matrix_create_dm},
    {"matrix_is_logged_in", RunsOn::Chat, commands::matrix_is_logged_in},
    {"matrix_send_read_receipt", RunsOn::Chat, commands::matrix_send_read_receipt},
    {"matrix_download_file", RunsOn::Transfer, commands::matrix_download_file},
}};

// Exact, case-sensitive match of the whole name; nullptr when no command has it.
constexpr const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommandTable)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace zuvo::app
