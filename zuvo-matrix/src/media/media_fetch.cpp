#include "zuvo/matrix/media/media_fetch.hpp"

#include <algorithm>
#include <thread>

#include "zuvo/core/log.hpp"

namespace zuvo::matrix {

namespace {

bool worth_retrying(const http::MatrixError& error) {
  if (error.cancelled || error.too_large || error.too_slow) return false;
  return error.status == 0 || error.status == 429 || error.status >= 500;
}

// Ends the fetch for good: asking again (or for the whole file instead of a thumbnail) would
// only pull the same oversized or trickling body once more.
bool ends_fetch(const http::MatrixError& error) { return error.cancelled || error.too_large || error.too_slow; }

std::expected<std::string, http::MatrixError> fetch_once(const http::MatrixHttp& api, const MxcUri& uri,
                                                          MediaKind kind, const FetchPolicy& policy,
                                                          const http::CallOptions& options) {
  const char* what = kind == MediaKind::Download ? "download" : "thumbnail";
  http::CallOptions call = options;
  if (kind == MediaKind::Thumbnail)
    call.query = {{"width", std::to_string(kThumbnailWidth)},
                  {"height", std::to_string(kThumbnailHeight)},
                  {"method", "scale"}};
  const auto legacy = [&] { return api.fetch_bytes(http::media_path({what, uri.server, uri.media_id}), call); };
  if (policy.api != nullptr && policy.api->kind() == MediaApiKind::Legacy) return legacy();
  auto bytes = api.fetch_bytes(http::client_media_path({what, uri.server, uri.media_id}), call);
  if (bytes || !is_unknown_endpoint(bytes.error())) return bytes;
  if (policy.api != nullptr) {
    zuvo::log::get("zuvo_matrix::media")
        ->info("Homeserver does not know the authenticated media API ({}); using the older one",
               bytes.error().to_string());
    policy.api->set(MediaApiKind::Legacy);
  }
  return legacy();
}

}  // namespace

bool is_media_gone(const http::MatrixError& error) { return error.status == 404 && error.errcode == "M_NOT_FOUND"; }

std::expected<std::string, http::MatrixError> fetch_media(const http::MatrixHttp& api, const MxcUri& uri,
                                                           MediaKind kind, const FetchPolicy& policy) {
  http::CallOptions options;
  options.cancel = policy.cancel;
  options.progress = policy.progress;
  options.max_body_bytes = policy.max_bytes;
  options.floor_bytes_per_second = policy.floor_bytes_per_second;
  options.slow_grace = policy.start_grace;
  // The floor bounds a transfer that trickles; this bounds one whose connection says nothing.
  if (policy.max_bytes > 0 && policy.floor_bytes_per_second > 0)
    options.deadline = policy.start_grace +
                       std::chrono::milliseconds(policy.max_bytes * 1000 / policy.floor_bytes_per_second + 1000);
  auto pause = policy.first_pause;
  for (int attempt = 1;; ++attempt) {
    auto bytes = fetch_once(api, uri, kind, policy, options);
    // A homeserver that cannot scale this file (not a picture, or too large) still has the file.
    if (!bytes && kind == MediaKind::Thumbnail && !worth_retrying(bytes.error()) && !ends_fetch(bytes.error()))
      bytes = fetch_once(api, uri, MediaKind::Download, policy, options);
    if (bytes || attempt >= policy.attempts || !worth_retrying(bytes.error())) return bytes;
    auto wait = pause;
    // The homeserver's own pause is taken, up to a minute: it does not get to park the worker.
    if (bytes.error().retry_after && *bytes.error().retry_after > wait)
      wait = std::min<std::chrono::milliseconds>(*bytes.error().retry_after, std::chrono::minutes(1));
    // A cancel during the pause ends the fetch as surely as one during a transfer.
    for (auto slept = std::chrono::milliseconds(0); slept < wait; slept += std::chrono::milliseconds(50)) {
      if ((policy.cancel != nullptr && policy.cancel->load()) || api.cancelled()) return bytes;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pause *= 2;
  }
}

}  // namespace zuvo::matrix
