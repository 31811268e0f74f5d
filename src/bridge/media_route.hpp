#pragma once
// The page's media requests under its own scheme: "/media/<what>/<server>/<media id>", where
// <what> is "download" (the file), "thumbnail" (a picture scaled for showing inline, held to a
// few MiB) or "info" (what the message stated about it and whether it shows inline, as JSON). The path comes from the page, so it is read
// strictly: both names are checked against the content URI's grammar and never become a path.

#include <optional>
#include <string_view>

#include "platform/shell.hpp"
#include "zuvo/matrix/api/identifiers.hpp"

namespace zuvo::matrix {
class MatrixClient;
}

namespace zuvo::app {

inline constexpr std::string_view kMediaPathPrefix = "/media/";

enum class MediaWhat { Download, Thumbnail, Info };

struct MediaRoute {
  MediaWhat what = MediaWhat::Download;
  matrix::MxcUri uri;
};

// Nothing for a path that is not exactly such a request (percent-escapes are decoded first).
std::optional<MediaRoute> parse_media_path(std::string_view path);

// The answer to one request; blocks on the network, so it never runs on the main thread.
MediaReply serve_media(matrix::MatrixClient& client, std::string_view path);

}  // namespace zuvo::app
