#pragma once
// The parts of a /sync response the client uses, read leniently: a malformed event is skipped,
// only a response without `next_batch` is refused. An event nested deeper than
// core::kMaxJsonDepth or with content over kMaxEventContentBytes is dropped and named in
// `dropped`, so one hostile event never stops the sync.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvo::matrix {

// A homeserver refuses events over 64 KiB; nothing larger is an honest event.
inline constexpr std::size_t kMaxEventContentBytes = 64 * 1024;
// A room summary names at most five heroes.
inline constexpr std::size_t kMaxHeroes = 5;

struct JoinedRoomUpdate {
  std::string room_id;
  std::vector<nlohmann::json> state;     // state before the timeline
  std::vector<nlohmann::json> timeline;  // in order; state events here change the state too
  std::vector<nlohmann::json> ephemeral;
  std::optional<std::uint64_t> notification_count;
  std::optional<std::uint64_t> highlight_count;
  std::optional<std::vector<std::string>> heroes;
  std::optional<std::uint64_t> joined_count;
  std::optional<std::uint64_t> invited_count;
};

struct SyncResponse {
  std::string next_batch;
  std::vector<JoinedRoomUpdate> joined;
  std::vector<std::string> left;
  std::vector<nlohmann::json> account_data;  // global account data events
  std::vector<std::string> dropped;          // why each dropped event was dropped, for the log
};

// Why an event from outside cannot be used (too deep, content too large); nothing when it can.
std::optional<std::string> event_fault(const nlohmann::json& event);

std::expected<SyncResponse, std::string> parse_sync_response(const nlohmann::json& body);

// A joined room whose timeline the homeserver cut short (`limited`), with the token from which
// the missing events are fetched backwards.
struct TimelineGap {
  std::string room_id;
  std::string prev_batch;
};
std::vector<TimelineGap> limited_timelines(const nlohmann::json& body);

// True for an event that carries `state_key` (a state event), with a string `type`.
bool is_state_event(const nlohmann::json& event);

}  // namespace zuvo::matrix
