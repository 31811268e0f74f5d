#pragma once
// Turning received room events into the records the page gets.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/api/types.hpp"

namespace zuvo::matrix {

// A `m.room.message` timeline event as a ChatMessage; nothing for other types, redacted events
// and events whose content is not a message (no string body).
std::optional<ChatMessage> convert_message(const nlohmann::json& event, const std::string& room_id,
                                           const std::optional<std::string>& own_user_id);

// The user ids of an ephemeral `m.typing` event, in the order given, without the own user;
// nothing for other events.
std::optional<std::vector<std::string>> typing_user_ids(const nlohmann::json& event,
                                                        const std::optional<std::string>& own_user_id);

}  // namespace zuvo::matrix
