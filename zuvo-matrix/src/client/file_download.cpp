// Fetching the file of a received file message: the event (decrypted when it is encrypted), the
// media it points at, and for an encrypted attachment the hash check and decryption.
#include <fstream>

#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/client.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

constexpr const char* kFailed = "Failed to download file: ";

struct MediaId {
  std::string server;
  std::string media;
};

std::optional<MediaId> parse_mxc(const std::string& uri) {
  if (!uri.starts_with("mxc://")) return std::nullopt;
  const std::string rest = uri.substr(6);
  const auto slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  MediaId id{rest.substr(0, slash), rest.substr(slash + 1)};
  if (id.media.find('/') != std::string::npos) return std::nullopt;
  return id;
}

// The authenticated media API first; homeservers that predate it serve the older path.
std::expected<std::string, http::MatrixError> download_media(const http::MatrixHttp& api, const MediaId& id) {
  auto bytes = api.fetch_bytes(http::client_media_path({"download", id.server, id.media}));
  if (bytes || !(bytes.error().status == 404 || bytes.error().status == 405) ||
      (bytes.error().status == 404 && bytes.error().errcode == "M_NOT_FOUND"))
    return bytes;
  return api.fetch_bytes(http::media_path({"download", id.server, id.media}));
}

std::expected<void, std::string> write_atomically(const std::string& path, const std::string& bytes) {
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return std::unexpected("cannot write " + partial);
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return std::unexpected("cannot save " + path);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> MatrixClient::download_file(const std::string& room_id, const std::string& event_id,
                                                              const std::string& dest_path) {
  auto session = live_session();
  if (!session) return std::unexpected("Not logged in");
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());

  auto event = session->api.call("GET", http::client_path({"rooms", *room, "event", event_id}), std::nullopt);
  if (!event) return std::unexpected(kFailed + event.error().to_string());
  json message = std::move(*event);
  if (message.value("type", "") == "m.room.encrypted") {
    if (!session->e2ee) return std::unexpected(std::string(kFailed) + "the device has no encryption keys");
    auto decrypted = session->e2ee->machine().decrypt_room_event(*room, message);
    if (!decrypted) return std::unexpected(kFailed + ("cannot decrypt the message: " + decrypted.error().message));
    message = std::move(*decrypted);
  }
  const json content = message.value("content", json::object());
  const json* file = content.is_object() && content.contains("file") && content["file"].is_object() ? &content["file"]
                                                                                                   : nullptr;
  const json url = file != nullptr ? file->value("url", json()) : content.value("url", json());
  const auto media = url.is_string() ? parse_mxc(url.get<std::string>()) : std::nullopt;
  if (!media) return std::unexpected(std::string(kFailed) + "the message carries no mxc:// file");

  auto bytes = download_media(session->api, *media);
  if (!bytes) return std::unexpected(kFailed + bytes.error().to_string());
  std::string plain;
  if (file != nullptr) {
    std::expected<std::string, std::string> decrypted;
    try {
      decrypted = crypto::decrypt_attachment(*bytes, *file);
    } catch (const std::exception& e) {
      decrypted = std::unexpected(e.what());
    }
    if (!decrypted) return std::unexpected(kFailed + decrypted.error());
    plain = std::move(*decrypted);
  } else {
    plain = std::move(*bytes);
  }
  if (auto saved = write_atomically(dest_path, plain); !saved)
    return std::unexpected("Failed to save file: " + saved.error());
  return {};
}

}  // namespace zuvo::matrix
