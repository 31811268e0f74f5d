// SIP engine figures:
//  1. command queue-to-execution latency while idle (a command refused by the worker's own id
//     check, so the figure is the queue, the wake-up and the event, not the network);
//  2. CPU seconds of this process beside linphonec's over one call with media between them,
//     each on a private PulseAudio daemon.
// Usage: bench_engine [call seconds, default 30]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sip_fixture.hpp"
#include "zuvo/core/log.hpp"

using namespace zuvo;
using namespace zuvo::test;
using Clock = std::chrono::steady_clock;

namespace {

double self_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // After the command name: state is field 0, utime field 11, stime field 12 (clock ticks).
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

double percentile(std::vector<double> values, double p) {
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int call_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const auto base = fs::temp_directory_path() / ("zuvo-engine-bench-" + std::to_string(::getpid()));
  PulseAudio near(base / "near", 600);
  PulseAudio far(base / "far", 1000);
  ::setenv("PULSE_SERVER", near.server().c_str(), 1);
  zuvo::log::get("zuvo_core::engine::stack")->set_level(spdlog::level::err);

  EngineHarness h([](core::EngineOptions& options) {
    options.use_files = false;
    options.play_file.clear();
  });
  if (!h.log().wait_for("PJSIP initialized and started successfully.", 10s)) {
    std::fprintf(stderr, "engine did not start\n");
    return 1;
  }

  // 1. Queue-to-execution latency.
  std::vector<double> latencies_ms;
  for (int i = 0; i < 500; ++i) {
    const auto start = Clock::now();
    h.send(core::command::MakeCall{9, "sip:bench@127.0.0.1"});
    if (!h.wait_error(2s)) {
      std::fprintf(stderr, "no answer from the worker\n");
      return 1;
    }
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(5ms);  // idle between commands
  }
  std::printf("command queue-to-execution latency (idle, %zu commands): median %.3f ms, p90 %.3f ms, max %.3f ms "
              "(goal: median under 1 ms)\n",
              latencies_ms.size(), percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.9),
              percentile(latencies_ms, 1.0));

  // 2. CPU over a call with media to linphonec.
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Linphonec linphonec(base / "linphonec", far.server(), false);  // its default codecs: opus first
  h.send(core::command::MakeCall{0, linphonec.uri()});
  if (!h.wait_call_state(0, core::CallState::Connected, 20s) || !h.wait_call_state(0, core::CallState::Connected)) {
    std::fprintf(stderr, "call did not connect\n%s\n", linphonec.output().c_str());
    return 1;
  }
  const double ours_before = self_cpu_seconds();
  const double theirs_before = process_cpu_seconds(linphonec.pid());
  std::this_thread::sleep_for(std::chrono::seconds(call_seconds));
  const double ours = self_cpu_seconds() - ours_before;
  const double theirs = process_cpu_seconds(linphonec.pid()) - theirs_before;
  h.send(core::command::Hangup{0});
  h.wait_call_state(0, core::CallState::Terminated, 5s);
  std::printf("CPU over a %d s call with media: ours %.2f s (%.1f%% of a core), linphonec %.2f s (%.1f%% of a core) "
              "(goal: ours no higher)\n",
              call_seconds, ours, 100 * ours / call_seconds, theirs, 100 * theirs / call_seconds);
  linphonec.command("quit");
  fs::remove_all(base);
  return 0;
}
