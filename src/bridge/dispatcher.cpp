#include "bridge/dispatcher.hpp"

#include "bridge/command_table.hpp"
#include "bridge/media_route.hpp"
#include "zuvo/matrix/client.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::app {

CommandOutcome run_command(std::string_view name, const Json& payload, const SharedState& state,
                           const std::shared_ptr<AppHandle>& app) {
  const auto* entry = find_command(name);
  if (entry == nullptr) return std::unexpected(Dispatcher::not_found_text(std::string(name)));
  CommandCall call{entry->name, payload, state, app};
  // Every call is answered exactly once: a body that fails in a way it did not plan for still
  // answers with a text, or the page's promise would wait forever.
  auto unexpected_failure = [&](std::string_view why) -> CommandOutcome {
    std::string text = "Command " + std::string(entry->name) + " failed: " + std::string(why);
    zuvo::log::get("zuvo_lib")->error("{}", text);
    return std::unexpected(std::move(text));
  };
  try {
    return entry->handler(call);
  } catch (const ArgError& e) {
    return std::unexpected(e.text);
  } catch (const std::exception& e) {
    return unexpected_failure(e.what());
  } catch (...) {
    return unexpected_failure("unknown error");
  }
}

Dispatcher::Dispatcher(std::shared_ptr<SharedState> state, std::shared_ptr<AppHandle> app)
    : state_(std::move(state)),
      app_(std::move(app)),
      pool_(std::make_shared<TaskPool>("zuvo-tasks", 4)),
      chat_worker_(std::make_shared<TaskPool>("zuvo-chat", 1)),
      transfer_worker_(std::make_shared<TaskPool>("zuvo-transfer", 1)),
      media_workers_(std::make_shared<TaskPool>("zuvo-media", 2)) {}

bool Dispatcher::dispatch(const std::string& name, Json payload, Reply reply) {
  const auto* entry = find_command(name);
  if (entry == nullptr) return false;
  if (entry->runs_on == RunsOn::Main) {
    reply(run_command(entry->name, payload, *state_, app_));
    return true;
  }
  // Signing out ends the current sign-in, and signing in again ends one still in progress: what
  // they end is cancelled now, so this command does not wait behind a slow homeserver for its
  // turn on the chat worker.
  if (state_->matrix && state_->matrix->client) {
    if (entry->name == "matrix_logout") state_->matrix->client->cancel_requests();
    if (entry->name == "matrix_login") state_->matrix->client->cancel_pending();
  }
  auto& worker = entry->runs_on == RunsOn::Chat       ? chat_worker_
                 : entry->runs_on == RunsOn::Transfer ? transfer_worker_
                                                      : pool_;
  worker->submit([entry, payload = std::move(payload), reply = std::move(reply), state = state_, app = app_]() mutable {
    auto outcome = run_command(entry->name, payload, *state, app);
    app->post_to_main([reply = std::move(reply), outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
  });
  return true;
}

void Dispatcher::serve_media(std::string path, MediaAnswer answer) {
  auto* matrix = state_->matrix.get();
  if (matrix == nullptr || !matrix->client) return answer(MediaReply{404, "text/plain", "Not found"});
  media_workers_->submit([client = matrix->client, path = std::move(path), answer = std::move(answer), app = app_]() mutable {
    MediaReply reply;
    try {
      reply = app::serve_media(*client, path);
    } catch (const std::exception& e) {
      zuvo::log::get("zuvo_lib")->error("Media request failed: {}", e.what());
      reply = MediaReply{500, "text/plain", "Media request failed"};
    }
    app->post_to_main([answer = std::move(answer), reply = std::move(reply)]() mutable { answer(std::move(reply)); });
  });
}

}  // namespace zuvo::app
