#pragma once
// The device's end-to-end encryption state: its olm account, olm sessions with other devices,
// megolm sessions in and out, and the device keys of the users it tracks. Everything here is
// local work (libolm and the store); the requests to the homeserver are made by the caller
// between calls, so the one lock below is never held across the network.
//
// Every key lives only in the store, pickled with the store passphrase; the objects held in
// memory are a cache of those rows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/crypto/olm_objects.hpp"
#include "zuvo/matrix/store/matrix_store.hpp"

namespace zuvo::matrix::crypto {

inline constexpr const char* kOlmAlgorithm = "m.olm.v1.curve25519-aes-sha2";
inline constexpr const char* kMegolmAlgorithm = "m.megolm.v1.aes-sha2";
inline constexpr const char* kSignedCurve25519 = "signed_curve25519";
// Rotation defaults of m.room.encryption.
inline constexpr std::chrono::milliseconds kRotationPeriod{604800000};
inline constexpr std::uint64_t kRotationMessages = 100;
// Encrypted events whose key has not come: kept per room up to this many, for up to a week.
inline constexpr std::uint64_t kMaxParkedPerRoom = 500;
inline constexpr std::chrono::milliseconds kParkedLifetime{7LL * 24 * 3600 * 1000};

struct DeviceKeys {
  std::string user_id;
  std::string device_id;
  std::string curve25519;
  std::string ed25519;
};

// A decrypted olm to-device payload that passed the recipient checks.
struct OlmPayload {
  std::string sender;
  std::string sender_key;
  nlohmann::json payload;
};

struct RoomSessionId {
  std::string room_id;
  std::string session_id;
};

enum class DecryptFailure { MissingKey, Rejected };
struct DecryptError {
  DecryptFailure kind = DecryptFailure::Rejected;
  std::string message;
};

// What a room needs before the next encrypted send.
struct RoomKeyPlan {
  std::vector<DeviceKeys> need_key;      // devices the current outbound session is not shared with
  std::vector<DeviceKeys> need_session;  // of those, the ones without an olm session (claim a key)
};

class OlmMachine {
 public:
  // Loads this device's account from the store, or creates and stores a new one.
  static std::expected<std::unique_ptr<OlmMachine>, std::string> open(std::shared_ptr<MatrixStore> store,
                                                                      std::string user_id, std::string device_id,
                                                                      std::string pickle_key, std::string account);
  ~OlmMachine();
  OlmMachine(const OlmMachine&) = delete;
  OlmMachine& operator=(const OlmMachine&) = delete;

  const std::string& user_id() const { return user_id_; }
  // The store rows of this device's account (account_key).
  const std::string& store_account() const { return store_account_; }
  const std::string& device_id() const { return device_id_; }
  const std::string& curve25519() const { return curve25519_; }
  const std::string& ed25519() const { return ed25519_; }

  // ---- key upload
  // The body of the next /keys/upload, or nothing when the server holds enough: the signed device
  // keys until they are published, one-time keys up to half of libolm's maximum given the
  // server's count, and a fallback key when the server reports none unused.
  std::optional<nlohmann::json> keys_to_upload(std::optional<std::uint64_t> server_one_time_keys,
                                               bool fallback_unused);
  std::expected<void, std::string> mark_keys_published();
  bool device_keys_published();
  // The next upload sends the device keys again.
  std::expected<void, std::string> forget_published();

  // ---- receive
  std::expected<OlmPayload, std::string> decrypt_olm_event(const nlohmann::json& event);
  // Accepts an m.room_key payload once the sender device's keys match; fails with
  // "unknown sender device" when the device is not tracked yet (query it and retry).
  std::expected<RoomSessionId, std::string> accept_room_key(const OlmPayload& olm);
  // The timeline event with type and content replaced by the decrypted ones.
  std::expected<nlohmann::json, DecryptError> decrypt_room_event(const std::string& room_id,
                                                                 const nlohmann::json& event);
  // Writes the replay records of the messages decrypted since the last flush, in one
  // transaction (a sync response's worth at a time).
  std::expected<void, std::string> flush_replay_records();
  // Events waiting for their key, kept in the store so a restart does not lose them.
  // At most kMaxParkedPerRoom per room, each for at most kParkedLifetime.
  void park(const std::string& room_id, const nlohmann::json& event);
  std::vector<std::pair<std::string, nlohmann::json>> parked_for(const RoomSessionId& session);
  void unpark(const std::string& room_id, const nlohmann::json& event);

