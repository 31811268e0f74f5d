/*
 * Checks Matrix identifiers and content URIs by their syntax and percent-encodes text for use in a
 * request path. The parse functions test length and sigil first, then the part before the first
 * colon, and pass what follows to is_valid_server_name, which parse_mxc uses too. They return an
 * owned copy of the unchanged text or a reason for the refusal. Nothing is normalised or looked
 * up.
 */
#include "zuvo/matrix/api/identifiers.hpp"

#include <cctype>

namespace zuvo::matrix {

namespace {

// Counted in bytes over the whole identifier, with its sigil and server name.
constexpr std::size_t kMaxIdentifierBytes = 255;

// A DNS name as dot-separated labels: no empty label, so neither "." nor ".." nor "a..b" nor a
// leading or trailing dot can pass and later turn into a dot segment of a request path.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Length of the label being read. It is 0 right after a dot, so in "a..b" the second dot finds
  // it empty and the name is refused.
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // The cast matters: a negative char passed to isalnum is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    ++label;
  }
  return label > 0;
}

// Empty text fails, so "example.org:" with nothing after the colon is no valid server name.
bool is_digits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A user id localpart: the historical grammar (any printable ASCII but ':') keeps old accounts
// reachable.
bool is_valid_localpart(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e || c == ':') return false;
  }
  return true;
}

}  // namespace

bool is_valid_server_name(std::string_view text) {
  if (text.empty()) return false;
  std::string_view host = text;
  std::string_view port;
  // Bracketed IPv6 literals are handled first, since their own colons would confuse the port
  // search below.
  if (host.front() == '[') {
    auto close = host.find(']');
    // At least two characters must stand between the brackets: "[::]" has its closing bracket at 3
    // and passes, "[:]" has it at 2 and fails.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!is_digits(port)) return false;
    }
    return true;
  }
  // Splits at the last colon. In "a:b:80" the host left over is "a:b", which is_dns_name then
  // refuses because of its colon.
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (!is_digits(port)) return false;
  }
  return is_dns_name(host);
}

// The server name is optional here: "!abc" and "!abc:example.org" both pass.
std::expected<std::string, std::string> parse_room_id(std::string_view text) {
  if (text.size() > kMaxIdentifierBytes) return std::unexpected("identifier exceeds the maximum length of 255 bytes");
  if (text.empty() || text.front() != '!') return std::unexpected("leading sigil is incorrect or missing");
  std::string_view rest = text.substr(1);
  auto colon = rest.find(':');
  // Without a colon the count is npos, and substr then takes all of the rest.
  std::string_view opaque = rest.substr(0, colon);
  if (opaque.empty()) return std::unexpected("identifier or one of its parts is empty");
  for (char c : opaque) {
    auto u = static_cast<unsigned char>(c);
    // Only control characters, space and DEL are refused, so bytes of non-ASCII characters pass,
    // unlike in user and event ids.
    if (u < 0x21 || u == 0x7f) return std::unexpected("identifier contains invalid characters");
  }
  if (colon != std::string_view::npos && !is_valid_server_name(rest.substr(colon + 1)))
    return std::unexpected("server name is not a valid IP address or domain name");
  return std::string(text);
}

std::expected<std::string, std::string> parse_user_id(std::string_view text) {
  if (text.size() > kMaxIdentifierBytes) return std::unexpected("identifier exceeds the maximum length of 255 bytes");
  if (text.empty() || text.front() != '@') return std::unexpected("leading sigil is incorrect or missing");
  std::string_view rest = text.substr(1);
  // The first colon is the divider, so a port stays with the server: "@ann:example.org:8448" gives
  // "ann" and "example.org:8448".
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::unexpected("required colon is missing");
  std::string_view localpart = rest.substr(0, colon);
  if (localpart.empty()) return std::unexpected("identifier or one of its parts is empty");
  if (!is_valid_localpart(localpart)) return std::unexpected("localpart contains invalid characters");
  if (!is_valid_server_name(rest.substr(colon + 1)))
    return std::unexpected("server name is not a valid IP address or domain name");
  return std::string(text);
}

// No server name is looked for; a colon counts as an ordinary printable character.
std::expected<std::string, std::string> parse_event_id(std::string_view text) {
  if (text.size() > kMaxIdentifierBytes) return std::unexpected("identifier exceeds the maximum length of 255 bytes");
  if (text.empty() || text.front() != '$') return std::unexpected("leading sigil is incorrect or missing");
  if (text.size() == 1) return std::unexpected("identifier or one of its parts is empty");
  for (char c : text.substr(1)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e) return std::unexpected("identifier contains invalid characters");
  }
  return std::string(text);
}

bool is_valid_media_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-') return false;
  return true;
}

std::optional<MxcUri> parse_mxc(std::string_view uri) {
  constexpr std::string_view kScheme = "mxc://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = uri.substr(kScheme.size());
  // A second slash lands in the media part, where is_valid_media_id refuses it.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view server = rest.substr(0, slash);
  const std::string_view media = rest.substr(slash + 1);
  if (!is_valid_server_name(server) || !is_valid_media_id(media)) return std::nullopt;
  return MxcUri{std::string(server), std::string(media)};
}

// Encodes byte by byte, slashes included: "!a:b" becomes "%21a%3Ab". Dots pass unchanged, so this
// does not neutralise a "." or ".." segment; callers depend on the checks above for that.
std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the string never has to grow.
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0f]);
    }
  }
  return out;
}

}  // namespace zuvo::matrix
