#pragma once
// The far end's media port, as the engine's packets reach it: a UDP socket on 127.0.0.1 that keeps
// every datagram with its arrival time, and what those packets hold, read as plain RTP or through
// SRTP (AES_CM_128_HMAC_SHA1_80) with the sender's SDES key.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::test {

struct RtpPacket {
  std::chrono::system_clock::time_point arrived;
  std::vector<std::uint8_t> bytes;
};

class RtpTap {
 public:
  RtpTap();  // binds a free port; throws when none can be had
  ~RtpTap();
  RtpTap(const RtpTap&) = delete;
  RtpTap& operator=(const RtpTap&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<RtpPacket> packets() const;

 private:
  void run();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<RtpPacket> packets_;
  std::thread thread_;
};

// The PCMA (G.711 A-law, payload type 8) samples of plain RTP packets, in arrival order; nothing
// for a packet that is no RTP of that type. STUN keep-alives (no media) are passed over.
std::optional<std::vector<std::int16_t>> plain_pcma(const std::vector<RtpPacket>& packets);

// Each packet through SRTP with any of `keys` (SDES "inline:" values, base64 of key and salt):
// the PCMA samples of all packets, or nothing when one of them does not authenticate with any key.
// STUN keep-alives are passed over here too.
bool is_stun(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::int16_t>> srtp_pcma(const std::vector<RtpPacket>& packets,
                                                   const std::vector<std::string>& keys);

// The SDES keys in the a=crypto lines of a text (such as sipp's message trace).
std::vector<std::string> sdes_keys(const std::string& text);

}  // namespace zuvo::test
