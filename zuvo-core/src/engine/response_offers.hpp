#pragma once
// Over TLS an outgoing call's INVITE carries no SDP, and the far end offers in its 200 OK. The
// stack builds the answer to that offer (sent in the ACK) in the same step in which it reports
// the call connected, and until the answer is built it shows nothing of the offer. The request
// gate (request_gate.cpp) sees every message the stack parsed before the stack handles it, and
// feeds each response here: what a 200 OK to an INVITE offered, by Call-ID.

#include <string>

#include <belle-sip/belle-sip.h>

namespace zuvo::core::engine {

// The stack's thread: notes a 2xx response to an INVITE of ours that went over TLS and whose SDP
// offers SDES keys in an RTP/AVP (or RTP/AVPF) audio m-line (RFC 8643).
void note_response_offer(const belle_sip_message_t* message);

// Whether the last such 200 OK of this dialog offered keys that way. Forgets the dialog's entry.
bool take_keys_in_avp_offer(const std::string& call_id);

}  // namespace zuvo::core::engine
