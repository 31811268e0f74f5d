// Device tracking and the send side of OlmMachine: outbound olm and megolm sessions.
#include <algorithm>

#include "olm_machine_parts.hpp"
#include "zuvo/matrix/crypto/canonical_json.hpp"

namespace zuvo::matrix::crypto {

using nlohmann::json;
using namespace detail;

// ---- devices

OlmMachine::Devices* OlmMachine::tracked(const std::string& user_id) {
  // Takes no lock: callers hold mutex_, and the pointer is good only until the user's entry is
  // erased.
  auto it = devices_.find(user_id);
  return it == devices_.end() ? nullptr : it->second.get();
}

std::vector<std::string> OlmMachine::users_needing_query(const std::vector<std::string>& users) {
  std::scoped_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& user : users) {
    const Devices* devices = tracked(user);
    if (devices == nullptr || devices->outdated) out.push_back(user);
  }
  return out;
}

// Only requested users are touched; others in the response are ignored. A requested user the
// response doesn't list ends up with an empty list that counts as current.
void OlmMachine::update_devices(const json& response, const std::vector<std::string>& requested) {
  const json* all = object_at(response, "device_keys");
  std::scoped_lock lock(mutex_);
  for (const auto& user : requested) {
    const json* listed = all != nullptr ? object_at(*all, user) : nullptr;
    auto& slot = devices_[user];
    if (!slot) slot = std::make_unique<Devices>();
    // Built from nothing, so a device the response no longer lists drops out. plan_room_key later
    // sees it missing and rotates any session that was shared with it.
    Devices fresh;
    fresh.outdated = false;
    if (listed != nullptr) {
      for (const auto& [device_id, keys] : listed->items()) {
        // The ids inside the signed object must match the ones it is filed under, or keys signed
        // for one device could be listed as another's.
        if (text_at(keys, "user_id") != user || text_at(keys, "device_id") != device_id) continue;
        const json* key_map = object_at(keys, "keys");
        if (key_map == nullptr) continue;
        DeviceKeys device{user, device_id, text_at(*key_map, "curve25519:" + device_id),
                          text_at(*key_map, "ed25519:" + device_id)};
        if (device.curve25519.empty() || device.ed25519.empty()) continue;
        // The device signs its own keys, so this proves that the holder of the ed25519 key vouches
        // for the curve25519 key beside it.
        if (!verify_json_signature(keys, user, device_id, device.ed25519)) {
          logger()->warn("ignoring device {} of {}: bad signature on its keys", device_id, user);
          continue;
        }
        // The first signing key seen for a device id sticks. If D1 was stored with key A and now
        // arrives with key B, the whole old entry is carried over, curve25519 key included. A new
        // curve25519 key under the same signing key is accepted.
        if (auto known = slot->by_id.find(device_id); known != slot->by_id.end() && known->second.ed25519 != device.ed25519) {
          logger()->warn("ignoring device {} of {}: its signing key changed", device_id, user);
          fresh.by_id[device_id] = known->second;
          continue;
        }
        fresh.by_id[device_id] = device;
      }
    }
    *slot = std::move(fresh);
    save_devices(user, *slot);
  }
}

void OlmMachine::devices_changed(const std::vector<std::string>& users) {
  std::scoped_lock lock(mutex_);
  for (const auto& user : users) {
    if (Devices* devices = tracked(user)) {
      // The old list stays usable until update_devices replaces it, and its signing keys are
      // needed there for the comparison. Users with no entry need no mark, since
      // users_needing_query already reports them.
      devices->outdated = true;
      save_devices(user, *devices);
    }
  }
}

void OlmMachine::devices_left(const std::vector<std::string>& users) {
  std::scoped_lock lock(mutex_);
  for (const auto& user : users) {
    // With the entry gone, users_needing_query reports the user again if they come back. The
    // stored copy is deleted only when there was an entry in memory.
    if (devices_.erase(user) > 0) (void)store_->delete_pickle(store_account_, kDevices, user);
  }
}

