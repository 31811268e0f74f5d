#pragma once
// The five shared state objects that commands name by type, and the live-call map of the SIP
// event bridge. Each lives until the process ends; none is replaced once registered.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/engine_port.hpp"
#include "base/guarded.hpp"
#include "zuvo/core/call_history.hpp"
#include "zuvo/core/config.hpp"

namespace zuvo::matrix {
class MatrixClient;
}

namespace zuvo::app {

struct EngineState {
  // The engine's queue and channel are safe from any thread: no lock.
  std::shared_ptr<EnginePort> engine;
};

struct SipRuntimeState {
  // The account of the latest registration event, whatever its state.
  Guarded<std::optional<std::int32_t>> active_account_id;
};

struct ConfigState {
  Guarded<core::AppConfig> config;
  std::filesystem::path path;
  ConfigState(core::AppConfig loaded, std::filesystem::path file) : config(std::move(loaded)), path(std::move(file)) {}
};

using SharedHistory = std::shared_ptr<Guarded<std::optional<core::CallHistoryDb>>>;

struct HistoryState {
  SharedHistory db;
};

// The one chat client. Chat commands hold `lock` for their whole run, network waits included, so
// they never overlap; the sync thread and the event bridge work without it.
struct MatrixState {
  std::shared_ptr<matrix::MatrixClient> client;
  std::mutex lock;
  explicit MatrixState(std::shared_ptr<matrix::MatrixClient> chat) : client(std::move(chat)) {}
};

struct TrackedCall {
  std::optional<std::uint64_t> answered_at_ms;
  std::string direction;
  std::string remote_uri;
  std::string remote_name;
  std::string start_time;
};

using TrackedCalls = Guarded<std::map<std::int32_t, TrackedCall>>;

// The registry the dispatcher injects from. Two objects come from start-up before the run loop,
// three from the setup hook; a command finds what it asks for or gets the "not registered" text.
struct SharedState {
  std::shared_ptr<EngineState> engine;
  std::shared_ptr<SipRuntimeState> runtime;
  std::shared_ptr<ConfigState> config;
  std::shared_ptr<HistoryState> history;
  std::shared_ptr<MatrixState> matrix;

  template <class T>
  T* find() const {
    if constexpr (std::is_same_v<T, EngineState>) return engine.get();
    if constexpr (std::is_same_v<T, SipRuntimeState>) return runtime.get();
    if constexpr (std::is_same_v<T, ConfigState>) return config.get();
    if constexpr (std::is_same_v<T, HistoryState>) return history.get();
    if constexpr (std::is_same_v<T, MatrixState>) return matrix.get();
  }
};

}  // namespace zuvo::app
