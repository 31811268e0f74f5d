// Settings and call history: one store operation under the store's lock, its result unchanged.

#include "commands/commands.hpp"
#include "zuvo/core/config_file.hpp"

namespace zuvo::app {

// Routes page_arg<core::AppConfig> to the config's own reader. The specialisation has to stand
// before the first use of page_arg with this type, or the generic decoder would already be
// instantiated.
template <>
struct ArgDecode<core::AppConfig> {
  static core::AppConfig decode(const Json& value) { return core::app_config_from_json(value); }
};

template <>
struct ArgDecode<core::CallRecord> {
  static core::CallRecord decode(const Json& value) { return core::call_record_from_json(value); }
};

namespace {

constexpr std::uint32_t kHistoryLimit = 100;

// One operation on the open history store; its error as the store error's display text.
template <class Fn>
CommandOutcome with_history(HistoryState& history, Fn&& fn) {
  // Two results are nested here: the outer one fails when the store's with cannot run the
  // operation, the inner one is the command's own outcome. Returning *result passes the inner one
  // on whole, including any error text it holds.
  auto result = history.db->with([&](std::optional<core::CallHistoryDb>& db) -> CommandOutcome {
    // Checked inside the callback, under the same lock as the operation, so fn can take a plain
    // reference and need not handle a closed database.
    if (!db) return std::unexpected(std::string("Call history database is not open"));
    return fn(*db);
  });
  if (!result) return std::unexpected(result.error());
  return *result;
}

}  // namespace

namespace commands {

CommandOutcome get_config(const CommandCall& call) {
  auto& state = inject<ConfigState>(call, "state");
  // The lambda returns by value, so the lock covers only the copy; the JSON is built afterwards
  // from data no other thread can change.
  auto copy = state.config.with([](core::AppConfig& config) { return config; });
  if (!copy) return std::unexpected(copy.error());
  return core::to_json(*copy);
}

CommandOutcome save_settings(const CommandCall& call) {
  auto& state = inject<ConfigState>(call, "state");
  auto config = page_arg<core::AppConfig>(call, "config");
  // The return type is spelled out because the error return and the empty braces cannot be deduced
  // to one type. Memory and file are updated in one locked step, so two saves at once cannot leave
  // one call's settings in memory and the other's on disk.
  auto written = state.config.with([&](core::AppConfig& current) -> std::expected<void, std::string> {
    // Replaced before the write: a failed write still leaves the new record in memory.
    current = config;
    if (auto saved = core::save_config(state.path, config); !saved) return std::unexpected(saved.error().to_string());
    return {};
  });
  // The first check is for with itself failing, the second for the file write inside it; dropping
  // the second would report a failed save as success.
  if (!written) return std::unexpected(written.error());
  if (!*written) return std::unexpected(written->error());
  return nullptr;
}

CommandOutcome get_call_history(const CommandCall& call) {
  auto& state = inject<HistoryState>(call, "state");
  return with_history(state, [](core::CallHistoryDb& db) -> CommandOutcome {
    auto records = db.list_recent(kHistoryLimit);
    if (!records) return std::unexpected(records.error().to_string());
    // Starts as an array so that an empty history reaches the page as [] and not as null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& record : *records) out.push_back(core::to_json(record));
    return out;
  });
}

CommandOutcome add_call_record(const CommandCall& call) {
  auto& state = inject<HistoryState>(call, "state");
  // Decoded before the lock is taken, so a malformed record ends the call without holding up other
  // history commands.
  auto record = page_arg<core::CallRecord>(call, "record");
  return with_history(state, [&](core::CallHistoryDb& db) -> CommandOutcome {
    auto id = db.insert(record);
    if (!id) return std::unexpected(id.error().to_string());
    return *id;
  });
}

CommandOutcome delete_call_record(const CommandCall& call) {
  auto& state = inject<HistoryState>(call, "state");
  const auto id = page_arg<std::int64_t>(call, "id");
  return with_history(state, [&](core::CallHistoryDb& db) -> CommandOutcome {
    if (auto done = db.remove(id); !done) return std::unexpected(done.error().to_string());
    return nullptr;
  });
}

CommandOutcome clear_call_history(const CommandCall& call) {
  auto& state = inject<HistoryState>(call, "state");
  return with_history(state, [](core::CallHistoryDb& db) -> CommandOutcome {
    if (auto done = db.clear_all(); !done) return std::unexpected(done.error().to_string());
    return nullptr;
  });
}

}  // namespace commands
}  // namespace zuvo::app
