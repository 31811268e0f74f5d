#pragma once
// A bounded cache of fetched media in a folder of the data directory, kept across restarts.
// Entries are named by the SHA-256 of their key, so no text from the page or the network ever
// becomes a file name; when the folder grows past its limit the entries used longest ago go.
// It holds what the homeserver served: an encrypted attachment stays ciphertext on disk.
// Safe from any thread; the cache is only a shortcut, so its failures are logged, never raised.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::matrix {

class MediaCache {
 public:
  MediaCache(std::filesystem::path dir, std::uint64_t limit_bytes);

  std::optional<std::string> get(std::string_view key);
  // An entry larger than a quarter of the limit is not kept, so none evicts more than that.
  void put(std::string_view key, std::string_view bytes);
  std::uint64_t max_entry_bytes() const { return limit_ / 4; }

  std::uint64_t size_bytes();
  const std::filesystem::path& dir() const { return dir_; }
  // The file name an entry of this key gets: 64 hex digits.
  static std::string entry_name(std::string_view key);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::filesystem::file_time_type used;
  };
  void load_locked();
  void evict_locked();
  void forget_locked(const std::string& name);

  std::filesystem::path dir_;
  std::uint64_t limit_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, Entry> entries_;
  std::uint64_t total_ = 0;
};

}  // namespace zuvo::matrix
