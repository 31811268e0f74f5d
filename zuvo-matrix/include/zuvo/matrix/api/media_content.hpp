#pragma once
// What a media message's content says about the media it points at: the content URIs of the
// file and its thumbnail, the stated size and type, and for an encrypted attachment the `file`
// object with its key, IV and hash. Nothing here does I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/identifiers.hpp"

namespace zuvo::matrix {

struct MediaFacts {
  std::optional<std::uint64_t> size;
  std::optional<std::string> mimetype;
  // The encrypted attachment's `file` object; absent for media stored in the clear.
  std::optional<nlohmann::json> encryption;
};

struct MediaRef {
  MxcUri uri;
  MediaFacts facts;
};

// The file of a media message: `file.url` of an encrypted attachment, else `url`. Nothing when
// absent or not a well-formed content URI.
std::optional<MxcUri> media_uri(const nlohmann::json& content);
// Its thumbnail: `info.thumbnail_file.url` when encrypted, else `info.thumbnail_url`.
std::optional<MxcUri> thumbnail_uri(const nlohmann::json& content);
// Both of the above with what the content states about each.
std::vector<MediaRef> media_refs(const nlohmann::json& content);

// An unsigned integer field of an object, when present and of that kind and range.
std::optional<std::uint64_t> unsigned_at(const nlohmann::json& object, const char* key);
std::optional<std::string> string_at(const nlohmann::json& object, const char* key);

}  // namespace zuvo::matrix
