#pragma once
// The Call-IDs of the INVITEs that started calls lately, so that a second INVITE with a Call-ID
// in use never reaches the SIP stack: liblinphone 5.1 rings both, answers only one of them and
// keeps the other's transaction open, and when that transaction ends (at the latest when the
// stack stops) it reports a failure into a call that is gone: a segfault. One stranger's pair
// of packets did it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zuvo::core::engine {

class InviteCallIds {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest an INVITE transaction lives (64 times T1).
  static constexpr auto kMemory = std::chrono::seconds(64);
  // Bounds what a flood of INVITEs can make it hold (about 200 KB).
  static constexpr std::size_t kCapacity = 1024;

  // Whether an INVITE without a To tag may go on to the stack: a new Call-ID, a retransmission
  // (the same branch), or the same caller trying again in sequence (the same From tag, a higher
  // CSeq, as after a 488). Any other INVITE with a Call-ID seen within kMemory is refused.
  bool admit(std::string_view call_id, std::string_view from_tag, std::string_view branch, std::uint32_t cseq,
             Clock::time_point now);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string from_tag;
    std::string branch;
    std::uint32_t cseq = 0;
    Clock::time_point seen;
  };
  void forget_before(Clock::time_point oldest);

  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::pair<Clock::time_point, std::string>> order_;  // oldest first
};

}  // namespace zuvo::core::engine
