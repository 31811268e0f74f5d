#pragma once
// Matrix identifiers as the client-server API's grammar defines them, and the one way they go
// into a request path.

#include <expected>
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

// Percent-encodes everything but RFC 3986 unreserved characters, so an identifier can never add
// a path segment or a query to the request.
std::string encode_path_segment(std::string_view text);

}  // namespace zuvo::matrix
