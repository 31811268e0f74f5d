/*
 * Fetches the events that limited sync timelines left out, paging backwards through each room's
 * history from the gap's prev_batch towards the since token. A room yields at most per_room
 * events, oldest first. A refusal that would repeat ends that room's paging and keeps what was
 * gathered, while another error fails the whole fetch, so the caller never gets a partial result
 * it could take for a full one.
 */
#include "zuvo/matrix/sync/timeline_gap.hpp"

#include <algorithm>

#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/matrix/api/sync_response.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

const char* const kLogTarget = "zuvo_matrix::client";
// Events asked for per request; homeservers cap the page size anyway.
constexpr std::size_t kPageSize = 100;
constexpr std::chrono::milliseconds kPageDeadline{60000};

// A refusal that asking again will not change (no access to the history, a bad token of the
// server's own making); the rest is worth another try with the whole sync.
bool is_final_refusal(const http::MatrixError& error) {
  // 403 is final, 429 and 503 are not. M_UNKNOWN_TOKEN is passed up because the sync loop ends the
  // sign-in on it.
  return error.status >= 400 && error.status < 500 && error.status != 429 && error.errcode != "M_UNKNOWN_TOKEN";
}

std::expected<std::vector<json>, http::MatrixError> fetch_room_gap(const http::MatrixHttp& api,
                                                                   const TimelineGap& gap, const std::string& since,
                                                                   std::size_t per_room,
                                                                   const std::atomic<bool>* cancel) {
  auto log = zuvo::log::get(kLogTarget);
  std::vector<json> newest_first;
  std::string from = gap.prev_batch;
  bool more = true;
  while (more && newest_first.size() < per_room) {
    http::CallOptions options;
    // With per_room 250 and full pages of usable events the limits are 100, 100 and 50. Dropped
    // events don't count towards per_room, so another page may make up for them.
    options.query = {{"dir", "b"},
                     {"from", from},
                     {"to", since},
                     {"limit", std::to_string(std::min(kPageSize, per_room - newest_first.size()))}};
    options.deadline = kPageDeadline;
    options.cancel = cancel;
    options.max_body_bytes = http::kListReplyBytes;
    options.cut_deep_parts = true;
    auto page = api.call("GET", http::client_path({"rooms", gap.room_id, "messages"}), std::nullopt, options);
    if (!page) {
      if (!is_final_refusal(page.error())) return std::unexpected(page.error());
      log->warn("Matrix room {}: cannot fetch the events missing from the timeline: {}", gap.room_id,
                page.error().to_string());
      break;
    }
    auto chunk = page->find("chunk");
    if (chunk == page->end() || !chunk->is_array() || chunk->empty()) break;
    auto end = page->find("end");
    // An end equal to from would request the same page forever, so it counts as no end.
    const bool has_end = end != page->end() && end->is_string() && end->get_ref<const std::string&>() != from;
    bool overflow = false;  // a server that sends more than asked for
    for (const auto& event : *chunk) {
      // Checked before the event is looked at, so a chunk that fills the room's share exactly is
      // no overflow.
      if (newest_first.size() == per_room) {
        overflow = true;
        break;
      }
      if (!event.is_object()) continue;
      if (auto fault = event_fault(event)) {
        log->warn("Matrix room {}: dropping a fetched event: {}", core::clean_outside_text(gap.room_id, 255), *fault);
        continue;
      }
      newest_first.push_back(event);
    }
    more = has_end || overflow;
    if (has_end) from = end->get<std::string>();
    if (!has_end) break;
  }
  // The size test matters: a refusal or an empty chunk leaves the loop with more still true,
  // though the limit was not reached.
  if (more && newest_first.size() >= per_room)
    log->warn("Matrix room {}: more than {} events arrived while away; older ones are not fetched", gap.room_id,
              per_room);
  // Paging backwards gathered the newest first; SyncProcessor delivers these in order, ahead of
  // the room's own timeline.
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace

std::expected<GapEvents, http::MatrixError> fetch_gaps(const http::MatrixHttp& api, const json& sync_body,
                                                       const std::string& since, std::size_t per_room,
                                                       const std::atomic<bool>* cancel) {
  GapEvents out;
  for (const auto& gap : limited_timelines(sync_body)) {
    auto events = fetch_room_gap(api, gap, since, per_room, cancel);
    if (!events) return std::unexpected(events.error());
    if (!events->empty()) out[gap.room_id] = std::move(*events);
  }
  return out;
}

}  // namespace zuvo::matrix
