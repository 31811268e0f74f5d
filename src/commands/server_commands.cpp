// The two Zuvo-server commands. The client lives in src/server_client/; until it is wired in
// here the commands check their argument and answer that it is missing.

#include "commands/commands.hpp"

namespace zuvo::shell {

namespace {

inline constexpr const char* kServerUnavailableText = "Zuvo server client is not available in this build";

// The request records belong to the server client; until it arrives an argument must at least be
// a JSON object.
struct ServerInput {
  Json value;
};

}  // namespace

template <>
struct ArgDecode<ServerInput> {
  static ServerInput decode(const Json& value) {
    if (!value.is_object()) core::throw_invalid_type(value, "a map");
    return {value};
  }
};

namespace commands {

CommandOutcome zuvo_server_login(const CommandCall& call) {
  page_arg<ServerInput>(call, "input");
  return std::unexpected(std::string(kServerUnavailableText));
}

CommandOutcome zuvo_server_request(const CommandCall& call) {
  page_arg<ServerInput>(call, "input");
  return std::unexpected(std::string(kServerUnavailableText));
}

}  // namespace commands
}  // namespace zuvo::shell
