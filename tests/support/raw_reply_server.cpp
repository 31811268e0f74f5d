/*
 * A background thread accepts loopback connections one at a time, reads each request and answers
 * with the bytes last given to set_reply, whatever was asked. The constructor is listening and
 * knows its port before the thread starts, so url() is usable at once. The mutex guards the reply,
 * which may be changed between requests, and the atomic stop flag lets the destructor end the
 * thread.
 */
#include "raw_reply_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <stdexcept>

namespace zuvo::testing {

namespace {

// Reads until the request's head and its Content-Length body are in, so closing the connection
// afterwards never resets it before the client has read the reply.
void read_request(int connection) {
  std::string request;
  char buffer[4096];
  // The largest value means the length is not known yet, so reading goes on until the head is
  // complete. With the blank line found at 100 and a Content-Length of 20, wanted becomes 100 + 4
  // + 20 = 124.
  std::size_t wanted = std::string::npos;
  while (request.size() < wanted) {
    pollfd p{connection, POLLIN, 0};
    // A client silent for a second is given up on, so it cannot hold the thread, and the
    // destructor's join, forever.
    if (poll(&p, 1, 1000) <= 0) return;
    const auto n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
    if (wanted != std::string::npos) continue;
    const auto head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::size_t length = 0;
    if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < head_end)
      length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
    wanted = head_end + 4 + length;
  }
}

}  // namespace

RawReplyServer::RawReplyServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero at bind, so the system picks a free one, and getsockname writes it back
  // into address.
  socklen_t size = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawReplyServer::~RawReplyServer() {
  stopping_ = true;
  // The thread notices the flag within about 50 ms when idle, or after the connection in hand. The
  // listener is closed only after the join, since the thread polls it until then.
  thread_.join();
  close(listener_);
}

void RawReplyServer::set_reply(std::string bytes) {
  std::scoped_lock lock(mutex_);
  reply_ = std::move(bytes);
}

void RawReplyServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    close(connection);
  }
}

void RawReplyServer::answer(int connection) {
  read_request(connection);
  std::string reply;
  {
    std::scoped_lock lock(mutex_);
    // Copied so that a slow client does not keep set_reply waiting on the lock.
    reply = reply_;
  }
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // One send may take only part of the reply. MSG_NOSIGNAL turns a client that hung up into an
    // error return instead of a SIGPIPE that would end the test process.
    const auto n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(connection, SHUT_WR);
}

}  // namespace zuvo::testing
