#pragma once

#include <filesystem>

namespace zuvo::core::engine {

// Rewrites the RIFF and data sizes of a WAV file from its real length: a writer that was never
// finalised leaves them at zero and players then see an empty file. False when it is no WAV file.
bool fix_wav_sizes(const std::filesystem::path& path);

// `wanted` when nothing is there yet, else the first free "name-1.wav", "name-2.wav"...
std::filesystem::path unused_path(const std::filesystem::path& wanted);

}  // namespace zuvo::core::engine
