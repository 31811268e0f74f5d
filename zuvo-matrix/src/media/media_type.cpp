/*
 * Picks the media type for a body. A stated type wins when it passes a strict filter, without
 * being compared with the bytes; otherwise the leading bytes are matched against a small signature
 * table, and application/octet-stream is the answer when neither helps.
 */
#include "zuvo/matrix/media/media_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zuvo::matrix {

namespace {

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// RIFF files carry their form name at offset 8, after the tag and a length, and MP4 has ftyp at 4,
// after the box size.
constexpr std::array<Signature, 11> kSignatures{{
    {0, "\x89PNG\r\n\x1a\n", "image/png"},
    {0, "\xff\xd8\xff", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {8, "WAVE", "audio/wav"},
    {0, "OggS", "audio/ogg"},
    {0, "fLaC", "audio/flac"},
    {0, "ID3", "audio/mpeg"},
    {4, "ftyp", "video/mp4"},
    {0, "\x1a\x45\xdf\xa3", "video/webm"},
}};

std::optional<std::string> sniffed(std::string_view bytes) {
  for (const auto& s : kSignatures) {
    // The size test comes first because substr throws when the offset lies past the end.
    if (bytes.size() >= s.offset + s.bytes.size() && bytes.substr(s.offset, s.bytes.size()) == s.bytes)
      return std::string(s.type);
  }
  return std::nullopt;
}

// "Image/PNG; q=1" becomes "image/png". "image/svg+xml" is refused because such markup can carry
// script, so the caller goes on to sniffing.
std::optional<std::string> plain_media_type(const std::string& stated) {
  std::string type = stated.substr(0, stated.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto slash = type.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string family = type.substr(0, slash);
  const std::string subtype = type.substr(slash + 1);
  if (family != "image" && family != "audio" && family != "video") return std::nullopt;
  if (subtype.empty() || subtype.find("svg") != std::string::npos || subtype.find("xml") != std::string::npos ||
      subtype.find("html") != std::string::npos)
    return std::nullopt;
  const bool plain = std::all_of(subtype.begin(), subtype.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '+' || c == '-';
  });
  return plain ? std::optional(type) : std::nullopt;
}

}  // namespace

std::string page_media_type(std::string_view bytes, const std::optional<std::string>& stated) {
  if (stated) {
    if (auto type = plain_media_type(*stated)) return *type;
  }
  return sniffed(bytes).value_or("application/octet-stream");
}

}  // namespace zuvo::matrix
