/*
 * Runs the SIP worker on a thread of its own and gives other threads a handle to it. create()
 * builds the command queue and the shared state, which the handle and the thread both hold by
 * shared_ptr, so a worker left behind still has them. Commands go in through send() and events
 * come out through subscribe(). shutdown() asks the worker to stop and waits for a bounded time;
 * the destructor calls it too.
 */
#include "zuvo/core/engine/pjsip_engine.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "command_queue.hpp"
#include "event_tx.hpp"
#include "worker.hpp"
#include "worker_shared.hpp"
#include "zuvo/core/log.hpp"

namespace zuvo::core {

namespace {

constexpr std::string_view kClosedChannel = "sending on a closed channel";

// An unset variable and an empty one look the same to the callers.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void env_port(const char* name, std::uint16_t& port) {
  const std::string text = env_text(name);
  std::uint16_t value = 0;
  // The port changes only if the whole text is a number that fits 16 bits: "5070" is taken,
  // "70000" is out of range and "5070x" leaves a tail, so both keep the old value.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) port = value;
}

std::filesystem::path default_data_dir() {
  if (auto xdg = env_text("XDG_DATA_HOME"); !xdg.empty()) return std::filesystem::path(xdg) / "com.zuvo.softphone";
  if (auto home = env_text("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "share" / "com.zuvo.softphone";
  }
  return std::filesystem::temp_directory_path() / "com.zuvo.softphone";
}

}  // namespace

EngineOptions EngineOptions::from_environment(std::filesystem::path default_data) {
  EngineOptions options;
  // "sip" is appended only to the built-in default; a caller's directory, or ZUVO_ENGINE_DATA_DIR
  // which overrides both, is used as given.
  options.data_dir = default_data.empty() ? default_data_dir() / "sip" : std::move(default_data);
  if (auto dir = env_text("ZUVO_ENGINE_DATA_DIR"); !dir.empty()) options.data_dir = dir;
  options.bind_address = env_text("ZUVO_SIP_BIND");
  env_port("ZUVO_SIP_UDP_PORT", options.udp_port);
  env_port("ZUVO_SIP_TCP_PORT", options.tcp_port);
  env_port("ZUVO_SIP_TLS_PORT", options.tls_port);
  options.use_files = env_text("ZUVO_AUDIO_FILES") == "1";
  options.play_file = env_text("ZUVO_AUDIO_PLAY_FILE");
  return options;
}

std::expected<std::shared_ptr<PjsipEngine>, ZuvoError> PjsipEngine::create(EngineOptions options) {
  // Only the directory is filled in from the environment; the other options stay as passed.
  if (options.data_dir.empty()) options.data_dir = EngineOptions::from_environment().data_dir;
  Broadcast<ZuvoEvent> events(kEventCapacity);
  auto queue = std::make_shared<engine::CommandQueue>();
  auto shared = std::make_shared<engine::WorkerShared>(std::move(options));
  shared->events = events;
  if (!engine::install_event_tx(events)) return std::unexpected(ZuvoError(error::AlreadyRunning{}));

  std::shared_ptr<PjsipEngine> engine(new PjsipEngine(queue, shared));
  try {
    engine->worker_.emplace([queue, shared] {
      pthread_setname_np(pthread_self(), "pjsip-worker");
      {
        // The inner scope destroys the Worker before done is set, so a ready done_future means its
        // cleanup is over and join() has next to nothing to wait for.
        engine::Worker worker(queue, shared);
        worker.run();
      }
      shared->done.set_value();
    });
  } catch (const std::system_error& e) {
    // Returning destroys engine, whose shutdown() finds worker_ empty and does not wait.
    return std::unexpected(ZuvoError(error::Thread{e.code().message()}));
  }
  return engine;
}

PjsipEngine::PjsipEngine(std::shared_ptr<engine::CommandQueue> queue, std::shared_ptr<engine::WorkerShared> shared)
    : command_tx_(std::move(queue)), shared_(std::move(shared)) {}

PjsipEngine::~PjsipEngine() { (void)shutdown(); }

std::expected<void, ZuvoError> PjsipEngine::send(EngineCommand command) {
  if (!command_tx_->push(std::move(command))) {
    return std::unexpected(ZuvoError(error::ChannelSend{std::string(kClosedChannel)}));
  }
  return {};
}

Broadcast<ZuvoEvent>::Receiver PjsipEngine::subscribe() { return shared_->events->subscribe(); }

std::vector<AudioDeviceInfo> PjsipEngine::list_audio_devices() const {
  // The caller gets a copy made under the lock.
  std::scoped_lock lock(shared_->devices_mutex);
  return shared_->devices;
}

std::expected<void, ZuvoError> PjsipEngine::shutdown(std::chrono::milliseconds bound) {
  // Cleared before the command is queued, so a worker that takes the command already sees it
  // false.
  shared_->running.store(false, std::memory_order_seq_cst);
  auto sent = send(command::Shutdown{});
  std::optional<std::thread> worker;
  {
    std::scoped_lock lock(worker_mutex_);
    // Taking the thread out under the lock lets just one of several callers join or detach it.
    worker.swap(worker_);
  }
  if (!sent) {
    // The worker has ended, or is already stopping on its own: an ended worker is collected at
    // once; a stopping one gets the same bound as a normal shutdown.
    if (worker) {
      if (shared_->done_future.wait_for(bound) == std::future_status::ready) {
        worker->join();
      } else {
        worker->detach();
      }
    }
    return sent;
  }
  if (!worker) return {};
  // std::thread has no timed join, so the future carries the time limit.
  if (shared_->done_future.wait_for(bound) == std::future_status::ready) {
    worker->join();
  } else {
    // The stack is stuck (a dead registrar, a blocked driver): let it finish on its own.
    zuvo::log::get("zuvo_core::engine")->warn("SIP worker did not stop within {} ms; leaving it behind",
                                              bound.count());
    // Destroying a thread that is still joinable would terminate the process.
    worker->detach();
  }
  return {};
}

}  // namespace zuvo::core
