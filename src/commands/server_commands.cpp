// The two Zuvo-server commands. Each call builds its own HTTP client (src/server_client/), so the
// commands share nothing and run in parallel on the task pool.

#include "commands/commands.hpp"
#include "zuvo/app/zuvo_server_client.hpp"

namespace zuvo::app {

namespace {

// The client keeps object keys in ascending order; the copy keeps that order for the page.
CommandOutcome to_outcome(ZuvoServerResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nlohmann::ordered_json(*result);
}

}  // namespace

namespace commands {

CommandOutcome zuvo_server_login(const CommandCall& call) {
  const auto input = page_arg<ZuvoLoginRequest>(call, "input");
  return to_outcome(app::zuvo_server_login(input));
}

CommandOutcome zuvo_server_request(const CommandCall& call) {
  const auto input = page_arg<ZuvoServerRequest>(call, "input");
  return to_outcome(app::zuvo_server_request(input));
}

}  // namespace commands
}  // namespace zuvo::app
