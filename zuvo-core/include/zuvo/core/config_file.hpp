#pragma once
// The settings file "config.json": loading never fails, saving replaces the file atomically.

#include <expected>
#include <filesystem>

#include "zuvo/core/config.hpp"
#include "zuvo/core/error.hpp"

namespace zuvo::core {

// Missing, unreadable or undecodable files give the default record. A file that exists but
// cannot be decoded is first copied to "<name>.bad" (with a warning) so that the next save,
// which replaces it, does not lose the user's settings.
AppConfig load_config(const std::filesystem::path& path);

// Writes "<stem>.json.tmp" beside the file, flushes it to disk, renames it over the file and
// flushes the directory. Fails with ZuvoError::InvalidConfig.
std::expected<void, ZuvoError> save_config(const std::filesystem::path& path, const AppConfig& config);

}  // namespace zuvo::core
