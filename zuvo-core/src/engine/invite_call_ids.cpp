/*
 * Keeps two records of admitted INVITEs: entries_ has the latest state per Call-ID, order_ a queue
 * of sightings. admit() prunes, decides, then records; pruning walks order_ alone, which also
 * bounds entries_.
 */
#include "invite_call_ids.hpp"

namespace zuvo::core::engine {

void InviteCallIds::forget_before(Clock::time_point oldest) {
  while (!order_.empty() && (order_.front().first < oldest || order_.size() > kCapacity)) {
    const auto it = entries_.find(order_.front().second);
    // A Call-ID admitted again later has a newer entry: only its own last sighting removes it.
    if (it != entries_.end() && it->second.seen == order_.front().first) entries_.erase(it);
    order_.pop_front();
  }
}

bool InviteCallIds::admit(std::string_view call_id, std::string_view from_tag, std::string_view branch,
                          std::uint32_t cseq, Clock::time_point now) {
  forget_before(now - kMemory);
  const auto it = entries_.find(std::string(call_id));
  if (it != entries_.end()) {
    Entry& entry = it->second;
    // A retransmission adds no sighting and leaves seen alone, so repeats do not extend the
    // memory.
    if (entry.branch == branch) return true;
    if (entry.from_tag != from_tag || cseq <= entry.cseq) return false;
    entry.branch = std::string(branch);
    entry.cseq = cseq;
    entry.seen = now;
  } else {
    entries_.emplace(std::string(call_id), Entry{std::string(from_tag), std::string(branch), cseq, now});
  }
  order_.emplace_back(now, std::string(call_id));
  // The push can make 1025 sightings; this pass drops the oldest.
  forget_before(now - kMemory);
  return true;
}

}  // namespace zuvo::core::engine
