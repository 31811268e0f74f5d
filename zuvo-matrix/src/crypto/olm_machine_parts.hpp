/*
 * Supplies the glue between JSON, libolm and the state OlmMachine keeps in memory. Missing or
 * mistyped JSON fields come back as empty strings or null pointers, so callers test a value
 * instead of catching exceptions. The id readers go through read_key, which fills a buffer sized
 * by libolm's own length call and turns failure into an empty string. Inbound and Outbound own
 * their libolm sessions, and Outbound also carries the age, count and audience that decide when a
 * room's session is replaced.
 */
#pragma once
// Shared by the files of OlmMachine: the store kinds, small JSON readers and the cached objects.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "zuvo/core/log.hpp"
#include "zuvo/matrix/crypto/olm_machine.hpp"

namespace zuvo::matrix::crypto {

namespace detail {

using nlohmann::json;

inline constexpr const char* kLogTarget = "zuvo_matrix::crypto";
inline constexpr const char* kAccount = "account";
inline constexpr const char* kOlmSession = "olm_session";
inline constexpr const char* kMegolmIn = "megolm_in";
inline constexpr const char* kMegolmOut = "megolm_out";
inline constexpr const char* kDevices = "devices";
inline constexpr const char* kMegolmIndex = "megolm_index";
inline constexpr const char* kParked = "parked";

inline std::shared_ptr<spdlog::logger> logger() { return zuvo::log::get(kLogTarget); }

inline std::string text_at(const json& object, const std::string& key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer borrows from object, so object must outlive it and stay unmodified; passing a
// temporary would leave it dangling.
inline const json* object_at(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

inline std::chrono::milliseconds wall_clock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
}

template <class F>
inline std::string read_key(F&& reader, std::size_t length) {
  std::string out(length, '\0');
  const std::size_t written = reader(out.data(), out.size());
  // olm_error() is the largest size_t, so it has to be caught before the resize, which would
  // otherwise throw.
  if (written == olm_error()) return {};
  out.resize(written);
  return out;
}

inline std::string session_id_of(OlmSession* session) {
  return read_key([&](char* out, std::size_t n) { return olm_session_id(session, out, n); },
                  olm_session_id_length(session));
}

inline std::string inbound_id_of(OlmInboundGroupSession* session) {
  return read_key(
      [&](char* out, std::size_t n) {
        return olm_inbound_group_session_id(session, reinterpret_cast<std::uint8_t*>(out), n);
      },
      olm_inbound_group_session_id_length(session));
}

inline std::string outbound_id_of(OlmOutboundGroupSession* session) {
  return read_key(
      [&](char* out, std::size_t n) {
        return olm_outbound_group_session_id(session, reinterpret_cast<std::uint8_t*>(out), n);
      },
      olm_outbound_group_session_id_length(session));
}


}  // namespace detail

struct OlmMachine::Inbound {
  OlmPtr<OlmInboundGroupSession> session;
  std::string sender;        // the user whose device shared it
  std::string sender_key;    // that device's curve25519 key
  std::string signing_key;   // that device's ed25519 key
};

struct OlmMachine::Outbound {
  OlmPtr<OlmOutboundGroupSession> session;
  std::string session_id;
  std::int64_t created_ms = 0;
  std::uint64_t messages = 0;
  // plan_room_key compares this with the current members, and one missing name forces a new
  // session.
  std::set<std::string> members;
  std::set<std::pair<std::string, std::string>> shared;  // (user, device)
};

struct OlmMachine::Devices {
  // Starts true so that an entry made without a query response is still reported by
  // users_needing_query.
  bool outdated = true;
  std::map<std::string, DeviceKeys> by_id;
};

}  // namespace zuvo::matrix::crypto
