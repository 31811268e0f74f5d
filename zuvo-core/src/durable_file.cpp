/*
 * Writes a file through to disk and flushes directories, holding each descriptor in a UniqueFd.
 * The target is truncated in place, so save_config gets its all-or-nothing result by writing to a
 * temporary name, renaming it and then syncing the directory.
 */
#include "durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo::core {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is reported; returns errno or 0.
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor does not close a number that may since
    // belong to another file.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  // The settings and their backup are the user's alone, whatever the umask.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  // A write may take only part: with 4 of 10 bytes accepted, the next round offers the other 6.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(system_text(errno));
  if (const int error = fd.close(); error != 0) return std::unexpected(system_text(error));
  return {};
}

void sync_directory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which means the current directory.
  UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace zuvo::core
