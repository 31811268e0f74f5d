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

MediaFailure over_cap(std::uint64_t cap) {
  return MediaFailure{false, "larger than " + std::to_string(cap) + " bytes, so it is not shown here"};
}

}  // namespace

std::optional<MediaFacts> MatrixClient::media_facts(const MxcUri& uri) const {
  auto session = live_session();
  if (!session) return std::nullopt;
  return session->media->find(uri);
}

bool MatrixClient::shows_inline(const MxcUri& uri) const {
  auto session = live_session();
  if (!session) return true;
  if (session->media->is_over_cap(cache_key(uri, MediaKind::Thumbnail))) return false;
  const auto facts = session->media->find(uri);
  return !(facts && facts->encryption && facts->size && *facts->size > options_.media.max_inline_picture_bytes);
}

std::expected<PageMedia, MediaFailure> MatrixClient::media_for_page(const MxcUri& uri, MediaKind kind) {
  auto session = live_session();
  if (!session) return std::unexpected(MediaFailure{true, "Not logged in"});
  const auto facts = session->media->find(uri);
  const bool encrypted = facts && facts->encryption;
  const bool inline_picture = kind == MediaKind::Thumbnail;
  const std::uint64_t cap = inline_picture ? options_.media.max_inline_picture_bytes : options_.media.max_page_media_bytes;
  // What went past its cap once is not pulled again, however often the page asks.
  const std::string asked = cache_key(uri, kind);
  if (session->media->is_over_cap(asked) || (inline_picture && !shows_inline(uri)))
    return std::unexpected(over_cap(cap));
  // The homeserver cannot scale ciphertext: an encrypted picture is shown from its file.
  if (encrypted) kind = MediaKind::Download;

  const std::string key = cache_key(uri, kind);
  std::string bytes;
  if (auto cached = media_cache_.get(key)) {
    if (cached->size() > cap) {
      session->media->mark_over_cap(asked);
      return std::unexpected(over_cap(cap));
    }
    bytes = std::move(*cached);
  } else {
    auto fetched = fetch_media(session->api, uri, kind, fetch_policy(*session, cap));
    if (!fetched) {
      if (fetched.error().too_large) {
        session->media->mark_over_cap(asked);
        return std::unexpected(over_cap(cap));
      }
      return std::unexpected(MediaFailure{is_media_gone(fetched.error()), fetched.error().to_string()});
    }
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
