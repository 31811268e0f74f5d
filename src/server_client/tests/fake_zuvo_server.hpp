#pragma once
// Starts the fake Zuvo server (tests/fakes/zuvo_server) or another loopback helper as a child
// process on a free port, and stops it when the owner goes away.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "zuvo/app/zuvo_server_client.hpp"

extern char** environ;

namespace zuvo::testing {

// Runs a program to completion with its output discarded; returns its exit status (or -1).
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port that nothing listens on right now (bound, read back, released).
inline int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free loopback port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keep the child's announcement line out of the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool running() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = 0;
};

// Waits (up to 15 s) for a helper to write its port to `file`.
inline int wait_for_port_file(const std::filesystem::path& file, const ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    int port = 0;
    if (in >> port && port > 0) return port;
    if (!child.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("helper did not announce a port in " + file.string());
}

inline std::string fake_server_script() { return std::string(ZUVO_SOURCE_DIR) + "/tests/fakes/zuvo_server/zuvo_fake_server.py"; }

class FakeZuvoServer {
 public:
  explicit FakeZuvoServer(std::vector<std::string> extra_args = {}, bool tls = false)
      : child_(command(extra_args)), port_(wait_for_port_file(dir_ / "port", child_)), tls_(tls) {}

  int port() const { return port_; }
  std::string base_url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

  // Drives the /_control/ interface (plain HTTP only).
  nlohmann::json control(const std::string& method, const std::string& path, std::optional<nlohmann::json> body = std::nullopt) const {
    auto r = zuvo::app::zuvo_server_request({.base_url = base_url(), .method = method, .path = "/_control/" + path, .token = std::nullopt, .body = std::move(body)});
    if (!r) throw std::runtime_error("control " + path + " failed: " + r.error());
    return *r;
  }
  // Every API request the server saw, oldest first.
  nlohmann::json requests() const { return control("GET", "requests"); }

 private:
  std::vector<std::string> command(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"/usr/bin/python3", fake_server_script(), "--port-file", (dir_ / "port").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  TempDir dir_;
  ChildProcess child_;
  int port_;
  bool tls_;
};

}  // namespace zuvo::testing
