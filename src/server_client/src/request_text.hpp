#pragma once
// Texts that go into a request (URL, header values) and texts made from a reply (status line,
// body). Pure functions, no I/O.

#include <expected>
#include <string>
#include <string_view>

namespace zuvo::app::detail {

// Removes every trailing "/" and nothing else.
std::string_view trim_trailing_slashes(std::string_view base_url);

// Checks that `url` is an absolute http or https URL and percent-encodes every byte that may
// not travel in a URL (spaces, controls, non-ASCII, a "%" that starts no escape, "#" and the
// other characters RFC 3986 leaves out). Characters a URL may hold, escapes included, are
// kept as they are. Failure: the reason, for "Network error: {}".
std::expected<std::string, std::string> prepare_url(std::string_view url);

// A header value may not hold a control character (CR and LF would start a new header).
bool is_safe_header_value(std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for codes without a standard phrase.
std::string status_text(long status);

// The reply body as text: decoded with the charset its Content-Type names (UTF-8 when none
// or an unknown one); bytes that do not decode become U+FFFD.
std::string body_as_text(std::string_view body, std::string_view content_type);


}  // namespace zuvo::app::detail
