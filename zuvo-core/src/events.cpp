/*
 * Turns an event into a flat JSON object: first its tag under "type", then the fields the visitor
 * writes beside it. The object keeps insertion order, so the order of the assignments is the order
 * in the output.
 */
#include "zuvo/core/events.hpp"

#include <charconv>
#include <cstdlib>

namespace zuvo::core {

namespace {

// A 32-bit level written by its shortest decimal form (0.1, not 0.10000000149011612).
double shortest_decimal(float value) {
  char buffer[32];
  // to_chars writes no terminator, so one byte is held back for the one strtod needs.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  if (ec != std::errc{}) return value;
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

struct EventWriter {
  nlohmann::ordered_json& out;

  void operator()(const event::RegistrationState& e) const {
    out["account_id"] = e.account_id;
    out["state"] = e.state;
    out["reason"] = e.reason;
  }
  void operator()(const event::IncomingCall& e) const {
    out["call_id"] = e.call_id;
    out["account_id"] = e.account_id;
    out["caller_name"] = e.caller_name;
    out["caller_uri"] = e.caller_uri;
  }
  void operator()(const event::CallState& e) const {
    out["call_id"] = e.call_id;
    out["state"] = e.state;
    out["direction"] = e.direction;
    out["remote_uri"] = e.remote_uri;
    out["remote_name"] = e.remote_name;
  }
  void operator()(const event::AudioLevel& e) const {
    out["input"] = shortest_decimal(e.input);
    out["output"] = shortest_decimal(e.output);
  }
  void operator()(const event::RecordingState& e) const {
    out["call_id"] = e.call_id;
    out["recording"] = e.recording;
    out["file_path"] = e.file_path;
  }
  // Adds nothing, so this event is only {"type":"audio_devices_changed"}; the overload must still
  // exist for std::visit to compile.
  void operator()(const event::AudioDevicesChanged&) const {}
  void operator()(const event::Error& e) const { out["message"] = e.message; }
};

}  // namespace

// The variant index selects the entry, so the table must follow the order of ZuvoEvent's
// alternatives and grow with them; the compiler does not check this. The returned view points at a
// literal and outlives the event.
std::string_view event_tag(const ZuvoEvent& event) {
  static constexpr std::string_view kTags[] = {"registration_state", "incoming_call",         "call_state", "audio_level",
                                               "recording_state",    "audio_devices_changed", "error"};
  return kTags[event.index()];
}

nlohmann::ordered_json to_json(const ZuvoEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = std::string(event_tag(event));
  std::visit(EventWriter{out}, event);
  return out;
}

}  // namespace zuvo::core
