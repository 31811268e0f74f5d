#pragma once
// Loopback SIP peers and an engine harness for the engine suites: free ports, kamailio as a
// registrar, sipp scenarios, and an event log the tests wait on.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "zuvo/core/engine/pjsip_engine.hpp"

namespace zuvo::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A port free for both UDP and TCP on 127.0.0.1.
std::uint16_t free_port();
// True once something listens for TCP connections on 127.0.0.1:port.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds timeout);
fs::path sip_fixture_dir();  // tests/sip
fs::path scenario(const std::string& name);

// A child process whose output goes to a file; terminated when destroyed.
class Process {
 public:
  Process(std::vector<std::string> argv, fs::path log_file, std::vector<std::string> env = {},
          bool stdin_pipe = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Exit code, or nothing when it is still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();
  std::string output() const;
  // With stdin_pipe: a line for the child's standard input.
  void write_line(const std::string& line);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  fs::path log_;
  std::optional<int> status_;
};

// A throw-away certification authority and a server certificate it signed for "localhost".
struct TestCa {
  fs::path ca_file;
  fs::path cert_file;
  fs::path key_file;
};
TestCa make_test_ca(const fs::path& dir);

class Kamailio {
 public:
  // With `tls`: also listens for TLS on tls_port() with that certificate.
  explicit Kamailio(const fs::path& work_dir, const TestCa* tls = nullptr);
  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t tls_port() const { return tls_port_; }
  // Where a TLS client reaches it: by name, as certificates name no addresses.
  std::string tls_host() const { return "localhost:" + std::to_string(tls_port_); }
  void stop() { process_.reset(); }

 private:
  std::uint16_t port_;
  std::uint16_t tls_port_ = 0;
  std::unique_ptr<Process> process_;
};

// linphonec answering calls at sip:far@127.0.0.1:port with its audio on `pulse_server`;
// commands (pause, resume, terminate) go to its standard input.
class Linphonec {
 public:
  // `pcma_only`: offer and accept PCMA alone (its loss concealment cannot mask a silenced stream).
  // `srtp`: SRTP as Linphone ships it switched on: SDES, not mandatory, no capability negotiation.
  Linphonec(const fs::path& dir, const std::string& pulse_server, bool pcma_only = true, bool srtp = false);
  std::string uri() const { return "sip:far@127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  void command(const std::string& line) { process_->write_line(line); }
  std::string output() const { return process_->output(); }
  pid_t pid() const { return process_->pid(); }

 private:
  std::uint16_t port_;
  std::unique_ptr<Process> process_;
};

// A private PulseAudio daemon: a null sink "speaker", and a microphone that plays tone bursts
// of `mic_frequency`.
class PulseAudio {
 public:
  PulseAudio(const fs::path& dir, int mic_frequency);
  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  // Records what is played to the speaker for `duration` into a WAV file.
  fs::path record_speaker(const std::string& name, std::chrono::milliseconds duration);

 private:
  fs::path dir_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<Process> feeder_;
};

// Polls `done` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

// Energy of one frequency in 16-bit samples (Goertzel), normalised per sample.
double tone_power(const std::vector<std::int16_t>& samples, int sample_rate, double frequency);

// One sipp run on its own port.
class Sipp {
 public:
  // `remote`: where a calling scenario sends its INVITE (empty for answering scenarios).
  // `rtp_port`: the media port the scenario's SDP names (0: any free one). `calls`: engine calls
  // the scenario serves.
  Sipp(const fs::path& work_dir, const std::string& scenario_name, std::string remote = {},
       std::vector<std::string> extra_args = {}, std::uint16_t rtp_port = 0, int calls = 1);
  std::uint16_t port() const { return port_; }
  std::uint16_t rtp_port() const { return rtp_port_; }
  std::string uri(const std::string& user = "service") const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port_);
  }
  // True when the scenario completed successfully.
  bool finished_ok(std::chrono::milliseconds timeout = 30s);
  std::string output() const { return process_->output(); }
  std::string messages() const;
  fs::path messages_file() const { return messages_; }

 private:
  std::uint16_t port_ = 0;
  std::uint16_t rtp_port_ = 0;
  fs::path messages_;
  std::unique_ptr<Process> process_;
};

// Keeps every line the engine logs, for checks on exact texts.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool contains(const std::string& text) const;
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) const;
  std::vector<std::string> lines() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines_;
};

// One engine on free loopback ports, recording all its events.
class EngineHarness {
 public:
  explicit EngineHarness(const std::function<void(core::EngineOptions&)>& adjust = {});
  ~EngineHarness();

  core::PjsipEngine& engine() { return *engine_; }
  std::shared_ptr<core::PjsipEngine> engine_ptr() { return engine_; }
  const fs::path& dir() const { return dir_; }
  std::uint16_t sip_port() const { return options_.udp_port; }
  std::string uri(const std::string& user = "zuvo") const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(options_.udp_port);
  }
  LogCapture& log() { return *log_; }

  void send(core::EngineCommand command);
  // Waits for the first event matching `match` that no earlier wait returned.
  std::optional<core::ZuvoEvent> wait_event(const std::function<bool(const core::ZuvoEvent&)>& match,
                                            std::chrono::milliseconds timeout = 15s);
  std::optional<core::event::CallState> wait_call_state(int call_id, core::CallState state,
                                                        std::chrono::milliseconds timeout = 15s);
  std::optional<core::event::RegistrationState> wait_registration(int account_id,
                                                                  std::chrono::milliseconds timeout = 15s);
  std::optional<core::event::Error> wait_error(std::chrono::milliseconds timeout = 5s);
  // Every event received so far.
  std::vector<core::ZuvoEvent> events();
  // Adds an account registered at `kamailio` and waits until it is registered; returns its id.
  int register_account(const Kamailio& kamailio, const std::string& user = "alice");

  static core::EngineOptions options_for(const fs::path& dir);

 private:
  void pump();
  fs::path dir_;
  core::EngineOptions options_;
  std::shared_ptr<LogCapture> log_;
  std::shared_ptr<core::PjsipEngine> engine_;
  std::optional<core::Broadcast<core::ZuvoEvent>::Receiver> receiver_;
  std::mutex events_mutex_;
  std::vector<core::ZuvoEvent> events_;
  std::vector<bool> used_;  // events already returned by a wait
};

core::SipAccountConfig account_config(const Kamailio& kamailio, const std::string& user,
                                      const std::string& password = "test-secret");

// Audio samples of a 16-bit PCM WAV file; empty when it is none.
std::vector<std::int16_t> wav_samples(const fs::path& path, int* sample_rate = nullptr);

// What a WAV file's "fmt " chunk says.
struct WavFormat {
  int format = 0;  // 1: PCM
  int channels = 0;
  int rate = 0;
  int bits = 0;
  bool operator==(const WavFormat&) const = default;
};
std::optional<WavFormat> wav_format(const fs::path& path);

}  // namespace zuvo::test
