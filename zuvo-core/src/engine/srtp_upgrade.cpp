// SRTP for far ends that offer their SDES keys in an RTP/AVP m-line (RFC 8643, opportunistic
// SRTP, as pjsua's optional SRTP and baresip's "srtp" media encryption do), in an incoming INVITE
// or in the 200 OK that answers our INVITE without SDP. The stack reads a=crypto lines only in an
// RTP/SAVP m-line, so it can only answer such an offer in plain RTP, and has no setting that
// changes that. Over TLS the engine therefore answers it with the audio stream inactive (nothing
// sent, nothing played: the far end's keys were offered for a reason, and a call's first words
// must not cross the network in clear), then offers SRTP in the m-line itself (RTP/SAVP with SDES
// keys, audio both ways) in one re-INVITE: such a far end takes it. One that refuses it (488) or
// answers it in plain RTP gets plain RTP, audio both ways, offered once more: it asked for no
// more than that, and the call would otherwise stay silent.
//
// The stack keeps the parameters of a refused re-INVITE as the call's own, and builds its
// answers to the far end's offers from them: after a refused RTP/SAVP offer it would refuse the
// far end's plain re-INVITEs (hold, resume) with 488. The plain offer also puts the call's
// parameters back to what its media runs.

#include "callbacks.hpp"
#include "linphone_handles.hpp"
#include "response_offers.hpp"
#include "worker.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::core::engine {

namespace {

using namespace std::chrono_literals;

// A far end that called us may still wait for its ACK when its media comes up: a re-INVITE
// before it would cross it. The re-INVITE goes once the ACK is in; if the stack never reports
// the ACK (lost, and its 200 OK retransmitted), after this.
constexpr auto kAckWait = 1s;

bool media_encrypted(LinphoneCall* call) {
  const LinphoneCallParams* current = linphone_call_get_current_params(call);
  return current && linphone_call_params_get_media_encryption(current) != LinphoneMediaEncryptionNone;
}

void on_ack(LinphoneCall* call, LinphoneHeaders*, bool_t is_received) {
  static const auto log = zuvo::log::get("zuvo_core::engine");
  guarded(*log, "ACK callback", [&] {
    if (!is_received) return;
    if (auto* worker = static_cast<Worker*>(linphone_core_get_user_data(linphone_call_get_core(call)))) {
      worker->on_ack_received(call);
    }
  });
}

}  // namespace

bool audio_inactive(LinphoneCall* call) {
  const LinphoneCallParams* current = linphone_call_get_current_params(call);
  return current && linphone_call_params_get_audio_direction(current) == LinphoneMediaDirectionInactive;
}

bool offers_keys_in_avp(LinphoneCall* call) {
  // The stack keeps a=crypto lines of an RTP/AVP m-line as attributes it does not read (and
  // those of an RTP/SAVP one too, which it does read).
  const LinphoneCallParams* offer = linphone_call_get_remote_params(call);
  return offer && linphone_call_params_get_media_encryption(offer) == LinphoneMediaEncryptionNone &&
         linphone_call_params_get_custom_sdp_media_attribute(offer, LinphoneStreamTypeAudio, "crypto") != nullptr;
}

void Worker::hold_answer_for_srtp(int id, CallSlot& slot, LinphoneCall* call, LinphoneCallParams* answer) {
  linphone_call_params_set_audio_direction(answer, LinphoneMediaDirectionInactive);
  slot.held_for_srtp = true;
  log_->info("Call {}: the far end offers SRTP keys in plain RTP; its audio waits for SRTP", id);
  if (slot.direction != CallDirection::Inbound) return;
  LinphoneCallCbsPtr cbs(linphone_factory_create_call_cbs(linphone_factory_get()));
  linphone_call_cbs_set_ack_processing(cbs.get(), on_ack);
  linphone_call_add_callbacks(call, cbs.get());
}

void Worker::hold_ack_answer_for_srtp(int id, CallSlot& slot, LinphoneCall* call) {
  // The stack shows the 200 OK's offer only once it has answered it: see response_offers.hpp.
  const char* call_id = linphone_call_log_get_call_id(linphone_call_get_call_log(call));
  if (!call_id || !take_keys_in_avp_offer(call_id)) return;
  // The stack builds the ACK's answer from the call's own parameters once this callback returns,
  // and refuses new ones in this state: these are the ones it reads.
  hold_answer_for_srtp(id, slot, call, const_cast<LinphoneCallParams*>(linphone_call_get_params(call)));
}

void Worker::on_ack_received(LinphoneCall* call) {
  const auto id = slot_of(call);
  if (!id) return;
  auto& slot = calls_[*id];
  slot.ack_received = true;
  if (slot.srtp_upgrade == SrtpUpgrade::Due) slot.upgrade_at = std::chrono::steady_clock::now();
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
                          (slot.direction == CallDirection::Inbound && !slot.ack_received ? kAckWait : 0ms);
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
    linphone_call_params_set_audio_direction(params.get(), LinphoneMediaDirectionSendRecv);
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
