#pragma once
// The body of "pjsip-worker": owns the liblinphone core, the account and call slots and the
// recordings. Every member is touched on that thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_route.hpp"
#include "command_queue.hpp"
#include "linphone_handles.hpp"
#include "worker_shared.hpp"
#include "zuvo/core/events.hpp"

#include <spdlog/spdlog.h>

namespace zuvo::core::engine {

inline constexpr int kAccountSlots = 8;
inline constexpr int kCallSlots = 4;

inline bool call_id_in_range(std::int32_t id) { return id >= 0 && id < kCallSlots; }
inline bool account_id_in_range(std::int32_t id) { return id >= 0 && id < kAccountSlots; }

struct AccountSlot {
  LinphoneAccountPtr account;
  std::string sip_uri;         // normalised; a later add of the same URI saves into this slot
  std::string registrar_host;  // with the URI, what makes a later add an update of this account
  // A later add of the same URI at another registrar, registering: it takes the slot once the
  // registrar accepts it, so a mistyped password never costs the working registration.
  LinphoneAccountPtr replacement;
  std::string replacement_registrar_host;
  // A later add of the same URI and registrar changed this account in place; until the
  // registrar accepts it, what to go back to: the settings it worked with.
  LinphoneAccountParamsPtr working_params;
  // The credentials the working account registers with, while a replacement or a change waits.
  std::vector<LinphoneAuthInfoPtr> working_auth;
};

struct Recording {
  std::filesystem::path path;  // where the user wants the file
  bool moved = false;          // the open staging file was renamed there already
};

// SRTP offered in the m-line (RTP/SAVP with SDES keys) in a re-INVITE to a far end that offered
// its keys in RTP/AVP, which the stack answers in plain RTP: what that offer's progress is. Only
// dialogs that run over TLS get it. When the far end keeps plain RTP, plain RTP is offered once
// more (PlainDue): see srtp_upgrade.cpp.
enum class SrtpUpgrade { NotOffered, Due, Offered, PlainDue, Settled };

// What an outgoing call's INVITE offered (see call_offer.cpp): over TLS nothing (Late: the far end
// offers in its 200 OK, the ACK answers); elsewhere RTP/AVP with SRTP as a potential
// configuration, or plain RTP where keys may not travel. After a 488: plain RTP alone, then,
// after another 488 of an INVITE that went over TLS, RTP/SAVP with SDES keys.
enum class CallOffer { Late, Negotiated, Plain, Savp };

// Whether the far end's last offer carried SDES keys in an RTP/AVP m-line (RFC 8643).
bool offers_keys_in_avp(LinphoneCall* call);
// Whether the call's audio runs neither way (answered inactive, waiting for SRTP).
bool audio_inactive(LinphoneCall* call);

struct CallSlot {
  LinphoneCallPtr call;
  CallDirection direction = CallDirection::Outbound;
  std::string remote_uri;
  std::string remote_name;
  bool early_reported = false;
  bool streams_reported = false;
  bool encryption_reported = false;
  // Whether the media may still be offered SRTP again, and when (see SrtpUpgrade).
  bool may_upgrade_to_srtp = false;
  bool held_for_srtp = false;  // the first answer held the audio (inactive) until SRTP settles
  bool ack_received = false;   // the caller's ACK to our 200 OK is in
  SrtpUpgrade srtp_upgrade = SrtpUpgrade::NotOffered;
  std::chrono::steady_clock::time_point upgrade_at;
  // The far end refused (488) the offer: the call is placed again with the next offer, in the
  // same slot (`retry_call` holds the refused call until then).
  CallOffer offer = CallOffer::Negotiated;
  bool savp_retry_left = false;  // a refused plain retry gets one more, with RTP/SAVP
  LinphoneCallPtr retry_call;
  bool terminated = false;
  bool muted = false;
  // Hold or resume asked for while the other was still on its way: applied once it settles.
  std::optional<bool> wanted_hold;
  std::string pending_dtmf;
  std::filesystem::path staging;  // record file fixed when the call was set up
  // Until an outgoing call is answered or ends: how it reaches a port the stack would not.
  std::unique_ptr<DialledRoute> route;
};

class Worker {
 public:
  Worker(std::shared_ptr<CommandQueue> queue, std::shared_ptr<WorkerShared> shared);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Start, serve commands until shutdown, stop. Never throws.
  void run() noexcept;

