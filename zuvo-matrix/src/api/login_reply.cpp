/*
 * Reads the account, token and device from a login response, treating a wrongly typed or empty
 * field like a missing one.
 */
#include "zuvo/matrix/api/login_reply.hpp"

namespace zuvo::matrix {

namespace {

std::optional<std::string> non_empty_text(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<LoginReply, std::string> read_login_reply(const nlohmann::json& reply) {
  auto user_id = non_empty_text(reply, "user_id");
  auto token = non_empty_text(reply, "access_token");
  if (!user_id || !token) return std::unexpected("the login response has no user_id or access_token");
  // A missing device_id does not fail the login; the field just stays empty, unlike the two
  // required ones.
  return LoginReply{std::move(*user_id), std::move(*token), non_empty_text(reply, "device_id")};
}

}  // namespace zuvo::matrix
