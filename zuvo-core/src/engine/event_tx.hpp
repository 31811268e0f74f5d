#pragma once
// The process-wide event sender. Set once by the first engine and never cleared, so stack
// callbacks can publish without an engine pointer and a process can create only one engine.

#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/events.hpp"

namespace zuvo::core::engine {

// False when the slot was already set.
bool install_event_tx(const Broadcast<ZuvoEvent>& sender);

// Publishes to every current subscriber; with none (or no engine ever created) the event is dropped.
void emit_event(ZuvoEvent event);

// The `error` event through which handlers report a failure.
inline void error_event(std::string message) { emit_event(event::Error{std::move(message)}); }

}  // namespace zuvo::core::engine
