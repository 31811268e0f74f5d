// SRTP for far ends that speak SDES but not SDP capability negotiation. The first offer is
// RTP/AVP with SRTP as a potential configuration, which every far end can answer somehow (the
// stack drops a call whose RTP/SAVP offer is answered in plain RTP), and which such far ends
// answer in plain RTP. Over TLS the engine then offers SRTP in the m-line itself (RTP/SAVP with
// SDES keys) in one re-INVITE: an SDES far end takes it; one without SRTP refuses it (488) or
// answers in plain RTP, and the call goes on as it was. Linphone-based phones refuse it too: they
// fix a call's encryption when they answer, from the first offer's m-line.
//
// The stack keeps the parameters of a refused re-INVITE as the call's own, and builds its
// answers to the far end's offers from them: after a refused RTP/SAVP offer it would refuse the
// far end's plain re-INVITEs (hold, resume) with 488. So plain RTP is then offered once more,
// which puts the call's parameters back to what its media runs.
//
// A 488 to an outgoing call's offer places the call again in the same slot: in plain RTP, then,
// over TLS and refused again, with RTP/SAVP (a far end with SDES made mandatory refuses anything
// else).

#include "linphone_handles.hpp"
#include "worker.hpp"

namespace zuvo::core::engine {

namespace {

using namespace std::chrono_literals;

// A far end that called us may still wait for its ACK when its media comes up: a re-INVITE
// before it would cross it.
constexpr auto kIncomingUpgradeDelay = 500ms;

bool media_encrypted(LinphoneCall* call) {
  const LinphoneCallParams* current = linphone_call_get_current_params(call);
  return current && linphone_call_params_get_media_encryption(current) != LinphoneMediaEncryptionNone;
}

}  // namespace

void Worker::check_media_encryption(int id, CallSlot& slot) {
  LinphoneCall* call = slot.call.get();
  if (media_encrypted(call)) {
    if (slot.srtp_upgrade != SrtpUpgrade::Settled) log_->info("Call {} media is encrypted (SRTP)", id);
    slot.srtp_upgrade = SrtpUpgrade::Settled;
    slot.encryption_reported = true;
    return;
  }
  switch (slot.srtp_upgrade) {
    case SrtpUpgrade::NotOffered:
      if (slot.may_upgrade_to_srtp) {
        slot.srtp_upgrade = SrtpUpgrade::Due;
        slot.upgrade_at = std::chrono::steady_clock::now() +
                          (slot.direction == CallDirection::Inbound ? kIncomingUpgradeDelay : 0ms);
        return;  // the warning waits for the far end's word
      }
      slot.srtp_upgrade = SrtpUpgrade::Settled;
      break;
    case SrtpUpgrade::Due:
    case SrtpUpgrade::PlainDue:
      return;
    case SrtpUpgrade::Offered:
      // Refused or answered in plain RTP: the call keeps its media.
      slot.srtp_upgrade = SrtpUpgrade::PlainDue;
      slot.upgrade_at = std::chrono::steady_clock::now();
      break;
    case SrtpUpgrade::Settled:
      break;
  }
  if (!slot.encryption_reported) {
    slot.encryption_reported = true;
    log_->warn("Call {} media is not encrypted: the far end uses plain RTP", id);
  }
}

bool Worker::retry_due(CallSlot& slot, LinphoneCall* call, LinphoneCallState state) {
  if (state != LinphoneCallStateError || slot.direction != CallDirection::Outbound ||
      linphone_call_get_reason(call) != LinphoneReasonNotAcceptable) {
    return false;
  }
  switch (slot.offer) {
    case CallOffer::Negotiated:
      // Over TLS a far end that refuses plain RTP too may take nothing but SRTP in the m-line (a
      // PBX with SDES made mandatory).
      slot.savp_retry_left = slot.may_upgrade_to_srtp;
      slot.offer = CallOffer::Plain;
      break;
    case CallOffer::Plain:
      if (!slot.savp_retry_left) return false;
      slot.savp_retry_left = false;
      slot.offer = CallOffer::Savp;
      break;
    case CallOffer::Savp:
      return false;
  }
  log_->warn("The far end refused the offered media (488): placing the call again {}",
             slot.offer == CallOffer::Savp ? "with SRTP in the m-line (RTP/SAVP)" : "in plain RTP");
  slot.retry_call = std::move(slot.call);
  return true;
}

void Worker::place_again(int id) {
  auto& slot = calls_[id];
  LinphoneAddressPtr destination(linphone_address_clone(linphone_call_get_remote_address(slot.retry_call.get())));
  auto params = call_params(id, nullptr);
  linphone_call_params_set_media_encryption(
      params.get(), slot.offer == CallOffer::Savp ? LinphoneMediaEncryptionSRTP : LinphoneMediaEncryptionNone);
  linphone_call_params_enable_capability_negotiations(params.get(), FALSE);
  slot.staging = linphone_call_params_get_record_file(params.get());
  slot.may_upgrade_to_srtp = false;  // the offer says it all now
  retry_slot_ = id;
  LinphoneCall* call = linphone_core_invite_address_with_params(core_.get(), destination.get(), params.get());
  retry_slot_.reset();
  slot.retry_call.reset();
  if (!call || !slot.call) {
    slot.terminated = true;
    publish_call_state(id, CallState::Terminated);
    release_call_slot(id);
  }
}

void Worker::pump_srtp_upgrades() {
  const auto now = std::chrono::steady_clock::now();
  for (int id = 0; id < kCallSlots; ++id) {
    auto& slot = calls_[id];
    if (slot.retry_call && !slot.call) {
      place_again(id);
      continue;
    }
    const bool srtp = slot.srtp_upgrade == SrtpUpgrade::Due;
    if (!slot.call || slot.terminated || (!srtp && slot.srtp_upgrade != SrtpUpgrade::PlainDue) ||
        now < slot.upgrade_at) {
      continue;
    }
    LinphoneCall* call = slot.call.get();
    if (linphone_call_get_state(call) != LinphoneCallStateStreamsRunning) continue;  // wait for the call to settle
    LinphoneCallParamsPtr params(linphone_core_create_call_params(core_.get(), call));
    linphone_call_params_enable_video(params.get(), FALSE);
    linphone_call_params_set_media_encryption(params.get(),
                                              srtp ? LinphoneMediaEncryptionSRTP : LinphoneMediaEncryptionNone);
    linphone_call_params_enable_capability_negotiations(params.get(), FALSE);
    slot.srtp_upgrade = srtp ? SrtpUpgrade::Offered : SrtpUpgrade::Settled;
    if (srtp) {
      log_->info("Call {} media runs in plain RTP: offering SRTP (SDES) in a re-INVITE", id);
    } else {
      log_->info("Call {} keeps plain RTP: offering it again without SRTP", id);
    }
    if (linphone_call_update(call, params.get()) != 0 && srtp) check_media_encryption(id, slot);
  }
}

}  // namespace zuvo::core::engine
