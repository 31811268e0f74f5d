#pragma once

#include <cstdint>
#include <filesystem>

namespace zuvo::core::engine {

// Every recording is kept as 16-bit PCM, mono, at this rate, whatever the call's codec ran at.
inline constexpr std::uint32_t kRecordingRate = 16000;

// Rewrites a finished 16-bit PCM WAV file as mono at `rate` Hz (channels mixed down, rate
// converted with a band-limited interpolator). True when the file is in that form afterwards;
// false leaves the file as it was (no 16-bit PCM WAV file, or it could not be rewritten).
bool convert_wav(const std::filesystem::path& path, std::uint32_t rate);

}  // namespace zuvo::core::engine
