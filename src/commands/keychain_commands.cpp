// Passwords for every account text the page chooses, and the sound-device list.

#include "commands/commands.hpp"
#include "zuvo/core/credential_store.hpp"

namespace zuvo::app {

nlohmann::ordered_json to_json(const AudioDeviceInfo& device) {
  nlohmann::ordered_json out;
  out["id"] = device.id;
  out["name"] = device.name;
  out["input_count"] = device.input_count;
  out["output_count"] = device.output_count;
  return out;
}

namespace commands {

// Both arguments are resolved before the store is called, so a call with a missing or malformed
// password stops without touching the stored entry.
CommandOutcome store_sip_password(const CommandCall& call) {
  const auto account = page_arg<std::string>(call, "accountId");
  const auto password = page_arg<std::string>(call, "password");
  if (auto done = core::store_password(account, password); !done) return std::unexpected(done.error());
  return nullptr;
}

CommandOutcome get_sip_password(const CommandCall& call) {
  const auto account = page_arg<std::string>(call, "accountId");
  auto found = core::get_password(account);
  if (!found) return std::unexpected(found.error());
  // The result has two layers: the outer one carries a store error, the inner one is empty when
  // there is no password to give. The page sees that second case as null, so it can tell it from a
  // failure and from a stored empty string.
  if (!*found) return nullptr;
  return **found;
}

CommandOutcome delete_sip_password(const CommandCall& call) {
  const auto account = page_arg<std::string>(call, "accountId");
  if (auto done = core::delete_password(account); !done) return std::unexpected(done.error());
  return nullptr;
}

CommandOutcome list_audio_devices(const CommandCall& call) {
  auto out = nlohmann::ordered_json::array();
  // Looked up with find rather than inject, so an unregistered engine state or one without an
  // engine gives the page an empty array instead of an error.
  if (const auto* engine = call.state.find<EngineState>(); engine != nullptr && engine->engine)
    for (const auto& device : engine->engine->list_audio_devices()) out.push_back(to_json(device));
  return out;
}

}  // namespace commands
}  // namespace zuvo::app
