/*
 * Runs a Python script as a child process whose stdin and stdout are joined to two pipes, and
 * trades lines of JSON with it. The constructor keeps the parent's pipe ends as the streams in_
 * and out_. Each call writes to the first and then blocks on the second until a newline or end of
 * file, so one exchange finishes before the next begins. The destructor closes both streams before
 * it signals the child and waits for its exit.
 */
#pragma once
// matrix-nio (tests/fakes/matrix_homeserver/nio_peer.py) as a second, independent client: one
// JSON command per line on its stdin, one JSON reply per line on its stdout.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zuvo::testing {

class NioPeer {
 public:
  NioPeer() {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must drop its copy of the write end, or it would hold its own stdin open and not
    // see end of input when the parent closes in_.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string script = std::string(ZUVO_SOURCE_DIR) + "/tests/fakes/matrix_homeserver/nio_peer.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start the nio peer");
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  NioPeer(const NioPeer&) = delete;
  NioPeer& operator=(const NioPeer&) = delete;
  ~NioPeer() {
    if (in_ != nullptr) std::fclose(in_);  // end of input ends the peer
    if (out_ != nullptr) std::fclose(out_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one command; throws with the peer's text when it reports an error.
  nlohmann::json call(const nlohmann::json& command) {
    // dump() without an indent escapes newlines inside strings, so the command stays on one line.
    const std::string line = command.dump() + "\n";
    std::fputs(line.c_str(), in_);
    // A stream on a pipe is buffered; without the flush the read below could wait for a reply to
    // an unsent command.
    std::fflush(in_);
    std::string reply;
    int c = 0;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') reply.push_back(static_cast<char>(c));
    if (reply.empty()) throw std::runtime_error("the nio peer ended during " + command.dump());
    auto parsed = nlohmann::json::parse(reply);
    if (parsed.contains("error")) throw std::runtime_error("nio peer: " + parsed["error"].get<std::string>());
    return parsed;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

}  // namespace zuvo::testing
