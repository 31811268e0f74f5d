#pragma once
// The data folder holds what only its user may read (settings, call history, the chat store, the
// media cache, recordings): folders 0700 and files 0600, whatever the umask says.

#include <filesystem>
#include <system_error>

namespace zuvo::core {

// Creates `dir` and any missing folders above it 0700; an existing `dir` is made 0700 too.
std::error_code make_private_dir(const std::filesystem::path& dir);

// Takes every group and other permission away from `root` and everything in it (an install from
// before these modes); links are neither followed nor changed. Best effort: what cannot be
// changed is left as it is.
void narrow_to_private(const std::filesystem::path& root);

// Makes an existing file 0600 (at most: a read-only file stays read-only).
void make_private_file(const std::filesystem::path& file);

// Creates `file` empty and 0600 unless it exists, so what is then opened on it (a database, whose
// journals take its mode) starts out private.
void create_private_file(const std::filesystem::path& file);

}  // namespace zuvo::core
