/*
 * Answers the page's media requests by turning a path into a content URI and asking the chat
 * client for it. parse_media_path splits and checks the path, and serve_media answers 404 when
 * that yields nothing. An info request returns JSON about the media; the other two kinds return
 * the bytes with their content type.
 */
#include "bridge/media_route.hpp"

#include <string>

#include "zuvo/core/log.hpp"
#include "zuvo/core/percent_decode.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::app {

namespace {

// One malformed escape rejects the whole part, and with it the request.
std::optional<std::string> percent_decoded(std::string_view text) {
  auto decoded = core::percent_decode(text);
  if (decoded.malformed) return std::nullopt;
  return std::move(decoded.text);
}

MediaReply not_found() { return MediaReply{404, "text/plain", "Not found"}; }

}  // namespace

std::optional<MediaRoute> parse_media_path(std::string_view path) {
  if (!path.starts_with(kMediaPathPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kMediaPathPrefix.size());
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view what = rest.substr(0, first);
  rest = rest.substr(first + 1);
  const auto second = rest.find('/');
  if (second == std::string_view::npos) return std::nullopt;
  // Each part is decoded on its own, so an escaped "/" can never move the split.
  auto server = percent_decoded(rest.substr(0, second));
  auto media_id = percent_decoded(rest.substr(second + 1));
  if (!server || !media_id) return std::nullopt;
  // The parsed URI must give back the same two names. A server of "a%2Fb" decodes to "a/b", and a
  // parse that took "a" as the server would fail the comparison.
  auto uri = matrix::parse_mxc("mxc://" + *server + "/" + *media_id);
  if (!uri || uri->server != *server || uri->media_id != *media_id) return std::nullopt;
  MediaRoute route{MediaWhat::Download, std::move(*uri)};
  if (what == "download") route.what = MediaWhat::Download;
  else if (what == "thumbnail") route.what = MediaWhat::Thumbnail;
  else if (what == "info") route.what = MediaWhat::Info;
  else return std::nullopt;
  return route;
}

MediaReply serve_media(matrix::MatrixClient& client, std::string_view path) {
  auto route = parse_media_path(path);
  if (!route) return not_found();
  if (route->what == MediaWhat::Info) {
    auto facts = client.media_facts(route->uri);
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    // The size is null both when there are no facts about the media and when they state no size.
    info["size"] = facts && facts->size ? nlohmann::ordered_json(*facts->size) : nlohmann::ordered_json(nullptr);
    // False for a picture that will not be shown inline (too large), so the page offers its
    // download instead of asking again.
    info["inline"] = client.shows_inline(route->uri);
    return MediaReply{200, "application/json", info.dump()};
  }
  auto media = client.media_for_page(route->uri, route->what == MediaWhat::Thumbnail ? matrix::MediaKind::Thumbnail
                                                                                     : matrix::MediaKind::Download);
  if (!media) {
    zuvo::log::get("zuvo_lib")->warn("Media {} not shown: {}", route->uri.text(), media.error().message);
    // The status tells the page whether the media does not exist (404) or could not be obtained
    // for another reason (502).
    return MediaReply{media.error().not_found ? 404 : 502, "text/plain", media.error().message};
  }
  return MediaReply{200, std::move(media->content_type), std::move(media->bytes)};
}

}  // namespace zuvo::app
