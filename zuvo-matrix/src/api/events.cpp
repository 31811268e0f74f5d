#include "zuvo/matrix/api/events.hpp"

namespace zuvo::matrix {

using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

struct TagOf {
  std::string_view operator()(const matrix_event::AuthStateChanged&) const { return "auth_state_changed"; }
  std::string_view operator()(const matrix_event::RoomListUpdated&) const { return "room_list_updated"; }
  std::string_view operator()(const matrix_event::Message&) const { return "message"; }
  std::string_view operator()(const matrix_event::Typing&) const { return "typing"; }
  std::string_view operator()(const matrix_event::TransferProgress&) const { return "transfer_progress"; }
  std::string_view operator()(const matrix_event::SyncError&) const { return "sync_error"; }
  std::string_view operator()(const matrix_event::VerificationRequest&) const { return "verification_request"; }
};

struct Writer {
  ordered_json& out;
  void operator()(const matrix_event::AuthStateChanged& e) const {
    out["state"] = to_json(e.state);
    out["user_id"] = optional_json(e.user_id);
    out["display_name"] = optional_json(e.display_name);
    if (e.reason) out["reason"] = *e.reason;
  }
  void operator()(const matrix_event::RoomListUpdated& e) const {
    ordered_json rooms = ordered_json::array();
    for (const auto& room : e.rooms) rooms.push_back(to_json(room));
    out["rooms"] = std::move(rooms);
  }
  void operator()(const matrix_event::Message& e) const { append_fields(out, e.message); }
  void operator()(const matrix_event::Typing& e) const {
    out["room_id"] = e.room_id;
    ordered_json ids = ordered_json::array();
    for (const auto& id : e.user_ids) ids.push_back(id);
    out["user_ids"] = std::move(ids);
  }
  void operator()(const matrix_event::TransferProgress& e) const { append_fields(out, e.progress); }
  void operator()(const matrix_event::SyncError& e) const { out["message"] = e.message; }
  void operator()(const matrix_event::VerificationRequest& e) const {
    out["sender"] = e.sender;
    out["flow_id"] = e.flow_id;
  }
};

}  // namespace

std::string_view event_tag(const MatrixEvent& event) { return std::visit(TagOf{}, event); }

ordered_json to_json(const MatrixEvent& event) {
  ordered_json out = ordered_json::object();
  out["type"] = std::string(event_tag(event));
  std::visit(Writer{out}, event);
  return out;
}

}  // namespace zuvo::matrix
