#pragma once
// What happens to one /sync response: its room keys and device changes go to the encryption,
// it goes into the store, encrypted timeline events are decrypted (or kept until their key comes), its room messages and typing
// notices become events, and the room list is published when it changed (or after the first
// completed sync, so a first sign-in on an empty store still shows its rooms).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/events.hpp"
#include "zuvo/matrix/crypto/e2ee.hpp"
#include "zuvo/matrix/media/media_index.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"
#include "zuvo/matrix/sync/timeline_gap.hpp"

namespace zuvo::matrix {

using EmitFn = std::function<void(MatrixEvent)>;

// Put before the body of a plaintext message in an encrypted room.
inline constexpr const char* kNotEncryptedMark = "[Not encrypted] ";
// The longest message body handed to the page, in bytes (cut between two characters).
inline constexpr std::size_t kMaxMessageBodyBytes = 16 * 1024;

class SyncProcessor {
 public:
  // Without `e2ee`, encrypted room events are not delivered; with `media`, what each delivered
  // message says about its media is remembered there.
  // `account` keys the store rows (account_key); `user_id` is who this account is.
  SyncProcessor(std::shared_ptr<MatrixStore> store, std::string account, std::string user_id, EmitFn emit,
                std::shared_ptr<crypto::E2ee> e2ee = nullptr, std::shared_ptr<MediaIndex> media = nullptr);

  // Publishes the room list as the store knows it now and remembers it.
  void publish_rooms();

  // Error text when the response is malformed or the store cannot take it; nothing is emitted
  // then. The `gaps` of limited timelines are published before each room's timeline.
  std::expected<void, std::string> process(const nlohmann::json& body, const GapEvents& gaps = {});

 private:
  void deliver(const std::string& room_id, const nlohmann::json& event);
  void publish_message(const std::string& room_id, const nlohmann::json& event, bool decrypted);

  std::shared_ptr<MatrixStore> store_;
  std::string account_;
  std::string user_id_;
  EmitFn emit_;
  std::shared_ptr<crypto::E2ee> e2ee_;
  std::shared_ptr<MediaIndex> media_;
  std::optional<std::vector<RoomSummary>> published_;
  bool synced_once_ = false;
};

}  // namespace zuvo::matrix
