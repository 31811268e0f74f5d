/*
 * Plain value types for chat messages, room summaries and file transfers, with the functions that
 * turn them into JSON. A message or transfer holds a variant whose alternative gives its kind or
 * state, so a field such as a failure's error exists only where it applies. to_json builds a value
 * from one record, while append_fields extends an object the caller has begun.
 */
#pragma once
// The chat records the client hands to the rest of the program. Each is only ever written as
// JSON; key order is part of the page's contract, so every writer returns ordered_json.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvo::matrix {

enum class MatrixAuthState { LoggedOut, LoggingIn, LoggedIn, SyncError };
enum class TransferDirection { Upload, Download };

namespace transfer_status {
// Stands first in TransferStatus, so a default-constructed status is in progress.
struct InProgress {};
struct Complete {};
struct Failed {
  std::string error;
};
}  // namespace transfer_status
using TransferStatus = std::variant<transfer_status::InProgress, transfer_status::Complete, transfer_status::Failed>;

namespace message_type {
struct Text {};
struct Image {
  std::string url;
  std::optional<std::string> thumbnail_url;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
struct File {
  std::string url;
  std::string filename;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mimetype;
};
struct Audio {
  std::string url;
  std::optional<std::uint64_t> duration_ms;
};
struct Video {
  std::string url;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
struct Emote {};
struct Notice {};
}  // namespace message_type
using MessageType = std::variant<message_type::Text, message_type::Image, message_type::File, message_type::Audio,
                                 message_type::Video, message_type::Emote, message_type::Notice>;

struct ChatMessage {
  std::string event_id;
  std::string room_id;
  std::string sender;
  std::optional<std::string> sender_name;
  std::string body;
  MessageType msg_type = message_type::Text{};
  // Matrix gives origin_server_ts in milliseconds, so such a value must be divided by 1000 first:
  // 1700000000123 becomes 1700000000.
  std::uint64_t timestamp = 0;  // whole seconds since the epoch
  bool is_encrypted = false;
  bool is_own = false;
  bool operator==(const ChatMessage&) const = default;
};

struct RoomSummary {
  std::string room_id;
  std::string name;
  bool is_direct = false;
  bool is_encrypted = false;
  std::optional<std::string> last_message;
  std::optional<std::string> last_message_sender;
  std::optional<std::uint64_t> last_message_ts;
  // Narrower than the 64-bit counts in JoinedRoomUpdate: a plain cast would turn 4294967296 into
  // 0.
  std::uint32_t unread_count = 0;
  std::optional<std::string> avatar_url;
  bool operator==(const RoomSummary&) const = default;
};

struct TransferProgress {
  std::string transfer_id;
  std::string filename;
  // Stays 0 until set, so check it before dividing to get a percentage.
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;
  TransferDirection direction = TransferDirection::Upload;
  TransferStatus status = transfer_status::InProgress{};
};

std::string_view wire_text(MatrixAuthState state);
std::string_view wire_text(TransferDirection direction);

// These return the JSON, unlike the two-argument to_json that nlohmann looks up for implicit
// conversions, so they have to be called by name.
nlohmann::ordered_json to_json(MatrixAuthState state);
nlohmann::ordered_json to_json(TransferDirection direction);
nlohmann::ordered_json to_json(const TransferStatus& status);
nlohmann::ordered_json to_json(const MessageType& type);
nlohmann::ordered_json to_json(const ChatMessage& message);
nlohmann::ordered_json to_json(const RoomSummary& room);
nlohmann::ordered_json to_json(const TransferProgress& progress);
// Writes the record's fields into an object that already holds other keys (flat event forms).
void append_fields(nlohmann::ordered_json& out, const ChatMessage& message);
// ordered_json keeps insertion order, so keys that must come first go into the object before this
// call.
void append_fields(nlohmann::ordered_json& out, const TransferProgress& progress);

}  // namespace zuvo::matrix
