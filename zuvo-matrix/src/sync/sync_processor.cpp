#include "zuvo/matrix/sync/sync_processor.hpp"

#include "zuvo/matrix/api/media_content.hpp"
#include "zuvo/matrix/api/message.hpp"
#include "zuvo/matrix/api/sync_response.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"

namespace zuvo::matrix {

namespace {
const char* const kLogTarget = "zuvo_matrix::crypto";
}

SyncProcessor::SyncProcessor(std::shared_ptr<MatrixStore> store, std::string account, std::string user_id, EmitFn emit,
                             std::shared_ptr<crypto::E2ee> e2ee, std::shared_ptr<MediaIndex> media)
    : store_(std::move(store)),
      account_(std::move(account)),
      user_id_(std::move(user_id)),
      emit_(std::move(emit)),
      e2ee_(std::move(e2ee)),
      media_(std::move(media)) {}

// The media index learns about the message's media before the page hears of the message, so
// the page's first request for it finds the key of an encrypted attachment, and a download later
// saves the very file this message pointed at.
void SyncProcessor::publish_message(const std::string& room_id, const nlohmann::json& event, bool decrypted) {
  auto message = convert_message(event, room_id, user_id_);
  if (!message) return;
  // The homeserver itself can put a plaintext message into an encrypted room; it must not look
  // like one the room's members encrypted.
  if (!decrypted) {
    auto room = store_->joined_room(account_, room_id);
    if (room && room->encrypted) message->body = kNotEncryptedMark + message->body;
  }
  // What reaches the page is cut to a length it can show (a homeserver bounds the event, not
  // how much of it is text).
  message->body = std::string(core::cut_utf8(message->body, kMaxMessageBodyBytes));
  if (media_) {
    const auto& content = event.at("content");
    const auto refs = media_refs(content);
    for (const auto& ref : refs) media_->remember(ref);
    HeldFile file{media_uri(content), {}, string_at(content, "filename").value_or(string_at(content, "body").value_or("")),
                  decrypted};
    for (const auto& ref : refs)
      if (file.uri && ref.uri == *file.uri) {
        file.facts = ref.facts;
        break;
      }
    if (!file.uri) file.name.clear();
    media_->hold(room_id, event.value("event_id", ""), std::move(file));
  }
  emit_(matrix_event::Message{std::move(*message)});
}

// One timeline event to the message handler, decrypted first when it is encrypted; an event
// whose key has not arrived waits in the store.
void SyncProcessor::deliver(const std::string& room_id, const nlohmann::json& event) {
  if (event.value("type", "") != "m.room.encrypted") return publish_message(room_id, event, false);
  if (!e2ee_) return;
  auto decrypted = e2ee_->machine().decrypt_room_event(room_id, event);
  if (!decrypted) {
    if (decrypted.error().kind == crypto::DecryptFailure::MissingKey) {
      e2ee_->machine().park(room_id, event);
    } else {
      zuvo::log::get(kLogTarget)->warn("dropping encrypted event {} in {}: {}", event.value("event_id", "?"), room_id,
                                       decrypted.error().message);
    }
    return;
  }
  publish_message(room_id, *decrypted, true);
}

void SyncProcessor::publish_rooms() {
  auto rooms = store_->room_summaries(account_, user_id_);
  published_ = rooms;
  emit_(matrix_event::RoomListUpdated{std::move(rooms)});
}

std::expected<void, std::string> SyncProcessor::process(const nlohmann::json& body, const GapEvents& gaps) {
  auto response = parse_sync_response(body);
  if (!response) return std::unexpected(response.error());
  for (const auto& why : response->dropped) zuvo::log::get(kLogTarget)->warn("Matrix sync: dropping {}", why);
  // Room keys first, so events of this same response can use them.
  std::vector<crypto::RoomSessionId> new_sessions;
  if (e2ee_) new_sessions = e2ee_->receive_sync(body);
  auto stored = store_->apply_sync(account_, user_id_, *response);
  if (!stored) return std::unexpected(stored.error());
  if (stored->rooms_refused > 0)
    zuvo::log::get(kLogTarget)->warn("Matrix sync: {} rooms left out, this account already holds {}", stored->rooms_refused,
                                     kMaxRooms);
  if (stored->members_refused > 0)
    zuvo::log::get(kLogTarget)->warn("Matrix sync: {} room members left out, a room holds at most {}",
                                     stored->members_refused, kMaxMembersPerRoom);

  // The room list goes first, so the page knows a new room before its messages arrive.
  auto rooms = store_->room_summaries(account_, user_id_);
  if (!synced_once_ || !published_ || *published_ != rooms) {
    published_ = rooms;
    emit_(matrix_event::RoomListUpdated{std::move(rooms)});
  }
  synced_once_ = true;

  const std::optional<std::string> own = user_id_;
  // Events that waited for a key come before this response's newer ones.
  for (const auto& session : new_sessions) {
    for (const auto& [room_id, event] : e2ee_->machine().parked_for(session)) {
      e2ee_->machine().unpark(room_id, event);
      deliver(room_id, event);
    }
  }
  for (const auto& room : response->joined) {
    if (auto gap = gaps.find(room.room_id); gap != gaps.end())
      for (const auto& event : gap->second) deliver(room.room_id, event);
    for (const auto& event : room.timeline) deliver(room.room_id, event);
  }
  if (e2ee_) {
    if (auto flushed = e2ee_->machine().flush_replay_records(); !flushed) return std::unexpected(flushed.error());
  }
  for (const auto& room : response->joined) {
    for (const auto& event : room.ephemeral) {
      if (auto ids = typing_user_ids(event, own)) emit_(matrix_event::Typing{room.room_id, std::move(*ids)});
    }
  }
  return {};
}

}  // namespace zuvo::matrix