  // Stack callbacks (trampolines in callbacks.cpp).
  void on_call_state(LinphoneCall* call, LinphoneCallState state);
  void on_registration_state(LinphoneAccount* account, LinphoneRegistrationState state, const char* message);
  void on_ack_received(LinphoneCall* call);

 private:
  bool start();
  void serve();
  void stop();
  void dispatch(EngineCommand& command);
  void pump_dtmf();
  void pump_srtp_upgrades();
  LinphoneCall* invite(const LinphoneAddress* destination, LinphoneCallParams* params, CallOffer offer);
  void answer_offer_in_ack(bool on);
  bool retry_due(CallSlot& slot, LinphoneCall* call, LinphoneCallState state);
  void place_again(int id);
  void check_media_encryption(int id, CallSlot& slot);
  // Answers to keys offered in RTP/AVP: the audio waits for SRTP (see srtp_upgrade.cpp).
  void hold_answer_for_srtp(int id, CallSlot& slot, LinphoneCall* call, LinphoneCallParams* answer);
  void hold_ack_answer_for_srtp(int id, CallSlot& slot, LinphoneCall* call);
  void refresh_devices();

  // Handlers.
  void handle_add_account(SipAccountConfig config);
  void handle_remove_account(std::int32_t account_id);
  void handle_make_call(std::int32_t account_id, const std::string& uri);
  void handle_make_video_call(std::int32_t account_id, const std::string& uri);
  void handle_answer_call(std::int32_t call_id, std::uint16_t code);
  void handle_hangup(std::int32_t call_id);
  void handle_hold(std::int32_t call_id, bool hold);
  void pump_wanted_holds();
  void handle_mute(std::int32_t call_id, bool muted);
  void handle_dtmf(std::int32_t call_id, const std::string& digits);
  void handle_blind_transfer(std::int32_t call_id, const std::string& target);
  void handle_attended_transfer(std::int32_t call_id, std::int32_t target_call_id);
  void handle_toggle_video(std::int32_t call_id, bool enabled);
  void handle_start_recording(std::int32_t call_id, const std::string& file_path);
  void handle_stop_recording(std::int32_t call_id);
  void handle_list_audio_devices();

  // Slots.
  CallSlot* call_slot(std::int32_t call_id);
  std::optional<int> slot_of(LinphoneCall* call) const;
  std::optional<int> claim_call_slot(LinphoneCall* call);
  void release_call_slot(int id);
  // The stack has let go of a call: drop what it would still keep of it.
  void forget_released_call();
  int account_for_incoming(LinphoneCall* call) const;
  void publish_call_state(int id, CallState state);
  void finish_recording(int id, CallSlot& slot);
  std::filesystem::path next_staging_path(int id);
  LinphoneCallParamsPtr call_params(int for_slot, LinphoneCall* incoming);

  void update_account(int id, const SipAccountConfig& config);
  void promote_replacement(int id);
  void discard_replacement(int id);
  void restore_working_settings(int id);
  void report_refused_save(int id, const std::string& reason, int code);

  std::shared_ptr<CommandQueue> queue_;
  std::shared_ptr<WorkerShared> shared_;
  std::shared_ptr<spdlog::logger> log_;
  LinphoneCorePtr core_;
  LinphoneCoreCbsPtr cbs_;
  std::array<AccountSlot, kAccountSlots> accounts_;
  std::map<LinphoneAccount*, std::pair<int, LinphoneAccountPtr>> departing_;  // removed, awaiting un-REGISTER
  // Replaced by a later add of the same URI, awaiting un-REGISTER: slot id of their successor.
  std::map<LinphoneAccount*, std::pair<int, LinphoneAccountPtr>> retiring_;
  std::array<CallSlot, kCallSlots> calls_;
  std::map<int, Recording> ACTIVE_RECORDERS;  // call id -> the recording running on that call
  std::optional<int> retry_slot_;  // the slot whose call is being placed again
  bool answering_offer_in_ack_ = false;  // see answer_offer_in_ack
  std::filesystem::path staging_dir_;
  std::uint64_t staging_counter_ = 0;
};

}  // namespace zuvo::core::engine
