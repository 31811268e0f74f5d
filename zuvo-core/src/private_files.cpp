#include "zuvo/core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zuvo::core {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kOwnerBits = 0700;

// Owner bits only; a folder also keeps what its owner needs to enter and list it.
void narrow(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if ((st.st_mode & 07777) != kPrivateDir) (void)::chmod(path.c_str(), kPrivateDir);
  } else if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & 07777 & ~kOwnerBits) != 0) (void)::chmod(path.c_str(), st.st_mode & kOwnerBits);
  }
}

}  // namespace

std::error_code make_private_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, error); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Created 0700 from the start: a umask takes bits away, never adds them.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  if (::chmod(dir.c_str(), kPrivateDir) != 0) return {errno, std::generic_category()};
  return {};
}

void narrow_to_private(const std::filesystem::path& root) {
  narrow(root);
  std::error_code error;
  // Iterative, and it does not descend through links to folders.
  for (std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error))
    narrow(it->path());
}

void make_private_file(const std::filesystem::path& file) { narrow(file); }

void create_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace zuvo::core