// Returns copies, so the caller can use them after the lock is released. An untracked user gives
// an empty list, the same as a user without devices.
std::vector<DeviceKeys> OlmMachine::devices_of(const std::string& user_id) {
  std::scoped_lock lock(mutex_);
  std::vector<DeviceKeys> out;
  if (const Devices* devices = tracked(user_id))
    for (const auto& [id, keys] : devices->by_id) out.push_back(keys);
  return out;
}

// ---- send

OlmMachine::Outbound& OlmMachine::new_outbound(const std::string& room_id, const std::vector<std::string>& members) {
  auto out = std::make_unique<Outbound>();
  out->session = make_olm<OlmOutboundGroupSession>();
  auto random = random_bytes(olm_init_outbound_group_session_random_length(out->session.get()));
  if (olm_init_outbound_group_session(out->session.get(), reinterpret_cast<std::uint8_t*>(random.data()),
                                      random.size()) == olm_error())
    throw std::runtime_error("cannot start a megolm session: " + last_error(out->session.get()));
  out->session_id = outbound_id_of(out->session.get());
  out->created_ms = now_().count();
  out->members = std::set<std::string>(members.begin(), members.end());

  // Our own messages come back in the timeline: keep the session as inbound too.
  SecretString key(olm_outbound_group_session_key_length(out->session.get()));
  // The exported key starts at the session's current message index. Read here, before anything is
  // encrypted, it starts at 0 and the inbound copy can decrypt every message of the session.
  const std::size_t n = olm_outbound_group_session_key(out->session.get(), reinterpret_cast<std::uint8_t*>(key.data()),
                                                       key.size());
  if (n == olm_error()) throw std::runtime_error("cannot read the megolm key: " + last_error(out->session.get()));
  key.resize(n);
  auto inbound = make_olm<OlmInboundGroupSession>();
  if (olm_init_inbound_group_session(inbound.get(), reinterpret_cast<const std::uint8_t*>(key.data()), key.size()) ==
      olm_error())
    throw std::runtime_error("cannot keep the megolm key: " + last_error(inbound.get()));
  auto& slot = inbound_[{room_id, out->session_id}];
  slot = std::make_unique<Inbound>(Inbound{std::move(inbound), user_id_, curve25519_, ed25519_});
  save_inbound(room_id, out->session_id, *slot);

  auto& stored = outbound_[room_id];
  // This destroys the room's previous Outbound, so pointers to it are dead and the caller has to
  // go on with the returned reference.
  stored = std::move(out);
  save_outbound(room_id, *stored);
  logger()->info("new megolm session {} for room {}", stored->session_id, room_id);
  return *stored;
}

// First step of sending: picks or replaces the room's session and lists who still lacks its key.
// The caller then claims one-time keys for need_session, passes them to create_outbound_sessions,
// builds the messages with room_key_messages and records delivery with mark_shared.
RoomKeyPlan OlmMachine::plan_room_key(const std::string& room_id, const std::vector<std::string>& members) {
  std::scoped_lock lock(mutex_);
  std::vector<DeviceKeys> devices;
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& user : members) {
    if (const Devices* known = tracked(user)) {
      for (const auto& [id, keys] : known->by_id) {
        // This device needs no message to itself, because new_outbound already kept the key as an
        // inbound session.
        if (user == user_id_ && id == device_id_) continue;
        devices.push_back(keys);
        present.emplace(user, id);
      }
    }
  }
  Outbound* out = nullptr;
  if (auto it = outbound_.find(room_id); it != outbound_.end()) out = it->second.get();
  bool rotate = out == nullptr;
  if (out != nullptr) {
    const auto age = now_().count() - out->created_ms;
    const std::set<std::string> now_members(members.begin(), members.end());
    // Anyone who left, or a device that went away, must not read what comes next.
    const bool someone_left = !std::includes(now_members.begin(), now_members.end(), out->members.begin(),
                                             out->members.end());
    const bool device_gone = std::any_of(out->shared.begin(), out->shared.end(),
                                         [&](const auto& d) { return !present.contains(d); });
    // Both limits are inclusive: a session whose age or message count equals the limit is already
    // replaced.
    rotate = age >= kRotationPeriod.count() || out->messages >= kRotationMessages || someone_left || device_gone;
  }
  if (rotate) out = &new_outbound(room_id, members);
  // Joiners are added so that their later departure is noticed. If c joins a session made for {a,
  // b} and then leaves, only this insert makes the member check fail and rotate.
  out->members.insert(members.begin(), members.end());

  RoomKeyPlan plan;
  for (const auto& device : devices) {
    if (out->shared.contains({device.user_id, device.device_id})) continue;
    plan.need_key.push_back(device);
    auto sessions = sessions_.find(device.curve25519);
    // need_session is a subset of need_key: these devices need an olm session before the room key
    // can be encrypted for them.
    if (sessions == sessions_.end() || sessions->second.empty()) plan.need_session.push_back(device);
  }
  return plan;
}

