/*
 * Follows each call from its first event to its end and turns it into one history record.
 * track_call_event picks a handler by event type. Incoming calls and call states share the tracked
 * map, keyed by call id, where an entry gathers the caller's details and the answer time. The
 * terminating state removes the entry, and the record built from it is stored and returned.
 */
#include "bridge/call_tracking.hpp"

#include "base/time_text.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::app {

namespace {

// Outgoing calls read this id later to choose their account.
void on_registration(const core::event::RegistrationState& e, SipRuntimeState& runtime) {
  // A failed lock skips the write; nothing else depends on it.
  (void)runtime.active_account_id.with([&](std::optional<std::int32_t>& id) { id = e.account_id; });
}

void on_incoming(const core::event::IncomingCall& e, TrackedCalls& tracked, const Clock& now) {
  (void)tracked.with([&](std::map<std::int32_t, TrackedCall>& calls) {
    // A repeated event for a known call changes nothing, so the first start time and any answer
    // time survive.
    if (calls.contains(e.call_id)) return;
    calls.emplace(e.call_id, TrackedCall{.answered_at_ms = std::nullopt,
                                         .direction = "inbound",
                                         .remote_uri = e.caller_uri,
                                         .remote_name = e.caller_name,
                                         .start_time = rfc3339(now())});
  });
}

std::optional<core::CallRecord> on_call_state(const core::event::CallState& e,
                                              Guarded<std::optional<core::CallHistoryDb>>& history, TrackedCalls& tracked,
                                              const Clock& now) {
  const auto at = now();
  const std::uint64_t now_ms = epoch_ms(at);
  auto removed = tracked.with([&](std::map<std::int32_t, TrackedCall>& calls) -> std::optional<TrackedCall> {
    auto it = calls.find(e.call_id);
    // A call that no incoming event announced, such as an outgoing one, gets its entry from its
    // first state event, which also supplies the direction.
    if (it == calls.end()) {
      it = calls
               .emplace(e.call_id, TrackedCall{.answered_at_ms = std::nullopt,
                                               .direction = std::string(core::wire_text(e.direction)),
                                               .remote_uri = e.remote_uri,
                                               .remote_name = e.remote_name,
                                               .start_time = rfc3339(at)})
               .first;
    }
    auto& call = it->second;
    // Later events only fill blanks; a known address or name is not overwritten.
    if (call.remote_uri.empty() && !e.remote_uri.empty()) call.remote_uri = e.remote_uri;
    if (call.remote_name.empty() && !e.remote_name.empty()) call.remote_name = e.remote_name;
    // Only the first Connected counts, so reporting that state again later does not restart the
    // duration.
    if (e.state == core::CallState::Connected && !call.answered_at_ms) call.answered_at_ms = now_ms;
    if (e.state != core::CallState::Terminated) return std::nullopt;
    // Moved out first, because erasing destroys the entry that call refers to.
    TrackedCall done = std::move(call);
    calls.erase(it);
    return done;
  });
  // The map lock is released here, before the history lock is taken.
  if (!removed || !*removed) return std::nullopt;
  // Two levels were checked: the outer one is empty when the map could not be locked, the inner
  // one while the call goes on.
  const TrackedCall& call = **removed;
  std::int64_t duration = 0;
  // A call without an answer time keeps 0. The comparison also stops the unsigned subtraction from
  // wrapping if the clock was set back. Fractions are dropped: answered at 10'000 and ended at
  // 12'999 gives 2 seconds.
  if (call.answered_at_ms && now_ms > *call.answered_at_ms)
    duration = static_cast<std::int64_t>((now_ms - *call.answered_at_ms) / 1000);
  core::CallRecord record{.id = 0,
                                .direction = call.direction,
                                .remote_uri = call.remote_uri,
                                .remote_name = call.remote_name,
                                .start_time = call.start_time,
                                .duration_secs = duration,
                                .answered = call.answered_at_ms.has_value()};
  (void)history.with([&](std::optional<core::CallHistoryDb>& db) {
    // Without a database, or after a failed insert, the record is still returned, with id 0.
    if (!db) return;
    if (auto inserted = db->insert(record); inserted) record.id = *inserted;
    else
      zuvo::log::get("zuvo_lib")->warn("Failed to persist call history from backend event: {}",
                                       inserted.error().to_string());
  });
  return record;
}

}  // namespace

std::optional<core::CallRecord> track_call_event(const core::ZuvoEvent& event,
                                                 Guarded<std::optional<core::CallHistoryDb>>& history,
                                                 TrackedCalls& tracked, SipRuntimeState& runtime, const Clock& now) {
  if (const auto* e = std::get_if<core::event::RegistrationState>(&event)) on_registration(*e, runtime);
  else if (const auto* e = std::get_if<core::event::IncomingCall>(&event)) on_incoming(*e, tracked, now);
  else if (const auto* e = std::get_if<core::event::CallState>(&event)) return on_call_state(*e, history, tracked, now);
  return std::nullopt;
}

}  // namespace zuvo::app
