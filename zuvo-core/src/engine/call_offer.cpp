// What an outgoing call's INVITE offers, and what it offers when the far end refuses that (488).
//
// Over TLS the INVITE carries no SDP: the far end makes the offer in its 200 OK and the ACK
// answers it, so every far end gets the media it speaks best. A Linphone-based phone with SRTP on
// offers RTP/SAVP with its keys (it takes SRTP only from an RTP/SAVP offer, and only in the
// INVITE that sets the call up); a PBX with SDES made mandatory offers RTP/SAVP; a far end that
// speaks RFC 5939 offers SRTP as a potential configuration; a plain RTP far end offers RTP/AVP.
// An RTP/SAVP offer of ours would instead lose the far ends that answer it with a plain 200 OK,
// which the stack can only drop, and an RTP/AVP one would keep Linphone-based phones in plain RTP.
// An INVITE that does not travel over TLS offers: RTP/AVP with SRTP as a potential configuration
// from an account that does not register over TLS, plain RTP from one that does (its keys would
// be readable on the wire).
//
// The stack sends an INVITE without SDP, and answers the offer of a 200 OK in its ACK, only while
// its "sdp_200_ack" setting is on; on, it also strips the SDP from re-INVITEs (resume, updates)
// and from every other INVITE. It reads the setting when it builds the INVITE and again when the
// 200 OK arrives (off by then, it drops the call: "Incompatible SDP answer received"). So it is
// on only while the INVITE is built, and from the call's Connected state, which the stack enters
// before it builds the answer, to the call's next state (or the end of that iteration).
//
// A 488 places the call again in the same slot: in plain RTP, then, over TLS and refused again,
// with RTP/SAVP (a far end that wants an offer in the INVITE and takes nothing but SRTP).

#include "linphone_handles.hpp"
#include "worker.hpp"

namespace zuvo::core::engine {

LinphoneCall* Worker::invite(const LinphoneAddress* destination, LinphoneCallParams* params, CallOffer offer) {
  switch (offer) {
    case CallOffer::Late:
      // On a 488 the stack retries an SRTP or AVPF call by itself from the offer it made, which
      // an INVITE without SDP has not: neither is asked for (the far end's offer decides).
      linphone_call_params_set_media_encryption(params, LinphoneMediaEncryptionNone);
      linphone_call_params_enable_avpf(params, FALSE);
      break;
    case CallOffer::Negotiated:
      break;
    case CallOffer::Plain:
    case CallOffer::Savp:
      linphone_call_params_set_media_encryption(
          params, offer == CallOffer::Savp ? LinphoneMediaEncryptionSRTP : LinphoneMediaEncryptionNone);
      linphone_call_params_enable_capability_negotiations(params, FALSE);
      break;
  }
  const bool late = offer == CallOffer::Late;
  if (late) linphone_core_enable_sdp_200_ack(core_.get(), TRUE);
  LinphoneCall* call = linphone_core_invite_address_with_params(core_.get(), destination, params);
  if (late) linphone_core_enable_sdp_200_ack(core_.get(), FALSE);
  return call;
}

void Worker::answer_offer_in_ack(bool on) {
  if (answering_offer_in_ack_ == on) return;
  answering_offer_in_ack_ = on;
  linphone_core_enable_sdp_200_ack(core_.get(), on ? TRUE : FALSE);
}

bool Worker::retry_due(CallSlot& slot, LinphoneCall* call, LinphoneCallState state) {
  if (state != LinphoneCallStateError || slot.direction != CallDirection::Outbound ||
      linphone_call_get_reason(call) != LinphoneReasonNotAcceptable) {
    return false;
  }
  switch (slot.offer) {
    case CallOffer::Late:
    case CallOffer::Negotiated:
      // A far end over TLS that refuses plain RTP too may take nothing but SRTP in the m-line.
      slot.savp_retry_left = slot.offer == CallOffer::Late;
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
  slot.staging = linphone_call_params_get_record_file(params.get());
  slot.may_upgrade_to_srtp = false;  // the offer says it all now
  retry_slot_ = id;
  LinphoneCall* call = invite(destination.get(), params.get(), slot.offer);
  retry_slot_.reset();
  slot.retry_call.reset();
  if (!call || !slot.call) {
    slot.terminated = true;
    publish_call_state(id, CallState::Terminated);
    release_call_slot(id);
  }
}

}  // namespace zuvo::core::engine
