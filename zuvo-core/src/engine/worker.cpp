#include "worker.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <linphone/core.h>
#include <linphone/logging.h>

#include "callbacks.hpp"
#include "event_tx.hpp"
#include "status.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::core::engine {

namespace {

using namespace std::chrono_literals;

// A command waits at most this long before the stack gets its next turn: often while a call runs
// (media events, DTMF), seldom while idle, where each turn costs CPU for nothing; a request from
// the network then waits at most the idle pause.
constexpr auto kWaitForCommand = 20ms;
constexpr auto kIdleWaitForCommand = 200ms;
// Values in seconds that liblinphone compares against elapsed time: large enough to never fire.
constexpr int kNever = 1'000'000;

// Binds a listening socket of the given kind to see whether the stack could; 0 or errno.
int probe_bind(int type, const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return EADDRNOTAVAIL;
  }
  const int result = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// The stack's start and every call (codecs, jitter buffers, resamplers) leave freed memory
// scattered through the heap; the program then idles for hours, so hand those pages back.
void release_free_heap() { ::malloc_trim(0); }

void fail_start(spdlog::logger& log, const std::string& message) {
  // Published before anyone may listen, so the log keeps it too.
  log.error("{}", message);
  emit_event(event::Error{message});
}

}  // namespace

Worker::Worker(std::shared_ptr<CommandQueue> queue, std::shared_ptr<WorkerShared> shared)
    : queue_(std::move(queue)), shared_(std::move(shared)), log_(zuvo::log::get("zuvo_core::engine")) {}

Worker::~Worker() = default;

void Worker::run() noexcept {
  guarded(*log_, "worker", [&] {
    log_->info("PJSIP worker thread starting...");
    if (start()) {
      serve();
      stop();
    }
  });
  queue_->close();
}

