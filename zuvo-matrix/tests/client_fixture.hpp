#pragma once
// A client on a fresh data directory against a fresh fake homeserver, with helpers to wait for
// the events it broadcasts. Runs inside tests/support/with-keyring.sh (the store passphrase lives
// in the keychain).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

#include "fake_homeserver.hpp"
#include "temp_dir.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::testing {

using namespace std::chrono_literals;

// Collects the events of one receiver; `next` waits for the first matching event not yet taken.
class EventLog {
 public:
  explicit EventLog(core::Broadcast<matrix::MatrixEvent>::Receiver receiver) : receiver_(std::move(receiver)) {}

  template <class T>
  std::optional<T> next(std::function<bool(const T&)> match = [](const T&) { return true; },
                        std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (std::size_t i = taken_; i < seen_.size(); ++i) {
        if (const T* event = std::get_if<T>(&seen_[i]); event != nullptr && match(*event)) {
          taken_ = i + 1;
          return *event;
        }
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      auto got = receiver_.recv(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      if (got.kind == decltype(got)::Kind::Value) seen_.push_back(*got.value);
    }
  }

  // Everything received within `quiet` from now, without waiting for anything in particular.
  const std::vector<matrix::MatrixEvent>& drain(std::chrono::milliseconds quiet = 300ms) {
    while (true) {
      auto got = receiver_.recv(quiet);
      if (got.kind != decltype(got)::Kind::Value) break;
      seen_.push_back(*got.value);
    }
    return seen_;
  }

  // Drains and marks everything so far as taken: later `next` calls see only newer events.
  void skip(std::chrono::milliseconds quiet = 300ms) {
    drain(quiet);
    taken_ = seen_.size();
  }

  template <class T>
  std::size_t count() {
    std::size_t n = 0;
    for (const auto& e : seen_) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }

 private:
  core::Broadcast<matrix::MatrixEvent>::Receiver receiver_;
  std::vector<matrix::MatrixEvent> seen_;
  std::size_t taken_ = 0;
};

inline matrix::ClientOptions fast_options() {
  matrix::ClientOptions options;
  options.sync.start_delay = 50ms;
  options.sync.retry_first = 50ms;
  options.sync.retry_longest = 400ms;
  options.media.first_pause = 50ms;
  // A trickling body is given up after 2 s rather than 30 s.
  options.media.start_grace = 2s;
  return options;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : client(dir.path(), fast_options()), events(client.subscribe()) {
    me = hs.add_user("ann", "secret", "Ann");
    bob = hs.add_user("bob", "bobpw", "Bob");
  }

  void sign_in() {
    auto user = client.login(hs.url(), "ann", "secret");
    ASSERT_TRUE(user) << user.error();
  }
  void sign_in_and_sync() {
    sign_in();
    ASSERT_TRUE(client.start_sync());
    // The first completed sync always publishes the room list.
    ASSERT_TRUE(events.next<matrix::matrix_event::RoomListUpdated>());
    ASSERT_TRUE(events.next<matrix::matrix_event::RoomListUpdated>());
  }
  std::string make_room(const nlohmann::json& spec) {
    nlohmann::json body = spec;
    if (!body.contains("creator")) body["creator"] = bob;
    if (!body.contains("members")) body["members"] = nlohmann::json::array({me});
    return hs.control("rooms", body)["room_id"];
  }
  std::string inject(const std::string& room_id, const std::string& sender, const nlohmann::json& content,
                     const std::string& type = "m.room.message") {
    return hs.control("event", {{"room_id", room_id}, {"sender", sender}, {"type", type}, {"content", content}})["event_id"];
  }
  // Ends the long poll that is waiting now, so the next sync request meets what was arranged.
  void poke() {
    hs.control("account_data", {{"user_id", me}, {"type", "org.example.poke"}, {"content", {{"n", ++pokes_}}}});
  }
  // Waits for a room list in which `match` holds.
  std::optional<std::vector<matrix::RoomSummary>> rooms_where(
      std::function<bool(const std::vector<matrix::RoomSummary>&)> match) {
    auto event = events.next<matrix::matrix_event::RoomListUpdated>(
        [&](const matrix::matrix_event::RoomListUpdated& e) { return match(e.rooms); });
    if (!event) return std::nullopt;
    return event->rooms;
  }

  FakeHomeserver hs;
  TempDir dir;
  matrix::MatrixClient client;
  EventLog events;
  std::string me;
  std::string bob;

 private:
  int pokes_ = 0;
};

inline const matrix::RoomSummary* find_room(const std::vector<matrix::RoomSummary>& rooms, const std::string& id) {
  for (const auto& r : rooms)
    if (r.room_id == id) return &r;
  return nullptr;
}

}  // namespace zuvo::testing
