/*
 * Runs a Python homeserver as a child process for as long as one object lives, and gives tests a
 * base URL to point their client at. The constructor makes a temporary directory, spawns the
 * script and waits for the port file to appear there before it builds the URL, so the other
 * methods can send requests straight away. Adding users, reading back recorded requests and
 * injecting failures all go through one JSON call under /_control/.
 */
#pragma once
// Starts tests/fakes/matrix_homeserver/homeserver.py on a free loopback port for one test and
// stops it afterwards; `control` drives its injection interface.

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

#include <nlohmann/json.hpp>

#include "zuvo/matrix/http/http_client.hpp"

extern char** environ;

namespace zuvo::testing {

class FakeHomeserver {
 public:
  FakeHomeserver() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-hs-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and dir_ can
    // only be taken from it after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string script = std::string(ZUVO_SOURCE_DIR) + "/tests/fakes/matrix_homeserver/homeserver.py";
    const std::string port_file = (dir_ / "port").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--port-file", port_file.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start the fake homeserver");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The port file is the sign that the server is up. The deadline uses the steady clock, so a
    // change of wall time cannot shorten or stretch the 20 seconds.
    while (!std::filesystem::exists(port_file)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake homeserver did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(port_file) >> port_;
    url_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  FakeHomeserver(const FakeHomeserver&) = delete;
  FakeHomeserver& operator=(const FakeHomeserver&) = delete;
  ~FakeHomeserver() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would end the
    // program if it left a destructor.
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& url() const { return url_; }
  int port() const { return port_; }

  nlohmann::json control(const std::string& path, const nlohmann::json& body = nullptr) const {
    matrix::http::Request request;
    request.url = url_ + "/_control/" + path;
    // Only a null body keeps the default method; an empty object is still sent as a POST.
    if (!body.is_null()) {
      request.method = "POST";
      request.body = body.dump();
      request.headers.emplace_back("Content-Type", "application/json");
    }
    auto response = matrix::http::perform(request);
    if (!response || response->status != 200) throw std::runtime_error("control request failed: " + path);
    return nlohmann::json::parse(response->body);
  }

  std::string add_user(const std::string& localpart, const std::string& password,
                       const nlohmann::json& displayname = nullptr) const {
    // The name is sent as JSON null when the caller gives none. The returned id is the one the
    // server answers with, not the localpart passed in.
    return control("users", {{"user_id", localpart}, {"password", password}, {"displayname", displayname}})["user_id"];
  }
  nlohmann::json requests(const std::string& endpoint) const {
    nlohmann::json out = nlohmann::json::array();
    // The reply needs a name of its own: looping straight over control("requests")["requests"]
    // would, before C++23, refer into a temporary that is already destroyed.
    const nlohmann::json all = control("requests");
    for (const auto& r : all["requests"])
      if (r["endpoint"] == endpoint) out.push_back(r);
    return out;
  }
  void fail(const std::string& endpoint, int status, const std::string& errcode, const std::string& error,
            int count = 1) const {
    control("fail", {{"endpoint", endpoint}, {"status", status}, {"errcode", errcode}, {"error", error}, {"count", count}});
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_;
};

}  // namespace zuvo::testing
