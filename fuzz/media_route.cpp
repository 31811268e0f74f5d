// Whatever path the page asks for under "/media/", the shell either reads a well-formed request
// whose names could never step out of their place, or refuses it; never a crash. The request
// path sent to the homeserver for it never holds a "." or ".." segment that could be folded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/media_route.hpp"
#include "zuvo/matrix/http/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto route = zuvo::app::parse_media_path(path);
  if (!route) return 0;
  const auto& uri = route->uri;
  if (!zuvo::matrix::is_valid_server_name(uri.server) || !zuvo::matrix::is_valid_media_id(uri.media_id)) std::abort();
  if (uri.server.find('/') != std::string::npos || uri.media_id.find_first_of("/.%") != std::string::npos) std::abort();
  if (zuvo::matrix::parse_mxc(uri.text()) != uri) std::abort();
  const std::string sent = zuvo::matrix::http::client_media_path({"download", uri.server, uri.media_id});
  for (std::size_t start = 1, end = 0; start <= sent.size(); start = end + 1) {
    end = sent.find('/', start);
    if (end == std::string::npos) end = sent.size();
    const std::string_view segment(sent.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") std::abort();
  }
  return 0;
}
