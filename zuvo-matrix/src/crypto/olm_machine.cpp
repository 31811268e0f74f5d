/*
 * Keeps this device's encryption state: its account, its Olm sessions with other devices, the
 * Megolm sessions of rooms and the known device lists. The open method loads it from the store,
 * and the save_ helpers write changes back. decrypt_olm_event opens a to-device message,
 * accept_room_key takes the room key out of it, and decrypt_room_event uses that key for room
 * events. Events whose key is missing can be parked and fetched again by session. Public methods
 * that use this state lock mutex_ themselves; the save_ helpers, device_by_curve and prune_parked
 * expect it to be held.
 */
#include "zuvo/matrix/crypto/olm_machine.hpp"

#include <algorithm>

#include "olm_machine_parts.hpp"
#include "zuvo/core/bounded_json.hpp"
#include "zuvo/matrix/api/sync_response.hpp"
#include "zuvo/matrix/crypto/canonical_json.hpp"

namespace zuvo::matrix::crypto {

using nlohmann::json;
using namespace detail;

namespace {

// Decrypts one olm message with a session; nothing when it is not this session's message.
std::optional<SecretString> olm_decrypt_with(OlmSession* session, std::size_t type, const std::string& body) {
  std::string sizing = body;  // both calls overwrite their input
  // This gives an upper bound for the buffer only; the true length is known after decrypting,
  // hence the resize. With a bound of 48 and 40 bytes of text, plain shrinks to 40.
  const std::size_t max = olm_decrypt_max_plaintext_length(session, type, sizing.data(), sizing.size());
  if (max == olm_error()) return std::nullopt;
  std::string input = body;
  SecretString plain(max);
  const std::size_t n = olm_decrypt(session, type, input.data(), input.size(), plain.data(), plain.size());
  // A miss gives nothing instead of an error, so the caller can try its next session. The reason
  // can still be read from the session's last error.
  if (n == olm_error()) return std::nullopt;
  plain.resize(n);
  return plain;
}


}  // namespace

// Leaves account_ empty: a machine is usable only after open has filled it. now_ is the clock that
// the ages of parked events are measured with.
OlmMachine::OlmMachine(std::shared_ptr<MatrixStore> store, std::string user_id, std::string device_id,
                       std::string pickle_key, std::string account)
    : store_(std::move(store)),
      user_id_(std::move(user_id)),
      store_account_(std::move(account)),
      device_id_(std::move(device_id)),
      pickle_key_(std::move(pickle_key)),
      now_(wall_clock) {}

OlmMachine::~OlmMachine() = default;

// Restores the stored account or makes a new one when this device has none. An account or session
// pickle that cannot be read fails the whole call, so a wrong pickle key never leads to a fresh
// account taking the place of the stored one.
std::expected<std::unique_ptr<OlmMachine>, std::string> OlmMachine::open(std::shared_ptr<MatrixStore> store,
                                                                         std::string user_id, std::string device_id,
                                                                         std::string pickle_key, std::string account) {
  // The device id starts the row ids of Olm and outbound sessions; an empty one would leave the
  // bare prefix "|", which tells no device apart.
  if (device_id.empty()) return std::unexpected("the login gave no device id");
  std::unique_ptr<OlmMachine> machine(new OlmMachine(std::move(store), std::move(user_id), std::move(device_id),
                                                     std::move(pickle_key), std::move(account)));
  OlmMachine& m = *machine;
  // Refers to the member, because the pickle_key parameter has been moved from.
  const std::string& key = m.pickle_key_.str();

  if (auto stored = m.store_->get_pickle(m.store_account_, kAccount, m.device_id_)) {
    json row = core::parse_json_bounded(*stored).value;
    auto account = unpickle<OlmAccount>(text_at(row, "pickle"), key);
    if (!account) return std::unexpected("cannot read the encryption keys: " + account.error());
    m.account_ = std::move(*account);
    // A row without the flag counts as unpublished: uploading the keys twice does no harm, but
    // never uploading them would.
    m.published_ = row.value("published", false);
  } else {
    m.account_ = make_olm<OlmAccount>();
    auto random = random_bytes(olm_create_account_random_length(m.account_.get()));
    if (olm_create_account(m.account_.get(), random.data(), random.size()) == olm_error())
      return std::unexpected("cannot create the encryption keys: " + last_error(m.account_.get()));
    // Saved before the keys are used anywhere, since a lost account would give the same device id
    // other identity keys at the next start.
    m.save_account();
  }
  json identity = json::parse(read_key([&](char* out, std::size_t n) {
                                return olm_account_identity_keys(m.account_.get(), out, n);
                              }, olm_account_identity_keys_length(m.account_.get())),
                              nullptr, false);
  m.curve25519_ = text_at(identity, "curve25519");
  m.ed25519_ = text_at(identity, "ed25519");

  // Row ids are device, peer key and session id: for device "DEV", the row "DEV|abc|s1" goes into
  // sessions_["abc"] as session "s1". Olm's ids and keys are base64 and contain no bar, so the
  // next bar ends the peer key. Rows of other devices belong to other Olm accounts and are
  // skipped.
  const std::string own_prefix = m.device_id_ + "|";
  for (const auto& [id, value] : m.store_->list_pickles(m.store_account_, kOlmSession)) {
    if (!id.starts_with(own_prefix)) continue;
    const auto bar = id.find('|', own_prefix.size());
    if (bar == std::string::npos) continue;
    auto session = unpickle<OlmSession>(value, key);
    if (!session) return std::unexpected("cannot read the encryption keys: " + session.error());
    m.sessions_[id.substr(own_prefix.size(), bar - own_prefix.size())].push_back(
        {id.substr(bar + 1), std::move(*session)});
  }
  // These row ids name room and session but no device, so room keys received under an earlier
  // device id are loaded as well.
  for (const auto& [id, value] : m.store_->list_pickles(m.store_account_, kMegolmIn)) {
    json row = core::parse_json_bounded(value).value;
    auto session = unpickle<OlmInboundGroupSession>(text_at(row, "pickle"), key);
    if (!session) return std::unexpected("cannot read the encryption keys: " + session.error());
    auto inbound = std::make_unique<Inbound>(Inbound{std::move(*session), text_at(row, "sender"),
                                                     text_at(row, "sender_key"), text_at(row, "signing_key")});
    // std::move is only a cast, so inbound can still be read for the map key; the pointer is
    // handed over by the assignment, after the key is built.
    m.inbound_[{text_at(row, "room_id"), inbound_id_of(inbound->session.get())}] = std::move(inbound);
  }
  // An outbound session goes on only with the device that made it. Its ratchet has to continue
  // where that device stopped, because no message index may be used twice.
  for (const auto& [id, value] : m.store_->list_pickles(m.store_account_, kMegolmOut)) {
    if (!id.starts_with(own_prefix)) continue;
    json row = core::parse_json_bounded(value).value;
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
  for (const auto& [id, value] : m.store_->list_pickles(m.store_account_, kDevices)) {
    json row = core::parse_json_bounded(value).value;
    auto devices = std::make_unique<Devices>();
    // Without the flag the list is read as stale, not as current.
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
  // The pickle and the published flag share one row, so a crash cannot leave one newer than the
  // other. Failures are thrown: save_published turns them into an error value, and keys_to_upload
  // lets them through to E2ee::upload_keys, which catches them.
  json row = {{"pickle", *pickled}, {"published", published_}};
  if (auto r = store_->put_pickle(store_account_, kAccount, device_id_, row.dump()); !r) throw std::runtime_error(r.error());
}

// Has to follow each use of a session, because the ratchet moves on and an older pickle would
// bring back a state already used. The row id must keep the form that open takes apart.
void OlmMachine::save_session(const std::string& their_key, const std::string& session_id, OlmSession* session) {
  auto pickled = pickle(session, pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle an olm session: " + pickled.error());
  if (auto r = store_->put_pickle(store_account_, kOlmSession, device_id_ + "|" + their_key + "|" + session_id, *pickled); !r)
    throw std::runtime_error(r.error());
}

void OlmMachine::save_inbound(const std::string& room_id, const std::string& session_id, const Inbound& inbound) {
  auto pickled = pickle(inbound.session.get(), pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle a megolm session: " + pickled.error());
  // The session itself does not know who sent it. The sender and both keys are stored beside it,
  // as decrypt_room_event and accept_room_key compare against them.
  json row = {{"pickle", *pickled}, {"room_id", room_id}, {"sender", inbound.sender},
              {"sender_key", inbound.sender_key}, {"signing_key", inbound.signing_key}};
  if (auto r = store_->put_pickle(store_account_, kMegolmIn, room_id + "|" + session_id, row.dump()); !r)
    throw std::runtime_error(r.error());
}

void OlmMachine::save_outbound(const std::string& room_id, const Outbound& outbound) {
  auto pickled = pickle(outbound.session.get(), pickle_key_.str());
  if (!pickled) throw std::runtime_error("cannot pickle a megolm session: " + pickled.error());
  // Each pair becomes a two-element array such as ["u1", "D1"], which open reads back with at(0)
  // and at(1).
  json shared = json::array();
  for (const auto& [user, device] : outbound.shared) shared.push_back({user, device});
  json row = {{"pickle", *pickled},         {"created_ms", outbound.created_ms}, {"messages", outbound.messages},
              {"members", outbound.members}, {"shared", shared}};
  if (auto r = store_->put_pickle(store_account_, kMegolmOut, device_id_ + "|" + room_id, row.dump()); !r)
    throw std::runtime_error(r.error());
}

// The user id is the whole row id; open uses it both as the map key and as the user of each
// device.
void OlmMachine::save_devices(const std::string& user_id, const Devices& devices) {
  json list = json::object();
  for (const auto& [id, keys] : devices.by_id) list[id] = {{"curve25519", keys.curve25519}, {"ed25519", keys.ed25519}};
  json row = {{"outdated", devices.outdated}, {"devices", list}};
  if (auto r = store_->put_pickle(store_account_, kDevices, user_id, row.dump()); !r) throw std::runtime_error(r.error());
}

// ---- key upload

std::optional<json> OlmMachine::keys_to_upload(std::optional<std::uint64_t> server_one_time_keys,
                                               bool fallback_unused) {
  std::scoped_lock lock(mutex_);
  OlmAccount* account = account_.get();
  // Aims at half of what the account can hold: with room for 100, the target is 50, and a server
  // count of 20 leads to 30 new keys. The rest leaves room for keys already claimed whose first
  // message has yet to arrive.
  const std::uint64_t target = olm_account_max_number_of_one_time_keys(account) / 2;
  if (published_ && fallback_unused && (!server_one_time_keys || *server_one_time_keys >= target)) return std::nullopt;
  json body = json::object();
  if (!published_) {
    json keys = {{"user_id", user_id_},
                 {"device_id", device_id_},
                 {"algorithms", {kOlmAlgorithm, kMegolmAlgorithm}},
                 {"keys", {{"curve25519:" + device_id_, curve25519_}, {"ed25519:" + device_id_, ed25519_}}}};
    // Signing comes last, when the object is complete, because a field added later would break the
    // signature.
    sign_json(account_.get(), user_id_, device_id_, keys);
    body["device_keys"] = keys;
    // A first upload without a count starts from zero, so it brings a full set of one-time keys.
    if (!server_one_time_keys) server_one_time_keys = 0;
  }
  if (server_one_time_keys) {
    // Guards the unsigned subtraction: a count of 60 against a target of 50 would wrap round to a
    // huge number.
    if (*server_one_time_keys < target) {
      const std::size_t count = static_cast<std::size_t>(target - *server_one_time_keys);
      auto random = random_bytes(olm_account_generate_one_time_keys_random_length(account, count));
      if (olm_account_generate_one_time_keys(account, count, random.data(), random.size()) == olm_error())
        throw std::runtime_error("cannot make one-time keys: " + last_error(account));
    }
  }
  // A fallback key serves when the one-time keys have run out. A new one is made for the first
  // upload and after the server reports the old one as used.
  if (!fallback_unused || !published_) {
    auto random = random_bytes(olm_account_generate_fallback_key_random_length(account));
    if (olm_account_generate_fallback_key(account, random.data(), random.size()) == olm_error())
      throw std::runtime_error("cannot make a fallback key: " + last_error(account));
  }
  auto signed_keys = [&](const std::string& text, bool fallback) {
    json out = json::object();
    json parsed = core::parse_json_bounded(text).value;
    if (const json* curve = object_at(parsed, "curve25519")) {
      for (const auto& [key_id, key] : curve->items()) {
        json entry = {{"key", key}};
        // Must be set before signing, since the flag is part of the signed text.
        if (fallback) entry["fallback"] = true;
        sign_json(account, user_id_, device_id_, entry);
        out[std::string(kSignedCurve25519) + ":" + key_id] = entry;
      }
    }
    return out;
  };
  // Olm lists the keys not yet marked as published, so those from an upload that failed are
  // offered again together with the new ones.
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

// To be called only once the server has accepted the body from keys_to_upload: Olm stops listing
// these keys as unpublished, so they are not offered again.
std::expected<void, std::string> OlmMachine::mark_keys_published() {
  std::scoped_lock lock(mutex_);
  olm_account_mark_keys_as_published(account_.get());
  return save_published(true);
}

// The account and its identity stay as they are; the next keys_to_upload signs and sends the same
// device keys again.
std::expected<void, std::string> OlmMachine::forget_published() {
  std::scoped_lock lock(mutex_);
  return save_published(false);
}

// Expects mutex_ to be held. The member is set first because save_account writes the flag from
// there.
std::expected<void, std::string> OlmMachine::save_published(bool published) {
  published_ = published;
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
  // Picks the ciphertext meant for this device's Curve25519 key, decrypts it with a known or new
  // session and then checks the payload. The session is saved before the payload is judged, since
  // the ratchet has moved even when the payload is refused.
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
  // A pre-key message can start a session; a normal one needs a session that already exists.
  if (type != OLM_MESSAGE_TYPE_PRE_KEY && type != OLM_MESSAGE_TYPE_MESSAGE) return std::unexpected("unknown olm message type");

  std::optional<SecretString> plain;
  auto& known = sessions_[sender_key];
  for (auto& entry : known) {
    // Peers go on sending pre-key messages until they get an answer, so this one may belong to a
    // session already known. The match overwrites its input, hence the copy.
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
    // Passing sender_key makes Olm refuse a pre-key message that was built with another identity
    // key than the event names.
    if (olm_create_inbound_session_from(session.get(), account_.get(), sender_key.data(), sender_key.size(),
                                        copy.data(), copy.size()) == olm_error())
      return std::unexpected("cannot start an olm session: " + last_error(session.get()));
    plain = olm_decrypt_with(session.get(), type, body);
    if (!plain) return std::unexpected("cannot decrypt the olm message: " + last_error(session.get()));
    // The one-time key goes only after decryption has worked, so a broken message does not use it
    // up. Saving the account makes the removal last beyond a restart.
    olm_remove_one_time_keys(account_.get(), session.get());
    save_account();
    const std::string id = session_id_of(session.get());
    save_session(sender_key, id, session.get());
    known.push_back({id, std::move(session)});
  }

  json payload = core::parse_json_bounded(plain->str()).value;
  if (!payload.is_object()) return std::unexpected("olm payload is not a JSON object");
  // The sender checks: the payload must name the event's sender and this very device.
  if (text_at(payload, "sender") != sender) return std::unexpected("olm payload sender does not match the event");
  // Olm proves which key encrypted the message, not whom it was meant for. The recipient's user id
  // and Ed25519 key inside the payload keep a message meant for one device from being passed on as
  // if meant for another.
  if (text_at(payload, "recipient") != user_id_) return std::unexpected("olm payload is for another user");
  const json* recipient_keys = object_at(payload, "recipient_keys");
  if (recipient_keys == nullptr || text_at(*recipient_keys, "ed25519") != ed25519_)
    return std::unexpected("olm payload is for another device");
  // Whether sender_key belongs to a known device of the sender is still open here; accept_room_key
  // settles it.
  return OlmPayload{sender, sender_key, std::move(payload)};
}

// Expects mutex_ to be held. Searches by value because by_id is keyed by device id, and only under
// the given user, so the same key listed by someone else does not count.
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
  // E2ee::receive_sync compares this exact text to decide on a key query and a second call with
  // the same payload. Nothing has been stored at this point, so calling again is harmless.
  if (!device) return std::unexpected("unknown sender device");
  // The signing key claimed in the payload must equal the one in the device list, which ties the
  // Curve25519 key and the Ed25519 key to one device.
  const json* keys = object_at(olm.payload, "keys");
  if (keys == nullptr || text_at(*keys, "ed25519") != device->ed25519)
    return std::unexpected("room key signing key does not match the sender device");

  auto session = make_olm<OlmInboundGroupSession>();
  if (olm_init_inbound_group_session(session.get(), reinterpret_cast<const std::uint8_t*>(session_key.data()),
                                     session_key.size()) == olm_error())
    return std::unexpected("invalid room key: " + last_error(session.get()));
  // The id follows from the key itself, and events look their session up by it, so a different
  // stated id is refused.
  if (inbound_id_of(session.get()) != session_id) return std::unexpected("room key session id does not match its key");

  // Inserts an empty slot for a new session. From here on each path either finds the slot filled
  // or fills it, so no null entry stays behind for decrypt_room_event to follow.
  auto& slot = inbound_[{room_id, session_id}];
  if (slot) {
    // A known session keeps its owner; otherwise a second device could change whom the session's
    // events are attributed to.
    if (slot->sender_key != olm.sender_key || slot->signing_key != device->ed25519)
      return std::unexpected("room key from another device for a known session");
    // Keep whichever copy reaches further back.
    if (olm_inbound_group_session_first_known_index(slot->session.get()) <=
        olm_inbound_group_session_first_known_index(session.get()))
      return RoomSessionId{room_id, session_id};
  }
  // A copy that starts at index 3 replaces one that starts at 10, because it also opens messages 3
  // to 9. In the opposite case, or when both start at the same index, the stored copy stays.
  slot = std::make_unique<Inbound>(Inbound{std::move(session), olm.sender, olm.sender_key, device->ed25519});
  save_inbound(room_id, session_id, *slot);
  return RoomSessionId{room_id, session_id};
}

// Returns the event with its type and content replaced by the decrypted ones. MissingKey means
// that a key arriving later may still help, so the event is worth parking; Rejected means that the
// event failed a check.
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
  // The event may leave out sender_key, but its sender has to be the user who shared the session.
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
    // The session held starts after this message. A copy that reaches further back can still
    // replace it in accept_room_key, so this counts as a missing key and not as a refusal.
    if (error == "OLM_UNKNOWN_MESSAGE_INDEX")
      return std::unexpected(DecryptError{DecryptFailure::MissingKey, "key does not reach back to this message"});
    return reject("cannot decrypt: " + error);
  }
  plain.resize(n);

  // Replay check: one index of a session belongs to one event.
  const std::string index_id = session_id + "|" + std::to_string(index);
  // Indices seen since the last successful flush are only in memory, so the map is asked before
  // the store.
  std::optional<std::string> seen;
  if (auto recent = recent_indices_.find(index_id); recent != recent_indices_.end()) {
    seen = recent->second;
  } else {
    seen = store_->get_pickle(store_account_, kMegolmIndex, index_id);
  }
  // Decrypting the same event again is allowed, as its id matches the record. If index 7 of a
  // session was first seen with "$a", then "$b" at index 7 is refused.
  if (seen && *seen != event_id) return reject("message index reused (possible replay)");
  // Recorded before the payload is checked, so an event with unusable content still takes up its
  // index.
  if (!seen) recent_indices_.emplace(index_id, event_id);

  // The sender chose every byte of the plaintext: it is measured before anything copies it.
  auto read = core::parse_json_bounded(plain.str());
  if (!read) return reject(std::string("decrypted payload: ") + std::string(core::json_read_error_text(read.error)));
  json& payload = read.value;
  if (!payload.is_object() || !payload.contains("type") || !payload["type"].is_string() || !object_at(payload, "content"))
    return reject("decrypted payload is not an event");
  // The room named inside the ciphertext was written by the sender, while room_id is where the
  // event turned up; a difference shows that it was moved.
  if (auto room = payload.find("room_id"); room != payload.end() && *room != room_id)
    return reject("decrypted payload names another room");
  // Starts from the outer event, so its id, sender and other fields are kept and the plaintext
  // supplies only type and content. The merged event is checked again because these two are new.
  json out = event;
  out["type"] = std::move(payload["type"]);
  out["content"] = std::move(payload["content"]);
  if (auto fault = event_fault(out)) return reject("decrypted event " + *fault);
  return out;
}

// Writes the collected records in one batch. The map is cleared only when that succeeds, so after
// a failure the replay check still sees the records and the next flush writes them again.
std::expected<void, std::string> OlmMachine::flush_replay_records() {
  std::scoped_lock lock(mutex_);
  if (recent_indices_.empty()) return {};
  std::vector<std::pair<std::string, std::string>> rows(recent_indices_.begin(), recent_indices_.end());
  auto written = store_->put_pickles(store_account_, kMegolmIndex, rows);
  if (written) recent_indices_.clear();
  return written;
}

namespace {

// Gives 0 when there is no usable time. For a row that is not an object, both sides of the
// comparison are row.end(), so nothing is dereferenced.
std::int64_t parked_at(const json& row) {
  auto it = row.is_object() ? row.find("parked_at") : row.end();
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

// Drops the room's parked events that waited too long for their key and, when the room still
// holds more than `keep`, its oldest ones. Rows written before events carried their time count
// as parked now: they age from this sign-in on.
void OlmMachine::prune_parked(const std::string& prefix, std::size_t keep) {
  const auto now = now_().count();
  std::vector<std::pair<std::int64_t, std::string>> held;
  std::size_t expired = 0;
  for (const auto& [id, value] : store_->list_pickles_with_prefix(store_account_, kParked, prefix)) {
    const json row = core::parse_json_bounded(value).value;
    const std::int64_t at = parked_at(row) > 0 ? parked_at(row) : now;
    if (now - at > kParkedLifetime.count()) {
      (void)store_->delete_pickle(store_account_, kParked, id);
      ++expired;
      continue;
    }
    held.emplace_back(at, id);
  }
  // Orders by time and, for equal times, by row id, so the oldest come first.
  std::sort(held.begin(), held.end());
  std::size_t dropped = 0;
  // held keeps its size while i counts the deletions: with 10 rows and keep at 4, i runs from 0 to
  // 5 and the six oldest go. At i equal to the size the difference is 0, so it cannot wrap.
  for (std::size_t i = 0; held.size() - i > keep; ++i, ++dropped)
    (void)store_->delete_pickle(store_account_, kParked, held[i].second);
  if (expired + dropped > 0)
    logger()->warn("dropping {} undecryptable events that waited too long and {} beyond the {} kept per room", expired,
                   dropped, kMaxParkedPerRoom);
}

// The row id is made of room, session and event id, so parked_for can find the events of one
// session by prefix. A failed write is only logged: the event is then not there to be tried again.
void OlmMachine::park(const std::string& room_id, const json& event) {
  const json* content = object_at(event, "content");
  const std::string session_id = content ? text_at(*content, "session_id") : "";
  std::scoped_lock lock(mutex_);
  // At the bound the room is pruned to half of it, so the pruning's cost is shared by the many
  // events parked after it.
  if (store_->count_pickles_with_prefix(store_account_, kParked, room_id + "|") >= kMaxParkedPerRoom)
    prune_parked(room_id + "|", kMaxParkedPerRoom / 2);
  json row = {{"room_id", room_id}, {"event", event}, {"parked_at", now_().count()}};
  if (auto r = store_->put_pickle(store_account_, kParked, room_id + "|" + session_id + "|" + text_at(event, "event_id"),
                                  row.dump());
      !r)
    logger()->warn("cannot keep an undecryptable event for later: {}", r.error());
}

// Leaves the returned events in the store; unpark removes them one by one.
std::vector<std::pair<std::string, json>> OlmMachine::parked_for(const RoomSessionId& session) {
  std::scoped_lock lock(mutex_);
  // The closing bar keeps session "ab" from also matching the rows of "abc".
  const std::string prefix = session.room_id + "|" + session.session_id + "|";
  std::vector<std::pair<std::string, json>> out;
  const auto now = now_().count();
  for (const auto& [id, value] : store_->list_pickles_with_prefix(store_account_, kParked, prefix)) {
    json row = core::parse_json_bounded(value).value;
    // Rows that waited too long are deleted on the way. A row without a time is still returned,
    // since its age is unknown.
    if (parked_at(row) > 0 && now - parked_at(row) > kParkedLifetime.count()) {
      (void)store_->delete_pickle(store_account_, kParked, id);
      continue;
    }
    if (row.is_object() && row.contains("event")) out.emplace_back(text_at(row, "room_id"), std::move(row["event"]));
  }
  return out;
}

// Rebuilds the row id that park made, so it needs the event in its encrypted form:
// decrypt_room_event replaces the content, and with it the session_id used here.
void OlmMachine::unpark(const std::string& room_id, const json& event) {
  const json* content = object_at(event, "content");
  const std::string session_id = content ? text_at(*content, "session_id") : "";
  std::scoped_lock lock(mutex_);
  (void)store_->delete_pickle(store_account_, kParked, room_id + "|" + session_id + "|" + text_at(event, "event_id"));
}

}  // namespace zuvo::matrix::crypto
