/*
 * Reads media references and their facts from a message's content, tolerating fields that are
 * missing or have the wrong type. The small readers return nothing instead of throwing, and
 * media_refs combines them into entries for the attachment and its thumbnail.
 */
#include "zuvo/matrix/api/media_content.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

// Falls back to a static empty object, so lookups can be chained without null checks and the
// returned reference stays valid.
const json& object_at(const json& object, const char* key) {
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

std::optional<MxcUri> uri_at(const json& object, const char* key) {
  auto text = string_at(object, key);
  return text ? parse_mxc(*text) : std::nullopt;
}

// A `file` object names its media by `url`; the key material stays beside it.
std::optional<MxcUri> encrypted_uri(const json& file) { return uri_at(file, "url"); }

}  // namespace

std::optional<std::string> string_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> unsigned_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Only a signed number can be negative; without this test -1 would convert to a huge size.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<MxcUri> media_uri(const json& content) {
  const json& file = object_at(content, "file");
  // A non-empty file object decides alone: if its url is unusable, the plain url is not tried.
  if (!file.empty()) return encrypted_uri(file);
  return uri_at(content, "url");
}

std::optional<MxcUri> thumbnail_uri(const json& content) {
  const json& info = object_at(content, "info");
  const json& file = object_at(info, "thumbnail_file");
  if (!file.empty()) return encrypted_uri(file);
  return uri_at(info, "thumbnail_url");
}

std::vector<MediaRef> media_refs(const json& content) {
  std::vector<MediaRef> out;
  const json& info = object_at(content, "info");
  if (auto uri = media_uri(content)) {
    MediaRef ref{*uri, {unsigned_at(info, "size"), string_at(info, "mimetype"), std::nullopt}};
    // The same test as in media_uri, so the URI and the encryption details come from the same
    // object.
    if (const json& file = object_at(content, "file"); !file.empty()) ref.facts.encryption = file;
    out.push_back(std::move(ref));
  }
  if (auto uri = thumbnail_uri(content)) {
    const json& thumb_info = object_at(info, "thumbnail_info");
    MediaRef ref{*uri, {unsigned_at(thumb_info, "size"), string_at(thumb_info, "mimetype"), std::nullopt}};
    if (const json& file = object_at(info, "thumbnail_file"); !file.empty()) ref.facts.encryption = file;
    out.push_back(std::move(ref));
  }
  return out;
}

}  // namespace zuvo::matrix