  // ---- devices
  std::vector<std::string> users_needing_query(const std::vector<std::string>& users);
  // Takes a /keys/query response; device keys without a valid self-signature, or with ids that
  // do not match where they are listed, or with an ed25519 key other than the one already known
  // for that device, are dropped.
  void update_devices(const nlohmann::json& response, const std::vector<std::string>& requested);
  void devices_changed(const std::vector<std::string>& users);
  void devices_left(const std::vector<std::string>& users);
  std::vector<DeviceKeys> devices_of(const std::string& user_id);

  // ---- send
  RoomKeyPlan plan_room_key(const std::string& room_id, const std::vector<std::string>& members);
  // Takes a /keys/claim response; one-time keys without a valid signature are skipped.
  void create_outbound_sessions(const nlohmann::json& response);
  // The /sendToDevice messages body sharing the room's session with those of `devices` that
  // have an olm session; `included` gets the devices that are in it.
  nlohmann::json room_key_messages(const std::string& room_id, const std::vector<DeviceKeys>& devices,
                                   std::vector<DeviceKeys>& included);
  void mark_shared(const std::string& room_id, const std::vector<DeviceKeys>& devices);
  std::expected<nlohmann::json, std::string> encrypt_room_event(const std::string& room_id, const std::string& type,
                                                                const nlohmann::json& content);

  // Test and benchmark hooks.
  void set_clock(std::function<std::chrono::milliseconds()> now) { now_ = std::move(now); }

  struct Inbound;
  struct Outbound;
  struct Devices;

 private:
  OlmMachine(std::shared_ptr<MatrixStore> store, std::string user_id, std::string device_id, std::string pickle_key,
             std::string account);
  void save_account();
  std::expected<void, std::string> save_published(bool published);
  void save_session(const std::string& their_key, const std::string& session_id, OlmSession* session);
  void save_inbound(const std::string& room_id, const std::string& session_id, const Inbound& inbound);
  void save_outbound(const std::string& room_id, const Outbound& outbound);
  void save_devices(const std::string& user_id, const Devices& devices);
  void prune_parked(const std::string& prefix, std::size_t keep);
  Devices* tracked(const std::string& user_id);
  std::optional<DeviceKeys> device_by_curve(const std::string& user_id, const std::string& curve25519);
  Outbound& new_outbound(const std::string& room_id, const std::vector<std::string>& members);
  std::string encrypt_olm(const DeviceKeys& device, const nlohmann::json& payload);

  std::shared_ptr<MatrixStore> store_;
  std::string user_id_;
  std::string store_account_;
  std::string device_id_;
  SecretString pickle_key_;
  std::string curve25519_;
  std::string ed25519_;
  std::function<std::chrono::milliseconds()> now_;

  std::mutex mutex_;  // the crypto lock: local olm and store work only
  OlmPtr<OlmAccount> account_;
  bool published_ = false;
  struct OlmSessionEntry {
    std::string session_id;
    OlmPtr<OlmSession> session;
  };
  std::map<std::string, std::vector<OlmSessionEntry>> sessions_;  // by their curve25519 key
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Inbound>> inbound_;
  std::map<std::string, std::unique_ptr<Outbound>> outbound_;
  std::map<std::string, std::unique_ptr<Devices>> devices_;
  std::map<std::string, std::string> recent_indices_;  // "session|index" -> event id, not yet flushed
};

}  // namespace zuvo::matrix::crypto
