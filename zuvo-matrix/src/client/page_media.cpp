// Media the page shows inline: fetched once and kept in the cache as the homeserver served it
// (ciphertext for an encrypted attachment), decrypted in memory each time it is served with the
// key that this sign-in's messages gave. Safe from any thread.

#include "zuvo/matrix/client.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/matrix/media/media_type.hpp"

namespace zuvo::matrix {

namespace {

std::string cache_key(const MxcUri& uri, MediaKind kind) {
  return uri.text() + (kind == MediaKind::Thumbnail ? "#thumbnail" : "#download");
}

}  // namespace

std::optional<MediaFacts> MatrixClient::media_facts(const MxcUri& uri) const {
  auto session = live_session();
  if (!session) return std::nullopt;
  return session->media->find(uri);
}

std::expected<PageMedia, MediaFailure> MatrixClient::media_for_page(const MxcUri& uri, MediaKind kind) {
  auto session = live_session();
  if (!session) return std::unexpected(MediaFailure{true, "Not logged in"});
  const auto facts = session->media->find(uri);
  const bool encrypted = facts && facts->encryption;
  // The homeserver cannot scale ciphertext: an encrypted picture is shown from its file.
  if (encrypted) kind = MediaKind::Download;

  const std::string key = cache_key(uri, kind);
  std::string bytes;
  if (auto cached = media_cache_.get(key)) {
    bytes = std::move(*cached);
  } else {
    auto fetched = fetch_media(session->api, uri, kind, fetch_policy(options_.media.max_page_media_bytes));
    if (!fetched) return std::unexpected(MediaFailure{is_media_gone(fetched.error()), fetched.error().to_string()});
    bytes = std::move(*fetched);
    media_cache_.put(key, bytes);
  }
  if (encrypted) {
    std::expected<std::string, crypto::AttachmentError> plain;
    try {
      plain = crypto::decrypt_attachment(bytes, *facts->encryption);
    } catch (const std::exception& e) {
      plain = std::unexpected(crypto::AttachmentError{false, e.what()});
    }
    if (!plain) return std::unexpected(MediaFailure{false, plain.error().message});
    bytes = std::move(*plain);
  }
  std::optional<std::string> stated;
  if (facts && kind == MediaKind::Download) stated = facts->mimetype;
  std::string type = page_media_type(bytes, stated);
  return PageMedia{std::move(bytes), std::move(type)};
}

}  // namespace zuvo::matrix
