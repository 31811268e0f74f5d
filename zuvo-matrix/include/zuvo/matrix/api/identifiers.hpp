#pragma once
// Matrix identifiers as the client-server API's grammar defines them, and the one way they go
// into a request path.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::matrix {

// "!opaque" or "!opaque:server"; newer room versions drop the server part, so it is optional.
// The error is a display text such as "leading sigil is incorrect or missing".
std::expected<std::string, std::string> parse_room_id(std::string_view text);
// "@localpart:server".
std::expected<std::string, std::string> parse_user_id(std::string_view text);
// "host", "host:port", "1.2.3.4", "[::1]:8448".
bool is_valid_server_name(std::string_view text);
// "$opaque" (printable ASCII, no spaces), at most 255 bytes.
std::expected<std::string, std::string> parse_event_id(std::string_view text);

// A content URI, "mxc://server/media-id". Both parts are checked, so neither can add a path
// segment, a query or a file name anywhere it goes.
struct MxcUri {
  std::string server;
  std::string media_id;
  std::string text() const { return "mxc://" + server + "/" + media_id; }
  bool operator==(const MxcUri&) const = default;
};
std::optional<MxcUri> parse_mxc(std::string_view uri);
// Letters, digits, "_" and "-", at most 255 bytes: what homeservers hand out.
bool is_valid_media_id(std::string_view text);

// Percent-encodes everything but RFC 3986 unreserved characters, so an identifier can never add
// a path segment or a query to the request.
std::string encode_path_segment(std::string_view text);

}  // namespace zuvo::matrix
