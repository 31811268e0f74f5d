#include "zuvo/matrix/media/media_fetch.hpp"

#include <thread>

namespace zuvo::matrix {

namespace {

// What a homeserver without the authenticated media API answers on its paths. A 404 that names
// M_NOT_FOUND is the media missing, not the API.
bool api_unknown(const http::MatrixError& error) {
  if (error.status == 405) return true;
  return error.status == 404 && error.errcode != "M_NOT_FOUND";
}

bool worth_retrying(const http::MatrixError& error) {
  if (error.cancelled || error.too_large) return false;
  return error.status == 0 || error.status == 429 || error.status >= 500;
}

std::expected<std::string, http::MatrixError> fetch_once(const http::MatrixHttp& api, const MxcUri& uri,
                                                          MediaKind kind, const http::CallOptions& options) {
  const char* what = kind == MediaKind::Download ? "download" : "thumbnail";
  http::CallOptions call = options;
  if (kind == MediaKind::Thumbnail)
    call.query = {{"width", std::to_string(kThumbnailWidth)},
                  {"height", std::to_string(kThumbnailHeight)},
                  {"method", "scale"}};
  auto bytes = api.fetch_bytes(http::client_media_path({what, uri.server, uri.media_id}), call);
  if (bytes || !api_unknown(bytes.error())) return bytes;
  return api.fetch_bytes(http::media_path({what, uri.server, uri.media_id}), call);
}

}  // namespace

bool is_media_gone(const http::MatrixError& error) { return error.status == 404 && error.errcode == "M_NOT_FOUND"; }

std::expected<std::string, http::MatrixError> fetch_media(const http::MatrixHttp& api, const MxcUri& uri,
                                                           MediaKind kind, const FetchPolicy& policy) {
  http::CallOptions options;
  options.cancel = policy.cancel;
  options.progress = policy.progress;
  options.max_body_bytes = policy.max_bytes;
  auto pause = policy.first_pause;
  for (int attempt = 1;; ++attempt) {
    auto bytes = fetch_once(api, uri, kind, options);
    // A homeserver that cannot scale this file (not a picture, or too large) still has the file.
    if (!bytes && kind == MediaKind::Thumbnail && !worth_retrying(bytes.error()) && !bytes.error().cancelled)
      bytes = fetch_once(api, uri, MediaKind::Download, options);
    if (bytes || attempt >= policy.attempts || !worth_retrying(bytes.error())) return bytes;
    auto wait = pause;
    if (bytes.error().retry_after && *bytes.error().retry_after > wait) wait = *bytes.error().retry_after;
    std::this_thread::sleep_for(wait);
    pause *= 2;
  }
}

}  // namespace zuvo::matrix
