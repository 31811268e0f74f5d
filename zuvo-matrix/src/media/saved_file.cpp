#include "zuvo/matrix/media/saved_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zuvo/core/utf8.hpp"

namespace zuvo::matrix {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumber = 9999;

std::string os_error(int code) { return std::strerror(code); }

// Cuts at a character boundary, never inside a UTF-8 sequence.
std::string cut_utf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t extension_start(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name.size();
  const auto before = name.rfind('.', dot - 1);
  if (before != std::string::npos && before > 0 && name.compare(before, dot - before, ".tar") == 0) return before;
  return dot;
}

// Removes the partial file unless it was handed over.
struct PartialFile {
  std::string path;
  int fd = -1;
  ~PartialFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the complete file its name only when that name is free. Filesystems without
// RENAME_NOREPLACE get a hard link, which also refuses an existing name.
int claim_name(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string safe_file_name(std::string_view sender_name) {
  std::string text = core::lossy_utf8(sender_name);
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  std::string name;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    name.push_back(c);
  }
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    const std::string extension = name.substr(extension_start(name));
    if (extension.size() < kMaxNameBytes / 2)
      name = cut_utf8(name.substr(0, name.size() - extension.size()), kMaxNameBytes - extension.size()) + extension;
    else
      name = cut_utf8(name, kMaxNameBytes);
  }
  return name.empty() ? "file" : name;
}

std::string numbered_file_name(const std::string& name, int n) {
  const auto at = extension_start(name);
  return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

std::expected<fs::path, std::string> save_new_file(const fs::path& dir, const std::string& name,
                                                   std::string_view bytes) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(dir.string() + ": " + error.message());
  PartialFile partial;
  partial.path = (dir / ".zuvo-download-XXXXXX").string();
  partial.fd = ::mkostemp(partial.path.data(), O_CLOEXEC);
  if (partial.fd < 0) {
    const int code = errno;
    partial.path.clear();
    return std::unexpected(dir.string() + ": " + os_error(code));
  }
  // mkostemp makes the file private; a download reads like any other file of the user's.
  ::fchmod(partial.fd, 0644);
  if (!write_all(partial.fd, bytes) || ::fsync(partial.fd) != 0) return std::unexpected(os_error(errno));
  const int closed = ::close(partial.fd);
  partial.fd = -1;
  if (closed != 0) return std::unexpected(os_error(errno));
  for (int n = 0; n <= kMaxNumber; ++n) {
    const fs::path target = dir / (n == 0 ? name : numbered_file_name(name, n));
    const int code = claim_name(partial.path, target.string());
    if (code == 0) {
      partial.path.clear();
      return target;
    }
    if (code != EEXIST) return std::unexpected(target.string() + ": " + os_error(code));
  }
  return std::unexpected(std::string("every numbered name of ") + name + " is taken");
}

}  // namespace zuvo::matrix
