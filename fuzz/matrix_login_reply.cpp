// Whatever JSON a homeserver answers to a password login, the client takes a user, a token and
// perhaps a device from it, or refuses it with a reason; never a crash or an exception.
#include <cstdint>
#include <cstdlib>

#include "zuvo/matrix/api/login_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = nlohmann::json::parse(data, data + size, nullptr, false);
  if (reply.is_discarded()) return 0;
  const auto login = zuvo::matrix::read_login_reply(reply);
  if (login) {
    if (login->user_id.empty() || login->access_token.empty()) std::abort();
    if (login->device_id && login->device_id->empty()) std::abort();
  } else if (login.error().empty()) {
    std::abort();
  }
  return 0;
}
