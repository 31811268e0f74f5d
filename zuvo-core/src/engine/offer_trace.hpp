#pragma once
// Over TLS an outgoing call's INVITE carries no SDP, and the far end offers in its 200 OK. The
// stack builds the answer to that offer (sent in the ACK) in the same step in which it reports
// the call connected, and until the answer is built it shows nothing of the offer. The only
// earlier sight of it is the TLS layer's trace of the bytes it read, which the log callback
// feeds here: what a 200 OK to an INVITE offered, by Call-ID.

#include <string>
#include <string_view>

namespace zuvo::core::engine {

// Any thread: the stack's log callback.
void note_sip_trace(std::string_view line);

// Whether the last 200 OK to an INVITE of this dialog, read over TLS, offered SDES keys in an
// RTP/AVP audio m-line (RFC 8643). Forgets the dialog's entry.
bool take_keys_in_avp_offer(const std::string& call_id);

}  // namespace zuvo::core::engine
