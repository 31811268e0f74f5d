#include "zuvo/matrix/media/media_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "zuvo/core/log.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::matrix {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialPrefix = ".partial-";

std::shared_ptr<spdlog::logger> logger() { return zuvo::log::get("zuvo_matrix::media"); }

bool is_entry_name(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A file of its own beside the entries, renamed into place only once complete, so a crash never
// leaves half an entry under a real name.
std::optional<fs::path> write_partial(const fs::path& dir, std::string_view bytes) {
  std::string pattern = (dir / (std::string(kPartialPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == bytes.size() && ::close(fd) == 0;
  if (!ok) {
    if (done != bytes.size()) ::close(fd);
    ::unlink(pattern.c_str());
    return std::nullopt;
  }
  return fs::path(pattern);
}

}  // namespace

MediaCache::MediaCache(fs::path dir, std::uint64_t limit_bytes) : dir_(std::move(dir)), limit_(limit_bytes) {}

std::string MediaCache::entry_name(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : crypto::sha256(key)) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

// Once per run: what an earlier run left, oldest use first out when over the limit; partial
// files of an interrupted write are removed.
void MediaCache::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  std::error_code error;
  (void)core::make_private_dir(dir_);  // its entries are mkostemp's, 0600
  for (fs::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kPartialPrefix)) {
      fs::remove(it->path(), error);
      error.clear();
      continue;
    }
    std::error_code entry_error;
    if (!is_entry_name(name) || !it->is_regular_file(entry_error)) continue;
    const auto size = it->file_size(entry_error);
    const auto used = it->last_write_time(entry_error);
    if (entry_error) continue;
    entries_[name] = Entry{size, used};
    total_ += size;
  }
  evict_locked();
}

void MediaCache::forget_locked(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  total_ -= it->second.size;
  entries_.erase(it);
  std::error_code ignored;
  fs::remove(dir_ / name, ignored);
}

void MediaCache::evict_locked() {
  if (total_ <= limit_) return;
  std::vector<std::pair<fs::file_time_type, std::string>> by_use;
  by_use.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) by_use.emplace_back(entry.used, name);
  std::sort(by_use.begin(), by_use.end());
  for (const auto& [used, name] : by_use) {
    if (total_ <= limit_) break;
    forget_locked(name);
  }
}

std::optional<std::string> MediaCache::get(std::string_view key) {
  const std::string name = entry_name(key);
  const fs::path path = dir_ / name;
  {
    std::scoped_lock lock(mutex_);
    load_locked();
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    // The file's time records the use, so the order of use outlives the run.
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(path, now, error);
    it->second.used = now;
  }
  // Read outside the lock: an entry evicted meanwhile is still readable while open, or is a miss.
  auto bytes = read_all(path);
  if (!bytes) {
    std::scoped_lock lock(mutex_);
    forget_locked(name);
  }
  return bytes;
}

void MediaCache::put(std::string_view key, std::string_view bytes) {
  // A single large file would otherwise push out everything the user saw recently.
  if (bytes.size() > max_entry_bytes()) return;
  const std::string name = entry_name(key);
  {
    std::scoped_lock lock(mutex_);
    load_locked();
  }
  auto partial = write_partial(dir_, bytes);
  if (!partial) {
    logger()->warn("Could not keep fetched media in {}", dir_.string());
    return;
  }
  std::scoped_lock lock(mutex_);
  std::error_code error;
  fs::rename(*partial, dir_ / name, error);
  if (error) {
    fs::remove(*partial, error);
    return;
  }
  if (auto it = entries_.find(name); it != entries_.end()) total_ -= it->second.size;
  entries_[name] = Entry{bytes.size(), fs::file_time_type::clock::now()};
  total_ += bytes.size();
  evict_locked();
}

std::uint64_t MediaCache::size_bytes() {
  std::scoped_lock lock(mutex_);
  load_locked();
  return total_;
}

}  // namespace zuvo::matrix
