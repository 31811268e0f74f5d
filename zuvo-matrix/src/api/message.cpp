/*
 * Converts raw room events into the chat message and typing forms the rest of the program uses.
 * convert_message checks the fields a message cannot do without, then message_type_of picks the
 * kind from msgtype and fills in its media details. An event that does not qualify gives nullopt,
 * while a faulty optional detail is merely left out.
 */
#include "zuvo/matrix/api/message.hpp"

#include <cstdint>

#include "zuvo/matrix/api/media_content.hpp"

namespace zuvo::matrix {

using nlohmann::json;

namespace {

std::optional<std::uint32_t> dimension_at(const json& info, const char* key) {
  auto value = unsigned_at(info, key);
  // Too large a value is dropped, not truncated: 4294967296 would otherwise become 0.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The media kinds carry what the event states; the content URI of an encrypted attachment goes
// to the page, its key stays in the core.
MessageType message_type_of(const json& content, const std::string& body) {
  const std::string kind = string_at(content, "msgtype").value_or("");
  if (kind == "m.emote") return message_type::Emote{};
  if (kind == "m.notice") return message_type::Notice{};
  // The contains test must come first, because operator[] on a const json requires the key to
  // exist.
  const json info = content.contains("info") && content["info"].is_object() ? content["info"] : json::object();
  const auto uri = media_uri(content);
  // An unusable URI leaves the url empty; the message itself is still delivered.
  const std::string url = uri ? uri->text() : std::string();
  if (kind == "m.image") {
    const auto thumbnail = thumbnail_uri(content);
    return message_type::Image{url, thumbnail ? std::optional(thumbnail->text()) : std::nullopt,
                               dimension_at(info, "w"), dimension_at(info, "h")};
  }
  if (kind == "m.audio") return message_type::Audio{url, unsigned_at(info, "duration")};
  if (kind == "m.video")
    return message_type::Video{url, unsigned_at(info, "duration"), dimension_at(info, "w"), dimension_at(info, "h")};
  if (kind == "m.file")
    return message_type::File{url, string_at(content, "filename").value_or(body), unsigned_at(info, "size"),
                              string_at(info, "mimetype")};
  // m.text, m.location, m.server_notice, verification requests and unknown kinds read as text.
  return message_type::Text{};
}

}  // namespace

std::optional<ChatMessage> convert_message(const json& event, const std::string& room_id,
                                           const std::optional<std::string>& own_user_id) {
  // Also ends the call for an event that is not an object, since string_at then returns nullopt.
  if (string_at(event, "type") != "m.room.message") return std::nullopt;
  // A redacted message is not shown, even if some content is left in it.
  auto unsigned_block = event.find("unsigned");
  if (unsigned_block != event.end() && unsigned_block->is_object() && unsigned_block->contains("redacted_because"))
    return std::nullopt;
  auto content = event.find("content");
  if (content == event.end() || !content->is_object()) return std::nullopt;
  auto event_id = string_at(event, "event_id");
  auto sender = string_at(event, "sender");
  auto body = string_at(*content, "body");
  // msgtype has to be text but need not be known; unknown kinds become Text.
  if (!event_id || !sender || !body || !string_at(*content, "msgtype")) return std::nullopt;

  ChatMessage message;
  message.event_id = *event_id;
  message.room_id = room_id;
  message.sender = *sender;
  message.body = *body;
  message.msg_type = message_type_of(*content, *body);
  auto ts = event.find("origin_server_ts");
  // Milliseconds become whole seconds, rounded down: 1700000000999 gives 1700000000. A missing or
  // negative time leaves the field at its default.
  if (ts != event.end() && ts->is_number_unsigned()) message.timestamp = ts->get<std::uint64_t>() / 1000;
  message.is_own = own_user_id && *own_user_id == message.sender;
  return message;
}

// An empty list is a real result, meaning nobody else is typing; nullopt means this is no usable
// typing event.
std::optional<std::vector<std::string>> typing_user_ids(const json& event,
                                                        const std::optional<std::string>& own_user_id) {
  if (string_at(event, "type") != "m.typing") return std::nullopt;
  auto content = event.find("content");
  if (content == event.end() || !content->is_object()) return std::nullopt;
  auto ids = content->find("user_ids");
  if (ids == content->end() || !ids->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& id : *ids) {
    if (!id.is_string()) continue;
    if (own_user_id && id.get_ref<const std::string&>() == *own_user_id) continue;
    out.push_back(id.get<std::string>());
  }
  return out;
}

}  // namespace zuvo::matrix
