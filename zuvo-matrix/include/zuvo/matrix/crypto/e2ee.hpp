#pragma once
// End-to-end encryption of one signed-in device: the requests to the homeserver around the
// local olm work of OlmMachine. The machine's lock is taken only for the local steps, never
// while a request is on the way.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuvo/matrix/crypto/olm_machine.hpp"
#include "zuvo/matrix/http/http_client.hpp"

namespace zuvo::matrix::crypto {

class E2ee {
 public:
  E2ee(http::MatrixHttp api, std::shared_ptr<MatrixStore> store, std::unique_ptr<OlmMachine> machine);

  OlmMachine& machine() { return *machine_; }

  // Uploads what the server lacks: device keys until published, one-time keys below half of the
  // maximum, a fallback key when none is unused. `server_count` absent: only the device keys.
  std::expected<void, std::string> upload_keys(std::optional<std::uint64_t> server_count, bool fallback_unused);

  // For a sign-in as a device this store already knew: when the homeserver no longer holds its
  // keys (the device was deleted by a sign-out in between), they are published again.
  std::expected<void, std::string> republish_if_missing();

  // The encryption parts of one /sync response: device list changes, to-device messages (room
  // keys), one-time key counts. Returns the megolm sessions that became known.
  std::vector<RoomSessionId> receive_sync(const nlohmann::json& body);

  // The content of an m.room.encrypted event carrying `content`, after the room's megolm session
  // has reached every device of every joined member.
  std::expected<nlohmann::json, std::string> encrypt(const std::string& room_id, const std::string& type,
                                                     const nlohmann::json& content);

 private:
  std::expected<void, std::string> query_keys(const std::vector<std::string>& users);
  std::expected<void, std::string> share_room_key(const std::string& room_id);

  http::MatrixHttp api_;
  std::shared_ptr<MatrixStore> store_;
  std::unique_ptr<OlmMachine> machine_;
};

}  // namespace zuvo::matrix::crypto
