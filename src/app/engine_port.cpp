/*
 * Drops each request unread and answers with one fixed error text.
 */
#include "app/engine_port.hpp"

namespace zuvo::shell {

std::expected<void, std::string> UnavailableEngine::send(EngineRequest) {
  return std::unexpected(std::string(kEngineUnavailableText));
}

}  // namespace zuvo::shell
