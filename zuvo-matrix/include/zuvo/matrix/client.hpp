#pragma once
// The program's one Matrix chat client. Operations return their result or the error text the
// chat commands hand to the page unchanged; everything that happens later arrives as a
// MatrixEvent on the broadcast channel.
//
// Calls are made one at a time by the shell's chat worker (the object holds no lock of its own);
// the sync thread works on its own copy of the session.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/session.hpp"
#include "zuvo/matrix/sync/sync_loop.hpp"

namespace zuvo::matrix {

inline constexpr std::size_t kEventChannelCapacity = 512;
inline constexpr const char* kStoreDirName = "matrix_store";
inline constexpr const char* kDeviceDisplayName = "Zuvo Desktop";

struct ClientOptions {
  SyncSettings sync;
};

class MatrixClient {
 public:
  explicit MatrixClient(std::filesystem::path data_dir, ClientOptions options = {});
  ~MatrixClient();
  MatrixClient(const MatrixClient&) = delete;
  MatrixClient& operator=(const MatrixClient&) = delete;

  // Sends on the channel; dropped when nobody listens.
  void emit(MatrixEvent event);

  // Password sign-in; returns the Matrix user id.
  std::expected<std::string, std::string> login(const std::string& homeserver, const std::string& username,
                                                const std::string& password);
  // Starts the sync thread of the held session (stopping any earlier one first).
  std::expected<void, std::string> start_sync();

  std::expected<std::string, std::string> send_message(const std::string& room_id, const std::string& body);
  std::expected<std::string, std::string> send_file(const std::string& room_id, const std::string& file_path);
  // Saves the file of a received file message (encrypted attachments decrypted and checked
  // against their hash) at `dest_path`; nothing is written when anything fails.
  std::expected<void, std::string> download_file(const std::string& room_id, const std::string& event_id,
                                                 const std::string& dest_path);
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

 private:
  void stop_sync();
  std::shared_ptr<const Session> live_session() const;
  void remember_direct_room(const Session& session, const std::string& peer, const std::string& room_id);

  std::shared_ptr<const Session> client_;
  core::Broadcast<MatrixEvent> event_tx_{kEventChannelCapacity};
  std::filesystem::path data_dir_;
  ClientOptions options_;
  std::unique_ptr<SyncLoop> sync_;
};

// The homeserver URL for a text the user typed: used unchanged when it begins with "http",
// otherwise "https://" is put in front.
std::string homeserver_url(const std::string& text);

// The room summaries of a session, as the sync thread and get_rooms build them.
std::vector<RoomSummary> get_room_summaries(const Session& session);

}  // namespace zuvo::matrix
