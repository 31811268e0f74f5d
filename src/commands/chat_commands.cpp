// Chat commands: thin bodies around the chat client. The dispatcher serves them on one worker in
// arrival order; the state's lock keeps them apart even when called from elsewhere. The download
// runs on a worker of its own and without that lock: the client's media operations are safe
// beside the other commands, and a long transfer must not hold them back.

#include <mutex>

#include "commands/commands.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::app {

namespace {

using matrix::MatrixClient;

nlohmann::ordered_json answer(const std::string& text) { return text; }

template <class T>
CommandOutcome outcome(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::ordered_json(nullptr);
  } else {
    return answer(*result);
  }
}

// Holds the chat lock for the whole operation; arguments are already resolved, so a malformed
// call never waits for it.
template <class Op>
CommandOutcome chat_body(MatrixState& state, Op&& op) {
  std::scoped_lock lock(state.lock);
  if (!state.client) return std::unexpected(std::string("Matrix chat client is not initialized"));
  return std::forward<Op>(op)(*state.client);
}

}  // namespace

namespace commands {

CommandOutcome matrix_login(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto homeserver = page_arg<std::string>(call, "homeserver");
  auto username = page_arg<std::string>(call, "username");
  auto password = page_arg<std::string>(call, "password");
  return chat_body(state, [&](MatrixClient& client) -> CommandOutcome {
    auto user_id = client.login(homeserver, username, password);
    if (!user_id) return std::unexpected(std::move(user_id.error()));
    // The sign-in above stays in effect even when the sync thread cannot start.
    if (auto sync = client.start_sync(); !sync) return std::unexpected(std::move(sync.error()));
    return nlohmann::ordered_json(*user_id);
  });
}

CommandOutcome matrix_logout(const CommandCall& call) {
  return chat_body(inject<MatrixState>(call, "state"), [](MatrixClient& client) { return outcome(client.logout()); });
}

CommandOutcome matrix_get_rooms(const CommandCall& call) {
  return chat_body(inject<MatrixState>(call, "state"), [](MatrixClient& client) -> CommandOutcome {
    auto rooms = client.get_rooms();
    if (!rooms) return std::unexpected(std::move(rooms.error()));
    auto list = nlohmann::ordered_json::array();
    for (const auto& room : *rooms) list.push_back(matrix::to_json(room));
    return list;
  });
}

CommandOutcome matrix_is_logged_in(const CommandCall& call) {
  return chat_body(inject<MatrixState>(call, "state"),
                   [](MatrixClient& client) -> CommandOutcome { return nlohmann::ordered_json(client.is_logged_in()); });
}

CommandOutcome matrix_send_message(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto room_id = page_arg<std::string>(call, "roomId");
  auto body = page_arg<std::string>(call, "body");
  return chat_body(state, [&](MatrixClient& client) { return outcome(client.send_message(room_id, body)); });
}

CommandOutcome matrix_set_typing(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto room_id = page_arg<std::string>(call, "roomId");
  auto typing = page_arg<bool>(call, "typing");
  return chat_body(state, [&](MatrixClient& client) { return outcome(client.set_typing(room_id, typing)); });
}

CommandOutcome matrix_send_file(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto room_id = page_arg<std::string>(call, "roomId");
  auto file_path = page_arg<std::string>(call, "filePath");
  return chat_body(state, [&](MatrixClient& client) { return outcome(client.send_file(room_id, file_path)); });
}

CommandOutcome matrix_create_dm(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto user_id = page_arg<std::string>(call, "userId");
  return chat_body(state, [&](MatrixClient& client) { return outcome(client.create_dm(user_id)); });
}

CommandOutcome matrix_send_read_receipt(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto room_id = page_arg<std::string>(call, "roomId");
  auto event_id = page_arg<std::string>(call, "eventId");
  return chat_body(state, [&](MatrixClient& client) { return outcome(client.send_read_receipt(room_id, event_id)); });
}

CommandOutcome matrix_download_file(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  auto room_id = page_arg<std::string>(call, "roomId");
  auto event_id = page_arg<std::string>(call, "eventId");
  if (!state.client) return std::unexpected(std::string("Matrix chat client is not initialized"));
  auto dir = call.app->download_dir();
  if (!dir) return std::unexpected("Failed to save file: " + dir.error());
  auto saved = state.client->download_file(room_id, event_id, *dir);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return nlohmann::ordered_json(saved->string());
}

}  // namespace commands
}  // namespace zuvo::app
