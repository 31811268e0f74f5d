#pragma once
// The SIP event bridge's bookkeeping: live calls, the one history record per finished call, and
// the account of the latest registration.

#include <chrono>
#include <functional>

#include "base/shared_state.hpp"
#include "zuvo/core/events.hpp"

namespace zuvo::app {

// The clock is a parameter so tests can place events in time.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// When the event ends a call, the call's history record as written, with the row id the store gave
// it (0 when the store could not take it).
std::optional<core::CallRecord> track_call_event(const core::ZuvoEvent& event,
                                                 Guarded<std::optional<core::CallHistoryDb>>& history,
                                                 TrackedCalls& tracked, SipRuntimeState& runtime,
                                                 const Clock& now = [] { return std::chrono::system_clock::now(); });

}  // namespace zuvo::app
