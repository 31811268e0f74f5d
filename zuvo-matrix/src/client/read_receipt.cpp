// Read receipts: the one thing that tells the homeserver the user has seen a room, and so the
// only way its unread count for the room ever goes down.

#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::matrix {

std::expected<void, std::string> MatrixClient::send_read_receipt(const std::string& room_id,
                                                                 const std::string& event_id) {
  auto session = client_.load();
  if (!session) return std::unexpected("Not logged in");
  auto room = parse_room_id(room_id);
  if (!room) return std::unexpected("Invalid room ID: " + room.error());
  // "$opaque" (newer room versions) or "$opaque:server".
  if (auto event = parse_event_id(event_id); !event) return std::unexpected("Invalid event ID: " + event.error());
  auto reply = session->api.call("POST", http::client_path({"rooms", *room, "receipt", "m.read", event_id}),
                                 nlohmann::json::object());
  if (!reply) return std::unexpected("Failed to send read receipt: " + reply.error().to_string());
  return {};
}

}  // namespace zuvo::matrix
