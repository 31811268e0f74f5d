#pragma once
// Writing files so that a crash leaves either the old or the new content, never a torn file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::core {

// Creates or truncates `path`, writes `bytes` and flushes them to disk. Error: the system's text.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes a directory entry change (a rename) to disk. Best effort.
void sync_directory(const std::filesystem::path& directory);

}  // namespace zuvo::core
