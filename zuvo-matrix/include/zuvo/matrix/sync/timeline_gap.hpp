#pragma once
// Closing the gap a limited timeline leaves: after an absence the homeserver sends only the
// newest events of a busy room, and the ones before them are fetched backwards from the
// timeline's prev_batch token, back to where the previous sync ended.

#include <atomic>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/http/http_client.hpp"

namespace zuvo::matrix {

// Room id -> the events missing before its timeline, oldest first.
using GapEvents = std::map<std::string, std::vector<nlohmann::json>>;

// Fetches the gap of every limited timeline in `sync_body`, at most `per_room` events each (a
// log line tells when a room's gap is longer). `since` is the position the sync started from.
// Fails with the error of a request the caller should retry (network, 5xx, 429, refused token);
// a room whose history the homeserver refuses to page keeps what was fetched.
std::expected<GapEvents, http::MatrixError> fetch_gaps(const http::MatrixHttp& api, const nlohmann::json& sync_body,
                                                       const std::string& since, std::size_t per_room,
                                                       const std::atomic<bool>* cancel);

}  // namespace zuvo::matrix
