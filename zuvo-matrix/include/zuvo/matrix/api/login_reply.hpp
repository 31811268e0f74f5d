#pragma once
// What the client takes from a homeserver's reply to a password login.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zuvo::matrix {

struct LoginReply {
  std::string user_id;
  std::string access_token;
  std::optional<std::string> device_id;  // absent from some older homeservers' replies
};

// Fails with the reason when `user_id` or `access_token` is missing, empty or not a string.
std::expected<LoginReply, std::string> read_login_reply(const nlohmann::json& reply);

}  // namespace zuvo::matrix