void OlmMachine::create_outbound_sessions(const json& response) {
  const json* all = object_at(response, "one_time_keys");
  if (all == nullptr) return;
  std::scoped_lock lock(mutex_);
  for (const auto& [user, by_device] : all->items()) {
    const Devices* known = tracked(user);
    if (known == nullptr || !by_device.is_object()) continue;
    for (const auto& [device_id, keys] : by_device.items()) {
      auto device = known->by_id.find(device_id);
      // Keys are used only for devices that update_devices accepted, since the signature check
      // below relies on the stored signing key.
      if (device == known->by_id.end() || !keys.is_object()) continue;
      for (const auto& [key_id, key] : keys.items()) {
        // The colon belongs to the match, so a longer algorithm name with the same beginning isn't
        // taken.
        if (!key_id.starts_with(std::string(kSignedCurve25519) + ":")) continue;
        if (!verify_json_signature(key, user, device_id, device->second.ed25519)) {
          logger()->warn("ignoring a one-time key of device {} of {}: bad signature", device_id, user);
          continue;
        }
        const std::string one_time = text_at(key, "key");
        const std::string& identity = device->second.curve25519;
        auto session = make_olm<OlmSession>();
        auto random = random_bytes(olm_create_outbound_session_random_length(session.get()));
        if (olm_create_outbound_session(session.get(), account_.get(), identity.data(), identity.size(),
                                        one_time.data(), one_time.size(), random.data(), random.size()) == olm_error()) {
          logger()->warn("cannot start an olm session with {} {}: {}", user, device_id, last_error(session.get()));
          continue;
        }
        const std::string id = session_id_of(session.get());
        // Saved while session still owns the object; the next statement moves it away.
        save_session(identity, id, session.get());
        // Goes to the front because encrypt_olm uses the first entry, so the newest session is the
        // one used for sending.
        sessions_[identity].insert(sessions_[identity].begin(), OlmSessionEntry{id, std::move(session)});
        // One session per device is enough. The loop reaches a further key only when an earlier
        // one was skipped or failed.
        break;
      }
    }
  }
}

// Needs mutex_ held and at least one session for the device; room_key_messages checks both the
// entry and that it isn't empty before calling.
std::string OlmMachine::encrypt_olm(const DeviceKeys& device, const json& payload) {
  auto& entry = sessions_.at(device.curve25519).front();
  OlmSession* session = entry.session.get();
  SecretString plain(payload.dump());
  auto random = random_bytes(olm_encrypt_random_length(session));
  // Type, random length and message length describe the next message, so they are read before
  // olm_encrypt advances the session.
  const std::size_t type = olm_encrypt_message_type(session);
  std::string message(olm_encrypt_message_length(session, plain.size()), '\0');
  const std::size_t n = olm_encrypt(session, plain.data(), plain.size(), random.data(), random.size(), message.data(),
                                    message.size());
  if (n == olm_error()) throw std::runtime_error("cannot encrypt for a device: " + last_error(session));
  message.resize(n);
  // Encrypting moved the ratchet forward. The new state is stored before the ciphertext is handed
  // back, so a restart doesn't resume from a state that was already used.
  save_session(device.curve25519, entry.session_id, session);
  json content = {{"algorithm", kOlmAlgorithm},
                  {"sender_key", curve25519_},
                  {"ciphertext", {{device.curve25519, {{"type", type}, {"body", message}}}}}};
  return content.dump();
}

