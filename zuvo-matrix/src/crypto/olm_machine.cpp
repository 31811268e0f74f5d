#include "zuvo/matrix/crypto/olm_machine.hpp"

#include <algorithm>

#include "zuvo/core/log.hpp"
#include "zuvo/matrix/crypto/canonical_json.hpp"

namespace zuvo::matrix::crypto {

using nlohmann::json;

namespace {

const char* const kLogTarget = "zuvo_matrix::crypto";
constexpr const char* kAccount = "account";
constexpr const char* kOlmSession = "olm_session";
constexpr const char* kMegolmIn = "megolm_in";
constexpr const char* kMegolmOut = "megolm_out";
constexpr const char* kDevices = "devices";
constexpr const char* kMegolmIndex = "megolm_index";
constexpr const char* kParked = "parked";

std::shared_ptr<spdlog::logger> logger() { return zuvo::log::get(kLogTarget); }

std::string text_at(const json& object, const std::string& key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* object_at(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::chrono::milliseconds wall_clock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
}

template <class F>
std::string read_key(F&& reader, std::size_t length) {
  std::string out(length, '\0');
  const std::size_t written = reader(out.data(), out.size());
  if (written == olm_error()) return {};
  out.resize(written);
  return out;
}

std::string session_id_of(OlmSession* session) {
  return read_key([&](char* out, std::size_t n) { return olm_session_id(session, out, n); },
                  olm_session_id_length(session));
}

std::string inbound_id_of(OlmInboundGroupSession* session) {
  return read_key(
      [&](char* out, std::size_t n) {
        return olm_inbound_group_session_id(session, reinterpret_cast<std::uint8_t*>(out), n);
      },
      olm_inbound_group_session_id_length(session));
}

std::string outbound_id_of(OlmOutboundGroupSession* session) {
  return read_key(
      [&](char* out, std::size_t n) {
        return olm_outbound_group_session_id(session, reinterpret_cast<std::uint8_t*>(out), n);
      },
      olm_outbound_group_session_id_length(session));
}

// Decrypts one olm message with a session; nothing when it is not this session's message.
std::optional<SecretString> olm_decrypt_with(OlmSession* session, std::size_t type, const std::string& body) {
  std::string sizing = body;  // both calls overwrite their input
  const std::size_t max = olm_decrypt_max_plaintext_length(session, type, sizing.data(), sizing.size());
  if (max == olm_error()) return std::nullopt;
  std::string input = body;
  SecretString plain(max);
  const std::size_t n = olm_decrypt(session, type, input.data(), input.size(), plain.data(), plain.size());
  if (n == olm_error()) return std::nullopt;
  plain.resize(n);
  return plain;
}

}  // namespace

struct OlmMachine::Inbound {
  OlmPtr<OlmInboundGroupSession> session;
  std::string sender;        // the user whose device shared it
  std::string sender_key;    // that device's curve25519 key
  std::string signing_key;   // that device's ed25519 key
};

struct OlmMachine::Outbound {
  OlmPtr<OlmOutboundGroupSession> session;
  std::string session_id;
  std::int64_t created_ms = 0;
  std::uint64_t messages = 0;
  std::set<std::string> members;
  std::set<std::pair<std::string, std::string>> shared;  // (user, device)
};

struct OlmMachine::Devices {
  bool outdated = true;
  std::map<std::string, DeviceKeys> by_id;
};

OlmMachine::OlmMachine(std::shared_ptr<MatrixStore> store, std::string user_id, std::string device_id,
                       std::string pickle_key)
    : store_(std::move(store)),
      user_id_(std::move(user_id)),
      device_id_(std::move(device_id)),
      pickle_key_(std::move(pickle_key)),
      now_(wall_clock) {}

OlmMachine::~OlmMachine() = default;

std::expected<std::unique_ptr<OlmMachine>, std::string> OlmMachine::open(std::shared_ptr<MatrixStore> store,
                                                                         std::string user_id, std::string device_id,
                                                                         std::string pickle_key) {
  if (device_id.empty()) return std::unexpected("the login gave no device id");
  std::unique_ptr<OlmMachine> machine(
      new OlmMachine(std::move(store), std::move(user_id), std::move(device_id), std::move(pickle_key)));
  OlmMachine& m = *machine;
  const std::string& key = m.pickle_key_.str();

  if (auto stored = m.store_->get_pickle(m.user_id_, kAccount, m.device_id_)) {
    json row = json::parse(*stored, nullptr, false);
    auto account = unpickle<OlmAccount>(text_at(row, "pickle"), key);
    if (!account) return std::unexpected("cannot read the encryption keys: " + account.error());
    m.account_ = std::move(*account);
    m.published_ = row.value("published", false);
  } else {
    m.account_ = make_olm<OlmAccount>();
    auto random = random_bytes(olm_create_account_random_length(m.account_.get()));
    if (olm_create_account(m.account_.get(), random.data(), random.size()) == olm_error())
      return std::unexpected("cannot create the encryption keys: " + last_error(m.account_.get()));
    m.save_account();
  }
  json identity = json::parse(read_key([&](char* out, std::size_t n) {
                                return olm_account_identity_keys(m.account_.get(), out, n);
                              }, olm_account_identity_keys_length(m.account_.get())),
                              nullptr, false);
  m.curve25519_ = text_at(identity, "curve25519");
  m.ed25519_ = text_at(identity, "ed25519");

  const std::string own_prefix = m.device_id_ + "|";
  for (const auto& [id, value] : m.store_->list_pickles(m.user_id_, kOlmSession)) {
    if (!id.starts_with(own_prefix)) continue;
    const auto bar = id.find('|', own_prefix.size());
    if (bar == std::string::npos) continue;
    auto session = unpickle<OlmSession>(value, key);
    if (!session) return std::unexpected("cannot read the encryption keys: " + session.error());
    m.sessions_[id.substr(own_prefix.size(), bar - own_prefix.size())].push_back(
        {id.substr(bar + 1), std::move(*session)});
  }
  for (const auto& [id, value] : m.store_->list_pickles(m.user_id_, kMegolmIn)) {
    json row = json::parse(value, nullptr, false);
    auto session = unpickle<OlmInboundGroupSession>(text_at(row, "pickle"), key);
    if (!session) return std::unexpected("cannot read the encryption keys: " + session.error());
    auto inbound = std::make_unique<Inbound>(Inbound{std::move(*session), text_at(row, "sender"),
                                                     text_at(row, "sender_key"), text_at(row, "signing_key")});
    m.inbound_[{text_at(row, "room_id"), inbound_id_of(inbound->session.get())}] = std::move(inbound);
  }
  for (const auto& [id, value] : m.store_->list_pickles(m.user_id_, kMegolmOut)) {
    if (!id.starts_with(own_prefix)) continue;
    json row = json::parse(value, nullptr, false);
    auto session = unpickle<OlmOutboundGroupSession>(text_at(row, "pickle"), key);
    if (!session) return std::unexpected("cannot read the encryption keys: " + session.error());
    auto out = std::make_unique<Outbound>();
    out->session = std::move(*session);
    out->session_id = outbound_id_of(out->session.get());
    out->created_ms = row.value("created_ms", std::int64_t{0});
    out->messages = row.value("messages", std::uint64_t{0});
    for (const auto& member : row.value("members", json::array())) out->members.insert(member.get<std::string>());
    for (const auto& pair : row.value("shared", json::array()))
      out->shared.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    m.outbound_[id.substr(own_prefix.size())] = std::move(out);
  }
  for (const auto& [id, value] : m.store_->list_pickles(m.user_id_, kDevices)) {
    json row = json::parse(value, nullptr, false);
    auto devices = std::make_unique<Devices>();
    devices->outdated = row.value("outdated", true);
    if (const json* list = object_at(row, "devices")) {
      for (const auto& [device_id, keys] : list->items())
        devices->by_id[device_id] = DeviceKeys{id, device_id, text_at(keys, "curve25519"), text_at(keys, "ed25519")};
    }
    m.devices_[id] = std::move(devices);
  }
  return machine;
}

// ---- persistence (called with the lock held)

void OlmMachine::save_account() {
  auto pickled = pickle(account_.get(), pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle the account: " + pickled.error());
  json row = {{"pickle", *pickled}, {"published", published_}};
  if (auto r = store_->put_pickle(user_id_, kAccount, device_id_, row.dump()); !r) throw std::runtime_error(r.error());
}

void OlmMachine::save_session(const std::string& their_key, const std::string& session_id, OlmSession* session) {
  auto pickled = pickle(session, pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle an olm session: " + pickled.error());
  if (auto r = store_->put_pickle(user_id_, kOlmSession, device_id_ + "|" + their_key + "|" + session_id, *pickled); !r)
    throw std::runtime_error(r.error());
}

void OlmMachine::save_inbound(const std::string& room_id, const std::string& session_id, const Inbound& inbound) {
  auto pickled = pickle(inbound.session.get(), pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle a megolm session: " + pickled.error());
  json row = {{"pickle", *pickled}, {"room_id", room_id}, {"sender", inbound.sender},
              {"sender_key", inbound.sender_key}, {"signing_key", inbound.signing_key}};
  if (auto r = store_->put_pickle(user_id_, kMegolmIn, room_id + "|" + session_id, row.dump()); !r)
    throw std::runtime_error(r.error());
}

void OlmMachine::save_outbound(const std::string& room_id, const Outbound& outbound) {
  auto pickled = pickle(outbound.session.get(), pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle a megolm session: " + pickled.error());
  json shared = json::array();
  for (const auto& [user, device] : outbound.shared) shared.push_back({user, device});
  json row = {{"pickle", *pickled},         {"created_ms", outbound.created_ms}, {"messages", outbound.messages},
              {"members", outbound.members}, {"shared", shared}};
  if (auto r = store_->put_pickle(user_id_, kMegolmOut, device_id_ + "|" + room_id, row.dump()); !r)
    throw std::runtime_error(r.error());
}

void OlmMachine::save_devices(const std::string& user_id, const Devices& devices) {
  json list = json::object();
  for (const auto& [id, keys] : devices.by_id) list[id] = {{"curve25519", keys.curve25519}, {"ed25519", keys.ed25519}};
  json row = {{"outdated", devices.outdated}, {"devices", list}};
  if (auto r = store_->put_pickle(user_id_, kDevices, user_id, row.dump()); !r) throw std::runtime_error(r.error());
}

// ---- key upload

std::optional<json> OlmMachine::keys_to_upload(std::optional<std::uint64_t> server_one_time_keys,
                                               bool fallback_unused) {
  std::scoped_lock lock(mutex_);
  OlmAccount* account = account_.get();
  const std::uint64_t target = olm_account_max_number_of_one_time_keys(account) / 2;
  if (published_ && fallback_unused && (!server_one_time_keys || *server_one_time_keys >= target)) return std::nullopt;
  json body = json::object();
  if (!published_) {
    json keys = {{"user_id", user_id_},
                 {"device_id", device_id_},
                 {"algorithms", {kOlmAlgorithm, kMegolmAlgorithm}},
                 {"keys", {{"curve25519:" + device_id_, curve25519_}, {"ed25519:" + device_id_, ed25519_}}}};
    sign_json(account_.get(), user_id_, device_id_, keys);
    body["device_keys"] = keys;
    if (!server_one_time_keys) server_one_time_keys = 0;
  }
  if (server_one_time_keys) {
    if (*server_one_time_keys < target) {
      const std::size_t count = static_cast<std::size_t>(target - *server_one_time_keys);
      auto random = random_bytes(olm_account_generate_one_time_keys_random_length(account, count));
      if (olm_account_generate_one_time_keys(account, count, random.data(), random.size()) == olm_error())
        throw std::runtime_error("cannot make one-time keys: " + last_error(account));
    }
  }
  if (!fallback_unused || !published_) {
    auto random = random_bytes(olm_account_generate_fallback_key_random_length(account));
    if (olm_account_generate_fallback_key(account, random.data(), random.size()) == olm_error())
      throw std::runtime_error("cannot make a fallback key: " + last_error(account));
  }
  auto signed_keys = [&](const std::string& text, bool fallback) {
    json out = json::object();
    json parsed = json::parse(text, nullptr, false);
    if (const json* curve = object_at(parsed, "curve25519")) {
      for (const auto& [key_id, key] : curve->items()) {
        json entry = {{"key", key}};
        if (fallback) entry["fallback"] = true;
        sign_json(account, user_id_, device_id_, entry);
        out[std::string(kSignedCurve25519) + ":" + key_id] = entry;
      }
    }
    return out;
  };
  json one_time = signed_keys(read_key([&](char* o, std::size_t n) { return olm_account_one_time_keys(account, o, n); },
                                       olm_account_one_time_keys_length(account)),
                              false);
  json fallback = signed_keys(
      read_key([&](char* o, std::size_t n) { return olm_account_unpublished_fallback_key(account, o, n); },
               olm_account_unpublished_fallback_key_length(account)),
      true);
  if (!one_time.empty()) body["one_time_keys"] = one_time;
  if (!fallback.empty()) body["fallback_keys"] = fallback;
  save_account();  // the new private keys must survive a crash before the upload completes
  if (body.empty()) return std::nullopt;
  return body;
}

std::expected<void, std::string> OlmMachine::mark_keys_published() {
  std::scoped_lock lock(mutex_);
  olm_account_mark_keys_as_published(account_.get());
  published_ = true;
  try {
    save_account();
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  return {};
}

bool OlmMachine::device_keys_published() {
  std::scoped_lock lock(mutex_);
  return published_;
}

// ---- receive

std::expected<OlmPayload, std::string> OlmMachine::decrypt_olm_event(const json& event) {
  const json* content = object_at(event, "content");
  if (content == nullptr || text_at(*content, "algorithm") != kOlmAlgorithm)
    return std::unexpected("not an olm message");
  const std::string sender = text_at(event, "sender");
  const std::string sender_key = text_at(*content, "sender_key");
  if (sender.empty() || sender_key.empty()) return std::unexpected("olm message without sender or sender key");
  const json* ciphertext = object_at(*content, "ciphertext");
  std::scoped_lock lock(mutex_);
  const json* mine = ciphertext != nullptr ? object_at(*ciphertext, curve25519_) : nullptr;
  if (mine == nullptr) return std::unexpected("olm message not meant for this device");
  auto type_it = mine->find("type");
  const std::string body = text_at(*mine, "body");
  if (type_it == mine->end() || !type_it->is_number_unsigned() || body.empty())
    return std::unexpected("malformed olm message");
  const std::size_t type = type_it->get<std::size_t>();
  if (type != OLM_MESSAGE_TYPE_PRE_KEY && type != OLM_MESSAGE_TYPE_MESSAGE) return std::unexpected("unknown olm message type");

  std::optional<SecretString> plain;
  auto& known = sessions_[sender_key];
  for (auto& entry : known) {
    if (type == OLM_MESSAGE_TYPE_PRE_KEY) {
      std::string copy = body;
      if (olm_matches_inbound_session_from(entry.session.get(), sender_key.data(), sender_key.size(), copy.data(),
                                           copy.size()) != 1)
        continue;
    }
    if ((plain = olm_decrypt_with(entry.session.get(), type, body))) {
      save_session(sender_key, entry.session_id, entry.session.get());
      break;
    }
  }
  if (!plain) {
    if (type != OLM_MESSAGE_TYPE_PRE_KEY) return std::unexpected("no olm session can decrypt the message");
    auto session = make_olm<OlmSession>();
    std::string copy = body;
    if (olm_create_inbound_session_from(session.get(), account_.get(), sender_key.data(), sender_key.size(),
                                        copy.data(), copy.size()) == olm_error())
      return std::unexpected("cannot start an olm session: " + last_error(session.get()));
    plain = olm_decrypt_with(session.get(), type, body);
    if (!plain) return std::unexpected("cannot decrypt the olm message: " + last_error(session.get()));
    olm_remove_one_time_keys(account_.get(), session.get());
    save_account();
    const std::string id = session_id_of(session.get());
    save_session(sender_key, id, session.get());
    known.push_back({id, std::move(session)});
  }

  json payload = json::parse(plain->str(), nullptr, false);
  if (!payload.is_object()) return std::unexpected("olm payload is not a JSON object");
  // The sender checks: the payload must name the event's sender and this very device.
  if (text_at(payload, "sender") != sender) return std::unexpected("olm payload sender does not match the event");
  if (text_at(payload, "recipient") != user_id_) return std::unexpected("olm payload is for another user");
  const json* recipient_keys = object_at(payload, "recipient_keys");
  if (recipient_keys == nullptr || text_at(*recipient_keys, "ed25519") != ed25519_)
    return std::unexpected("olm payload is for another device");
  return OlmPayload{sender, sender_key, std::move(payload)};
}

std::optional<DeviceKeys> OlmMachine::device_by_curve(const std::string& user_id, const std::string& curve25519) {
  auto it = devices_.find(user_id);
  if (it == devices_.end()) return std::nullopt;
  for (const auto& [id, keys] : it->second->by_id)
    if (keys.curve25519 == curve25519) return keys;
  return std::nullopt;
}

std::expected<RoomSessionId, std::string> OlmMachine::accept_room_key(const OlmPayload& olm) {
  if (text_at(olm.payload, "type") != "m.room_key") return std::unexpected("not a room key");
  const json* content = object_at(olm.payload, "content");
  if (content == nullptr || text_at(*content, "algorithm") != kMegolmAlgorithm)
    return std::unexpected("room key of an unknown algorithm");
  const std::string room_id = text_at(*content, "room_id");
  const std::string session_id = text_at(*content, "session_id");
  SecretString session_key(text_at(*content, "session_key"));
  if (room_id.empty() || session_id.empty() || session_key.size() == 0) return std::unexpected("malformed room key");

  std::scoped_lock lock(mutex_);
  auto device = device_by_curve(olm.sender, olm.sender_key);
  if (!device) return std::unexpected("unknown sender device");
  const json* keys = object_at(olm.payload, "keys");
  if (keys == nullptr || text_at(*keys, "ed25519") != device->ed25519)
    return std::unexpected("room key signing key does not match the sender device");

  auto session = make_olm<OlmInboundGroupSession>();
  if (olm_init_inbound_group_session(session.get(), reinterpret_cast<const std::uint8_t*>(session_key.data()),
                                     session_key.size()) == olm_error())
    return std::unexpected("invalid room key: " + last_error(session.get()));
  if (inbound_id_of(session.get()) != session_id) return std::unexpected("room key session id does not match its key");

  auto& slot = inbound_[{room_id, session_id}];
  if (slot) {
    if (slot->sender_key != olm.sender_key || slot->signing_key != device->ed25519)
      return std::unexpected("room key from another device for a known session");
    // Keep whichever copy reaches further back.
    if (olm_inbound_group_session_first_known_index(slot->session.get()) <=
        olm_inbound_group_session_first_known_index(session.get()))
      return RoomSessionId{room_id, session_id};
  }
  slot = std::make_unique<Inbound>(Inbound{std::move(session), olm.sender, olm.sender_key, device->ed25519});
  save_inbound(room_id, session_id, *slot);
  return RoomSessionId{room_id, session_id};
}

std::expected<json, DecryptError> OlmMachine::decrypt_room_event(const std::string& room_id, const json& event) {
  auto reject = [](std::string text) { return std::unexpected(DecryptError{DecryptFailure::Rejected, std::move(text)}); };
  const json* content = object_at(event, "content");
  if (content == nullptr || text_at(*content, "algorithm") != kMegolmAlgorithm)
    return reject("not a megolm event");
  const std::string session_id = text_at(*content, "session_id");
  const std::string sender_key = text_at(*content, "sender_key");
  const std::string ciphertext = text_at(*content, "ciphertext");
  const std::string event_id = text_at(event, "event_id");
  if (session_id.empty() || ciphertext.empty()) return reject("malformed megolm event");

  std::scoped_lock lock(mutex_);
  auto it = inbound_.find({room_id, session_id});
  if (it == inbound_.end())
    return std::unexpected(DecryptError{DecryptFailure::MissingKey, "no key for session " + session_id});
  Inbound& inbound = *it->second;
  if (!sender_key.empty() && sender_key != inbound.sender_key) return reject("sender key does not match the session");
  if (text_at(event, "sender") != inbound.sender) return reject("session belongs to another sender");

  std::string sizing = ciphertext;  // both calls overwrite their input
  const std::size_t max = olm_group_decrypt_max_plaintext_length(
      inbound.session.get(), reinterpret_cast<std::uint8_t*>(sizing.data()), sizing.size());
  if (max == olm_error()) return reject("cannot decrypt: " + last_error(inbound.session.get()));
  std::string input = ciphertext;
  SecretString plain(max);
  std::uint32_t index = 0;
  const std::size_t n = olm_group_decrypt(inbound.session.get(), reinterpret_cast<std::uint8_t*>(input.data()),
                                          input.size(), reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(),
                                          &index);
  if (n == olm_error()) {
    const std::string error = last_error(inbound.session.get());
    if (error == "OLM_UNKNOWN_MESSAGE_INDEX")
      return std::unexpected(DecryptError{DecryptFailure::MissingKey, "key does not reach back to this message"});
    return reject("cannot decrypt: " + error);
  }
  plain.resize(n);

  // Replay check: one index of a session belongs to one event.
  const std::string index_id = session_id + "|" + std::to_string(index);
  std::optional<std::string> seen;
  if (auto recent = recent_indices_.find(index_id); recent != recent_indices_.end()) {
    seen = recent->second;
  } else {
    seen = store_->get_pickle(user_id_, kMegolmIndex, index_id);
  }
  if (seen && *seen != event_id) return reject("message index reused (possible replay)");
  if (!seen) recent_indices_.emplace(index_id, event_id);

  json payload = json::parse(plain.str(), nullptr, false);
  if (!payload.is_object() || !payload.contains("type") || !payload["type"].is_string() || !object_at(payload, "content"))
    return reject("decrypted payload is not an event");
  if (auto room = payload.find("room_id"); room != payload.end() && *room != room_id)
    return reject("decrypted payload names another room");
  json out = event;
  out["type"] = payload["type"];
  out["content"] = payload["content"];
  return out;
}

std::expected<void, std::string> OlmMachine::flush_replay_records() {
  std::scoped_lock lock(mutex_);
  if (recent_indices_.empty()) return {};
  std::vector<std::pair<std::string, std::string>> rows(recent_indices_.begin(), recent_indices_.end());
  auto written = store_->put_pickles(user_id_, kMegolmIndex, rows);
  if (written) recent_indices_.clear();
  return written;
}

void OlmMachine::park(const std::string& room_id, const json& event) {
  const json* content = object_at(event, "content");
  const std::string session_id = content ? text_at(*content, "session_id") : "";
  std::scoped_lock lock(mutex_);
  json row = {{"room_id", room_id}, {"event", event}};
  if (auto r = store_->put_pickle(user_id_, kParked, room_id + "|" + session_id + "|" + text_at(event, "event_id"),
                                  row.dump());
      !r)
    logger()->warn("cannot keep an undecryptable event for later: {}", r.error());
}

std::vector<std::pair<std::string, json>> OlmMachine::parked_for(const RoomSessionId& session) {
  std::scoped_lock lock(mutex_);
  const std::string prefix = session.room_id + "|" + session.session_id + "|";
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [id, value] : store_->list_pickles(user_id_, kParked)) {
    if (!id.starts_with(prefix)) continue;
    json row = json::parse(value, nullptr, false);
    if (row.is_object() && row.contains("event")) out.emplace_back(text_at(row, "room_id"), row["event"]);
  }
  return out;
}

void OlmMachine::unpark(const std::string& room_id, const json& event) {
  const json* content = object_at(event, "content");
  const std::string session_id = content ? text_at(*content, "session_id") : "";
  std::scoped_lock lock(mutex_);
  (void)store_->delete_pickle(user_id_, kParked, room_id + "|" + session_id + "|" + text_at(event, "event_id"));
}

// ---- devices

OlmMachine::Devices* OlmMachine::tracked(const std::string& user_id) {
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

void OlmMachine::update_devices(const json& response, const std::vector<std::string>& requested) {
  const json* all = object_at(response, "device_keys");
  std::scoped_lock lock(mutex_);
  for (const auto& user : requested) {
    const json* listed = all != nullptr ? object_at(*all, user) : nullptr;
    auto& slot = devices_[user];
    if (!slot) slot = std::make_unique<Devices>();
    Devices fresh;
    fresh.outdated = false;
    if (listed != nullptr) {
      for (const auto& [device_id, keys] : listed->items()) {
        if (text_at(keys, "user_id") != user || text_at(keys, "device_id") != device_id) continue;
        const json* key_map = object_at(keys, "keys");
        if (key_map == nullptr) continue;
        DeviceKeys device{user, device_id, text_at(*key_map, "curve25519:" + device_id),
                          text_at(*key_map, "ed25519:" + device_id)};
        if (device.curve25519.empty() || device.ed25519.empty()) continue;
        if (!verify_json_signature(keys, user, device_id, device.ed25519)) {
          logger()->warn("ignoring device {} of {}: bad signature on its keys", device_id, user);
          continue;
        }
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
      devices->outdated = true;
      save_devices(user, *devices);
    }
  }
}

void OlmMachine::devices_left(const std::vector<std::string>& users) {
  std::scoped_lock lock(mutex_);
  for (const auto& user : users) {
    if (devices_.erase(user) > 0) (void)store_->delete_pickle(user_id_, kDevices, user);
  }
}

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
  stored = std::move(out);
  save_outbound(room_id, *stored);
  logger()->info("new megolm session {} for room {}", stored->session_id, room_id);
  return *stored;
}

RoomKeyPlan OlmMachine::plan_room_key(const std::string& room_id, const std::vector<std::string>& members) {
  std::scoped_lock lock(mutex_);
  std::vector<DeviceKeys> devices;
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& user : members) {
    if (const Devices* known = tracked(user)) {
      for (const auto& [id, keys] : known->by_id) {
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
    rotate = age >= kRotationPeriod.count() || out->messages >= kRotationMessages || someone_left || device_gone;
  }
  if (rotate) out = &new_outbound(room_id, members);
  out->members.insert(members.begin(), members.end());

  RoomKeyPlan plan;
  for (const auto& device : devices) {
    if (out->shared.contains({device.user_id, device.device_id})) continue;
    plan.need_key.push_back(device);
    auto sessions = sessions_.find(device.curve25519);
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
      if (device == known->by_id.end() || !keys.is_object()) continue;
      for (const auto& [key_id, key] : keys.items()) {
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
        save_session(identity, id, session.get());
        sessions_[identity].insert(sessions_[identity].begin(), OlmSessionEntry{id, std::move(session)});
        break;
      }
    }
  }
}

std::string OlmMachine::encrypt_olm(const DeviceKeys& device, const json& payload) {
  auto& entry = sessions_.at(device.curve25519).front();
  OlmSession* session = entry.session.get();
  SecretString plain(payload.dump());
  auto random = random_bytes(olm_encrypt_random_length(session));
  const std::size_t type = olm_encrypt_message_type(session);
  std::string message(olm_encrypt_message_length(session, plain.size()), '\0');
  const std::size_t n = olm_encrypt(session, plain.data(), plain.size(), random.data(), random.size(), message.data(),
                                    message.size());
  if (n == olm_error()) throw std::runtime_error("cannot encrypt for a device: " + last_error(session));
  message.resize(n);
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
  const std::size_t n = olm_outbound_group_session_key(out.session.get(), reinterpret_cast<std::uint8_t*>(key.data()),
                                                       key.size());
  if (n == olm_error()) throw std::runtime_error("cannot read the megolm key: " + last_error(out.session.get()));
  key.resize(n);
  for (const auto& device : devices) {
    auto sessions = sessions_.find(device.curve25519);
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
    included.push_back(device);
  }
  return messages;
}

void OlmMachine::mark_shared(const std::string& room_id, const std::vector<DeviceKeys>& devices) {
  std::scoped_lock lock(mutex_);
  auto it = outbound_.find(room_id);
  if (it == outbound_.end()) return;
  for (const auto& device : devices) it->second->shared.emplace(device.user_id, device.device_id);
  save_outbound(room_id, *it->second);
}

std::expected<json, std::string> OlmMachine::encrypt_room_event(const std::string& room_id, const std::string& type,
                                                                const json& content) {
  std::scoped_lock lock(mutex_);
  auto it = outbound_.find(room_id);
  if (it == outbound_.end()) return std::unexpected("no megolm session for the room");
  Outbound& out = *it->second;
  SecretString plain(json{{"type", type}, {"content", content}, {"room_id", room_id}}.dump());
  std::string message(olm_group_encrypt_message_length(out.session.get(), plain.size()), '\0');
  const std::size_t n = olm_group_encrypt(out.session.get(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                                          plain.size(), reinterpret_cast<std::uint8_t*>(message.data()),
                                          message.size());
  if (n == olm_error()) return std::unexpected("cannot encrypt: " + last_error(out.session.get()));
  message.resize(n);
  ++out.messages;
  // Saved before the message leaves: a restart must never reuse a message index.
  try {
    save_outbound(room_id, out);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  return json{{"algorithm", kMegolmAlgorithm},
              {"sender_key", curve25519_},
              {"ciphertext", message},
              {"session_id", out.session_id},
              {"device_id", device_id_}};
}

}  // namespace zuvo::matrix::crypto
