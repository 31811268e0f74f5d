#pragma once
// The single SIP engine of the process. Its worker thread "pjsip-worker" owns the SIP stack and
// executes EngineCommands from an unbounded queue in arrival order; everything it learns is
// published as a ZuvoEvent on a broadcast channel of 256.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zuvo/core/broadcast.hpp"
#include "zuvo/core/engine/audio_device.hpp"
#include "zuvo/core/engine/engine_command.hpp"
#include "zuvo/core/error.hpp"
#include "zuvo/core/events.hpp"

namespace zuvo::core {

namespace engine {
class CommandQueue;
struct WorkerShared;
}  // namespace engine

struct EngineOptions {
  // Where the stack may keep its own files (staged recordings); created when missing.
  std::filesystem::path data_dir;
  // Empty: every interface, and the stack picks the address it advertises.
  std::string bind_address;
  std::uint16_t udp_port = 5060;
  std::uint16_t tcp_port = 5060;
  std::uint16_t tls_port = 5061;
  // Audio from and to files instead of a sound device; with no device present it is used anyway.
  bool use_files = false;
  // What the far end hears in file mode; empty: silence.
  std::filesystem::path play_file;
  // TLS servers are verified against this CA bundle instead of the system's roots (tests with
  // a CA of their own); empty: the system's roots.
  std::filesystem::path trusted_ca_file;
  // Where the stack looks for its media plug-ins; a folder that holds none loads none. Empty: the
  // stack's own folder.
  std::filesystem::path media_plugins_dir;

  // Defaults with the test overrides ZUVO_SIP_BIND, ZUVO_SIP_UDP_PORT, ZUVO_SIP_TCP_PORT,
  // ZUVO_SIP_TLS_PORT, ZUVO_ENGINE_DATA_DIR, ZUVO_AUDIO_FILES (1) and ZUVO_AUDIO_PLAY_FILE applied.
  static EngineOptions from_environment(std::filesystem::path default_data_dir = {});
};

class PjsipEngine : public std::enable_shared_from_this<PjsipEngine> {
 public:
  static constexpr std::size_t kEventCapacity = 256;

  // Starts "pjsip-worker" and returns at once; the stack starts on the worker. A second engine
  // in the same process is refused with AlreadyRunning, also after the first has stopped.
  static std::expected<std::shared_ptr<PjsipEngine>, ZuvoError> create(EngineOptions options = {});

  ~PjsipEngine();
  PjsipEngine(const PjsipEngine&) = delete;
  PjsipEngine& operator=(const PjsipEngine&) = delete;

  // Queues a command; never blocks. After the worker has ended: ChannelSend.
  std::expected<void, ZuvoError> send(EngineCommand command);

  // Sees only events published after this call.
  Broadcast<ZuvoEvent>::Receiver subscribe();

  // The sound devices as the worker last read them.
  std::vector<AudioDeviceInfo> list_audio_devices() const;

  // Ends calls, closes recordings and unregisters, waiting at most `bound` for the worker.
  // Queued commands behind the one in progress are discarded. A second call returns ChannelSend.
  std::expected<void, ZuvoError> shutdown(std::chrono::milliseconds bound = std::chrono::seconds(5));

 private:
  PjsipEngine(std::shared_ptr<engine::CommandQueue> queue, std::shared_ptr<engine::WorkerShared> shared);

  std::shared_ptr<engine::CommandQueue> command_tx_;
  std::shared_ptr<engine::WorkerShared> shared_;
  std::mutex worker_mutex_;
  std::optional<std::thread> worker_;
};

}  // namespace zuvo::core
