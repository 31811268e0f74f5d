// What a 200 OK to an INVITE of ours offered, read from the message the stack parsed: SDES keys
// in an RTP/AVP audio m-line, over TLS, and nothing else counts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <belle-sip/belle-sip.h>

#include "response_offers.hpp"

using zuvo::core::engine::note_response_offer;
using zuvo::core::engine::take_keys_in_avp_offer;

namespace {

// The crypto line closes the audio section, so a case can hand the key to video by inserting an
// m=video line just before it.
const std::string kKeysInAvp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

// Left as it is, this is an answer that counts: keys in RTP/AVP, over TLS, to an INVITE. A case
// changes one field, so that field alone decides its result.
struct Response {
  std::string start = "SIP/2.0 200 OK";
  std::string transport = "TLS";
  std::string cseq = "1 INVITE";
  std::string type = "application/sdp";
  std::string body = kKeysInAvp;
};

// Content-Length is taken from the body after a case has changed it, so it stays right. The
// transport appears only in the Via header, the one place here that tells TLS from TCP.
std::string text(const Response& r, const std::string& call_id) {
  return r.start + "\r\nVia: SIP/2.0/" + r.transport + " 10.0.0.1:5061;branch=z9hG4bK1\r\n" +
         "From: <sip:alice@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=2\r\nCall-ID: " + call_id +
         "\r\nCSeq: " + r.cseq + "\r\nContent-Type: " + r.type + "\r\nContent-Length: " +
         std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
}

// belle-sip objects are reference counted: this gives back the reference that note() takes.
struct Unref {
  void operator()(belle_sip_message_t* message) const { belle_sip_object_unref(message); }
};

// Parsed as the stack parses what it receives: the headers, then the body they announce.
void note(const std::string& raw) {
  // Receives how many bytes the parser used for the start line and headers; what lies beyond them
  // is the body.
  std::size_t head = 0;
  belle_sip_message_t* parsed = belle_sip_message_parse_raw(raw.data(), raw.size(), &head);
  // A failed ASSERT leaves only this function, so the calling test goes on to its own checks.
  ASSERT_NE(parsed, nullptr) << raw;
  std::unique_ptr<belle_sip_message_t, Unref> message(BELLE_SIP_MESSAGE(belle_sip_object_ref(parsed)));
  // The parser is given the headers' fields only, so the body is attached by hand; with nothing
  // after the headers, none is set.
  if (head < raw.size()) belle_sip_message_set_body(message.get(), raw.data() + head, raw.size() - head);
  note_response_offer(message.get());
}

// Replaces the first occurrence only, and throws std::out_of_range if `from` is not in the text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

TEST(ResponseOffers, TellKeysInAvpFromEveryOtherOffer) {
  // Applies one change to a default Response and returns it, so each row shows just how it departs
  // from the answer that counts.
  auto with = [](auto change) {
    Response r;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    Response response;
    bool keys_in_avp;
  };
  const Case cases[] = {
      {"keys in RTP/AVP over TLS", Response{}, true},
      {"lower-case transport", with([](Response& r) { r.transport = "tls"; }), true},
      {"keys in RTP/AVPF", with([](Response& r) { r.body = replaced(r.body, "RTP/AVP ", "RTP/AVPF "); }), true},
      {"over TCP: keys never travel there", with([](Response& r) { r.transport = "TCP"; }), false},
      {"RTP/SAVP: the stack takes those keys", with([](Response& r) { r.body = replaced(r.body, "RTP/AVP ", "RTP/SAVP "); }),
       false},
      {"no key", with([](Response& r) { r.body = replaced(r.body, "a=crypto:", "a=other:"); }), false},
      {"a key for video only",
       with([](Response& r) { r.body = replaced(r.body, "a=crypto:", "m=video 4002 RTP/AVP 96\r\na=crypto:"); }), false},
      {"a 200 OK to a BYE", with([](Response& r) { r.cseq = "2 BYE"; }), false},
      {"a provisional answer", with([](Response& r) { r.start = "SIP/2.0 183 Session Progress"; }), false},
      {"a request", with([](Response& r) { r.start = "INVITE sip:bob@example.com SIP/2.0"; }), false},
      {"no SDP", with([](Response& r) { r.type = "text/plain"; }), false},
      {"SDP that does not parse", with([](Response& r) { r.body = "m=audio x RTP/AVP\r\na=crypto:"; }), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Numbered from case-0 to case-11, so no case can take what another one left.
    const std::string call_id = "case-" + std::to_string(n++);
    note(text(c.response, call_id));
    EXPECT_EQ(take_keys_in_avp_offer(call_id), c.keys_in_avp) << c.name;
    // Taking removes the note: a second take is false for every case, also for those that were
    // true.
    EXPECT_FALSE(take_keys_in_avp_offer(call_id)) << c.name << ": taken once";
  }
}

// The 100 answers differ only in their Call-ID. The last 8, dialogs 92 to 99, are kept; 91 is the
// newest one dropped and 92 the oldest one left.
TEST(ResponseOffers, RememberOnlyTheLastFewDialogs) {
  for (int i = 0; i < 100; ++i) note(text(Response{}, "dialog-" + std::to_string(i)));
  EXPECT_FALSE(take_keys_in_avp_offer("dialog-0"));
  EXPECT_FALSE(take_keys_in_avp_offer("dialog-91"));
  EXPECT_TRUE(take_keys_in_avp_offer("dialog-92"));
  EXPECT_TRUE(take_keys_in_avp_offer("dialog-99"));
}
