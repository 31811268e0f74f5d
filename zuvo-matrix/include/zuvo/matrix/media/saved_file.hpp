#pragma once
// Saving a received file where the user keeps downloads: under a name made safe from what the
// sender wrote, never over an existing file (a numbered name instead), and never half: the bytes
// go to a hidden file in the same folder first, which takes its name only once complete.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::matrix {

// The sender's name as one plain file name: the last path component, valid UTF-8, no control
// characters (C0, C1), no direction overrides, isolates or marks, no leading or trailing dots
// and spaces (also after the cut), at most 200 bytes keeping the extension; "file" when nothing
// is left.
std::string safe_file_name(std::string_view sender_name);

// "report (2).pdf" for n = 2; a double extension of a tar archive stays whole ("a (1).tar.gz").
std::string numbered_file_name(const std::string& name, int n);

// Writes the bytes as `name` in `dir`, or as the first free numbered name; creates the folder.
// The file gets the mode the user's umask gives any new file.
// Returns the path written; on failure nothing is left behind and the error is the system's text.
std::expected<std::filesystem::path, std::string> save_new_file(const std::filesystem::path& dir,
                                                                const std::string& name, std::string_view bytes);

}  // namespace zuvo::matrix
