#pragma once
// Fetching media from the homeserver. The authenticated media API comes first, as current
// homeservers require it; a homeserver that answers that it does not know that API (404
// M_UNRECOGNIZED, or 405) is asked on the older media path instead. A dropped connection, a 5xx
// or a 429 is tried again after a growing pause.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/http/http_client.hpp"

namespace zuvo::matrix {

enum class MediaKind {
  Download,
  // A picture scaled by the homeserver for showing inline; where it cannot make one, the file.
  Thumbnail,
};

struct FetchPolicy {
  int attempts = 3;
  std::chrono::milliseconds first_pause{1000};  // doubles after each failed attempt
  std::uint64_t max_bytes = 0;                   // zero: unbounded
  const std::atomic<bool>* cancel = nullptr;
  // Bytes so far and the announced total (0 when unknown); starts again with each attempt.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

// Width and height asked of the homeserver for an inline picture (scaled, never cropped).
inline constexpr int kThumbnailWidth = 800;
inline constexpr int kThumbnailHeight = 600;

std::expected<std::string, http::MatrixError> fetch_media(const http::MatrixHttp& api, const MxcUri& uri,
                                                           MediaKind kind, const FetchPolicy& policy);

// A failure that means the media is gone (or never was): the homeserver's 404 M_NOT_FOUND.
bool is_media_gone(const http::MatrixError& error);

}  // namespace zuvo::matrix
