#pragma once
// The record the chat client broadcasts; the shell forwards each one to the page.

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/types.hpp"

namespace zuvo::matrix {

namespace matrix_event {
struct AuthStateChanged {
  MatrixAuthState state = MatrixAuthState::LoggedOut;
  std::optional<std::string> user_id;
  std::optional<std::string> display_name;
  // Why the client signed out when it was not asked to; written only when set.
  std::optional<std::string> reason = std::nullopt;
};
struct RoomListUpdated {
  std::vector<RoomSummary> rooms;
};
struct Message {
  ChatMessage message;
};
struct Typing {
  std::string room_id;
  std::vector<std::string> user_ids;
};
struct TransferProgress {
  matrix::TransferProgress progress;
};
struct SyncError {
  std::string message;
};
struct VerificationRequest {
  std::string sender;
  std::string flow_id;
};
}  // namespace matrix_event

using MatrixEvent = std::variant<matrix_event::AuthStateChanged, matrix_event::RoomListUpdated, matrix_event::Message,
                                 matrix_event::Typing, matrix_event::TransferProgress, matrix_event::SyncError,
                                 matrix_event::VerificationRequest>;

// About how many bytes the event holds (its texts, and a little for the rest): what the event
// channel counts against its byte budget.
std::size_t event_weight(const MatrixEvent& event);

// The "type" tag, e.g. "room_list_updated".
std::string_view event_tag(const MatrixEvent& event);

// One object: "type" first, then the variant's fields; carried records are written flat.
nlohmann::ordered_json to_json(const MatrixEvent& event);

// Argument lookup on a MatrixEvent searches the alternatives' namespace, not this one; generic
// code (the shell's event bridge) finds the two functions there.
namespace matrix_event {
using matrix::event_tag;
using matrix::to_json;
}  // namespace matrix_event

}  // namespace zuvo::matrix
