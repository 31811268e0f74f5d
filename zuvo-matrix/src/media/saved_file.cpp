#include "zuvo/matrix/media/saved_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zuvo/core/utf8.hpp"
#include "zuvo/matrix/store/secrets.hpp"

namespace zuvo::matrix {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumber = 9999;

std::string os_error(int code) { return std::strerror(code); }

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

// Spaces and dots at either end: hidden files, and names the shell or another system trims or
// reads as an extension.
void trim_dots_and_spaces(std::string& name) {
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

}  // namespace

std::string safe_file_name(std::string_view sender_name) {
  std::string text = core::lossy_utf8(sender_name);
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text.erase(0, slash + 1);
  // Controls and direction overrides go, so "invoice\u202Efdp.desktop" cannot pass for a PDF.
  std::string name = core::clean_outside_text(text, static_cast<std::size_t>(-1));
  trim_dots_and_spaces(name);
  if (name.size() > kMaxNameBytes) {
    const std::string extension = name.substr(extension_start(name));
    if (extension.size() < kMaxNameBytes / 2) {
      std::string stem(core::cut_utf8(std::string_view(name).substr(0, name.size() - extension.size()),
                                      kMaxNameBytes - extension.size()));
      trim_dots_and_spaces(stem);
      name = stem + extension;
    } else {
      name = std::string(core::cut_utf8(name, kMaxNameBytes));
    }
    trim_dots_and_spaces(name);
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
  // Created with the mode every new file of the user's gets (0666 less the umask): a file from
  // an encrypted room stays as private as the user keeps the rest of their files.
  PartialFile partial;
  int code = EEXIST;
  for (int tries = 0; tries < 100 && partial.fd < 0 && code == EEXIST; ++tries) {
    const std::string candidate = (dir / (".zuvo-download-" + random_hex(6))).string();
    partial.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (partial.fd >= 0) partial.path = candidate;
    else code = errno;
  }
  if (partial.fd < 0) return std::unexpected(dir.string() + ": " + os_error(code));
  if (!write_all(partial.fd, bytes) || ::fsync(partial.fd) != 0) return std::unexpected(os_error(errno));
  const int closed = ::close(partial.fd);
  partial.fd = -1;
  if (closed != 0) return std::unexpected(os_error(errno));
  for (int n = 0; n <= kMaxNumber; ++n) {
    const fs::path target = dir / (n == 0 ? name : numbered_file_name(name, n));
    const int claimed = claim_name(partial.path, target.string());
    if (claimed == 0) {
      partial.path.clear();
      return target;
    }
    if (claimed != EEXIST) return std::unexpected(target.string() + ": " + os_error(claimed));
  }
  return std::unexpected(std::string("every numbered name of ") + name + " is taken");
}

}  // namespace zuvo::matrix
