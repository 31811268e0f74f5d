// Whatever path the page asks for under "/media/", the shell either reads a well-formed request
// whose names could never step out of their place, or refuses it; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/media_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto route = zuvo::shell::parse_media_path(path);
  if (!route) return 0;
  const auto& uri = route->uri;
  if (!zuvo::matrix::is_valid_server_name(uri.server) || !zuvo::matrix::is_valid_media_id(uri.media_id)) std::abort();
  if (uri.server.find('/') != std::string::npos || uri.media_id.find_first_of("/.%") != std::string::npos) std::abort();
  if (zuvo::matrix::parse_mxc(uri.text()) != uri) std::abort();
  return 0;
}
