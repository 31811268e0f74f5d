// SRTP for far ends that speak SDES but not SDP capability negotiation. The first offer is
// RTP/AVP with SRTP as a potential configuration, which every far end can answer somehow (the
// stack drops a call whose RTP/SAVP offer is answered in plain RTP), and which such far ends
// answer in plain RTP. Over TLS the engine then offers SRTP in the m-line itself (RTP/SAVP with
// SDES keys) in one re-INVITE: an SDES far end takes it; one without SRTP refuses it (488) or
// answers in plain RTP, and the call goes on as it was. Linphone-based phones refuse it too: they
// fix a call's encryption when they answer.
//
// A 488 to an outgoing call's offer places the call again in the same slot: over TLS with
// RTP/SAVP (a far end with SDES made mandatory refuses anything else), then in plain RTP.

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
      break;
    case SrtpUpgrade::Due:
      return;
    case SrtpUpgrade::Offered: {
      // Refused or answered in plain RTP: the call keeps its media, and later offers (hold,
      // resume) go back to plain RTP with SRTP as a potential configuration.
      LinphoneCallParamsPtr plain(linphone_core_create_call_params(core_.get(), call));
      linphone_call_params_set_media_encryption(plain.get(), LinphoneMediaEncryptionNone);
      linphone_call_params_enable_capability_negotiations(plain.get(), TRUE);
      linphone_call_set_params(call, plain.get());
      break;
    }
    case SrtpUpgrade::Settled:
      break;
  }
  slot.srtp_upgrade = SrtpUpgrade::Settled;
  if (!slot.encryption_reported) {
    slot.encryption_reported = true;
    log_->warn("Call {} media is not encrypted: the far end uses plain RTP", id);
  }
}

bool Worker::retry_due(CallSlot& slot, LinphoneCall* call, LinphoneCallState state) {
  if (state != LinphoneCallStateError || slot.direction != CallDirection::Outbound ||
      slot.offer == CallOffer::Plain || linphone_call_get_reason(call) != LinphoneReasonNotAcceptable) {
    return false;
  }
  // Over TLS a far end that refuses SRTP as a potential configuration may take nothing but
  // SRTP (a PBX with SDES made mandatory): it gets RTP/SAVP before plain RTP.
  slot.offer = slot.offer == CallOffer::Negotiated && slot.may_upgrade_to_srtp ? CallOffer::Savp : CallOffer::Plain;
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
    if (!slot.call || slot.terminated || slot.srtp_upgrade != SrtpUpgrade::Due || now < slot.upgrade_at) continue;
    LinphoneCall* call = slot.call.get();
    if (linphone_call_get_state(call) != LinphoneCallStateStreamsRunning) continue;  // wait for the call to settle
    LinphoneCallParamsPtr params(linphone_core_create_call_params(core_.get(), call));
    linphone_call_params_enable_video(params.get(), FALSE);
    linphone_call_params_set_media_encryption(params.get(), LinphoneMediaEncryptionSRTP);
    linphone_call_params_enable_capability_negotiations(params.get(), FALSE);
    slot.srtp_upgrade = SrtpUpgrade::Offered;
    log_->info("Call {} media runs in plain RTP: offering SRTP (SDES) in a re-INVITE", id);
    if (linphone_call_update(call, params.get()) != 0) check_media_encryption(id, slot);
  }
}

}  // namespace zuvo::core::engine
