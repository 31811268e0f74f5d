#pragma once
// Forwards every chat event to the page under its page event name. Generic over the chat
// client's event record: it needs event_tag(e) and to_json(e), found by argument lookup.

#include <pthread.h>

#include <memory>
#include <string>
#include <thread>

#include "bridge/event_names.hpp"
#include "platform/app_handle.hpp"
#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::app {

// Takes a receiver subscribed by the caller before the thread starts, so a sign-in event
// published right after start-up cannot slip past the bridge.
template <class Event>
void start_matrix_event_bridge(std::shared_ptr<AppHandle> app, typename core::Broadcast<Event>::Receiver receiver) {
  std::thread thread([app, receiver = std::move(receiver)]() mutable {
    auto log = zuvo::log::get("zuvo_lib");
    using Kind = typename core::Broadcast<Event>::Received::Kind;
    for (;;) {
      auto got = receiver.recv();
      if (got.kind == Kind::Closed) return;
      if (got.kind == Kind::Lagged) {
        log->warn("Matrix event bridge lagged by {} messages", got.missed);
        continue;
      }
      if (got.kind != Kind::Value) continue;
      try {
        app->emit(std::string(matrix_page_event_name(event_tag(*got.value))), to_json(*got.value));
      } catch (const std::exception& e) {
        log->error("Matrix event bridge failed on one event: {}", e.what());
      }
    }
  });
  pthread_setname_np(thread.native_handle(), "matrix-bridge");
  thread.detach();
}

}  // namespace zuvo::app
