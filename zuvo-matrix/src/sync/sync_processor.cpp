#include "zuvo/matrix/sync/sync_processor.hpp"

#include "zuvo/matrix/api/message.hpp"
#include "zuvo/matrix/api/sync_response.hpp"

namespace zuvo::matrix {

SyncProcessor::SyncProcessor(std::shared_ptr<MatrixStore> store, std::string user_id, EmitFn emit)
    : store_(std::move(store)), user_id_(std::move(user_id)), emit_(std::move(emit)) {}

void SyncProcessor::publish_rooms() {
  auto rooms = store_->room_summaries(user_id_);
  published_ = rooms;
  emit_(matrix_event::RoomListUpdated{std::move(rooms)});
}

std::expected<void, std::string> SyncProcessor::process(const nlohmann::json& body) {
  auto response = parse_sync_response(body);
  if (!response) return std::unexpected(response.error());
  if (auto stored = store_->apply_sync(user_id_, *response); !stored) return std::unexpected(stored.error());

  // The room list goes first, so the page knows a new room before its messages arrive.
  auto rooms = store_->room_summaries(user_id_);
  if (!synced_once_ || !published_ || *published_ != rooms) {
    published_ = rooms;
    emit_(matrix_event::RoomListUpdated{std::move(rooms)});
  }
  synced_once_ = true;

  const std::optional<std::string> own = user_id_;
  for (const auto& room : response->joined) {
    for (const auto& event : room.timeline) {
      if (auto message = convert_message(event, room.room_id, own)) emit_(matrix_event::Message{std::move(*message)});
    }
  }
  for (const auto& room : response->joined) {
    for (const auto& event : room.ephemeral) {
      if (auto ids = typing_user_ids(event, own)) emit_(matrix_event::Typing{room.room_id, std::move(*ids)});
    }
  }
  return {};
}

}  // namespace zuvo::matrix
