/*
 * Reads a /sync response into typed room updates and finds the timelines the homeserver cut short.
 * parse_sync_response walks the joined and left rooms and the account data, and sends each event
 * list through events_of, which leaves out unusable events so that one of them does not cost the
 * whole response. Oversized or too deeply nested events are noted in `dropped`. limited_timelines
 * reads the raw body by itself and does not need the parsed result.
 */
#include "zuvo/matrix/api/sync_response.hpp"

#include "zuvo/core/bounded_json.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

// Returns a pointer into `object`, valid only while that lives. A key holding JSON null gives a
// non-null pointer, so callers still check the type.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The event's type and id as a log line may show them.
std::string event_label(const json& event) {
  auto text = [&](const char* key) {
    const json* value = member(event, key);
    // Event text comes from outside, so it is cleaned and limited before it can reach a log line.
    return value != nullptr && value->is_string() ? core::clean_outside_text(value->get_ref<const std::string&>(), 80)
                                                  : std::string("?");
  };
  return text("type") + " event " + text("event_id");
}

// Keeps the order of the events. Entries without a text type are skipped silently, while those
// event_fault rejects are reported in `dropped`.
std::vector<json> events_of(const json& block, const std::string& where, std::vector<std::string>& dropped) {
  std::vector<json> out;
  const json* events = member(block, "events");
  if (events == nullptr || !events->is_array()) return out;
  out.reserve(events->size());
  for (const auto& e : *events) {
    if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) continue;
    // Measured before the copy below, which would otherwise recurse as deep as the event goes.
    if (auto fault = event_fault(e)) {
      dropped.push_back(event_label(e) + " in " + where + ": " + *fault);
      continue;
    }
    out.push_back(e);
  }
  return out;
}

std::optional<std::uint64_t> count_of(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values return here, so large ones never pass through the signed conversion below; a
  // negative count reads as absent.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  auto signed_value = value->get<std::int64_t>();
  return signed_value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(signed_value));
}

JoinedRoomUpdate joined_room(const std::string& room_id, const json& room, std::vector<std::string>& dropped) {
  JoinedRoomUpdate out;
  out.room_id = room_id;
  // The cleaned id serves the log lines only; the update keeps the room id as received.
  const std::string where = core::clean_outside_text(room_id, 255);
  if (const json* state = member(room, "state")) out.state = events_of(*state, where, dropped);
  if (const json* timeline = member(room, "timeline")) out.timeline = events_of(*timeline, where, dropped);
  if (const json* ephemeral = member(room, "ephemeral")) out.ephemeral = events_of(*ephemeral, where, dropped);
  if (const json* unread = member(room, "unread_notifications")) {
    out.notification_count = count_of(*unread, "notification_count");
    out.highlight_count = count_of(*unread, "highlight_count");
  }
  if (const json* summary = member(room, "summary")) {
    // An absent hero list leaves `heroes` unset, while an empty array sets it to an empty list.
    // compute_room_name treats the two differently.
    if (const json* heroes = member(*summary, "m.heroes"); heroes != nullptr && heroes->is_array()) {
      std::vector<std::string> ids;
      for (const auto& h : *heroes) {
        // The limit counts accepted ids, so entries that are not text take up no place.
        if (ids.size() == kMaxHeroes) break;
        if (h.is_string()) ids.push_back(h.get<std::string>());
      }
      out.heroes = std::move(ids);
    }
    out.joined_count = count_of(*summary, "m.joined_member_count");
    out.invited_count = count_of(*summary, "m.invited_member_count");
  }
  return out;
}

}  // namespace

std::optional<std::string> event_fault(const json& event) {
  // Depth comes first because dump below recurses into the content and must not be run on a value
  // nested too deeply.
  if (core::json_value_depth(event, core::kMaxJsonDepth) > core::kMaxJsonDepth)
    return "nested deeper than " + std::to_string(core::kMaxJsonDepth) + " levels";
  if (const json* content = member(event, "content")) {
    // Measures the compact serialised form; content of exactly the limit passes. The replace
    // handler matters because the default one throws on invalid UTF-8.
    if (content->dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxEventContentBytes)
      return "content larger than " + std::to_string(kMaxEventContentBytes) + " bytes";
  }
  return std::nullopt;
}

// An empty state_key still makes a state event; what counts is that the key is present and is
// text.
bool is_state_event(const json& event) {
  return event.is_object() && event.contains("state_key") && event["state_key"].is_string() &&
         event.contains("type") && event["type"].is_string();
}

std::expected<SyncResponse, std::string> parse_sync_response(const json& body) {
  const json* next_batch = member(body, "next_batch");
  // The only condition that fails the whole response, as there would be no position to continue
  // syncing from. Other sections may be missing.
  if (next_batch == nullptr || !next_batch->is_string()) return std::unexpected("sync response has no next_batch");
  SyncResponse out;
  out.next_batch = next_batch->get<std::string>();
  if (const json* rooms = member(body, "rooms")) {
    if (const json* join = member(*rooms, "join"); join != nullptr && join->is_object()) {
      out.joined.reserve(join->size());
      for (const auto& [room_id, room] : join->items()) out.joined.push_back(joined_room(room_id, room, out.dropped));
    }
    if (const json* leave = member(*rooms, "leave"); leave != nullptr && leave->is_object()) {
      // Only the ids of left rooms are kept; their events are not read.
      for (const auto& [room_id, room] : leave->items()) out.left.push_back(room_id);
    }
  }
  if (const json* account_data = member(body, "account_data")) out.account_data = events_of(*account_data, "account data", out.dropped);
  return out;
}

// Lists the rooms whose timeline is marked limited, each with the token to page backwards from.
std::vector<TimelineGap> limited_timelines(const json& body) {
  std::vector<TimelineGap> out;
  const json* rooms = member(body, "rooms");
  const json* join = rooms != nullptr ? member(*rooms, "join") : nullptr;
  if (join == nullptr || !join->is_object()) return out;
  for (const auto& [room_id, room] : join->items()) {
    const json* timeline = member(room, "timeline");
    if (timeline == nullptr) continue;
    const json* limited = member(*timeline, "limited");
    const json* prev_batch = member(*timeline, "prev_batch");
    if (limited == nullptr || !limited->is_boolean() || !limited->get<bool>()) continue;
    // Without a token there is nowhere to start paging, so the room is passed over.
    if (prev_batch == nullptr || !prev_batch->is_string()) continue;
    out.push_back({room_id, prev_batch->get<std::string>()});
  }
  return out;
}

}  // namespace zuvo::matrix
