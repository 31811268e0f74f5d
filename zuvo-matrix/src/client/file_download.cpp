// Saving the file of a received media message: the event as this sign-in received it
// (decrypted when it came encrypted), the media it points at, for an encrypted attachment the
// hash check and decryption, and a new file in the download folder. Safe from any thread: it
// works on a snapshot of the session.

#include <chrono>

#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/api/media_content.hpp"
#include "zuvo/matrix/client.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/matrix/media/saved_file.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

constexpr const char* kFailed = "Failed to download file: ";

std::string fetch_failure(const http::MatrixError& error) {
  if (is_media_gone(error)) return kFileGoneText;
  if (error.cancelled) return std::string(kFailed) + "the chat sign-in ended";
  return kFailed + error.to_string();
}

}  // namespace

FetchPolicy MatrixClient::fetch_policy(const Session& session, std::uint64_t max_bytes) const {
  FetchPolicy policy;
  policy.attempts = options_.media.attempts;
  policy.first_pause = options_.media.first_pause;
  policy.start_grace = options_.media.start_grace;
  policy.floor_bytes_per_second = options_.media.floor_bytes_per_second;
  policy.max_bytes = max_bytes;
  policy.cancel = session.ended.get();
  policy.api = session.media_api.get();
  return policy;
}

void MatrixClient::report_transfer(TransferProgress progress) {
  emit(matrix_event::TransferProgress{std::move(progress)});
}

std::expected<std::filesystem::path, std::string> MatrixClient::download_file(const std::string& room_id,
                                                                              const std::string& event_id,
                                                                              const std::filesystem::path& dest_dir) {
  auto session = live_session();
  if (!session) return std::unexpected("Not logged in");
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());
  if (auto event = parse_event_id(event_id); !event) return std::unexpected("Invalid event ID: " + event.error());
  auto joined = session->store->joined_room(session->account, *room);
  if (!joined) return std::unexpected("Room not found");

  // The message as this sign-in received it and the page showed it: asking the homeserver for
  // the event again would let it hand over another one, plaintext and without a hash.
  auto held = session->media->held(*room, event_id);
  if (!held) return std::unexpected(kFileNotHeldText);
  if (joined->encrypted && !held->arrived_encrypted) return std::unexpected(kFileNotEncryptedText);
  if (!held->uri) return std::unexpected(std::string(kFailed) + "the message carries no file");
  const MxcUri uri = *held->uri;
  const std::string name = safe_file_name(held->name);

  TransferProgress progress{event_id, name, held->facts.size.value_or(0), 0, TransferDirection::Download,
                            transfer_status::InProgress{}};
  report_transfer(progress);
  auto fail = [&](std::string text) -> std::unexpected<std::string> {
    progress.status = transfer_status::Failed{text};
    report_transfer(progress);
    return std::unexpected(std::move(text));
  };

  FetchPolicy policy = fetch_policy(*session, options_.media.max_download_bytes);
  auto last_report = std::chrono::steady_clock::now();
  policy.progress = [&](std::uint64_t received, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report < options_.media.progress_interval) return;
    last_report = now;
    progress.transferred_bytes = received;
    if (total > 0) progress.total_bytes = total;
    report_transfer(progress);
  };
  auto bytes = fetch_media(session->api, uri, MediaKind::Download, policy);
  if (!bytes) return fail(fetch_failure(bytes.error()));
  progress.transferred_bytes = bytes->size();
  progress.total_bytes = bytes->size();

  if (held->facts.encryption) {
    std::expected<std::string, crypto::AttachmentError> plain;
    try {
      plain = crypto::decrypt_attachment(*bytes, *held->facts.encryption);
    } catch (const std::exception& e) {
      plain = std::unexpected(crypto::AttachmentError{false, e.what()});
    }
    if (!plain) return fail(plain.error().hash_mismatch ? kFileTamperedText : kFailed + plain.error().message);
    *bytes = std::move(*plain);
  }
  auto saved = save_new_file(dest_dir, name, *bytes);
  if (!saved) return fail("Failed to save file: " + saved.error());
  progress.filename = saved->filename().string();
  progress.status = transfer_status::Complete{};
  report_transfer(progress);
  return *saved;
}

}  // namespace zuvo::matrix
