#pragma once
// The clock texts of the call history.

#include <chrono>
#include <cstdint>
#include <string>

namespace zuvo::app {

// Whole milliseconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point at);
std::uint64_t current_epoch_ms();

// RFC 3339 UTC with "+00:00": a fraction only when non-zero, as 3, 6 or 9 digits.
std::string rfc3339(std::chrono::system_clock::time_point at);
std::string current_iso_time();

}  // namespace zuvo::app
