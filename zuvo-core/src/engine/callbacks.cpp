#include "callbacks.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include <linphone/logging.h>

#include "call_route.hpp"
#include "event_tx.hpp"
#include "tls_refusal.hpp"
#include "worker.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::core::engine {

namespace {

spdlog::logger& engine_log() {
  static const auto log = zuvo::log::get("zuvo_core::engine");
  return *log;
}

spdlog::logger& stack_log() {
  static const auto log = zuvo::log::get("zuvo_core::engine::stack");
  return *log;
}

// The stack traces SIP messages and SDP attributes whole, SRTP master keys ("inline:" in
// a=crypto lines) included: those never reach our log.
std::string without_srtp_keys(std::string text) {
  static constexpr std::string_view kKey = "inline:";
  for (auto at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    at += kKey.size();
    const auto end = text.find_first_of(" |\r\n", at);
    text.replace(at, (end == std::string::npos ? text.size() : end) - at, "(hidden)");
  }
  return text;
}

// The stack traces whole SIP messages, peers' bytes included: each line is cleaned as outside
// text (terminal escapes, bidirectional overrides and invalid UTF-8 never reach a terminal or a
// log file), the line breaks between them kept.
std::string loggable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto end = text.find('\n');
    out += clean_outside_text(text.substr(0, end), text.size());
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

// Media threads write here too; spdlog loggers are thread-safe.
void on_stack_log(LinphoneLoggingService*, const char* domain, LinphoneLogLevel level, const char* message) {
  guarded(stack_log(), "stack log", [&] {
    auto& log = stack_log();
    const std::string line = loggable(without_srtp_keys(message ? message : ""));
    const char* text = line.c_str();
    const char* where = domain ? domain : "liblinphone";
    note_stack_log_line(text);
    switch (level) {
      case LinphoneLogLevelFatal:
      case LinphoneLogLevelError:
        log.warn("[{}] {}", where, text);
        break;
      case LinphoneLogLevelWarning:
        log.info("[{}] {}", where, text);
        break;
      default:
        if (log.should_log(spdlog::level::debug)) log.debug("[{}] {}", where, text);
        break;
    }
  });
}

Worker* worker_of(LinphoneCore* core) { return static_cast<Worker*>(linphone_core_get_user_data(core)); }

void on_call_state_changed(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
  guarded(engine_log(), "call state callback", [&] {
    if (auto* worker = worker_of(core)) worker->on_call_state(call, state);
  });
}

void on_account_registration(LinphoneCore* core, LinphoneAccount* account, LinphoneRegistrationState state,
                             const char* message) {
  guarded(engine_log(), "registration callback", [&] {
    if (auto* worker = worker_of(core)) worker->on_registration_state(account, state, message);
  });
}

}  // namespace

void install_stack_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    LinphoneLoggingService* service = linphone_logging_service_get();
    LinphoneLoggingServiceCbs* cbs = linphone_factory_create_logging_service_cbs(linphone_factory_get());
    linphone_logging_service_cbs_set_log_message_written(cbs, on_stack_log);
    linphone_logging_service_add_callbacks(service, cbs);
    linphone_logging_service_cbs_unref(cbs);
    // Bits outside 0x3f abort inside the stack; debug and trace only when asked for. Messages
    // always: the TLS layer says at that level why it refused a certificate.
    unsigned mask = LinphoneLogLevelMessage | LinphoneLogLevelWarning | LinphoneLogLevelError | LinphoneLogLevelFatal;
    if (stack_log().should_log(spdlog::level::debug)) mask |= LinphoneLogLevelDebug;
    linphone_logging_service_set_log_level_mask(service, mask);
  });
}

void install_core_callbacks(LinphoneCoreCbs* cbs) {
  linphone_core_cbs_set_call_state_changed(cbs, on_call_state_changed);
  linphone_core_cbs_set_account_registration_state_changed(cbs, on_account_registration);
}

// ---- call states --------------------------------------------------------------------------

