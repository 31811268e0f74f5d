#pragma once
// Forwards every engine event to the page: call tracking first, then the incoming-call
// notification, then the page event, and after a call's end the history record written for it;
// one event at a time in channel order.

#include <memory>

#include "base/shared_state.hpp"
#include "platform/app_handle.hpp"

namespace zuvo::app {

// Handles one event completely; the bridge thread calls it for each event it receives.
void bridge_engine_event(const core::ZuvoEvent& event, AppHandle& app, Guarded<std::optional<core::CallHistoryDb>>& history,
                         TrackedCalls& tracked, SipRuntimeState& runtime);

// The receiver must already be subscribed (on the caller's thread) so nothing published after
// this call is missed. Starts the bridge thread, which is never joined.
void start_event_bridge(std::shared_ptr<AppHandle> app, EngineEvents::Receiver receiver, SharedHistory history,
                        std::shared_ptr<TrackedCalls> tracked, std::shared_ptr<SipRuntimeState> runtime);

}  // namespace zuvo::app
