#pragma once
// A loopback HTTP peer for tests and fuzz targets: every connection gets the same raw bytes back
// (status line, headers and body exactly as given, a cut-off reply included), so the real client code parses them
// through libcurl as it would a misbehaving server's reply.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zuvo::testing {

class RawReplyServer {
 public:
  RawReplyServer();
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_reply(std::string bytes);

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string reply_;
  std::thread thread_;
};

}  // namespace zuvo::testing
