#pragma once
// Which media API a homeserver speaks. The authenticated one (`/_matrix/client/v1/media`, spec
// v1.11) when its `/_matrix/client/versions` lists v1.11 or later or the stable flag of the
// proposal that introduced it; else the older `/_matrix/media/v3`. A homeserver that then
// answers the authenticated paths with M_UNRECOGNIZED anyway is asked on the older ones for the
// rest of the sign-in. Safe from any thread.

#include <atomic>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/http/http_client.hpp"

namespace zuvo::matrix {

enum class MediaApiKind { Authenticated, Legacy };

// What a versions reply says; anything unreadable counts as the older API.
MediaApiKind media_api_from_versions(const nlohmann::json& versions);

// A reply that says the homeserver does not know the endpoint: 400 M_UNRECOGNIZED (what servers
// from before v1.11 answer under /_matrix/client/v1), a 404 other than M_NOT_FOUND, or a 405.
bool is_unknown_endpoint(const http::MatrixError& error);

class MediaApi {
 public:
  MediaApiKind kind() const { return kind_.load(); }
  // Asks the homeserver; a failed request keeps what was known (a first sign-in starts with the
  // authenticated API, whose fallback still works).
  // `cancel` ends the request (sign-out, quit).
  void refresh(const http::MatrixHttp& api, const std::atomic<bool>* cancel = nullptr);
  void set(MediaApiKind kind) { kind_.store(kind); }

 private:
  std::atomic<MediaApiKind> kind_{MediaApiKind::Authenticated};
};

}  // namespace zuvo::matrix
