/*
 * Prepares a local file for sending: its bytes, the name to show and a MIME type.
 * MatrixClient::send_file calls the three functions with the same path; only read_whole_file opens
 * the file, the others work on the path's text.
 */
#include "zuvo/matrix/file_payload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include "zuvo/core/utf8.hpp"

namespace zuvo::matrix {

namespace {

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice, and by then it could belong to another open file.
struct Fd {
  explicit Fd(int descriptor) : fd(descriptor) {}
  int fd = -1;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Extensions are lower case and without the dot, the form mime_type_for compares against; an entry
// written otherwise would never match.
constexpr MimeEntry kMimeTable[] = {
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
};

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(os_error(errno));
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the answer concerns the very file that
  // is read below.
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  std::string bytes;
  // The size only saves reallocations. The loop runs until read returns 0, so a file that grows,
  // shrinks or reports size 0 is still read to its end.
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string upload_file_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // A path ending in a slash has an empty file name.
  if (name.empty() || name == "." || name == "..") return "file";
  // File names may be arbitrary bytes, but this one goes into a JSON event, and nlohmann throws
  // when serialising invalid UTF-8.
  return core::lossy_utf8(name);
}

std::string mime_type_for(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Only the last extension counts: "a.tar.gz" gives "gz". A name like ".profile" has none, and
  // "a." gives just the dot; both get the fallback type.
  if (extension.size() > 1) {
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kMimeTable)
      if (entry.extension == extension) return std::string(entry.type);
  }
  return "application/octet-stream";
}

}  // namespace zuvo::matrix
