// Call control and recording: each command checks its texts, queues one engine request and
// returns; outcomes reach the page later as engine events.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "commands/commands.hpp"
#include "platform/asset_table.hpp"
#include "zuvo/core/config_file.hpp"
#include "zuvo/core/credential_store.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::app {

namespace er = core::command;

// Code that reads a text as a C string stops at the first NUL, so "a\0b" would be taken as "a".
// The error gives the field's name and not its content, which keeps a password out of the message.
std::expected<void, std::string> validate_no_nul(std::string_view name, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(name) + " contains an invalid NUL byte");
  return {};
}

// All six fields are read as required. A page that wants the stored password used sends
// auth_password as an empty text instead of leaving it out.
AccountConfig ArgDecode<AccountConfig>::decode(const Json& value) {
  core::JsonObjectReader r(value, "AccountConfig");
  return {.display_name = r.required<std::string>("display_name"),
          .sip_uri = r.required<std::string>("sip_uri"),
          .registrar_uri = r.required<std::string>("registrar_uri"),
          .auth_username = r.required<std::string>("auth_username"),
          .auth_password = r.required<std::string>("auth_password"),
          .transport = r.required<std::string>("transport")};
}

// The stamp is in UTC, so the name does not depend on the machine's time zone. Call 7 at the start
// of the Unix epoch gives "call_7_19700101_000000.wav".
std::string recording_file_name(std::int32_t call_id, std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  return "call_" + std::to_string(call_id) + "_" + stamp + ".wav";
}

namespace {

// SIP status 200 (OK), the final response that accepts a call.
constexpr std::uint16_t kAnswerCode = 200;

// A null answer means the engine's queue took the request, not that the engine has carried it out.
// A refused send becomes the command's error text.
CommandOutcome queue(EngineState& engine, core::EngineCommand request) {
  if (auto sent = engine.engine->send(std::move(request)); !sent) return std::unexpected(sent.error());
  return nullptr;
}

// Matches the exact lower-case text; any other value, the empty one included, means UDP.
core::Transport map_transport(const std::string& text) {
  if (text == "tls") return core::Transport::Tls;
  if (text == "tcp") return core::Transport::Tcp;
  return core::Transport::Udp;
}

// make_call and make_video_call: the account of the latest registration event, 0 before any.
template <class Request>
CommandOutcome outgoing_call(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  auto& runtime = inject<SipRuntimeState>(call, "runtime");
  auto uri = page_arg<std::string>(call, "uri");
  if (auto ok = validate_no_nul("uri", uri); !ok) return std::unexpected(ok.error());
  // The lock is held just long enough to copy the id out and is released before the request is
  // queued. An error here means the lock failed; a missing registration is not an error.
  auto account = runtime.active_account_id.with([](std::optional<std::int32_t>& id) { return id.value_or(0); });
  if (!account) return std::unexpected(account.error());
  return queue(engine, Request{.account_id = *account, .uri = std::move(uri)});
}

// Serves the commands whose request needs nothing but a call id; the template argument decides
// what the engine is asked to do.
template <class Request>
CommandOutcome call_id_only(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  return queue(engine, Request{.call_id = call_id});
}

CommandOutcome video_switch(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  const auto enabled = page_arg<bool>(call, "enabled");
  return queue(engine, er::ToggleVideo{.call_id = call_id, .enabled = enabled});
}

}  // namespace

namespace commands {

// Works in a fixed order: check the texts, fill in a missing password, queue the account for the
// engine, then save the settings. A failure at any step skips the later ones but does not undo the
// earlier ones, so an error from saving leaves the account request queued.
CommandOutcome register_account(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "engine");
  auto& config_state = inject<ConfigState>(call, "configState");
  auto form = page_arg<AccountConfig>(call, "config");
  // The pairs hold pointers into the form, so checking copies no text. The transport needs no
  // check because map_transport reduces it to one of three values.
  for (auto [name, text] : {std::pair{"display_name", &form.display_name}, {"sip_uri", &form.sip_uri},
                            {"registrar_uri", &form.registrar_uri}, {"auth_username", &form.auth_username},
                            {"auth_password", &form.auth_password}}) {
    if (auto ok = validate_no_nul(name, *text); !ok) return std::unexpected(ok.error());
  }
  // An empty password means "keep the one stored for this address": the page never reads a
  // stored password back, it only ever hands new ones to the keychain.
  if (form.auth_password.empty()) {
    // The lookup has three results: a failure ends the command, a found password fills the form,
    // and no entry leaves the password empty and registration goes on.
    auto stored = core::get_password(form.sip_uri);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) form.auth_password = std::move(**stored);
  }
  // Mapped once, so the engine and the saved settings agree on the transport.
  const auto transport = map_transport(form.transport);
  core::SipAccountConfig account{.display_name = form.display_name,
                                 .sip_uri = form.sip_uri,
                                 .registrar_uri = form.registrar_uri,
                                 .auth_username = form.auth_username,
                                 .auth_password = form.auth_password,
                                 .reg_expiry = core::kRegExpirySecs,
                                 .transport = transport};
  // Queued before the settings lock is taken: no path holds two locks.
  if (auto sent = engine.engine->send(er::AddAccount{std::move(account)}); !sent) return std::unexpected(sent.error());
  auto saved = config_state.config.with([&](core::AppConfig& config) -> std::expected<void, std::string> {
    // The password is not among the fields put into the settings; the form's copy goes only to the
    // engine.
    config.account = core::AccountPersist{.display_name = form.display_name,
                                          .sip_uri = form.sip_uri,
                                          .registrar_uri = form.registrar_uri,
                                          .auth_username = form.auth_username,
                                          .transport = transport,
                                          .reg_expiry = core::kRegExpirySecs};
    // Written while the lock is still held, so no other holder of it can change the config between
    // this update and the save.
    if (auto written = core::save_config(config_state.path, config); !written)
      return std::unexpected(written.error().to_string());
    return {};
  });
  // Two levels of failure: the outer one means the settings could not be locked, the inner one
  // that the file could not be written.
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::unexpected(saved->error());
  return nullptr;
}

