#pragma once
// What the received messages of this sign-in said about each piece of media they point at: its
// stated size and type and, for an encrypted attachment, the key to open it with. The sync
// thread fills it as messages arrive; the page's media requests read it, so the key never has
// to travel through the page. Bounded: the oldest entries go first. Safe from any thread.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zuvo/matrix/api/media_content.hpp"

namespace zuvo::matrix {

class MediaIndex {
 public:
  explicit MediaIndex(std::size_t capacity = 20000) : capacity_(capacity) {}

  void remember(const MediaRef& ref);
  std::optional<MediaFacts> find(const MxcUri& uri) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, MediaFacts> facts_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace zuvo::matrix
