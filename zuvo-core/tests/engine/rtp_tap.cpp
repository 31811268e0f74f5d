/*
 * Captures UDP datagrams on a loopback port from a background thread and turns the A-law audio
 * they carry into linear samples. run() appends to packets_ under mutex_ and packets() returns a
 * copy, so decoding works on a snapshot while capture goes on. Both decoders skip STUN, check the
 * RTP header in pcma_payload() and expand bytes with alaw_sample(); srtp_pcma() first tries the
 * session of each key until one accepts the packet. sdes_keys() extracts such keys from signalling
 * text.
 */
#include "rtp_tap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>

#include <srtp2/srtp.h>

namespace zuvo::test {

namespace {

constexpr std::size_t kMaxPackets = 5000;  // well over a minute of 20 ms packets
constexpr std::size_t kRtpHeader = 12;
constexpr int kPcma = 8;

// G.711 expansion: the XOR undoes the inversion of the even bits, then come sign, 3-bit segment
// and 4-bit mantissa. For 0xF5 the XOR gives 0xA0: segment 2, mantissa 0, so 0x108 shifted left
// once is 528, positive.
std::int16_t alaw_sample(std::uint8_t code) {
  code ^= 0x55;
  int magnitude = (code & 0x0f) << 4;
  const int segment = (code & 0x70) >> 4;
  magnitude += segment == 0 ? 8 : 0x108;
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<std::int16_t>(code & 0x80 ? magnitude : -magnitude);
}

// The payload of an RTP packet of type PCMA (no CSRCs, no extension, as the engine sends).
std::optional<std::vector<std::uint8_t>> pcma_payload(const std::uint8_t* data, std::size_t size) {
  // The mask 0x3f rejects padding, extension and CSRC count, so the payload surely starts at byte
  // 12. The marker bit in the second byte is ignored.
  if (size <= kRtpHeader || (data[0] >> 6) != 2 || (data[0] & 0x3f) != 0 || (data[1] & 0x7f) != kPcma) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(data + kRtpHeader, data + size);
}

std::optional<std::vector<std::uint8_t>> base64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = kAlphabet.find(c);
    if (value == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    // Leftover bits wait for the next character and are dropped at the end: "TQ" gives 12 bits,
    // hence the one byte 0x4D.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  return out;
}

struct SrtpSession {
  srtp_t session = nullptr;
  ~SrtpSession() {
    if (session) srtp_dealloc(session);
  }
};

}  // namespace

// The stack keeps the media path open with STUN binding requests (RFC 5389), which carry no media.
bool is_stun(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 20 && (bytes[0] >> 6) == 0 && bytes[4] == 0x21 && bytes[5] == 0x12 && bytes[6] == 0xa4 &&
         bytes[7] == 0x42;
}

RtpTap::RtpTap() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose; getsockname() reads back the choice.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no UDP port for the RTP tap");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

RtpTap::~RtpTap() {
  // run() notices the flag within its 50 ms poll. The descriptor may be closed only after the
  // join, since the thread still uses it.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void RtpTap::run() {
  std::uint8_t buffer[2048];
  while (!stop_) {
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, 50) <= 0) continue;
    const auto size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size <= 0) continue;
    std::scoped_lock lock(mutex_);
    // Once full, datagrams are still read but dropped, so the earliest ones are kept.
    if (packets_.size() < kMaxPackets) {
      packets_.push_back({std::chrono::system_clock::now(), std::vector<std::uint8_t>(buffer, buffer + size)});
    }
  }
}

std::vector<RtpPacket> RtpTap::packets() const {
  std::scoped_lock lock(mutex_);
  return packets_;
}

std::optional<std::vector<std::int16_t>> plain_pcma(const std::vector<RtpPacket>& packets) {
  std::vector<std::int16_t> samples;
  for (const auto& packet : packets) {
    if (is_stun(packet.bytes)) continue;
    auto payload = pcma_payload(packet.bytes.data(), packet.bytes.size());
    // One foreign packet voids the whole result; an empty list gives empty samples instead.
    if (!payload) return std::nullopt;
    for (auto code : *payload) samples.push_back(alaw_sample(code));
  }
  return samples;
}

std::optional<std::vector<std::int16_t>> srtp_pcma(const std::vector<RtpPacket>& packets,
                                                   const std::vector<std::string>& keys) {
  // The stack's media library may have set libsrtp up already, which it reports as an error:
  // a session that cannot be made says more.
  static const bool initialised = (srtp_init(), true);
  (void)initialised;
  std::vector<std::unique_ptr<SrtpSession>> sessions;
  for (const auto& key : keys) {
    auto master = base64(key);
    // 16 bytes of key and 14 of salt: 40 base64 characters. Other lengths are skipped.
    if (!master || master->size() != SRTP_AES_ICM_128_KEY_LEN_WSALT) continue;
    srtp_policy_t policy{};
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_inbound;
    policy.key = master->data();
    policy.window_size = 1024;
    auto session = std::make_unique<SrtpSession>();
    if (srtp_create(&session->session, &policy) == srtp_err_status_ok) sessions.push_back(std::move(session));
  }
  std::vector<std::int16_t> samples;
  for (const auto& packet : packets) {
    if (is_stun(packet.bytes)) continue;
    bool read = false;
    for (auto& session : sessions) {
      // srtp_unprotect() decrypts in place and shortens size by the authentication tag, so each
      // session gets a fresh copy.
      std::vector<std::uint8_t> copy = packet.bytes;
      int size = static_cast<int>(copy.size());
      if (srtp_unprotect(session->session, copy.data(), &size) != srtp_err_status_ok) continue;
      auto payload = pcma_payload(copy.data(), static_cast<std::size_t>(size));
      if (!payload) return std::nullopt;
      for (auto code : *payload) samples.push_back(alaw_sample(code));
      read = true;
      break;
    }
    if (!read) return std::nullopt;
  }
  return samples;
}

std::vector<std::string> sdes_keys(const std::string& text) {
  static const std::regex kCrypto("a=crypto:[0-9]+ AES_CM_128_HMAC_SHA1_80 inline:([A-Za-z0-9+/=]+)");
  std::vector<std::string> keys;
  for (std::sregex_iterator it(text.begin(), text.end(), kCrypto), end; it != end; ++it) {
    const std::string key = (*it)[1];
    // A trace repeats its messages; each key is kept once, in order of first appearance.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

}  // namespace zuvo::test