bool Worker::start() {
  const auto& options = shared_->options;
  std::error_code ec;
  staging_dir_ = options.data_dir / "recording-staging";
  ec = make_private_dir(staging_dir_);
  if (ec) {
    fail_start(*log_, "pjsua_init failed with status " + std::to_string(os_status(ec.value())));
    return false;
  }

  install_stack_logging();
  LinphoneFactory* factory = linphone_factory_get();
  const std::string dir = options.data_dir.string() + "/";
  linphone_factory_set_data_dir(factory, dir.c_str());
  linphone_factory_set_config_dir(factory, dir.c_str());
  if (!options.media_plugins_dir.empty()) linphone_factory_set_msplugins_dir(factory, options.media_plugins_dir.c_str());

  LinphoneConfigPtr config(linphone_config_new(nullptr));
  if (!config) {
    fail_start(*log_, "pjsua_create failed with status -1");
    return false;
  }
  // Nothing of ours lives in the stack's databases; our settings stay in our own file.
  linphone_config_set_string(config.get(), "storage", "uri", "null");
  linphone_config_set_int(config.get(), "sip", "ipv6", 0);
  linphone_config_set_string(config.get(), "sound", "hold_music", "");
  linphone_config_set_string(config.get(), "sound", "local_ring", "");
  linphone_config_set_string(config.get(), "sound", "remote_ring", "");
  linphone_config_set_int(config.get(), "sound", "tone_indications", 0);
  linphone_config_set_int(config.get(), "misc", "enable_basic_to_client_group_chat_room_migration", 0);
  if (!options.bind_address.empty()) {
    linphone_config_set_string(config.get(), "rtp", "bind_address", options.bind_address.c_str());
    linphone_config_set_string(config.get(), "sip", "bind_address", options.bind_address.c_str());
  }

  core_.reset(linphone_factory_create_core_with_config_3(factory, config.get(), nullptr));
  if (!core_) {
    fail_start(*log_, "pjsua_create failed with status -1");
    return false;
  }
  linphone_core_set_user_data(core_.get(), this);
  cbs_.reset(linphone_factory_create_core_cbs(factory));
  install_core_callbacks(cbs_.get());
  linphone_core_add_callbacks(core_.get(), cbs_.get());

  LinphoneCore* core = core_.get();
  linphone_core_enable_ipv6(core, FALSE);
  linphone_core_set_max_calls(core, kCallSlots);
  linphone_core_set_inc_timeout(core, kNever);
  linphone_core_set_nortp_timeout(core, kNever);
  linphone_core_set_in_call_timeout(core, 0);
  linphone_core_set_ring(core, nullptr);
  linphone_core_set_ringback(core, nullptr);
  linphone_core_set_remote_ringback_tone(core, nullptr);
  linphone_core_set_media_resource_mode(core, LinphoneSharedMediaResources);
  linphone_core_enable_video_capture(core, FALSE);
  linphone_core_enable_video_display(core, FALSE);
  {
    LinphoneVideoActivationPolicy* policy = linphone_factory_create_video_activation_policy(factory);
    linphone_video_activation_policy_set_automatically_initiate(policy, FALSE);
    linphone_video_activation_policy_set_automatically_accept(policy, FALSE);
    linphone_core_set_video_activation_policy(core, policy);
    linphone_video_activation_policy_unref(policy);
  }
  linphone_core_set_use_rfc2833_for_dtmf(core, TRUE);
  linphone_core_set_use_info_for_dtmf(core, FALSE);
  // SRTP offered, plain RTP accepted: what an outgoing call offers is chosen per call
  // (call_offer.cpp). Where it offers, SRTP (SDES keys) is a potential configuration of an
  // RTP/AVP offer (RFC 5939), which every far end can answer somehow: the stack drops a call whose
  // RTP/SAVP offer is answered by a plain RTP/AVP 200 OK, as many PBXes and phones answer. Offers
  // of the far end get SRTP whenever they carry it in the m-line or as a potential configuration.
  linphone_core_set_media_encryption(core, LinphoneMediaEncryptionNone);
  linphone_core_set_media_encryption_mandatory(core, FALSE);
  linphone_core_enable_capability_negociation(core, TRUE);
  {
    bctbx_list_t* supported =
        bctbx_list_append(nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(LinphoneMediaEncryptionSRTP)));
    linphone_core_set_supported_media_encryptions(core, supported);
    bctbx_list_free(supported);
  }
  linphone_core_set_audio_port(core, -1);  // any free port, so several phones share a host
  linphone_core_verify_server_certificates(core, TRUE);
  if (!options.trusted_ca_file.empty()) linphone_core_set_root_ca(core, options.trusted_ca_file.c_str());

  // liblinphone reports no failed bind, so look for ourselves before it tries.
  const bool udp_free = probe_bind(SOCK_DGRAM, options.bind_address, options.udp_port) == 0;
  const bool tcp_free = probe_bind(SOCK_STREAM, options.bind_address, options.tcp_port) == 0;
  const int tls_error = probe_bind(SOCK_STREAM, options.bind_address, options.tls_port);
  LinphoneTransports* transports = linphone_factory_create_transports(factory);
  linphone_transports_set_udp_port(transports, udp_free ? options.udp_port : 0);
  linphone_transports_set_tcp_port(transports, tcp_free ? options.tcp_port : 0);
  linphone_transports_set_tls_port(transports, tls_error == 0 ? options.tls_port : 0);
  linphone_transports_set_dtls_port(transports, 0);
  linphone_core_set_transports(core, transports);
  linphone_transports_unref(transports);

  const int status = linphone_core_start(core);
  if (status != 0) {
    fail_start(*log_, "pjsua_start failed with status " + std::to_string(status));
    core_.reset();
    return false;
  }

  LinphoneTransports* used = linphone_core_get_transports_used(core);
  if (udp_free && linphone_transports_get_udp_port(used) > 0) {
    log_->info("UDP transport created on port {}", options.udp_port);
  }
  if (tcp_free && linphone_transports_get_tcp_port(used) > 0) {
    log_->info("TCP transport created on port {}", options.tcp_port);
  }
  linphone_transports_unref(used);
  if (tls_error == 0) {
    log_->info("TLS transport created on port {}", options.tls_port);
  } else {
    log_->warn("TLS transport creation failed (status={}). SIP signaling encryption unavailable.",
               os_status(tls_error));
  }

  refresh_devices();
  bool can_capture = false;
  for (const auto& device : shared_->devices) can_capture = can_capture || device.input_count > 0;
  if (options.use_files || !can_capture) {
    // No sound card (CI, servers): calls still connect, play the file (or silence) and record.
    linphone_core_set_use_files(core, TRUE);
    linphone_core_set_play_file(core, options.play_file.empty() ? nullptr : options.play_file.c_str());
  }

  log_->info("PJSIP initialized and started successfully.");
  release_free_heap();
  return true;
}

void Worker::serve() {
  bool was_in_call = false;
  while (shared_->running.load(std::memory_order_relaxed)) {
    const bool in_call = linphone_core_get_calls_nb(core_.get()) > 0;
    if (was_in_call && !in_call) release_free_heap();
    was_in_call = in_call;
    if (auto command = queue_->pop_for(in_call ? kWaitForCommand : kIdleWaitForCommand)) {
      if (std::holds_alternative<command::Shutdown>(*command)) break;
      guarded(*log_, "command", [&] { dispatch(*command); });
    }
    linphone_core_iterate(core_.get());
    answer_offer_in_ack(false);
    pump_dtmf();
    pump_wanted_holds();
    pump_srtp_upgrades();
  }
}