json OlmMachine::room_key_messages(const std::string& room_id, const std::vector<DeviceKeys>& devices,
                                   std::vector<DeviceKeys>& included) {
  std::scoped_lock lock(mutex_);
  json messages = json::object();
  auto it = outbound_.find(room_id);
  if (it == outbound_.end()) return messages;
  Outbound& out = *it->second;
  SecretString key(olm_outbound_group_session_key_length(out.session.get()));
  // Read once for all devices, at the current index. After five messages the key starts at index
  // 5, so a device added now can't decrypt messages 0 to 4.
  const std::size_t n = olm_outbound_group_session_key(out.session.get(), reinterpret_cast<std::uint8_t*>(key.data()),
                                                       key.size());
  if (n == olm_error()) throw std::runtime_error("cannot read the megolm key: " + last_error(out.session.get()));
  key.resize(n);
  for (const auto& device : devices) {
    auto sessions = sessions_.find(device.curve25519);
    // A device whose one-time key claim failed is passed over without an error and stays out of
    // included.
    if (sessions == sessions_.end() || sessions->second.empty()) continue;
    json payload = {{"type", "m.room_key"},
                    {"content",
                     {{"algorithm", kMegolmAlgorithm},
                      {"room_id", room_id},
                      {"session_id", out.session_id},
                      {"session_key", key.str()}}},
                    {"sender", user_id_},
                    {"sender_device", device_id_},
                    {"keys", {{"ed25519", ed25519_}}},
                    {"recipient", device.user_id},
                    {"recipient_keys", {{"ed25519", device.ed25519}}}};
    messages[device.user_id][device.device_id] = json::parse(encrypt_olm(device, payload));
    // The payload copy held the session key.
    auto& text = payload["content"]["session_key"].get_ref<std::string&>();
    wipe(text.data(), text.size());
    // Appended only once the message exists. Passing this list to mark_shared leaves the skipped
    // devices unmarked, and the next plan_room_key lists them again.
    included.push_back(device);
  }
  return messages;
}

// Kept apart from room_key_messages so that devices are recorded only when the caller says so. It
// applies to the room's current session, so it belongs before any further rotation. Repeated
// devices do no harm, as shared is a set.
void OlmMachine::mark_shared(const std::string& room_id, const std::vector<DeviceKeys>& devices) {
  std::scoped_lock lock(mutex_);
  auto it = outbound_.find(room_id);
  if (it == outbound_.end()) return;
  for (const auto& device : devices) it->second->shared.emplace(device.user_id, device.device_id);
  save_outbound(room_id, *it->second);
}

// Neither rotates the session nor checks who holds its key; plan_room_key does that and has to run
// first. Without a session the result is an error, not a new session.
std::expected<json, std::string> OlmMachine::encrypt_room_event(const std::string& room_id, const std::string& type,
                                                                const json& content) {
  std::scoped_lock lock(mutex_);
  auto it = outbound_.find(room_id);
  if (it == outbound_.end()) return std::unexpected("no megolm session for the room");
  Outbound& out = *it->second;
  // The room id is encrypted along with the event, which lets a receiver check that the ciphertext
  // wasn't moved from another room.
  SecretString plain(json{{"type", type}, {"content", content}, {"room_id", room_id}}.dump());
  std::string message(olm_group_encrypt_message_length(out.session.get(), plain.size()), '\0');
  const std::size_t n = olm_group_encrypt(out.session.get(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                                          plain.size(), reinterpret_cast<std::uint8_t*>(message.data()),
                                          message.size());
  if (n == olm_error()) return std::unexpected("cannot encrypt: " + last_error(out.session.get()));
  message.resize(n);
  // Counted before the save, so the stored count includes this message and the rotation limit
  // holds across restarts.
  ++out.messages;
  // Saved before the message leaves: a restart must never reuse a message index.
  try {
    save_outbound(room_id, out);
  } catch (const std::exception& e) {
    // The ciphertext is dropped, but the session in memory has already advanced, so the next event
    // takes a new index and this one is left unused.
    return std::unexpected(e.what());
  }
  return json{{"algorithm", kMegolmAlgorithm},
              {"sender_key", curve25519_},
              {"ciphertext", message},
              {"session_id", out.session_id},
              {"device_id", device_id_}};
}

}  // namespace zuvo::matrix::crypto
