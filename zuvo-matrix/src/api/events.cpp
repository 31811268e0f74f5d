/*
 * Turns a MatrixEvent into the ordered JSON object that describes it and estimates how many bytes
 * it takes up. Both jobs visit the variant: to_json writes the tag from event_tag first and then
 * lets Writer add the fields of the held alternative to the same object. event_weight adds up text
 * lengths for the alternatives that hold lists or messages, and serialises the others to measure
 * them. No state is kept between calls.
 */
#include "zuvo/matrix/api/events.hpp"

namespace zuvo::matrix {

using nlohmann::ordered_json;

namespace {

// An absent value becomes an explicit null, so the key is still present in the output.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// There is one overload per alternative and no catch-all, so a new event kind does not compile
// until it has a tag here and fields in Writer.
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
    // Unlike the two fields above, an absent reason leaves the key out altogether.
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
  // Written before the visit because ordered_json keeps insertion order, which puts the type
  // first.
  out["type"] = std::string(event_tag(event));
  std::visit(Writer{out}, event);
  return out;
}

namespace {

constexpr std::size_t kRecordOverhead = 128;

std::size_t text_weight(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::size_t weight_of(const ChatMessage& m) {
  std::size_t bytes = kRecordOverhead + m.event_id.size() + m.room_id.size() + m.sender.size() +
                      text_weight(m.sender_name) + m.body.size();
  std::visit(
      [&](const auto& kind) {
        // The requires tests let one lambda serve every message kind: a field the kind lacks is
        // skipped at compile time and adds nothing.
        if constexpr (requires { kind.url; }) bytes += kind.url.size();
        if constexpr (requires { kind.filename; }) bytes += kind.filename.size();
        if constexpr (requires { kind.thumbnail_url; }) bytes += text_weight(kind.thumbnail_url);
        if constexpr (requires { kind.mimetype; }) bytes += text_weight(kind.mimetype);
      },
      m.msg_type);
  return bytes;
}

}  // namespace

// An estimate, not an exact size. A typing event with a 20-byte room id and two 15-byte user ids
// weighs 128 + 20 + 2 * (15 + 8) = 194.
std::size_t event_weight(const MatrixEvent& event) {
  return std::visit(
      [](const auto& e) -> std::size_t {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, matrix_event::RoomListUpdated>) {
          std::size_t bytes = kRecordOverhead;
          for (const auto& r : e.rooms)
            bytes += kRecordOverhead + r.room_id.size() + r.name.size() + text_weight(r.last_message) +
                     text_weight(r.last_message_sender) + text_weight(r.avatar_url);
          return bytes;
        } else if constexpr (std::is_same_v<E, matrix_event::Message>) {
          return weight_of(e.message);
        } else if constexpr (std::is_same_v<E, matrix_event::Typing>) {
          std::size_t bytes = kRecordOverhead + e.room_id.size();
          for (const auto& id : e.user_ids) bytes += id.size() + 8;
          return bytes;
        } else {
          // Measures the serialised text, so a new alternative gets a weight without a branch of
          // its own, at the cost of a copy and a dump.
          return kRecordOverhead + to_json(MatrixEvent(e)).dump().size();
        }
      },
      event);
}

}  // namespace zuvo::matrix
