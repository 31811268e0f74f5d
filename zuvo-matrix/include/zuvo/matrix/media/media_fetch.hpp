#pragma once
// Fetching media from the homeserver on the API it speaks (see media_api.hpp): a homeserver that
// answers that it does not know the authenticated API is asked on the older media path instead,
// and from then on for the rest of the sign-in. A dropped connection, a 5xx or a 429 is tried
// again after a growing pause; a body over its cap, one that comes too slowly and a cancel end
// the fetch at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/http/http_client.hpp"
#include "zuvo/matrix/media/media_api.hpp"

namespace zuvo::matrix {

enum class MediaKind {
  Download,
  // A picture scaled by the homeserver for showing inline; where it cannot make one, the file.
  Thumbnail,
};

// The slowest a media transfer may be: a start of 30 s, then 64 KB a second on average, so a
// file of N bytes has at most 30 s + N / 64 KB before it is given up.
inline constexpr std::chrono::milliseconds kMediaStartGrace{30000};
inline constexpr std::uint64_t kMediaFloorBytesPerSecond = 64 * 1024;

struct FetchPolicy {
  int attempts = 3;
  std::chrono::milliseconds first_pause{1000};  // doubles after each failed attempt
  std::uint64_t max_bytes = 0;                   // zero: unbounded
  std::chrono::milliseconds start_grace = kMediaStartGrace;
  std::uint64_t floor_bytes_per_second = kMediaFloorBytesPerSecond;
  const std::atomic<bool>* cancel = nullptr;
  // The sign-in's choice of API; null: the authenticated one, falling back each time.
  MediaApi* api = nullptr;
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
