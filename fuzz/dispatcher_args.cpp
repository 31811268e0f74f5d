// Every command, given any JSON payload the page could send, answers with a value or an error
// text: argument decoding never crashes or throws past the dispatcher. No engine runs behind it;
// the stores live in a temporary directory and nothing reaches the network or a keychain.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "isolation.hpp"
#include "zuvo/core/call_history.hpp"
#include "zuvo/matrix/client.hpp"

namespace app = zuvo::app;
namespace core = zuvo::core;

namespace {

class DiscardingEngine final : public app::EnginePort {
 public:
  std::expected<void, std::string> send(core::EngineCommand) override { return {}; }
  app::EngineEvents::Receiver subscribe() override { return events_.subscribe(); }
  std::vector<app::AudioDeviceInfo> list_audio_devices() override { return {}; }
  void shutdown(std::chrono::milliseconds) override {}

 private:
  app::EngineEvents events_{16};
};

class InlineApp final : public app::AppHandle {
 public:
  explicit InlineApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::expected<std::filesystem::path, std::string> data_dir() const override { return dir_; }
  std::expected<std::filesystem::path, std::string> download_dir() const override { return dir_ / "Downloads"; }
  void emit(std::string, nlohmann::ordered_json payload) override { (void)payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }
  void notify(std::string, std::string) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  void show_main_window() override {}
  void exit(int) override {}

 private:
  std::filesystem::path dir_;
};

struct Harness {
  std::filesystem::path dir;
  std::shared_ptr<app::AppHandle> app;
  app::SharedState state;

  Harness() {
    char pattern[] = "/tmp/zuvo-fuzz-dispatch-XXXXXX";
    dir = mkdtemp(pattern);
    app = std::make_shared<InlineApp>(dir);
    state.engine = std::make_shared<app::EngineState>(app::EngineState{std::make_shared<DiscardingEngine>()});
    state.runtime = std::make_shared<app::SipRuntimeState>();
    state.config = std::make_shared<app::ConfigState>(core::AppConfig{}, dir / "config.json");
    auto db = core::CallHistoryDb::open((dir / "call_history.db").string());
    if (!db) std::abort();
    state.history = std::make_shared<app::HistoryState>(app::HistoryState{
        std::make_shared<app::Guarded<std::optional<core::CallHistoryDb>>>(std::move(*db))});
    state.matrix = std::make_shared<app::MatrixState>(std::make_shared<zuvo::matrix::MatrixClient>(dir));
  }
  ~Harness() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zuvo::fuzz::isolate_process();
  return 0;
}

// The first byte picks the command (one past the table is an unknown name); the rest is the
// payload's JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& table = app::kCommandTable;
  const std::size_t pick = data[0] % (table.size() + 1);
  const std::string_view name = pick < table.size() ? table[pick].name : std::string_view("no_such_command");
  const auto payload = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;

  auto& h = harness();
  const auto outcome = app::run_command(name, payload, h.state, h.app);
  if (outcome) {
    (void)outcome->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else if (outcome.error().empty()) {
    std::abort();  // a failure the page could not show
  }
  return 0;
}
