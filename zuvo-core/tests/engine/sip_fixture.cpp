/*
 * Starts the programs around a SIP engine under test on loopback ports and lets a test wait for
 * events, log lines and audio. Process owns one child with its log file; Kamailio, Sipp,
 * PulseAudio and Linphonec build a command line or configuration, start a Process and poll until
 * it seems ready. EngineHarness creates the engine, subscribes to its events before any command is
 * sent and gathers them in events_, from which wait_event() hands out each one once. The closing
 * helpers build an account and read WAV files, whose samples tone_power() can measure.
 */
#include "sip_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "zuvo/core/log.hpp"

namespace zuvo::test {

namespace {

// Binds and closes at once, so true only means the port was free at that moment. The constructors
// below also use it the other way round: false tells them that the child has taken its port.
bool can_bind(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  int one = 1;
  // Lets TCP connections lingering in TIME_WAIT pass as free. UDP goes without it, because on
  // Linux the option would let two sockets share a port and hide that it is taken.
  if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::atomic<bool> g_stop_pump{false};

}  // namespace

std::uint16_t free_port() {
  // The generator is seeded once per process; mixing in the pid helps test processes running side
  // by side to draw different ports.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pick(20000, 59999);
  for (;;) {
    const auto port = static_cast<std::uint16_t>(pick(rng));
    // The engine also takes port + 1 for TLS: keep the pair free.
    if (can_bind(SOCK_DGRAM, port) && can_bind(SOCK_STREAM, port) && can_bind(SOCK_STREAM, port + 1)) return port;
  }
}

// sipp binds its media port and the three above it (RTCP, video RTP and RTCP).
std::uint16_t free_media_base() {
  for (;;) {
    const auto port = free_port();
    if (port > 65000) continue;
    bool all = true;
    // free_port() has already tried the base itself, so only the three above it are left: for
    // 30000 these are 30001, 30002 and 30003.
    for (int i = 1; i < 4 && all; ++i) all = can_bind(SOCK_DGRAM, static_cast<std::uint16_t>(port + i));
    if (all) return port;
  }
}

// Makes a real connection, because a port can be bound before anything accepts on it. Each round
// uses a new socket, as one whose connect failed is not reliably reusable. Even a zero timeout
// gets one attempt.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (connected) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

fs::path sip_fixture_dir() { return fs::path(ZUVO_SOURCE_DIR) / "tests" / "sip"; }
fs::path scenario(const std::string& name) { return sip_fixture_dir() / "scenarios" / name; }

// ---- Process ------------------------------------------------------------------------------

Process::Process(std::vector<std::string> argv, fs::path log_file, std::vector<std::string> env, bool stdin_pipe)
    : log_(std::move(log_file)) {
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other children started later. A stray copy of the write
  // end there would stop this child from ever seeing end of file on its input.
  if (stdin_pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  // The child leads its own process group, so that terminate() also reaches what it spawns, such
  // as the paplay run by the feeder's shell. If exec fails the child exits with 127, the code
  // shells use for a command not found, and wait() returns it.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Standard output and error share this file, which is emptied at each start.
    const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (stdin_pipe) {
      ::dup2(pipe_fds[0], 0);
    } else if (null >= 0) {
      ::dup2(null, 0);
    }
    ::close_range(3, ~0U, 0);  // the engine's sockets stay with the engine
    // putenv() keeps the pointer and not a copy; env is this constructor's own parameter and stays
    // alive until exec replaces the process.
    for (auto& e : env) ::putenv(e.data());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (stdin_pipe) {
    ::close(pipe_fds[0]);
    // Only the write end stays with the parent, for write_line(); the child holds the read end as
    // its standard input.
    stdin_fd_ = pipe_fds[1];
  }
}

void Process::write_line(const std::string& line) {
  const std::string text = line + "\n";
  // Without a stdin pipe the line is dropped silently.
  if (stdin_fd_ >= 0 && ::write(stdin_fd_, text.data(), text.size()) < 0) {
    throw std::runtime_error("write to child failed");
  }
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // Asks once more, so a condition that became true during the last sleep still counts. done is
  // therefore called at least twice and must give the same answer when repeated, not consume
  // anything.
  return done();
}

Process::~Process() {
  terminate();
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so its status is kept and later calls return it without
  // asking the system again.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by signal is reported as shells do: SIGTERM (15) becomes 143 and SIGKILL (9) becomes
      // 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after the poll, so a zero timeout asks exactly once. An empty result means that no
    // exit was seen in time.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Sends SIGTERM to the whole group (the negative pid), waits up to 3 s, then sends SIGKILL and
// waits again to reap the child. Once status_ is set nothing is sent, since the system may have
// given the pid to another process. Calling it twice does no harm.
void Process::terminate() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  if (!wait(3s)) {
    ::kill(-pid_, SIGKILL);
    wait(3s);
  }
}

// Reads the file anew each time; while the child runs this is what it has written so far.
std::string Process::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- peers --------------------------------------------------------------------------------

TestCa make_test_ca(const fs::path& dir) {
  fs::create_directories(dir);
  TestCa ca{dir / "ca.pem", dir / "localhost-cert.pem", dir / "localhost-key.pem"};
  const auto ca_key = dir / "ca-key.pem";
  const auto request = dir / "localhost.csr";
  const auto extensions = dir / "localhost.ext";
  // The temporary stream closes at the end of the statement, so the text is on disk before openssl
  // reads it.
  std::ofstream(extensions) << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
  // The order matters: a self-signed CA, then a key and signing request for localhost, then the
  // certificate, which needs the files of both earlier steps. Clients match the subjectAltName
  // from the extensions file, so the last step must pass it.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
       "2", "-subj", "/CN=Zuvo test CA", "-keyout", ca_key.string(), "-out", ca.ca_file.string()},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=localhost", "-keyout", ca.key_file.string(), "-out", request.string()},
      {"openssl", "x509", "-req", "-in", request.string(), "-CA", ca.ca_file.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", ca.cert_file.string()},
  };
  for (const auto& step : steps) {
    Process openssl(step, dir / "openssl.log");
    // An empty result also differs from 0, so a timeout throws just like a failed exit. Every step
    // truncates the same log, which leaves the failing step's output for the message.
    if (openssl.wait(30s) != 0) throw std::runtime_error("openssl failed: " + openssl.output());
  }
  return ca;
}

Kamailio::Kamailio(const fs::path& work_dir, const TestCa* tls) : port_(free_port()) {
  const auto run_dir = work_dir / ("kamailio-" + std::to_string(port_));
  fs::create_directories(run_dir);
  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  // With -DD the main process stays in the foreground as the child that Process tracks, and -E
  // sends its log to stderr, hence into kamailio.log. Both transports listen on the same port
  // number.
  std::vector<std::string> argv{"kamailio", "-f", (sip_fixture_dir() / "kamailio.cfg").string(), "-DD", "-E", "-m",
                                "16", "-M", "4", "-l", "udp:" + listen, "-l", "tcp:" + listen, "-Y",
                                run_dir.string(), "-w", run_dir.string()};
  if (tls) {
    tls_port_ = free_port();
    const auto config = run_dir / "tls.cfg";
    std::ofstream(config) << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
                          << "certificate = " << tls->cert_file.string() << "\nprivate_key = " << tls->key_file.string()
                          << "\n\n[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n";
    // Advertised by name (Via, Record-Route): its certificate names no address.
    const auto port = std::to_string(tls_port_);
    argv.insert(argv.end(), {"-l", "tls:127.0.0.1:" + port + "/localhost:" + port, "-A", "WITH_TLS", "-A",
                             "TLS_CONFIG=\"" + config.string() + "\""});
  }
  process_ = std::make_unique<Process>(std::move(argv), work_dir / "kamailio.log");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Loops while the port can still be bound, that is until kamailio holds it. The deadline only
  // ends the wait and throws nothing.
  while (can_bind(SOCK_DGRAM, port_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (tls_port_) wait_until_listening(tls_port_, 10s);
  // A bound UDP port does not yet mean that the workers are reading from it.
  std::this_thread::sleep_for(100ms);
}

Sipp::Sipp(const fs::path& work_dir, const std::string& scenario_name, std::string remote,
           std::vector<std::string> extra_args, std::uint16_t rtp_port, int calls) {
  // Another process may take a port between our check and sipp's bind: sipp then ends at once,
  // and starts again on other ports.
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    // Zero means draw a port; otherwise the caller's own, for instance that of a socket it listens
    // on. The scenario gets the number through -key below, apart from sipp's own media ports
    // (-mp).
    rtp_port_ = rtp_port ? rtp_port : free_port();
    // The port in the name keeps the logs of several peers and of repeated attempts apart, as in
    // "uas-30000.messages.log". messages_ thus always points at the latest attempt.
    const auto stem = fs::path(scenario_name).stem().string() + "-" + std::to_string(port_);
    messages_ = work_dir / (stem + ".messages.log");
    std::vector<std::string> argv{"sipp",
                                  "-sf",
                                  scenario(scenario_name).string(),
                                  "-i",
                                  "127.0.0.1",
                                  "-mi",
                                  "127.0.0.1",
                                  "-p",
                                  std::to_string(port_),
                                  "-mp",
                                  std::to_string(free_media_base()),
                                  "-m",
                                  std::to_string(calls),
                                  "-nostdin",
                                  "-timeout",
                                  "40s",
                                  "-trace_msg",
                                  "-message_file",
                                  messages_.string(),
                                  "-trace_err",
                                  "-error_file",
                                  (work_dir / (stem + ".errors.log")).string()};
    argv.insert(argv.end(), {"-key", "rtp_port", std::to_string(rtp_port_)});
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    // The remote is sipp's positional argument; a scenario that waits for calls can do without it.
    if (!remote.empty()) argv.push_back(remote);
    process_ = std::make_unique<Process>(std::move(argv), work_dir / (stem + ".out.log"));
    // sipp binds before it reads the scenario's first step; give it a moment.
    const bool over_tcp = std::ranges::find(extra_args, std::string("t1")) != extra_args.end();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The probe must use the transport sipp was told to use: "t1" among the extra arguments
    // selects TCP, and a UDP probe would then find the port free for the whole 5 s.
    while (can_bind(over_tcp ? SOCK_STREAM : SOCK_DGRAM, port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Still running after 200 ms counts as started. The fifth attempt is kept whatever became of
    // it, and finished_ok() then tells the outcome.
    if (attempt == 5 || !process_->wait(200ms)) return;
  }
}

bool Sipp::finished_ok(std::chrono::milliseconds timeout) {
  const auto code = process_->wait(timeout);
  // sipp exits with 0 only if its calls succeeded; running out of time counts as failure too.
  return code && *code == 0;
}

std::string Sipp::messages() const {
  std::ifstream in(messages_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PulseAudio::PulseAudio(const fs::path& dir, int mic_frequency) : dir_(dir) {
  fs::create_directories(dir_);
  {
    std::ofstream config(dir_ / "default.pa");
    // The microphone is the monitor of a sink fed with tone bursts: speech-like on and off, so
    // noise suppression does not treat it as a steady noise to remove.
    config << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string() << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=speaker rate=48000\n"
           << "load-module module-null-sink sink_name=mic_feed rate=48000\n"
           << "set-default-sink speaker\nset-default-source mic_feed.monitor\n";
  }
  {
    // One burst is 0.3 s of tone and 0.2 s of silence. Played once and repeated 40 times, that
    // makes 41 * 0.5 = 20.5 s, which the feeder below loops.
    Process sox({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", (dir_ / "bursts.wav").string(), "synth", "0.3",
                 "sine", std::to_string(mic_frequency), "pad", "0", "0.2", "repeat", "40"},
                dir_ / "sox.log");
    sox.wait(10s);
  }
  // Home, runtime and configuration directories all point into dir_, so the server neither reads
  // nor disturbs the sound setup of the user running the tests.
  const std::string home = "HOME=" + dir_.string();
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "--disable-shm=yes", "-F", (dir_ / "default.pa").string()},
      dir_ / "pulseaudio.log",
      std::vector<std::string>{home, "XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_RUNTIME_PATH=" + dir_.string(),
                               "XDG_CONFIG_HOME=" + dir_.string()});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(dir_ / "native") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The socket file is the sign of readiness. It has to exist before the feeder starts, and
  // nothing can be heard or recorded without it, so its absence throws.
  if (!fs::exists(dir_ / "native")) throw std::runtime_error("pulseaudio did not start: " + process_->output());
  // Plays the bursts in an endless loop; the short sleep after a failure keeps the shell from
  // spinning. The shell starts a new paplay each time, so stopping it relies on the signal to the
  // process group.
  feeder_ = std::make_unique<Process>(
      std::vector<std::string>{"sh", "-c",
                               "while :; do paplay --server=" + server() + " -d mic_feed " +
                                   (dir_ / "bursts.wav").string() + " || sleep 0.2; done"},
      dir_ / "feeder.log");
}

// Records what is played into the speaker sink, through its monitor, and blocks for the whole
// duration. The recorder has ended before the path is returned, so the file can be read at once.
fs::path PulseAudio::record_speaker(const std::string& name, std::chrono::milliseconds duration) {
  const auto path = dir_ / (name + ".wav");
  Process parec({"parec", "--server=" + server(), "-d", "speaker.monitor", "--file-format=wav", "--channels=1",
                 "--rate=16000", "--format=s16le", "--latency-msec=20", path.string()},
                dir_ / (name + ".log"));
  std::this_thread::sleep_for(duration);
  // parec finalises its WAV header on SIGINT/SIGTERM.
  ::kill(parec.pid(), SIGINT);
  parec.wait(2s);
  // Does nothing if the wait above has already reaped the recorder.
  parec.terminate();
  return path;
}

Linphonec::Linphonec(const fs::path& dir, const std::string& pulse_server, bool pcma_only, bool srtp)
    : port_(free_port()) {
  fs::create_directories(dir);
  const auto rc = dir / "linphonerc";
  {
    std::ofstream config(rc);
    config << "[sip]\nsip_port=" << port_ << "\nsip_tcp_port=-1\nsip_tls_port=-1\nipv6=0\ndefault_proxy=-1\n"
           << "inc_timeout=600\n"
           << (srtp ? "media_encryption=srtp\nmedia_encryption_mandatory=0\n" : "")
           << "[rtp]\naudio_rtp_port=" << free_port() << "\nbind_address=127.0.0.1\nnortp_timeout=600\n"
           << "[video]\ncapture=0\ndisplay=0\nenabled=0\n"
           << "[storage]\nuri=null\n"
           << "[misc]\nmax_calls=4\n";
    // PCMA only: a codec whose concealment would play on a stopped stream hides a mute.
    const char* codecs[][2] = {{"PCMA", "8000"}, {"opus", "48000"}, {"speex", "16000"}, {"speex", "8000"},
                               {"PCMU", "8000"}, {"GSM", "8000"},   {"G722", "8000"},   {"speex", "32000"}};
    int index = 0;
    for (const auto& codec : codecs) {
      // Without pcma_only no codec section is written and the program's own defaults stand.
      if (!pcma_only) break;
      // Only index 0, PCMA, is enabled; the others are listed in order to be switched off. Index 1
      // gives [audio_codec_1] with opus, 48000, two channels and enabled=0.
      config << "[audio_codec_" << index << "]\nmime=" << codec[0] << "\nrate=" << codec[1]
             << "\nchannels=" << (std::string(codec[0]) == "opus" ? 2 : 1) << "\nenabled=" << (index == 0 ? 1 : 0)
             << "\n";
      ++index;
    }
  }
  // The last argument asks for a stdin pipe, through which write_line() can give console commands.
  // PULSE_SERVER ties the softphone to the given sound server, and -a makes it answer calls by
  // itself.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"linphonec", "-c", rc.string(), "-a", "-d", "0"}, dir / "linphonec.log",
      std::vector<std::string>{"PULSE_SERVER=" + pulse_server, "HOME=" + dir.string(),
                               "XDG_CONFIG_HOME=" + dir.string(), "XDG_DATA_HOME=" + dir.string()},
      true);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (can_bind(SOCK_DGRAM, port_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
}

// The Goertzel algorithm: the power at a single frequency, without a full transform. Dividing by
// the squared count makes the result independent of length: a sine of amplitude A (1 is full
// scale) at that frequency gives about A*A/4, so 0.25 at full scale and 0.0625 at half.
double tone_power(const std::vector<std::int16_t>& samples, int sample_rate, double frequency) {
  // Both values are divisors below, so no samples or no rate yields 0.
  if (samples.empty() || sample_rate <= 0) return 0;
  const double w = 2 * 3.14159265358979 * frequency / sample_rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (auto sample : samples) {
    const double s0 = sample / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The squared magnitude follows from the last two states alone, with no complex arithmetic.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (double(samples.size()) * double(samples.size()));
}

// ---- logs ---------------------------------------------------------------------------------

void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
  std::scoped_lock lock(lines_mutex_);
  // The payload is a view that is valid only during this call, so its text is copied.
  lines_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
}

bool LogCapture::contains(const std::string& text) const {
  std::scoped_lock lock(lines_mutex_);
  // Looks at the message text only, not the level, and at everything captured so far. wait_for()
  // therefore returns at once for a line logged before it was called.
  for (const auto& [level, line] : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!contains(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::string> LogCapture::lines() const {
  std::scoped_lock lock(lines_mutex_);
  std::vector<std::string> out;
  // The level name is put in front here, as in "info started"; contains() does not see it.
  for (const auto& [level, line] : lines_) out.push_back(std::string(spdlog::level::to_string_view(level).data()) + " " + line);
  return out;
}

// ---- engine -------------------------------------------------------------------------------

core::EngineOptions EngineHarness::options_for(const fs::path& dir) {
  core::EngineOptions options;
  options.data_dir = dir / "engine";
  options.bind_address = "127.0.0.1";
  // free_port() has probed this number for UDP and TCP and the next one for TCP, which is exactly
  // what the three ports take.
  options.udp_port = free_port();
  options.tcp_port = options.udp_port;
  options.tls_port = static_cast<std::uint16_t>(options.udp_port + 1);
  options.use_files = true;
  options.play_file = sip_fixture_dir() / "audio" / "tone-8k.wav";
  return options;
}

EngineHarness::EngineHarness(const std::function<void(core::EngineOptions&)>& adjust) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Test name and pid keep parallel runs apart. A directory left by an earlier process with the
  // same pid is cleared first.
  dir_ = fs::temp_directory_path() /
         ("zuvo-engine-" + std::string(info ? info->name() : "test") + "-" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  options_ = options_for(dir_);
  // The last chance to change an option: the engine is created from options_ just below.
  if (adjust) adjust(options_);
  log_ = std::make_shared<LogCapture>();
  // Attached before the engine is created, so that its start-up messages are captured too.
  zuvo::log::get("zuvo_core::engine")->sinks().push_back(log_);
  auto engine = core::PjsipEngine::create(options_);
  if (!engine) throw std::runtime_error(engine.error().to_string());
  engine_ = *engine;
  // Subscribed before the first send(), so no event caused by a command is missed.
  receiver_.emplace(engine_->subscribe());
  g_stop_pump = false;
}

EngineHarness::~EngineHarness() {
  // The engine stops before its data directory goes. After a failed test the directory stays, with
  // the logs of any program started in it.
  if (engine_) (void)engine_->shutdown(10s);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
}

void EngineHarness::send(core::EngineCommand command) {
  auto sent = engine_->send(std::move(command));
  // Only a refused command throws. What an accepted one leads to, such as a registration, has to
  // be awaited as an event.
  if (!sent) throw std::runtime_error(sent.error().to_string());
}

void EngineHarness::pump() {
  for (;;) {
    // Takes what is already there without waiting; the first receipt that carries no value ends
    // the drain.
    auto received = receiver_->recv(0ms);
    if (received.kind != core::Broadcast<core::ZuvoEvent>::Received::Kind::Value) return;
    std::scoped_lock lock(events_mutex_);
    events_.push_back(std::move(*received.value));
  }
}

std::vector<core::ZuvoEvent> EngineHarness::events() {
  pump();
  std::scoped_lock lock(events_mutex_);
  // A copy of everything received, including events that wait_event() has already handed out.
  return events_;
}

// Hands out the oldest unused event that matches. Events passed over stay available, so a test may
// wait for them later and in another order. match runs while events_mutex_ is held and must not
// call back into the harness.
std::optional<core::ZuvoEvent> EngineHarness::wait_event(const std::function<bool(const core::ZuvoEvent&)>& match,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    {
      std::scoped_lock lock(events_mutex_);
      // used_ runs parallel to events_: new entries start as unused and earlier marks are kept.
      used_.resize(events_.size(), false);
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (!used_[i] && match(events_[i])) {
          used_[i] = true;
          return events_[i];
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Sleeps in the receiver for up to 20 ms instead of spinning. What arrives is stored and
    // examined in the next round, before the deadline is checked again.
    auto received = receiver_->recv(20ms);
    if (received.kind == core::Broadcast<core::ZuvoEvent>::Received::Kind::Value) {
      std::scoped_lock lock(events_mutex_);
      events_.push_back(std::move(*received.value));
    }
  }
}

std::optional<core::event::CallState> EngineHarness::wait_call_state(int call_id, core::CallState state,
                                                                     std::chrono::milliseconds timeout) {
  // Call id and state must both match, so other states of the same call remain for later waits.
  auto e = wait_event(
      [&](const core::ZuvoEvent& e) {
        auto* cs = std::get_if<core::event::CallState>(&e);
        return cs && cs->call_id == call_id && cs->state == state;
      },
      timeout);
  if (!e) return std::nullopt;
  return std::get<core::event::CallState>(*e);
}

// Accepts any state of the account, a failure included; the caller has to look at the state it
// gets.
std::optional<core::event::RegistrationState> EngineHarness::wait_registration(int account_id,
                                                                               std::chrono::milliseconds timeout) {
  auto e = wait_event(
      [&](const core::ZuvoEvent& e) {
        auto* rs = std::get_if<core::event::RegistrationState>(&e);
        return rs && rs->account_id == account_id;
      },
      timeout);
  if (!e) return std::nullopt;
  return std::get<core::event::RegistrationState>(*e);
}

std::optional<core::event::Error> EngineHarness::wait_error(std::chrono::milliseconds timeout) {
  auto e = wait_event([](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::Error>(e); },
                      timeout);
  if (!e) return std::nullopt;
  return std::get<core::event::Error>(*e);
}

int EngineHarness::register_account(const Kamailio& kamailio, const std::string& user) {
  send(core::command::AddAccount{account_config(kamailio, user)});
  // Not tied to the user: the first unused Registered event is taken, so accounts are best added
  // one at a time. Other registration states are passed over until the wait ends. The id returned
  // is the engine's, taken from the event.
  auto reg = wait_event([](const core::ZuvoEvent& e) {
    auto* rs = std::get_if<core::event::RegistrationState>(&e);
    return rs && rs->state == core::RegState::Registered;
  });
  if (!reg) throw std::runtime_error("account " + user + " did not register");
  return std::get<core::event::RegistrationState>(*reg).account_id;
}

core::SipAccountConfig account_config(const Kamailio& kamailio, const std::string& user, const std::string& password) {
  core::SipAccountConfig config;
  config.display_name = "Test " + user;
  // The proxy is both the domain of the address and the registrar, and user is also the name for
  // authentication.
  config.sip_uri = "sip:" + user + "@" + kamailio.host();
  config.registrar_uri = "sip:" + kamailio.host();
  config.auth_username = user;
  config.auth_password = password;
  config.reg_expiry = 600;
  config.transport = core::Transport::Udp;
  return config;
}

std::optional<WavFormat> wav_format(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
  // Copies width bytes into the low end of a zeroed value, which reads little-endian fields on a
  // little-endian host.
  auto le = [&](std::size_t at, int width) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, static_cast<std::size_t>(width));
    return static_cast<int>(v);
  };
  // Chunks follow the 12-byte RIFF header, each with a 4-byte id and a 4-byte size. A "fmt " chunk
  // of size 16 at 12 puts the next one at 12 + 8 + 16 = 36.
  for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + static_cast<std::size_t>(le(at + 4, 4))) {
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
      // Counted from the chunk's start: format tag at 8, channels at 10, sample rate at 12, bits
      // per sample at 22.
      return WavFormat{le(at + 8, 2), le(at + 10, 2), le(at + 12, 4), le(at + 22, 2)};
    }
  }
  return std::nullopt;
}

std::vector<std::int16_t> wav_samples(const fs::path& path, int* sample_rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // 44 bytes are the RIFF header (12), a plain "fmt " chunk (24) and the header of "data" (8).
  // Anything shorter, unreadable or not RIFF gives no samples.
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return {};
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::size_t at = 12;
  std::vector<std::int16_t> samples;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = le32(at + 4);
    // Written only when the caller passed a pointer and "fmt " comes before "data"; otherwise the
    // caller's value stays untouched.
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && sample_rate) *sample_rate = static_cast<int>(le32(at + 12));
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The stated size is capped at the real end of the file, so a recording cut short still
      // yields what it holds. With "data" at 36 and size 32000, bytes 44 to 32044 give 16000
      // samples, one second of mono at 16 kHz.
      const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
      samples.resize((end - at - 8) / 2);
      // The bytes are taken as 16-bit samples without a check, channels left interleaved;
      // wav_format() tells whether that fits.
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size;
  }
  return samples;
}

}  // namespace zuvo::test
