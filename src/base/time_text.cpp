/*
 * Turns system clock readings into millisecond counts and UTC text; the two current_ functions
 * pass in the present time.
 */
#include "base/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace zuvo::app {

std::uint64_t epoch_ms(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t current_epoch_ms() { return epoch_ms(std::chrono::system_clock::now()); }

std::string rfc3339(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto nanos = ns_total % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder. One
  // second is borrowed: -1 ns splits into 0 and -1, then becomes -1 s and 999'999'999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[96];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = base;
  if (nanos != 0) {
    char frac[32];
    // Picks the shortest width that loses nothing: 500'000'000 ns gives ".500", 1'500'000 gives
    // ".001500" and 1 gives ".000000001".
    if (nanos % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    out += frac;
  }
  return out + "+00:00";
}

std::string current_iso_time() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace zuvo::app
