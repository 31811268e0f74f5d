// SRTP for far ends that offer their SDES keys in an RTP/AVP m-line (RFC 8643, opportunistic
// SRTP, as pjsua's optional SRTP does), in an incoming INVITE or in the 200 OK that answers our
// INVITE without SDP. The stack answers such an offer in plain RTP. Over TLS the engine then
// offers SRTP in the m-line itself (RTP/SAVP with SDES keys) in one re-INVITE: such a far end
// takes it; one that refuses it (488) or answers in plain RTP keeps the call as it was.
//
// The stack keeps the parameters of a refused re-INVITE as the call's own, and builds its
// answers to the far end's offers from them: after a refused RTP/SAVP offer it would refuse the
// far end's plain re-INVITEs (hold, resume) with 488. So plain RTP is then offered once more,
// which puts the call's parameters back to what its media runs.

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

bool offers_keys_in_avp(LinphoneCall* call) {
  // The stack keeps a=crypto lines of an RTP/AVP m-line as attributes it does not read.
  const LinphoneCallParams* offer = linphone_call_get_remote_params(call);
  return offer && linphone_call_params_get_custom_sdp_media_attribute(offer, LinphoneStreamTypeAudio, "crypto") != nullptr;
}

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
      // Refused or answered in plain RTP: the call keeps its media, and the warning waits for
      // the plain offer that settles it.
      slot.srtp_upgrade = SrtpUpgrade::PlainDue;
      slot.upgrade_at = std::chrono::steady_clock::now();
      return;
    case SrtpUpgrade::Settled:
      break;
  }
  if (!slot.encryption_reported) {
    slot.encryption_reported = true;
    log_->warn("Call {} media is not encrypted: the far end uses plain RTP", id);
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
    if (linphone_call_update(call, params.get()) != 0) check_media_encryption(id, slot);
  }
}

}  // namespace zuvo::core::engine
