// Chat commands. Arguments are resolved here so the page contract holds; the bodies are served by
// the Matrix chat client once it is wired into MatrixState (see setup_app).

#include "commands/commands.hpp"

namespace zuvo::shell {

namespace {

inline constexpr const char* kChatUnavailableText = "Matrix chat client is not available in this build";

// Seam: the chat client's operations run here, holding its lock for the whole call.
CommandOutcome chat_body(MatrixState&) { return std::unexpected(std::string(kChatUnavailableText)); }

}  // namespace

namespace commands {

CommandOutcome matrix_login(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  page_arg<std::string>(call, "homeserver");
  page_arg<std::string>(call, "username");
  page_arg<std::string>(call, "password");
  return chat_body(state);
}

CommandOutcome matrix_logout(const CommandCall& call) { return chat_body(inject<MatrixState>(call, "state")); }
CommandOutcome matrix_get_rooms(const CommandCall& call) { return chat_body(inject<MatrixState>(call, "state")); }
CommandOutcome matrix_is_logged_in(const CommandCall& call) { return chat_body(inject<MatrixState>(call, "state")); }

CommandOutcome matrix_send_message(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  page_arg<std::string>(call, "roomId");
  page_arg<std::string>(call, "body");
  return chat_body(state);
}

CommandOutcome matrix_set_typing(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  page_arg<std::string>(call, "roomId");
  page_arg<bool>(call, "typing");
  return chat_body(state);
}

CommandOutcome matrix_send_file(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  page_arg<std::string>(call, "roomId");
  page_arg<std::string>(call, "filePath");
  return chat_body(state);
}

CommandOutcome matrix_create_dm(const CommandCall& call) {
  auto& state = inject<MatrixState>(call, "state");
  page_arg<std::string>(call, "userId");
  return chat_body(state);
}

}  // namespace commands
}  // namespace zuvo::shell
