#pragma once
// Routes the page's calls to the command table, and its media requests to the chat client.
// Synchronous commands run and answer on the delivering (main) thread; asynchronous ones and
// media requests run on a worker and answer back on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "base/task_pool.hpp"
#include "commands/command_args.hpp"
#include "platform/shell.hpp"

namespace zuvo::app {

// Answers one call; called exactly once, on the main thread.
using Reply = std::function<void(CommandOutcome)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<SharedState> state, std::shared_ptr<AppHandle> app);

  // False when no command has the name; the call is then answered with not_found_text.
  bool dispatch(const std::string& name, Json payload, Reply reply);

  static std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

  // A page request under "/media/": served on the media workers, answered on the main thread.
  void serve_media(std::string path, MediaAnswer answer);

 private:
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<TaskPool> pool_;
  std::shared_ptr<TaskPool> chat_worker_;
  std::shared_ptr<TaskPool> transfer_worker_;
  std::shared_ptr<TaskPool> media_workers_;
};

// Runs one command body with its argument resolution; used by both wrappers.
CommandOutcome run_command(std::string_view name, const Json& payload, const SharedState& state,
                           const std::shared_ptr<AppHandle>& app);

}  // namespace zuvo::app
