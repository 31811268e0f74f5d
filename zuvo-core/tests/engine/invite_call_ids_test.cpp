#include <gtest/gtest.h>

#include <string>

#include "../../src/engine/invite_call_ids.hpp"

using zuvo::core::engine::InviteCallIds;
using namespace std::chrono_literals;

TEST(InviteCallIds, RefusesASecondInviteForACallIdInUse) {
  struct Step {
    const char* call_id;
    const char* from_tag;
    const char* branch;
    std::uint32_t cseq;
    std::chrono::seconds at;
    bool admitted;
  };
  const Step steps[] = {
      {"a", "t1", "b1", 1, 0s, true},    // new
      {"a", "t1", "b1", 1, 1s, true},    // retransmission
      {"a", "t2", "b2", 1, 2s, false},   // another caller, same Call-ID
      {"a", "t1", "b3", 1, 2s, false},   // same caller, same CSeq, another branch: a merged request
      {"a", "t1", "b4", 2, 3s, true},    // the caller again in sequence (after a 488)
      {"a", "t1", "b5", 2, 3s, false},   // ... but only once per CSeq
      {"b", "t2", "b6", 1, 4s, true},    // another Call-ID
      {"a", "t9", "b7", 1, 67s, false},  // 64 s after the last sighting of "a" (3 s): still known
      {"a", "t9", "b8", 1, 68s, true},   // then forgotten
  };
  InviteCallIds ids;
  const auto start = InviteCallIds::Clock::time_point{};
  for (const auto& s : steps) {
    EXPECT_EQ(ids.admit(s.call_id, s.from_tag, s.branch, s.cseq, start + s.at), s.admitted)
        << s.call_id << " " << s.from_tag << " " << s.branch << " at " << s.at.count();
  }
}

TEST(InviteCallIds, AFloodHoldsNoMoreThanItsCapacity) {
  InviteCallIds ids;
  const auto now = InviteCallIds::Clock::now();
  for (std::size_t i = 0; i < 10 * InviteCallIds::kCapacity; ++i) {
    ASSERT_TRUE(ids.admit("flood-" + std::to_string(i), "t", "b", 1, now));
  }
  EXPECT_LE(ids.size(), InviteCallIds::kCapacity);
  // The latest ones are still known.
  EXPECT_FALSE(ids.admit("flood-" + std::to_string(10 * InviteCallIds::kCapacity - 1), "x", "y", 1, now));
}