// Audio and video calls differ only in the request type; the address check and the choice of
// account are shared.
CommandOutcome make_call(const CommandCall& call) { return outgoing_call<er::MakeCall>(call); }
CommandOutcome make_video_call(const CommandCall& call) { return outgoing_call<er::MakeVideoCall>(call); }

CommandOutcome answer_call(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  return queue(engine, er::AnswerCall{.call_id = call_id, .code = kAnswerCode});
}

CommandOutcome hangup_call(const CommandCall& call) { return call_id_only<er::Hangup>(call); }
CommandOutcome hold_call(const CommandCall& call) { return call_id_only<er::Hold>(call); }
CommandOutcome unhold_call(const CommandCall& call) { return call_id_only<er::Unhold>(call); }
CommandOutcome stop_recording(const CommandCall& call) { return call_id_only<er::StopRecording>(call); }

// The page sends the state it wants, muted or not, and not a request to flip the current one.
CommandOutcome set_mute(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  const auto muted = page_arg<bool>(call, "muted");
  return queue(engine, er::SetMute{.call_id = call_id, .muted = muted});
}

CommandOutcome send_dtmf(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  auto digits = page_arg<std::string>(call, "digits");
  // Only NUL bytes are refused here; otherwise the digits go to the engine as the page sent them.
  if (auto ok = validate_no_nul("digits", digits); !ok) return std::unexpected(ok.error());
  return queue(engine, er::SendDtmf{.call_id = call_id, .digits = std::move(digits)});
}

// The target is a text naming the new destination, so it gets the same NUL check as a dialled
// address.
CommandOutcome blind_transfer(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  auto target = page_arg<std::string>(call, "target");
  if (auto ok = validate_no_nul("target", target); !ok) return std::unexpected(ok.error());
  return queue(engine, er::BlindTransfer{.call_id = call_id, .target = std::move(target)});
}

// Here the target is the id of a second call, not an address, so there is no text to check.
CommandOutcome attended_transfer(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  const auto target = page_arg<std::int32_t>(call, "targetCallId");
  return queue(engine, er::AttendedTransfer{.call_id = call_id, .target_call_id = target});
}

// Prepares the directory, builds a file name from the call id and the current time, and asks the
// engine to record there. Unlike the other commands here, it answers with a value, the path.
CommandOutcome start_recording(const CommandCall& call) {
  auto& engine = inject<EngineState>(call, "state");
  const auto call_id = page_arg<std::int32_t>(call, "callId");
  // Resolved afresh on every call.
  auto data_dir = call.app->data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const auto dir = *data_dir / "recordings";
  // The directory is made before the request is queued, so the engine is not given a path whose
  // folder is still to be created. A set error code ends the command with nothing queued.
  if (const auto ec = core::make_private_dir(dir)) return std::unexpected(ec.message());
  // The page receives text: a directory name that is not UTF-8 comes back with U+FFFD in it.
  const auto path = core::lossy_utf8((dir / recording_file_name(call_id, std::chrono::system_clock::now())).string());
  if (auto sent = engine.engine->send(er::StartRecording{.call_id = call_id, .file_path = path}); !sent)
    return std::unexpected(sent.error());
  // Returned once the request is queued, so the file may not exist yet when the page receives its
  // path.
  return path;
}

CommandOutcome toggle_video(const CommandCall& call) { return video_switch(call); }
CommandOutcome start_screen_share(const CommandCall& call) { return video_switch(call); }

}  // namespace commands
}  // namespace zuvo::app
