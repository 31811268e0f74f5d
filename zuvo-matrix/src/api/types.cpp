/*
 * Turns the client's enums, variants and structs into JSON, with nested values handled by the
 * converter of their own type. ordered_json keeps keys in insertion order, so the order of the
 * assignments is the order of the output. Nothing here holds state, so a result depends on the
 * argument alone, plus the object passed in for the functions that append to one.
 */
#include "zuvo/matrix/api/types.hpp"

namespace zuvo::matrix {

using nlohmann::ordered_json;

namespace {

// An empty optional becomes JSON null, so its key stays in the output. The test is on the optional
// and not on its content: a held 0 or empty string is written as it is.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Inherits the call operator of each lambda, so std::visit picks the handler by the alternative's
// type. None of the handlers below is a catch-all, so a new alternative without one fails to
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view wire_text(MatrixAuthState state) {
  switch (state) {
    case MatrixAuthState::LoggedOut: return "logged_out";
    case MatrixAuthState::LoggingIn: return "logging_in";
    case MatrixAuthState::LoggedIn: return "logged_in";
    case MatrixAuthState::SyncError: return "sync_error";
  }
  // Reached only when the value matches no case above, such as an integer cast to the enum.
  return "logged_out";
}

std::string_view wire_text(TransferDirection direction) {
  return direction == TransferDirection::Upload ? "upload" : "download";
}

ordered_json to_json(MatrixAuthState state) { return std::string(wire_text(state)); }
ordered_json to_json(TransferDirection direction) { return std::string(wire_text(direction)); }

// The result has two shapes a reader must tell apart: a plain string, or an object when there is a
// reason to carry. Failed with the error "disk full" gives {"failed":{"error":"disk full"}}.
ordered_json to_json(const TransferStatus& status) {
  return std::visit(Overloaded{
                        [](const transfer_status::InProgress&) { return ordered_json("in_progress"); },
                        [](const transfer_status::Complete&) { return ordered_json("complete"); },
                        [](const transfer_status::Failed& f) {
                          ordered_json inner = ordered_json::object();
                          inner["error"] = f.error;
                          ordered_json out = ordered_json::object();
                          out["failed"] = std::move(inner);
                          return out;
                        },
                    },
                    status);
}

ordered_json to_json(const MessageType& type) {
  // Puts the fields under a single key naming the kind, so an audio message of 1500 ms becomes
  // {"audio":{"url":...,"duration_ms":1500}}. Kinds without fields of their own skip this and stay
  // plain strings.
  auto wrap = [](const char* tag, ordered_json fields) {
    ordered_json out = ordered_json::object();
    out[tag] = std::move(fields);
    return out;
  };
  return std::visit(Overloaded{
                        [](const message_type::Text&) { return ordered_json("text"); },
                        [](const message_type::Emote&) { return ordered_json("emote"); },
                        [](const message_type::Notice&) { return ordered_json("notice"); },
                        [&](const message_type::Image& m) {
                          ordered_json f = ordered_json::object();
                          f["url"] = m.url;
                          f["thumbnail_url"] = optional_json(m.thumbnail_url);
                          f["width"] = optional_json(m.width);
                          f["height"] = optional_json(m.height);
                          return wrap("image", std::move(f));
                        },
                        [&](const message_type::File& m) {
                          ordered_json f = ordered_json::object();
                          f["url"] = m.url;
                          f["filename"] = m.filename;
                          f["size"] = optional_json(m.size);
                          f["mimetype"] = optional_json(m.mimetype);
                          return wrap("file", std::move(f));
                        },
                        [&](const message_type::Audio& m) {
                          ordered_json f = ordered_json::object();
                          f["url"] = m.url;
                          f["duration_ms"] = optional_json(m.duration_ms);
                          return wrap("audio", std::move(f));
                        },
                        [&](const message_type::Video& m) {
                          ordered_json f = ordered_json::object();
                          f["url"] = m.url;
                          f["duration_ms"] = optional_json(m.duration_ms);
                          f["width"] = optional_json(m.width);
                          f["height"] = optional_json(m.height);
                          return wrap("video", std::move(f));
                        },
                    },
                    type);
}

// Writes into the caller's object, so keys already there stay and these follow them. A key of the
// same name gets the new value but keeps its old position.
void append_fields(ordered_json& out, const ChatMessage& m) {
  out["event_id"] = m.event_id;
  out["room_id"] = m.room_id;
  out["sender"] = m.sender;
  out["sender_name"] = optional_json(m.sender_name);
  out["body"] = m.body;
  out["msg_type"] = to_json(m.msg_type);
  out["timestamp"] = m.timestamp;
  out["is_encrypted"] = m.is_encrypted;
  out["is_own"] = m.is_own;
}

void append_fields(ordered_json& out, const TransferProgress& p) {
  out["transfer_id"] = p.transfer_id;
  out["filename"] = p.filename;
  // A download whose message gave no size reports 0 here until the total is known, so check for 0
  // before working out a percentage.
  out["total_bytes"] = p.total_bytes;
  out["transferred_bytes"] = p.transferred_bytes;
  out["direction"] = to_json(p.direction);
  out["status"] = to_json(p.status);
}

ordered_json to_json(const ChatMessage& message) {
  ordered_json out = ordered_json::object();
  append_fields(out, message);
  return out;
}

ordered_json to_json(const TransferProgress& progress) {
  ordered_json out = ordered_json::object();
  append_fields(out, progress);
  return out;
}

ordered_json to_json(const RoomSummary& r) {
  ordered_json out = ordered_json::object();
  out["room_id"] = r.room_id;
  out["name"] = r.name;
  out["is_direct"] = r.is_direct;
  out["is_encrypted"] = r.is_encrypted;
  // The three last_message fields are converted independently, so one can be null while another
  // holds a value.
  out["last_message"] = optional_json(r.last_message);
  out["last_message_sender"] = optional_json(r.last_message_sender);
  out["last_message_ts"] = optional_json(r.last_message_ts);
  out["unread_count"] = r.unread_count;
  out["avatar_url"] = optional_json(r.avatar_url);
  return out;
}

}  // namespace zuvo::matrix
