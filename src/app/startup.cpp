#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "app/app_context.hpp"
#include "app/deferred_engine.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/matrix_event_bridge.hpp"
#include "bridge/sip_event_bridge.hpp"
#include "zuvo/core/config_file.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/matrix/client.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::app {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr int kContextFailureStatus = 101;
constexpr auto kShutdownLimit = std::chrono::milliseconds(2000);

constexpr const char* kRunFailed = "error while running the application";

int run_failed(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kRunFailed, why.c_str());
  return 1;
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

struct ContextJob {
  std::span<const Asset> assets;
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

// Builds the fixed configuration on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread(std::span<const Asset> assets) {
  ContextJob job{assets};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        auto* j = static_cast<ContextJob*>(raw);
        pthread_setname_np(pthread_self(), "build-context");
        try {
          j->result = build_app_context(j->assets);
        } catch (const std::exception& e) {
          j->result = std::unexpected(std::string(e.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", job.result.error().c_str());
    std::_Exit(kContextFailureStatus);
  }
  return std::move(*job.result);
}

}  // namespace

std::expected<void, std::string> setup_app(ShellSetup& shell, const std::shared_ptr<SharedState>& state,
                                           std::shared_ptr<Dispatcher>& dispatcher,
                                           const std::shared_ptr<DeferredEngine>& engine) {
  auto log = zuvo::log::get("zuvo_lib");
  auto app = shell.handle();
  auto data_dir = app->data_dir();
  if (!data_dir) return std::unexpected("Failed to get app data dir: " + data_dir.error());
  // A step below that needs the folder fails on its own. An install from before private modes
  // is narrowed here, once, before anything in it is opened.
  (void)core::make_private_dir(*data_dir);
  core::narrow_to_private(*data_dir);

  const auto config_path = *data_dir / "config.json";
  auto config = core::load_config(config_path);
  log->info("Config loaded from {}", quoted(config_path.string()));
  state->config = std::make_shared<ConfigState>(std::move(config), config_path);

  const auto history_path = *data_dir / "call_history.db";
  auto db = core::open_call_history(history_path);
  if (!db) return std::unexpected("Failed to open call history database: " + db.error().to_string());
  auto history = std::make_shared<Guarded<std::optional<core::CallHistoryDb>>>(std::move(*db));
  state->history = std::make_shared<HistoryState>(HistoryState{history});
  log->info("Call history DB opened at {}", quoted(history_path.string()));

  auto tracked = std::make_shared<TrackedCalls>();

  // No network work here: the client signs in only when the page asks. The bridge's receiver is
  // subscribed before its thread runs, so no early event slips past it.
  auto chat = std::make_shared<matrix::MatrixClient>(*data_dir);
  state->matrix = std::make_shared<MatrixState>(chat);
  log->info("Matrix client initialized");
  start_matrix_event_bridge<matrix::MatrixEvent>(app, chat->subscribe());

  dispatcher = std::make_shared<Dispatcher>(state, app);

  if (auto tray = shell.setup_tray(); !tray) return tray;
  shell.install_close_handler();

  // The stack starts once the page has drawn; commands from the page wait in the engine's queue
  // until then. The bridge subscribes as the engine is created, before its first event. Loading
  // the stack's hundred libraries takes a few hundred milliseconds of CPU and holds the loader's
  // lock, which every new thread of the process waits for (the web view starts threads while the
  // page loads): on a thread of its own, once the page is up.
  shell.after_page_shown([app, engine, history, tracked, runtime = state->runtime] {
    std::thread starter([app, engine, history, tracked, runtime] {
      if (auto started = engine->start(); !started) {
        if (engine->stopped_by_quit()) return;
        std::fprintf(stderr, "Failed to initialize PJSIP engine: %s\n", started.error().c_str());
        app->exit(1);
        return;
      }
      start_event_bridge(app, engine->subscribe(), history, tracked, runtime);
    });
    pthread_setname_np(starter.native_handle(), "engine-start");
    starter.detach();
  });
  return {};
}

int run(int argc, char** argv, EngineFactory make_engine) {
  zuvo::log::init();
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--automation") options.automation = true;
    if (arg == "--inspector") options.inspector = true;
  }

  auto shell = make_shell(options);
  if (auto display = shell->open_display(); !display) return run_failed(display.error());
  // A second launch only shows the running window; it must not start a second SIP stack.
  if (shell->hand_over_to_running_instance()) return 0;

  auto engine = std::make_shared<DeferredEngine>(make_engine);
  auto state = std::make_shared<SharedState>();
  state->engine = std::make_shared<EngineState>(EngineState{engine});
  state->runtime = std::make_shared<SipRuntimeState>();

  std::shared_ptr<Dispatcher> dispatcher;
  ShellHooks hooks{
      .command = [&dispatcher](const std::string& name, nlohmann::json payload, CommandAnswer answer) {
        return dispatcher && dispatcher->dispatch(name, std::move(payload), std::move(answer));
      },
      .setup = [&state, &dispatcher, &engine](ShellSetup& setup) { return setup_app(setup, state, dispatcher, engine); },
      .media = [&dispatcher](std::string path, MediaAnswer answer) {
        if (!dispatcher) return answer(MediaReply{404, "text/plain", "Not found"});
        dispatcher->serve_media(std::move(path), std::move(answer));
      },
  };
  const AppContext context = build_context_on_thread(embedded_assets());
  const auto ran = shell->run(context, std::move(hooks));
  const int status = ran ? *ran : 1;
  if (!ran) run_failed(ran.error());

  // Quit: end calls, withdraw registrations and close recordings within a bounded wait, then
  // leave without running static destructors under threads that never stop (the bridges).
  if (state->matrix && state->matrix->client) state->matrix->client->cancel_requests();
  engine->shutdown(kShutdownLimit);
  zuvo::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace zuvo::app
