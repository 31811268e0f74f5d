#pragma once
// Status numbers the engine reports in its messages. 0 is success; the stack's own failures
// arrive as its return values (usually -1).

#include <cerrno>
#include <cstdint>

namespace zuvo::core::engine {

inline constexpr std::int32_t kStatusInvalidArgument = 70004;  // id outside the slots, unusable URI
inline constexpr std::int32_t kStatusTooMany = 70010;          // no free account or call slot
inline constexpr std::int32_t kStatusNotSupported = 70012;     // video
inline constexpr std::int32_t kStatusInvalidOperation = 70013; // no such call or account in the slot
inline constexpr std::int32_t kStatusOsBase = 120000;          // operating-system error numbers

inline std::int32_t os_status(int error_number) { return kStatusOsBase + error_number; }

}  // namespace zuvo::core::engine
