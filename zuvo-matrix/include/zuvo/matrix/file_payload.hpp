#pragma once
// What send_file needs from the local file: its bytes, the name it is sent under, and its type.

#include <expected>
#include <string>

namespace zuvo::matrix {

// The whole file; the error is the operating system's text.
std::expected<std::string, std::string> read_whole_file(const std::string& path);
// The last path component, not valid UTF-8 bytes replaced by U+FFFD; "file" when there is none.
std::string upload_file_name(const std::string& path);
// By extension, case-insensitive; "application/octet-stream" for anything unknown.
std::string mime_type_for(const std::string& path);

}  // namespace zuvo::matrix
