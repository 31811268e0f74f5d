/*
 * Loads the settings from a file and saves them back. Loading falls back to defaults when the file
 * cannot be read or decoded, copying undecodable content aside first. Saving writes and flushes a
 * temporary file, then renames it over the real one, so a failure before the rename leaves the old
 * settings untouched.
 */
#include "zuvo/core/config_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "durable_file.hpp"
#include "zuvo/core/json_decode.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::core {

namespace {

// An empty file gives an empty string, not nullopt, so it still reaches the decoder.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

bool only_white_space(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The original stays in place, where the next save would overwrite it; the copy outlives that.
void keep_undecodable_copy(const std::filesystem::path& path, std::string_view bytes, std::string_view reason) {
  auto backup = path;
  backup += ".bad";
  auto logger = log::get("zuvo_core::config");
  if (auto written = write_file_synced(backup, bytes); !written) {
    logger->warn("Settings file {} could not be read ({}); using defaults, and keeping a copy failed: {}",
                 path.string(), reason, written.error());
    return;
  }
  logger->warn("Settings file {} could not be read ({}); using defaults, the old file is kept as {}", path.string(),
               reason, backup.string());
}

}  // namespace

AppConfig load_config(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return {};
  try {
    return app_config_from_text(*text);
  } catch (const JsonDecodeError& e) {
    if (!only_white_space(*text)) keep_undecodable_copy(path, *text, e.what());
    return {};
  }
}

std::expected<void, ZuvoError> save_config(const std::filesystem::path& path, const AppConfig& config) {
  std::string text;
  try {
    text = config_file_text(config);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(error::InvalidConfig{e.what()});
  }

  // config.json becomes config.json.tmp in the same directory, since a rename cannot cross file
  // systems.
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto written = write_file_synced(tmp, text); !written)
    return std::unexpected(error::InvalidConfig{"Failed to write config: " + written.error()});

  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(error::InvalidConfig{"Failed to rename config: " + std::string(std::strerror(errno))});
  // Without this a crash could bring the old directory entry back.
  sync_directory(path.parent_path());
  return {};
}

}  // namespace zuvo::core
