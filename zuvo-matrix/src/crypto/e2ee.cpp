/*
 * Connects the OlmMachine, which holds the keys and does the cryptography, with the homeserver's
 * key endpoints. A sync body enters through receive_sync: device list changes first, then
 * to-device messages and the room keys in them, and last a top-up of the uploaded keys. In the
 * other direction, encrypt shares the room key with the devices that need it and then encrypts the
 * event. Uploads and shares are marked as done only after the server has accepted them, so a
 * failed request stays open for a later call.
 */
#include "zuvo/matrix/crypto/e2ee.hpp"

#include <algorithm>

#include "zuvo/core/log.hpp"
#include "zuvo/matrix/api/sync_response.hpp"
#include "zuvo/matrix/store/secrets.hpp"

namespace zuvo::matrix::crypto {

using nlohmann::json;

namespace {

const char* const kLogTarget = "zuvo_matrix::crypto";
std::shared_ptr<spdlog::logger> logger() { return zuvo::log::get(kLogTarget); }

// A missing or malformed list simply names no users, and entries that are not strings are skipped.
std::vector<std::string> strings_at(const json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Device keys and one-time keys of every member of a large room come back in one reply.
http::CallOptions list_reply() {
  http::CallOptions options;
  options.max_body_bytes = http::kListReplyBytes;
  return options;
}

}  // namespace

E2ee::E2ee(http::MatrixHttp api, std::shared_ptr<MatrixStore> store, std::unique_ptr<OlmMachine> machine)
    : api_(std::move(api)), store_(std::move(store)), machine_(std::move(machine)) {}

// An empty body means there is nothing to upload, and no request is made. Marking must wait for
// the accepted reply: keys marked earlier would no longer be offered for upload although the
// server lacks them.
std::expected<void, std::string> E2ee::upload_keys(std::optional<std::uint64_t> server_count, bool fallback_unused) {
  std::optional<json> body;
  try {
    body = machine_->keys_to_upload(server_count, fallback_unused);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  if (!body) return {};
  auto reply = api_.call("POST", http::client_path({"keys", "upload"}), *body);
  if (!reply) return std::unexpected("cannot upload the device keys: " + reply.error().to_string());
  return machine_->mark_keys_published();
}

// Asks for this one device. If the server does not list it, only the published flag is cleared;
// the upload follows in the next receive_sync, which finds device_keys_published false.
std::expected<void, std::string> E2ee::republish_if_missing() {
  const std::string& user = machine_->user_id();
  const std::string& device = machine_->device_id();
  auto reply = api_.call("POST", http::client_path({"keys", "query"}),
                         json{{"device_keys", {{user, json::array({device})}}}});
  if (!reply) return std::unexpected("cannot check the device keys: " + reply.error().to_string());
  const json* listed = nullptr;
  if (auto all = reply->find("device_keys"); all != reply->end() && all->is_object()) {
    if (auto mine = all->find(user); mine != all->end() && mine->is_object()) {
      if (auto keys = mine->find(device); keys != mine->end() && keys->is_object()) listed = &*keys;
    }
  }
  if (listed != nullptr) return {};
  logger()->info("the homeserver lost the keys of device {}; publishing them again", device);
  return machine_->forget_published();
}

std::expected<void, std::string> E2ee::query_keys(const std::vector<std::string>& users) {
  if (users.empty()) return {};
  json wanted = json::object();
  // An empty array asks for all devices of that user.
  for (const auto& user : users) wanted[user] = json::array();
  auto reply = api_.call("POST", http::client_path({"keys", "query"}), json{{"device_keys", wanted}}, list_reply());
  if (!reply) return std::unexpected("cannot query device keys: " + reply.error().to_string());
  machine_->update_devices(*reply, users);
  return {};
}

// Returns the sessions whose keys were accepted, which includes a session already known when the
// copy held reaches back at least as far.
std::vector<RoomSessionId> E2ee::receive_sync(const json& body) {
  std::vector<RoomSessionId> accepted;
  if (!body.is_object()) return accepted;
  if (auto lists = body.find("device_lists"); lists != body.end()) {
    machine_->devices_changed(strings_at(*lists, "changed"));
    machine_->devices_left(strings_at(*lists, "left"));
  }

  // Decrypt every olm message first (each can be decrypted only once), then check room keys,
  // asking the server for any sender device that is not known yet.
  std::vector<OlmPayload> room_keys;
  if (auto to_device = body.find("to_device"); to_device != body.end() && to_device->is_object()) {
    if (auto events = to_device->find("events"); events != to_device->end() && events->is_array()) {
      for (const auto& event : *events) {
        if (!event.is_object() || event.value("type", "") != "m.room.encrypted") continue;
        if (auto fault = event_fault(event)) {
          logger()->warn("dropping a to-device message: {}", *fault);
          continue;
        }
        auto payload = machine_->decrypt_olm_event(event);
        if (!payload) {
          logger()->warn("dropping a to-device message from {}: {}", event.value("sender", "?"), payload.error());
          continue;
        }
        // Payloads of other types end here, but decrypting them has still moved their Olm session
        // on.
        if (payload->payload.value("type", "") == "m.room_key") room_keys.push_back(std::move(*payload));
      }
    }
  }
  std::vector<OlmPayload> retry;
  for (auto& key : room_keys) {
    // The text compared below is the one OlmMachine::accept_room_key returns, so the two must
    // change together. Only this failure gets a second try, after a key query.
    auto session = machine_->accept_room_key(key);
    if (session) {
      accepted.push_back(*session);
    } else if (session.error() == "unknown sender device") {
      retry.push_back(std::move(key));
    } else {
      logger()->warn("rejecting a room key from {}: {}", key.sender, session.error());
    }
  }
  if (!retry.empty()) {
    std::vector<std::string> users;
    // Names each sender once: three keys from two users lead to one query for two users.
    for (const auto& key : retry)
      if (std::find(users.begin(), users.end(), key.sender) == users.end()) users.push_back(key.sender);
    // A failed query is only logged; the second try then rejects the keys whose sender device is
    // still unknown.
    if (auto queried = query_keys(users); !queried) logger()->warn("{}", queried.error());
    for (const auto& key : retry) {
      if (auto session = machine_->accept_room_key(key)) {
        accepted.push_back(*session);
      } else {
        logger()->warn("rejecting a room key from {}: {}", key.sender, session.error());
      }
    }
  }

  // The payloads held the session keys in clear.
  for (auto* keys : {&room_keys, &retry}) {
    // Entries moved to retry left a null payload behind in room_keys; find gives end for it, so
    // they are passed over.
    for (auto& key : *keys) {
      auto content = key.payload.find("content");
      if (content == key.payload.end() || !content->is_object()) continue;
      if (auto secret = content->find("session_key"); secret != content->end() && secret->is_string()) {
        auto& text = secret->get_ref<std::string&>();
        wipe(text.data(), text.size());
      }
    }
  }

  // No counts object means no news and leaves count empty. An object without this key type means
  // the server holds none, which gives 0.
  std::optional<std::uint64_t> count;
  if (auto counts = body.find("device_one_time_keys_count"); counts != body.end() && counts->is_object()) {
    auto it = counts->find(kSignedCurve25519);
    count = it != counts->end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  }
  // A missing field counts as "unused"; otherwise a server that does not send it would cause a new
  // fallback key on every sync.
  bool fallback_unused = true;
  if (auto types = body.find("device_unused_fallback_key_types"); types != body.end() && types->is_array())
    fallback_unused = std::find(types->begin(), types->end(), json(kSignedCurve25519)) != types->end();
  // A count alone is enough to ask; keys_to_upload decides whether it is low enough to send
  // anything.
  if (count || !fallback_unused || !machine_->device_keys_published()) {
    if (auto uploaded = upload_keys(count, fallback_unused); !uploaded) logger()->warn("{}", uploaded.error());
  }
  return accepted;
}

std::expected<void, std::string> E2ee::share_room_key(const std::string& room_id) {
  const std::vector<std::string> members = store_->joined_members(machine_->store_account(), room_id);
  // The device lists must be refreshed before planning, or a member's new device would be missing
  // from the plan.
  if (auto queried = query_keys(machine_->users_needing_query(members)); !queried) return queried;

  RoomKeyPlan plan = machine_->plan_room_key(room_id, members);
  if (plan.need_key.empty()) return {};
  if (!plan.need_session.empty()) {
    json wanted = json::object();
    for (const auto& device : plan.need_session) wanted[device.user_id][device.device_id] = kSignedCurve25519;
    auto claimed =
        api_.call("POST", http::client_path({"keys", "claim"}), json{{"one_time_keys", wanted}}, list_reply());
    if (!claimed) return std::unexpected("cannot claim one-time keys: " + claimed.error().to_string());
    machine_->create_outbound_sessions(*claimed);
  }
  std::vector<DeviceKeys> included;
  json messages = machine_->room_key_messages(room_id, plan.need_key, included);
  if (included.size() < plan.need_key.size())
    logger()->warn("room {}: {} device(s) without a usable one-time key do not get the key", room_id,
                   plan.need_key.size() - included.size());
  // Having no device to send to is not an error: the event is still encrypted.
  if (included.empty()) return {};
  // The random part makes a new transaction id for each share; a homeserver takes a repeated id
  // for a repeat of the same request.
  auto sent = api_.call("PUT", http::client_path({"sendToDevice", "m.room.encrypted", "zuvo" + random_hex(12)}),
                        json{{"messages", messages}});
  if (!sent) return std::unexpected("cannot share the room key: " + sent.error().to_string());
  // Only devices that a message was made for are marked, so those left out do not count as having
  // the key.
  machine_->mark_shared(room_id, included);
  return {};
}

// If sharing fails, the event is not encrypted. Exceptions from the machine, such as a failed
// save, become error text here.
std::expected<json, std::string> E2ee::encrypt(const std::string& room_id, const std::string& type,
                                               const json& content) {
  try {
    if (auto shared = share_room_key(room_id); !shared) return std::unexpected(shared.error());
    return machine_->encrypt_room_event(room_id, type, content);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zuvo::matrix::crypto
