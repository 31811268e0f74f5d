// What the TLS layer's trace of a 200 OK tells about its offer: SDES keys in an RTP/AVP audio
// m-line, and nothing else, from a read that may hold anything.

#include <gtest/gtest.h>

#include <string>

#include "offer_trace.hpp"

using zuvo::core::engine::note_sip_trace;
using zuvo::core::engine::take_keys_in_avp_offer;

namespace {

// The key text is "(hidden)", so a case can pass only on the shape of the lines, not on key
// material. The crypto line comes last: an m-line put in front of it takes the key away from the
// audio.
constexpr const char* kKeysInAvp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:(hidden)\r\n";

// Wraps a message as the trace of a read. Cases edit the message before passing it in, so the byte
// count in the prefix matches what follows.
std::string read_from(const std::string& transport, const std::string& message) {
  return "channel [0x1]: received [" + std::to_string(message.size()) + "] new bytes from [" + transport +
         "://proxy.example.com:5061]:\n" + message;
}

// Content-Length is computed from the body given here; the other defaults make an answer to an
// INVITE, and "i" is SIP's compact name for Call-ID.
std::string ok(const std::string& call_id, const std::string& body, const std::string& cseq = "1 INVITE",
               const std::string& call_id_name = "Call-ID") {
  return "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS 10.0.0.1;branch=z9hG4bK1\r\nCSeq: " + cseq + "\r\n" + call_id_name +
         ": " + call_id + "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Changes the first occurrence only. The text must contain `from`: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST(OfferTrace, TellsKeysInAvpFromEveryOtherOffer) {
  struct Case {
    const char* name;
    std::string call_id;
    std::string line;
    bool keys_in_avp;
  };
  const std::string avp = kKeysInAvp;
  // Each case has a Call-ID of its own, so a note left by one cannot answer for another. In
  // "headers cut off", the start line and Via take 59 characters with their line ends, so a cut at
  // 60 leaves just the "C" of CSeq and no Call-ID.
  const Case cases[] = {
      {"keys in RTP/AVP over TLS", "a1", read_from("tls", ok("a1", avp)), true},
      {"upper-case transport, compact Call-ID", "a2", read_from("TLS", ok("a2", avp, "1 INVITE", "i")), true},
      {"keys in RTP/AVPF", "a3", read_from("tls", ok("a3", replaced(avp, "RTP/AVP ", "RTP/AVPF "))), true},
      {"lines ending in LF only", "a4", read_from("tls", replaced(replaced(ok("a4", avp), "\r\n\r\n", "\n\n"), "\r\n", "\n")),
       true},
      {"over TCP: keys never travel there", "b1", read_from("tcp", ok("b1", avp)), false},
      {"RTP/SAVP: the stack takes those keys", "b2", read_from("tls", ok("b2", replaced(avp, "RTP/AVP ", "RTP/SAVP "))), false},
      {"no key", "b3", read_from("tls", ok("b3", replaced(avp, "a=crypto:", "a=other:"))), false},
      {"a key for video only", "b4",
       read_from("tls", ok("b4", replaced(avp, "a=crypto:", "a=x\r\nm=video 4002 RTP/AVP 96\r\na=crypto:"))), false},
      {"a 200 OK to a BYE", "b5", read_from("tls", ok("b5", avp, "2 BYE")), false},
      {"a request", "b6", read_from("tls", replaced(ok("b6", avp), "SIP/2.0 200 OK", "INVITE sip:a@b SIP/2.0")), false},
      {"a provisional answer", "b7", read_from("tls", replaced(ok("b7", avp), "200 OK", "183 Session Progress")), false},
      {"headers cut off", "b8", read_from("tls", ok("b8", avp).substr(0, 60)), false},
      {"a sent message", "b9", "channel [0x1]: message sent to [tls://x:5061], size: [10] bytes\n" + ok("b9", avp), false},
      {"no message after the prefix", "c1", "channel [0x1]: received [0] new bytes from [tls://x:5061]:", false},
      {"over the size cap", "b10", read_from("tls", ok("b10", avp + std::string(70000, 'x'))), false},
  };
  for (const auto& c : cases) {
    note_sip_trace(c.line);
    EXPECT_EQ(take_keys_in_avp_offer(c.call_id), c.keys_in_avp) << c.name;
    // The first take uses up the note, so a second one finds nothing even where the first was
    // true.
    EXPECT_FALSE(take_keys_in_avp_offer(c.call_id)) << c.name << ": taken once";
  }
}

// Of dialogs 0 to 99, the last 8 (92 to 99) are still known. Asking for 91 and 92 pins the limit
// from both sides: a memory of 9 would fail on 91, one of 7 on 92.
TEST(OfferTrace, RemembersOnlyTheLastFewDialogs) {
  for (int i = 0; i < 100; ++i) note_sip_trace(read_from("tls", ok("dialog-" + std::to_string(i), kKeysInAvp)));
  EXPECT_FALSE(take_keys_in_avp_offer("dialog-0"));
  EXPECT_FALSE(take_keys_in_avp_offer("dialog-91"));
  EXPECT_TRUE(take_keys_in_avp_offer("dialog-92"));
  EXPECT_TRUE(take_keys_in_avp_offer("dialog-99"));
}
