// Command handlers: each runs on "pjsip-worker" and reports through an error event, a log line
// or nothing; no outcome returns to the sender.

#include <string_view>
#include <utility>

#include "call_route.hpp"
#include "event_tx.hpp"
#include "status.hpp"
#include "worker.hpp"
#include "zuvo/core/engine/sip_identity.hpp"

namespace zuvo::core::engine {

namespace {

// Only these four codes have a reason here. Any other, such as 500, gives Unknown, which makes
// handle_answer_call send the number itself through an error info.
LinphoneReason reason_for(std::uint16_t code) {
  switch (code) {
    case 404: return LinphoneReasonNotFound;
    case 480: return LinphoneReasonTemporarilyUnavailable;
    case 486: return LinphoneReasonBusy;
    case 603: return LinphoneReasonDeclined;
    default: return LinphoneReasonUnknown;
  }
}

}  // namespace

// ---- slots --------------------------------------------------------------------------------

CallSlot* Worker::call_slot(std::int32_t call_id) {
  if (!call_id_in_range(call_id)) return nullptr;
  auto& slot = calls_[call_id];
  // A slot keeps its terminated flag after release, so commands that arrive late for an ended call
  // get null instead of a stale slot.
  return slot.call && !slot.terminated ? &slot : nullptr;
}

// Matches by pointer. A call that retry_due moved to retry_call is no longer found, so
// on_call_state ignores its remaining states. Pass a real call: null would match the first empty
// slot.
std::optional<int> Worker::slot_of(LinphoneCall* call) const {
  for (int i = 0; i < kCallSlots; ++i) {
    if (calls_[i].call.get() == call) return i;
  }
  return std::nullopt;
}

std::optional<int> Worker::claim_call_slot(LinphoneCall* call) {
  for (int i = 0; i < kCallSlots; ++i) {
    auto& slot = calls_[i];
    // A slot that waits to place its call again has no call but holds retry_call; it must not go
    // to another call.
    if (slot.call || slot.retry_call) continue;
    // release_call_slot leaves flags such as terminated and muted as they were, so the old call's
    // state is wiped here.
    slot = CallSlot{};
    slot.call.reset(linphone_call_ref(call));
    slot.direction = linphone_call_get_dir(call) == LinphoneCallIncoming ? CallDirection::Inbound
                                                                          : CallDirection::Outbound;
    // Incoming, outgoing and transfers alike: the stack's parsed fields, never its text form,
    // in which a quoted display name can pose as the address.
    if (const LinphoneAddress* remote = linphone_call_get_remote_address(call)) {
      const char* name = linphone_address_get_display_name(remote);
      char* uri = linphone_address_as_string_uri_only(remote);
      auto identity = clean_sip_identity(name ? name : "", uri ? uri : "");
      // The stack allocates this string for the caller; it is freed only after clean_sip_identity
      // has read it.
      bctbx_free(uri);
      slot.remote_name = std::move(identity.name);
      slot.remote_uri = std::move(identity.uri);
    }
    if (const LinphoneCallParams* params = linphone_call_get_params(call)) {
      // Reads back the path that call_params set, so the slot knows where this call's recording
      // goes. An answered incoming call gets its path in handle_answer_call.
      if (const char* file = linphone_call_params_get_record_file(params)) slot.staging = file;
    }
    return i;
  }
  return std::nullopt;
}

// Drops the references and queued work but keeps the identity and the terminated flag until the
// slot is claimed again. Resetting the route also gives the account its own settings back.
void Worker::release_call_slot(int id) {
  auto& slot = calls_[id];
  slot.call.reset();
  slot.retry_call.reset();
  slot.route.reset();
  slot.pending_dtmf.clear();
  slot.wanted_hold.reset();
}

// on_call_state runs this before it looks up the slot, so it also covers calls whose slot is
// already released or that never had one.
void Worker::forget_released_call() {
  // The stack keeps a log of every call it ever made (several KB each: addresses, media
  // descriptions, quality reports) for the life of the core; the call history is ours.
  linphone_core_clear_call_logs(core_.get());
  if (shared_->options.after_call_released) shared_->options.after_call_released(core_.get());
}

// Picks the account whose user name equals the one in the To address, case included; hosts are not
// compared and the first match wins. Without a match it is the first account in use, and -1 if
// there is none. With accounts in slots 1 and 3, a call to the user of slot 3 gives 3 and a call
// to an unknown user gives 1.
int Worker::account_for_incoming(LinphoneCall* call) const {
  const LinphoneAddress* to = linphone_call_get_to_address(call);
  const char* user = to ? linphone_address_get_username(to) : nullptr;
  int fallback = -1;
  for (int i = 0; i < kAccountSlots; ++i) {
    const auto& account = accounts_[i].account;
    if (!account) continue;
    if (fallback < 0) fallback = i;
    const LinphoneAddress* identity =
        linphone_account_params_get_identity_address(linphone_account_get_params(account.get()));
    const char* own = identity ? linphone_address_get_username(identity) : nullptr;
    if (user && own && std::string_view(user) == own) return i;
  }
  return fallback;
}

LinphoneCallParamsPtr Worker::call_params(int for_slot, LinphoneCall* incoming) {
  // For an answer the parameters must follow the offer (an RTP/AVP offer is answered in RTP/AVP).
  LinphoneCallParamsPtr params(linphone_core_create_call_params(core_.get(), incoming));
  linphone_call_params_enable_video(params.get(), FALSE);
  // Each set of parameters gets its own recording path, so whoever places or answers a call with
  // them must keep slot.staging in step.
  const auto staging = next_staging_path(for_slot);
  linphone_call_params_set_record_file(params.get(), staging.c_str());
  return params;
}

// ---- calls --------------------------------------------------------------------------------

void Worker::handle_make_call(std::int32_t account_id, const std::string& uri) {
  auto fail = [&](std::int32_t status) {
    error_event("Failed to make call to " + uri + ": status=" + std::to_string(status));
  };
  if (!account_id_in_range(account_id)) return fail(kStatusInvalidArgument);
  if (!accounts_[account_id].account) return fail(kStatusInvalidOperation);
  // Uses the same test and order as claim_call_slot, so the recording path made for this slot
  // belongs to the slot the call then claims.
  std::optional<int> free_slot;
  for (int i = 0; i < kCallSlots && !free_slot; ++i) {
    if (!calls_[i].call && !calls_[i].retry_call) free_slot = i;
  }
  if (!free_slot) return fail(kStatusTooMany);

  LinphoneAddressPtr address(linphone_core_interpret_url(core_.get(), uri.c_str()));
  if (!address) return fail(kStatusInvalidArgument);
  auto params = call_params(*free_slot, nullptr);
  // The stack places a call from its default account.
  LinphoneAccount* account = accounts_[account_id].account.get();
  linphone_core_set_default_account(core_.get(), account);
  // One route per account at a time: a call still being set up elsewhere keeps the stack's route.
  for (auto& other : calls_) {
    // Must happen before the new route is built: the old one's destructor restores the account's
    // own settings, which the new one then saves. Otherwise it would save another call's override
    // as if it were the account's.
    if (other.route && other.route->account() == account) other.route.reset();
  }
  // Built before the INVITE so that the stack finds the route when it sends. On a failed call the
  // pointer goes out of scope and the settings come back.
  auto route = std::make_unique<DialledRoute>(account, address.get());
  // Three outcomes: a TLS account that dials its registrar keeps Late; the same account dialling
  // another host without TLS gets Plain; an account without TLS gets Negotiated, unless the
  // dialled URI itself asks for TLS, which keeps Late.
  CallOffer offer = CallOffer::Late;
  if (!srtp_keys_may_travel(account, address.get())) {
    log_->warn("Call to {} goes out without TLS: offering plain RTP only, as its SRTP keys would be readable", uri);
    offer = CallOffer::Plain;
  } else if (!signalled_over_tls(account, address.get())) {
    offer = CallOffer::Negotiated;
  }
  // The call's first state arrives inside this call and claims the slot.
  LinphoneCall* call = invite(address.get(), params.get(), offer);
  if (!call) return fail(-1);
  const auto id = slot_of(call);
  // The slot takes over an active route and holds it until the call is connected, released or
  // displaced by a newer call from the same account.
  if (id && route->active()) calls_[*id].route = std::move(route);
  if (id) calls_[*id].offer = offer;
  log_->info("Call initiated: call_id={}", id ? *id : -1);
}

void Worker::handle_make_video_call(std::int32_t account_id, const std::string& uri) {
  // This build has no camera path: refuse before the stack is asked for video.
  const auto status = account_id_in_range(account_id) ? kStatusNotSupported : kStatusInvalidArgument;
  error_event("Failed to make video call to " + uri + ": status=" + std::to_string(status));
}

void Worker::handle_answer_call(std::int32_t call_id, std::uint16_t code) {
  auto fail = [&](std::int32_t status) {
    error_event("Failed to answer call " + std::to_string(call_id) + ": status=" + std::to_string(status));
  };
  if (!call_id_in_range(call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  if (!slot) return fail(kStatusInvalidOperation);
  LinphoneCall* call = slot->call.get();
  const auto state = linphone_call_get_state(call);
  if (slot->direction != CallDirection::Inbound ||
      (state != LinphoneCallStateIncomingReceived && state != LinphoneCallStateIncomingEarlyMedia)) {
    return fail(kStatusInvalidOperation);
  }
  int status = 0;
  // The SIP code picks the action: 2xx accepts, 180 does nothing, the other codes from 101 to 199
  // start early media, and 300 to 699 declines. Anything else, 100 and 700 included, is an invalid
  // argument.
  if (code >= 200 && code < 300) {
    auto params = call_params(call_id, call);
    // These parameters carry a new path, so the slot must follow it or it would point at a file
    // this call does not record to.
    slot->staging = linphone_call_params_get_record_file(params.get());
    // Has to come before the accept, which uses the same params. The flag was set when the call
    // came in.
    if (slot->may_upgrade_to_srtp) hold_answer_for_srtp(call_id, *slot, call, params.get());
    status = linphone_call_accept_with_params(call, params.get());
  } else if (code == 180) {
    status = 0;  // already ringing
  } else if (code > 100 && code < 200) {
    status = linphone_call_accept_early_media(call);
  } else if (code >= 300 && code < 700) {
    const LinphoneReason reason = reason_for(code);
    if (reason != LinphoneReasonUnknown) {
      status = linphone_call_decline(call, reason);
    } else {
      LinphoneErrorInfoPtr info(linphone_factory_create_error_info(linphone_factory_get()));
      linphone_error_info_set(info.get(), "SIP", LinphoneReasonUnknown, code, nullptr, nullptr);
      status = linphone_call_decline_with_error_info(call, info.get());
    }
  } else {
    status = kStatusInvalidArgument;
  }
  if (status != 0) fail(status);
}

void Worker::handle_hangup(std::int32_t call_id) {
  // Failures here are only logged; unlike a failed answer, they send no error event.
  auto fail = [&](std::int32_t status) { log_->warn("Failed to hangup call {}: status={}", call_id, status); };
  if (!call_id_in_range(call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  if (!slot) return fail(kStatusInvalidOperation);
  LinphoneCall* call = slot->call.get();
  const auto state = linphone_call_get_state(call);
  int status = 0;
  if (state == LinphoneCallStateIncomingReceived || state == LinphoneCallStateIncomingEarlyMedia) {
    status = linphone_call_decline(call, LinphoneReasonDeclined);  // 603
  } else {
    status = linphone_call_terminate(call);  // BYE, or CANCEL before an answer
  }
  if (status != 0) fail(status);
}

void Worker::handle_hold(std::int32_t call_id, bool hold) {
  const char* what = hold ? "hold" : "unhold";
  auto fail = [&](std::int32_t status) {
    error_event("Failed to " + std::string(what) + " call " + std::to_string(call_id) +
                ": status=" + std::to_string(status));
  };
  if (!call_id_in_range(call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  if (!slot) return fail(kStatusInvalidOperation);
  const auto state = linphone_call_get_state(slot->call.get());
  if (state == LinphoneCallStatePausing || state == LinphoneCallStateResuming) {
    // A quick Hold then Resume: the stack takes neither while the other's re-INVITE is out.
    slot->wanted_hold = hold;
    return;
  }
  // A request that can go out now replaces an older one that is still waiting.
  slot->wanted_hold.reset();
  const int status = hold ? linphone_call_pause(slot->call.get()) : linphone_call_resume(slot->call.get());
  if (status != 0) fail(status);
}

// Does not wait, so it has to run repeatedly. Hold then a quick Resume stores false while the call
// is pausing; once it is paused, false differs from the paused state and the call is resumed.
// Hold, Resume, Hold ends with true on a paused call, and nothing is sent.
void Worker::pump_wanted_holds() {
  for (int id = 0; id < kCallSlots; ++id) {
    auto& slot = calls_[id];
    if (!slot.wanted_hold || !slot.call || slot.terminated) continue;
    const auto state = linphone_call_get_state(slot.call.get());
    if (state != LinphoneCallStatePaused && state != LinphoneCallStateStreamsRunning) continue;  // not settled yet
    // Cleared before it is acted on, so a wish is tried once, even if the stack then refuses it.
    const bool hold = *std::exchange(slot.wanted_hold, std::nullopt);
    if (hold != (state == LinphoneCallStatePaused)) handle_hold(id, hold);
  }
}

void Worker::handle_mute(std::int32_t call_id, bool muted) {
  CallSlot* slot = call_slot(call_id);
  if (!slot) return;
  // Remembered as well as applied, because on_call_state sets the microphone from this flag again
  // after each media update.
  slot->muted = muted;
  linphone_call_set_microphone_muted(slot->call.get(), muted ? TRUE : FALSE);
}

void Worker::handle_dtmf(std::int32_t call_id, const std::string& digits) {
  // Checked apart from call_slot, which returns null both for a bad id and for a slot without a
  // live call; the log tells the two apart.
  if (!call_id_in_range(call_id)) {
    log_->warn("DTMF send failed for call {}: status={}", call_id, kStatusInvalidArgument);
    return;
  }
  CallSlot* slot = call_slot(call_id);
  if (!slot) {
    log_->warn("DTMF send failed for call {}: status={}", call_id, kStatusInvalidOperation);
    return;
  }
  // The stack plays one sequence at a time; later digits wait their turn instead of being lost.
  slot->pending_dtmf += digits;
  pump_dtmf();
}

// Sends each slot's waiting digits as one sequence. If 3 arrives while 12 is still playing, the
// stack answers -2, the 3 stays queued and a later run sends it.
void Worker::pump_dtmf() {
  for (int id = 0; id < kCallSlots; ++id) {
    auto& slot = calls_[id];
    if (slot.pending_dtmf.empty() || !slot.call || slot.terminated) continue;
    const int status = linphone_call_send_dtmfs(slot.call.get(), slot.pending_dtmf.c_str());
    if (status == -2) continue;  // a sequence is still playing
    if (status != 0) log_->warn("DTMF send failed for call {}: status={}", id, status);
    // Cleared after other failures too, so digits the stack refused are not sent again on every
    // run.
    slot.pending_dtmf.clear();
  }
}

void Worker::handle_blind_transfer(std::int32_t call_id, const std::string& target) {
  auto fail = [&](std::int32_t status) {
    error_event("Transfer failed for call " + std::to_string(call_id) + ": status=" + std::to_string(status));
  };
  if (!call_id_in_range(call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  if (!slot) return fail(kStatusInvalidOperation);
  LinphoneAddressPtr address(linphone_core_interpret_url(core_.get(), target.c_str()));
  if (!address) return fail(kStatusInvalidArgument);
  // A zero status means only that the transfer request went out. The slot is not touched here; it
  // is released when the call itself ends.
  const int status = linphone_call_transfer_to(slot->call.get(), address.get());
  if (status != 0) fail(status);
}

void Worker::handle_attended_transfer(std::int32_t call_id, std::int32_t target_call_id) {
  auto fail = [&](std::int32_t status) {
    error_event("Attended transfer failed for calls " + std::to_string(call_id) + "->" +
                std::to_string(target_call_id) + ": status=" + std::to_string(status));
  };
  if (!call_id_in_range(call_id) || !call_id_in_range(target_call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  CallSlot* target = call_slot(target_call_id);
  // A call cannot be transferred to itself, so equal ids are refused even when the call is live.
  if (!slot || !target || call_id == target_call_id) return fail(kStatusInvalidOperation);
  const int status = linphone_call_transfer_to_another(slot->call.get(), target->call.get());
  if (status != 0) fail(status);
}

void Worker::handle_toggle_video(std::int32_t call_id, bool enabled) {
  auto fail = [&](std::int32_t status) {
    log_->warn("Failed to toggle video for call {}: status={}", call_id, status);
  };
  if (!call_id_in_range(call_id)) return fail(kStatusInvalidArgument);
  CallSlot* slot = call_slot(call_id);
  if (!slot) return fail(kStatusInvalidOperation);
  if (enabled) return fail(kStatusNotSupported);
  // Starts from the call's current parameters, so the update changes video and leaves the other
  // settings as they are.
  LinphoneCallParamsPtr params(linphone_core_create_call_params(core_.get(), slot->call.get()));
  linphone_call_params_enable_video(params.get(), FALSE);
  const int status = linphone_call_update(slot->call.get(), params.get());
  if (status != 0) fail(status);
}

void Worker::handle_list_audio_devices() {
  refresh_devices();
  // Held for the whole loop, as each device is a reference into the shared list.
  std::scoped_lock lock(shared_->devices_mutex);
  for (const auto& device : shared_->devices) {
    log_->info("Audio device {}: {} (in={}, out={})", device.id, device.name, device.input_count,
               device.output_count);
  }
}

}  // namespace zuvo::core::engine
