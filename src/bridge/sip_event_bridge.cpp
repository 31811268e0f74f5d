/*
 * Carries engine events from a broadcast channel to the page on a thread of its own. The loop
 * receives one event, hands it to bridge_engine_event and waits for the next, until the channel
 * closes. Call tracking returns a record when a call ends, and that record goes out as a second
 * page event.
 */
#include "bridge/sip_event_bridge.hpp"

#include <pthread.h>

#include <thread>

#include "bridge/call_tracking.hpp"
#include "bridge/event_names.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::app {

void bridge_engine_event(const core::ZuvoEvent& event, AppHandle& app, Guarded<std::optional<core::CallHistoryDb>>& history,
                         TrackedCalls& tracked, SipRuntimeState& runtime) {
  // Done before the page hears anything, so a finished call's record has already been through the
  // store when its final state arrives.
  const auto recorded = track_call_event(event, history, tracked, runtime);
  const auto name = sip_page_event_name(core::event_tag(event));
  if (const auto* incoming = std::get_if<core::event::IncomingCall>(&event))
    app.notify("Incoming Call", incoming->caller_name.empty() ? incoming->caller_uri : incoming->caller_name);
  app.emit(std::string(name), core::to_json(event));
  // The finished call's one record, as written: the page copies exactly this to the server.
  if (recorded) app.emit(std::string(kCallRecordedEvent), core::to_json(*recorded));
}

void start_event_bridge(std::shared_ptr<AppHandle> app, EngineEvents::Receiver receiver, SharedHistory history,
                        std::shared_ptr<TrackedCalls> tracked, std::shared_ptr<SipRuntimeState> runtime) {
  // The thread is detached, so it holds its own shared pointers to keep these objects alive while
  // it runs.
  std::thread thread([app, receiver = std::move(receiver), history, tracked, runtime]() mutable {
    auto log = zuvo::log::get("zuvo_lib");
    for (;;) {
      auto got = receiver.recv();
      using Kind = EngineEvents::Received::Kind;
      if (got.kind == Kind::Closed) {
        log->info("Event bridge channel closed");
        return;
      }
      if (got.kind == Kind::Lagged) {
        log->warn("Event bridge lagged by {} messages", got.missed);
        continue;
      }
      if (got.kind != Kind::Value) continue;
      try {
        bridge_engine_event(*got.value, *app, *history, *tracked, *runtime);
      } catch (const std::exception& e) {
        // An exception leaving the thread function would end the process, so a failed event is
        // logged and the loop goes on.
        log->error("Event bridge failed on one event: {}", e.what());
      }
    }
  });
  pthread_setname_np(thread.native_handle(), "sip-bridge");
  thread.detach();
}

}  // namespace zuvo::app
