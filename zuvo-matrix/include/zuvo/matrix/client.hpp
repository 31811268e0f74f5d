#pragma once
// The program's one Matrix chat client. Operations return their result or the error text the
// chat commands hand to the page unchanged; everything that happens later arrives as a
// MatrixEvent on the broadcast channel.
//
// Calls are made one at a time by the shell's chat worker (the object holds no lock of its own);
// the sync thread works on its own copy of the session. The media operations at the end
// (download_file, media_for_page, media_facts) are safe from any thread at any time, so a long
// transfer never holds back the chat worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/api/media_content.hpp"
#include "zuvo/matrix/media/media_cache.hpp"
#include "zuvo/matrix/media/media_fetch.hpp"
#include "zuvo/matrix/session.hpp"
#include "zuvo/matrix/sync/sync_loop.hpp"

namespace zuvo::matrix {

inline constexpr std::size_t kEventChannelCapacity = 512;
// The events the channel holds for a slow receiver weigh at most this much together.
inline constexpr std::size_t kEventChannelBytes = 32u << 20;
inline constexpr const char* kStoreDirName = "matrix_store";
inline constexpr const char* kDeviceDisplayName = "Zuvo Desktop";

inline constexpr const char* kMediaCacheDirName = "media_cache";

struct MediaSettings {
  std::uint64_t cache_bytes = 256ull << 20;
  // The largest picture shown inline (a scaled one from the homeserver, or in an encrypted room
  // the file itself, which the homeserver cannot scale); a larger one offers its download.
  std::uint64_t max_inline_picture_bytes = 4ull << 20;
  // The largest file the page plays, and the largest one saved.
  std::uint64_t max_page_media_bytes = 256ull << 20;
  std::uint64_t max_download_bytes = 1ull << 30;
  // Every media transfer: a start, then a floor speed (see media_fetch.hpp).
  std::chrono::milliseconds start_grace = kMediaStartGrace;
  std::uint64_t floor_bytes_per_second = kMediaFloorBytesPerSecond;
  // A dropped connection, a 5xx or a 429 is tried again, the pause doubling from the first.
  int attempts = 3;
  std::chrono::milliseconds first_pause{1000};
  // The longest quiet stretch between two progress events of one download.
  std::chrono::milliseconds progress_interval{200};
};

struct ClientOptions {
  SyncSettings sync;
  MediaSettings media;
};

// Media the page shows or plays: the bytes in the clear and the type they are served as.
struct PageMedia {
  std::string bytes;
  std::string content_type;
};

struct MediaFailure {
  bool not_found = false;  // nothing to show: not signed in, or the homeserver has no such media
  std::string message;
};

// The exact texts of download_file's failures that the page shows as they are.
inline constexpr const char* kFileGoneText = "File not found: it is no longer on the server";
inline constexpr const char* kFileTamperedText =
    "File check failed: the downloaded file does not match the one that was sent, so it was not saved";
inline constexpr const char* kFileNotHeldText =
    "Failed to download file: the message was not received since signing in to chat";
inline constexpr const char* kFileNotEncryptedText =
    "Failed to download file: the message came unencrypted in an encrypted room, so its file cannot be trusted";

class MatrixClient {
 public:
  explicit MatrixClient(std::filesystem::path data_dir, ClientOptions options = {});
  ~MatrixClient();
  MatrixClient(const MatrixClient&) = delete;
  MatrixClient& operator=(const MatrixClient&) = delete;

  // Aborts whatever this client has on the wire (the held sign-in's requests and syncs, a
  // sign-in or sign-out in progress) without waiting for the chat worker: called when the user
  // signs out, signs in again or quits, before that command queues behind the one in progress.
  // Any thread.
  void cancel_requests() const;
  // Only a sign-in or sign-out in progress: another sign-in was asked for, and the held one
  // stays until that succeeds. Any thread.
  void cancel_pending() const;

  // Sends on the channel; dropped when nobody listens.
  void emit(MatrixEvent event);

  // Password sign-in; returns the Matrix user id.
  std::expected<std::string, std::string> login(const std::string& homeserver, const std::string& username,
                                                const std::string& password);
  // Starts the sync thread of the held session (stopping any earlier one first).
  std::expected<void, std::string> start_sync();

  std::expected<std::string, std::string> send_message(const std::string& room_id, const std::string& body);
  std::expected<std::string, std::string> send_file(const std::string& room_id, const std::string& file_path);
  std::expected<void, std::string> set_typing(const std::string& room_id, bool typing);
  std::expected<std::string, std::string> create_dm(const std::string& user_id);
  // Marks the room read up to `event_id` (an m.read receipt); the homeserver's lowered unread
  // count arrives with a later sync.
  std::expected<void, std::string> send_read_receipt(const std::string& room_id, const std::string& event_id);
  std::expected<std::vector<RoomSummary>, std::string> get_rooms();
  std::expected<void, std::string> logout();
  // False once the homeserver has refused the access token, though nobody signed out here.
  bool is_logged_in() const;
  core::Broadcast<MatrixEvent>::Receiver subscribe() { return event_tx_.subscribe(); }

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Saves the file of a received media message in `dest_dir` under the name its sender gave
  // (made safe, numbered when taken) and returns the path written. An encrypted attachment is
  // checked against its hash and decrypted first; nothing is left behind when anything fails.
  // Progress goes out as transfer-progress events whose transfer id is the event id.
  std::expected<std::filesystem::path, std::string> download_file(const std::string& room_id,
                                                                  const std::string& event_id,
                                                                  const std::filesystem::path& dest_dir);
  // Media for the page to show, from the cache or the homeserver, decrypted when this sign-in's
  // messages gave its key. A Thumbnail is an inline picture, held to its cap.
  std::expected<PageMedia, MediaFailure> media_for_page(const MxcUri& uri, MediaKind kind);
  // What this sign-in's messages stated about the media (its size above all).
  std::optional<MediaFacts> media_facts(const MxcUri& uri) const;
  // False when the picture cannot be shown inline: an encrypted one stated or found larger than
  // the inline cap, or any that went past it once.
  bool shows_inline(const MxcUri& uri) const;

 private:
  void stop_sync();
  // Cancels the held sign-in's requests, stops its sync loop and drops it.
  void end_session();
  std::shared_ptr<const Session> live_session() const;
  void remember_direct_room(const Session& session, const std::string& peer, const std::string& room_id);

  FetchPolicy fetch_policy(const Session& session, std::uint64_t max_bytes) const;
  void report_transfer(TransferProgress progress);

  // Replaced only by login and logout (on the chat worker); read from any thread.
  std::atomic<std::shared_ptr<const Session>> client_;
  // A sign-in or sign-out in progress, for cancel_requests.
  std::atomic<std::shared_ptr<const http::MatrixHttp>> pending_;
  core::Broadcast<MatrixEvent> event_tx_{kEventChannelCapacity, kEventChannelBytes, event_weight};
  std::filesystem::path data_dir_;
  ClientOptions options_;
  std::unique_ptr<SyncLoop> sync_;
  MediaCache media_cache_;
};

// The homeserver URL for a text the user typed: used unchanged when it begins with "http",
// otherwise "https://" is put in front.
std::string homeserver_url(const std::string& text);

// The room summaries of a session, as the sync thread and get_rooms build them.
std::vector<RoomSummary> get_room_summaries(const Session& session);

}  // namespace zuvo::matrix
