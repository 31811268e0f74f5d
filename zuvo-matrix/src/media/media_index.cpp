#include "zuvo/matrix/media/media_index.hpp"

namespace zuvo::matrix {

namespace {

std::string event_key(const std::string& room_id, const std::string& event_id) { return room_id + '\n' + event_id; }

}  // namespace

template <typename Map>
void MediaIndex::trim(Map& map, std::deque<std::string>& order, std::size_t capacity) {
  while (order.size() > capacity) {
    map.erase(order.front());
    order.pop_front();
  }
}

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
  trim(facts_, order_, capacity_);
}

std::optional<MediaFacts> MediaIndex::find(const MxcUri& uri) const {
  std::scoped_lock lock(mutex_);
  auto it = facts_.find(uri.text());
  if (it == facts_.end()) return std::nullopt;
  return it->second;
}

// The first copy of an event stays: the same event id coming again (a replayed sync, a page of
// history) cannot replace what the page already showed.
void MediaIndex::hold(const std::string& room_id, const std::string& event_id, HeldFile file) {
  const std::string key = event_key(room_id, event_id);
  std::scoped_lock lock(mutex_);
  if (!held_.try_emplace(key, std::move(file)).second) return;
  held_order_.push_back(key);
  trim(held_, held_order_, capacity_);
}

std::optional<HeldFile> MediaIndex::held(const std::string& room_id, const std::string& event_id) const {
  std::scoped_lock lock(mutex_);
  auto it = held_.find(event_key(room_id, event_id));
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

void MediaIndex::mark_over_cap(const std::string& key) {
  std::scoped_lock lock(mutex_);
  if (!over_cap_.try_emplace(key, true).second) return;
  over_cap_order_.push_back(key);
  trim(over_cap_, over_cap_order_, capacity_);
}

bool MediaIndex::is_over_cap(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  return over_cap_.contains(key);
}

}  // namespace zuvo::matrix
