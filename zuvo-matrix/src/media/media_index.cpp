#include "zuvo/matrix/media/media_index.hpp"

namespace zuvo::matrix {

void MediaIndex::remember(const MediaRef& ref) {
  const std::string key = ref.uri.text();
  std::scoped_lock lock(mutex_);
  auto [it, added] = facts_.try_emplace(key, ref.facts);
  if (!added) {
    // A later message that names the same media in the clear does not take its key away.
    auto encryption = std::move(it->second.encryption);
    it->second = ref.facts;
    if (!it->second.encryption) it->second.encryption = std::move(encryption);
    return;
  }
  order_.push_back(key);
  while (order_.size() > capacity_) {
    facts_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<MediaFacts> MediaIndex::find(const MxcUri& uri) const {
  std::scoped_lock lock(mutex_);
  auto it = facts_.find(uri.text());
  if (it == facts_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zuvo::matrix
