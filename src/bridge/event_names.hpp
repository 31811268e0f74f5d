#pragma once
// Page event names by event tag.

#include <string_view>

namespace zuvo::app {

// Follows the terminated call state with the history record the bridge wrote for that call.
inline constexpr std::string_view kCallRecordedEvent = "sip://call-recorded";

constexpr std::string_view sip_page_event_name(std::string_view tag) {
  if (tag == "registration_state") return "sip://reg-state";
  if (tag == "incoming_call") return "sip://incoming-call";
  if (tag == "call_state") return "sip://call-state";
  if (tag == "audio_level") return "audio://level";
  if (tag == "recording_state") return "sip://recording-state";
  if (tag == "audio_devices_changed") return "audio://devices-changed";
  return "zuvo://error";
}

constexpr std::string_view matrix_page_event_name(std::string_view tag) {
  if (tag == "auth_state_changed") return "matrix://auth-state";
  if (tag == "room_list_updated") return "matrix://rooms";
  if (tag == "message") return "matrix://message";
  if (tag == "typing") return "matrix://typing";
  if (tag == "transfer_progress") return "matrix://transfer-progress";
  if (tag == "sync_error") return "matrix://sync-error";
  return "matrix://verification";
}

}  // namespace zuvo::app
