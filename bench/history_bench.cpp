// Call-history store figures: inserting records one statement at a time (as the shell does, one
// per finished call) and listing them all newest first.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zuvo/core/call_history.hpp"

using Clock = std::chrono::steady_clock;

namespace {
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each field wraps on its own cycle, so the text is always a valid date (the day stops at 28,
// which every month has) but does not rise with i: 11 falls in December and 12 is back in January.
// For i = 61 the result is "2026-02-06T13:01:01+00:00".
std::string start_time(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:%02d+00:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                (i / 60) % 60);
  return text;
}
}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("zuvo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto db = zuvo::core::CallHistoryDb::open((dir / "call_history.db").string());
  if (!db) return std::fprintf(stderr, "%s\n", db.error().to_string().c_str()), 1;

  constexpr int kTotal = 100'000;
  constexpr int kTimed = 10'000;
  zuvo::core::CallRecord record{0, "inbound", "sip:someone@example.com", "Someone", "", 42, true};
  auto timed_start = Clock::now();
  double timed_ms = 0;
  for (int i = 0; i < kTotal; ++i) {
    record.start_time = start_time(i);
    if (!db->insert(record)) return 1;
    // Takes the 10,000-insert figure in passing, without stopping the loop, so the total for
    // 100,000 includes these first ones. Both figures also contain the cost of formatting the
    // start times.
    if (i + 1 == kTimed) timed_ms = ms_since(timed_start);
  }
  const double all_inserts_ms = ms_since(timed_start);

  auto list_start = Clock::now();
  auto all = db->list_recent(kTotal);
  const double list_ms = ms_since(list_start);
  auto page_start = Clock::now();
  auto page = db->list_recent(100);
  const double page_ms = ms_since(page_start);

  std::printf("history: %d inserts: %.1f ms (goal < 100 ms)\n", kTimed, timed_ms);
  std::printf("history: %d inserts: %.1f ms\n", kTotal, all_inserts_ms);
  // A failed listing does not end the run: it shows here as 0 records, and on the next line as -1
  // ms.
  std::printf("history: list %zu newest first: %.1f ms (goal < 50 ms)\n", all ? all->size() : 0, list_ms);
  std::printf("history: list 100 newest first: %.2f ms\n", page ? page_ms : -1);
  std::filesystem::remove_all(dir);
  return 0;
}