void Worker::on_call_state(LinphoneCall* call, LinphoneCallState state) {
  if (state == LinphoneCallStateReleased) forget_released_call();
  if (state != LinphoneCallStateConnected) answer_offer_in_ack(false);
  auto id = slot_of(call);
  if (!id && retry_slot_ && state == LinphoneCallStateOutgoingInit) {
    // The same call placed again: it keeps its slot, and the page its call.
    id = retry_slot_;
    calls_[*id].call.reset(linphone_call_ref(call));
    return;
  }
  if (!id) {
    if (state != LinphoneCallStateOutgoingInit && state != LinphoneCallStateIncomingReceived) return;
    id = claim_call_slot(call);
    if (!id) {
      // More calls than slots: the stack's own limit should have refused it first.
      log_->warn("No free call slot; ending the extra call");
      linphone_call_terminate(call);
      return;
    }
  }
  auto& slot = calls_[*id];
  if (slot.terminated) return;

  switch (state) {
    case LinphoneCallStateOutgoingInit:
      publish_call_state(*id, CallState::Dialing);
      break;
    case LinphoneCallStateIncomingReceived: {
      const int account = account_for_incoming(call);
      // Only over TLS: the registrar of a TLS account delivers its calls on that connection.
      slot.may_upgrade_to_srtp =
          account >= 0 && registers_over_tls(accounts_[account].account.get()) && offers_keys_in_avp(call);
      emit_event(event::IncomingCall{*id, account, slot.remote_name, slot.remote_uri});
      // liblinphone answers 180 by itself once this returns; report it as the early state it leads to.
      slot.early_reported = true;
      publish_call_state(*id, CallState::EarlyMedia);
      break;
    }
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
      if (!slot.early_reported) {
        slot.early_reported = true;
        publish_call_state(*id, CallState::EarlyMedia);
      }
      break;
    case LinphoneCallStateConnected:
      slot.route.reset();  // answered: the dialog knows its way now
      // The far end's offer came in this 200 OK: the stack answers it in the ACK once this
      // returns (see call_offer.cpp).
      if (slot.offer == CallOffer::Late) {
        hold_ack_answer_for_srtp(*id, slot, call);
        answer_offer_in_ack(true);
      }
      publish_call_state(*id, CallState::Connected);
      break;
    case LinphoneCallStateStreamsRunning:
      if (slot.offer == CallOffer::Late && slot.srtp_upgrade == SrtpUpgrade::NotOffered) {
        // What its 200 OK offered; held audio is never left held.
        slot.may_upgrade_to_srtp = slot.held_for_srtp || offers_keys_in_avp(call);
      }
      // A media update (resume, re-INVITE from the far end) must never open a muted microphone.
      linphone_call_set_microphone_muted(call, slot.muted ? TRUE : FALSE);
      if (audio_inactive(call)) {
        log_->info("Call {} media up, audio held until SRTP is settled", *id);
      } else {
        log_->info("Call {} media active \u2014 audio connected", *id);
      }
      check_media_encryption(*id, slot);
      if (!slot.streams_reported) {
        slot.streams_reported = true;
        publish_call_state(*id, CallState::Connected);
      }
      break;
    case LinphoneCallStatePausedByRemote:
    case LinphoneCallStateUpdatedByRemote:
      linphone_call_set_microphone_muted(call, slot.muted ? TRUE : FALSE);
      break;
    case LinphoneCallStateEnd:
    case LinphoneCallStateError:
    case LinphoneCallStateReleased:
      if (retry_due(slot, call, state)) break;
      slot.terminated = true;
      // A recording ends with its call: never keep capturing after the call.
      if (ACTIVE_RECORDERS.contains(*id)) finish_recording(*id, slot);
      publish_call_state(*id, CallState::Terminated);
      release_call_slot(*id);
      break;
    default:
      break;  // progress, pausing, resuming, updating: no state of their own
  }
}

void Worker::publish_call_state(int id, CallState state) {
  const auto& slot = calls_[id];
  emit_event(event::CallState{id, state, slot.direction, slot.remote_uri, slot.remote_name});
}

}  // namespace zuvo::core::engine
