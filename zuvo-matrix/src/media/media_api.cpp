/*
 * Decides whether a homeserver offers the authenticated media API or only the legacy one. The
 * refresh step asks the server for its versions, derives the kind from the reply and stores it. A
 * separate test on errors tells a missing endpoint from missing media.
 */
#include "zuvo/matrix/media/media_api.hpp"

#include <charconv>
#include <string_view>

#include "zuvo/core/log.hpp"

namespace zuvo::matrix {

namespace {

// "v1.11" -> true for v1.11 and every later v1.x or vN (N >= 2); "r0.6.1" and junk -> false.
bool is_at_least_v1_11(std::string_view version) {
  if (!version.starts_with('v')) return false;
  version.remove_prefix(1);
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  unsigned major = 0, minor = 0;
  const auto major_text = version.substr(0, dot), minor_text = version.substr(dot + 1);
  // Both numbers must use up their whole text, so "v1.11-rc" is refused. Comparing them as numbers
  // puts 1.2 below 1.11, which a text comparison would get wrong.
  const auto [m_end, m_error] = std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
  const auto [n_end, n_error] = std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), minor);
  if (m_error != std::errc() || n_error != std::errc() || m_end != major_text.data() + major_text.size() ||
      n_end != minor_text.data() + minor_text.size())
    return false;
  return major > 1 || (major == 1 && minor >= 11);
}

}  // namespace

// Either a listed version or the feature flag is enough. Entries of an unexpected type are passed
// over, and without a match the answer is Legacy.
MediaApiKind media_api_from_versions(const nlohmann::json& versions) {
  if (!versions.is_object()) return MediaApiKind::Legacy;
  if (auto list = versions.find("versions"); list != versions.end() && list->is_array()) {
    for (const auto& v : *list)
      if (v.is_string() && is_at_least_v1_11(v.get_ref<const std::string&>())) return MediaApiKind::Authenticated;
  }
  if (auto features = versions.find("unstable_features"); features != versions.end() && features->is_object()) {
    if (auto flag = features->find("org.matrix.msc3916.stable"); flag != features->end() && flag->is_boolean() &&
                                                                  flag->get<bool>())
      return MediaApiKind::Authenticated;
  }
  return MediaApiKind::Legacy;
}

bool is_unknown_endpoint(const http::MatrixError& error) {
  if (error.status == 405) return true;
  if (error.status == 400) return error.errcode == "M_UNRECOGNIZED";
  // A 404 naming M_NOT_FOUND is the media missing, not the API.
  return error.status == 404 && error.errcode != "M_NOT_FOUND";
}

// Blocks for up to 30 seconds and accepts at most 64 KiB.
void MediaApi::refresh(const http::MatrixHttp& api, const std::atomic<bool>* cancel) {
  http::CallOptions options;
  options.cancel = cancel;
  options.deadline = std::chrono::seconds(30);
  options.max_body_bytes = 64 * 1024;
  auto reply = api.call("GET", "/_matrix/client/versions", std::nullopt, options);
  // A failed request returns before the kind is set, so the earlier choice stays in force.
  if (!reply) {
    zuvo::log::get("zuvo_matrix::media")->warn("Could not read the homeserver's versions: {}", reply.error().to_string());
    return;
  }
  const auto kind = media_api_from_versions(*reply);
  zuvo::log::get("zuvo_matrix::media")
      ->info("Homeserver media API: {}", kind == MediaApiKind::Authenticated ? "authenticated" : "legacy");
  set(kind);
}

}  // namespace zuvo::matrix
