#pragma once
// The shell's shared state over real stores in a temporary directory, a recording engine and an
// unsigned-in chat client: commands run through the dispatcher exactly as the page would call them.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "fakes.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::testing {

struct CommandHarness {
  TempDir dir;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>(dir.path());
  std::shared_ptr<app::AppHandle> handle = app;
  std::shared_ptr<app::SharedState> state = std::make_shared<app::SharedState>();

  CommandHarness() {
    using namespace zuvo::app;
    state->engine = std::make_shared<EngineState>(EngineState{engine});
    state->runtime = std::make_shared<SipRuntimeState>();
    state->config = std::make_shared<ConfigState>(core::AppConfig{}, dir / "config.json");
    auto db = core::CallHistoryDb::open((dir / "call_history.db").string());
    state->history = std::make_shared<HistoryState>(
        HistoryState{std::make_shared<Guarded<std::optional<core::CallHistoryDb>>>(std::move(*db))});
    state->matrix = std::make_shared<MatrixState>(std::make_shared<matrix::MatrixClient>(dir.path()));
  }
  app::CommandOutcome call(std::string_view name, const nlohmann::json& payload) {
    return app::run_command(name, payload, *state, handle);
  }
  app::CommandOutcome call(std::string_view name, const char* payload) {
    return call(name, nlohmann::json::parse(payload));
  }
};

}  // namespace zuvo::testing