void Worker::stop() {
  log_->info("Shutting down PJSIP...");
  queue_->close();
  LinphoneCore* core = core_.get();
  for (int id = 0; id < kCallSlots; ++id) {
    auto& slot = calls_[id];
    if (slot.call && !slot.terminated) linphone_call_terminate(slot.call.get());
  }
  // Let the BYEs and CANCELs go out and the calls end before the un-REGISTERs.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (linphone_core_get_calls_nb(core) > 0 && std::chrono::steady_clock::now() < deadline) {
    linphone_core_iterate(core);
    std::this_thread::sleep_for(10ms);
  }
  for (int id = 0; id < kCallSlots; ++id) {
    auto& slot = calls_[id];
    if (ACTIVE_RECORDERS.contains(id)) finish_recording(id, slot);
  }
  linphone_core_stop(core);
  for (int id = 0; id < kCallSlots; ++id) release_call_slot(id);
  for (auto& account : accounts_) account = AccountSlot{};
  departing_.clear();
  retiring_.clear();
  linphone_core_remove_callbacks(core, cbs_.get());
  core_.reset();
  cbs_.reset();
  log_->info("PJSIP shut down.");
}

void Worker::dispatch(EngineCommand& command) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::AddAccount>) {
          handle_add_account(std::move(c.config));
        } else if constexpr (std::is_same_v<C, command::RemoveAccount>) {
          handle_remove_account(c.account_id);
        } else if constexpr (std::is_same_v<C, command::MakeCall>) {
          handle_make_call(c.account_id, c.uri);
        } else if constexpr (std::is_same_v<C, command::AnswerCall>) {
          handle_answer_call(c.call_id, c.code);
        } else if constexpr (std::is_same_v<C, command::Hangup>) {
          handle_hangup(c.call_id);
        } else if constexpr (std::is_same_v<C, command::Hold>) {
          handle_hold(c.call_id, true);
        } else if constexpr (std::is_same_v<C, command::Unhold>) {
          handle_hold(c.call_id, false);
        } else if constexpr (std::is_same_v<C, command::SetMute>) {
          handle_mute(c.call_id, c.muted);
        } else if constexpr (std::is_same_v<C, command::SendDtmf>) {
          handle_dtmf(c.call_id, c.digits);
        } else if constexpr (std::is_same_v<C, command::BlindTransfer>) {
          handle_blind_transfer(c.call_id, c.target);
        } else if constexpr (std::is_same_v<C, command::AttendedTransfer>) {
          handle_attended_transfer(c.call_id, c.target_call_id);
        } else if constexpr (std::is_same_v<C, command::MakeVideoCall>) {
          handle_make_video_call(c.account_id, c.uri);
        } else if constexpr (std::is_same_v<C, command::ToggleVideo>) {
          handle_toggle_video(c.call_id, c.enabled);
        } else if constexpr (std::is_same_v<C, command::StartRecording>) {
          handle_start_recording(c.call_id, c.file_path);
        } else if constexpr (std::is_same_v<C, command::StopRecording>) {
          handle_stop_recording(c.call_id);
        } else if constexpr (std::is_same_v<C, command::ListAudioDevices>) {
          handle_list_audio_devices();
        }
      },
      command);
}

void Worker::refresh_devices() {
  std::vector<AudioDeviceInfo> devices;
  bctbx_list_t* list = linphone_core_get_extended_audio_devices(core_.get());
  std::int32_t index = 0;
  for (bctbx_list_t* it = list; it != nullptr; it = bctbx_list_next(it)) {
    auto* device = static_cast<LinphoneAudioDevice*>(bctbx_list_get_data(it));
    const auto caps = linphone_audio_device_get_capabilities(device);
    const char* name = linphone_audio_device_get_device_name(device);
    devices.push_back({index++, name ? lossy_utf8(name) : "", (caps & LinphoneAudioDeviceCapabilityRecord) ? 1u : 0u,
                       (caps & LinphoneAudioDeviceCapabilityPlay) ? 1u : 0u});
  }
  bctbx_list_free_with_data(list, reinterpret_cast<bctbx_list_free_func>(linphone_audio_device_unref));
  std::scoped_lock lock(shared_->devices_mutex);
  shared_->devices = std::move(devices);
}

}  // namespace zuvo::core::engine
