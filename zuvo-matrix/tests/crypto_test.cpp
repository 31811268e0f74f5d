// The device's encryption state without a server: two devices exchange keys the way the
// homeserver would pass them on, so every check can be fed a forged or changed input.
#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/matrix/crypto/canonical_json.hpp"
#include "zuvo/matrix/crypto/olm_machine.hpp"

namespace zuvo::matrix::crypto {
namespace {

using nlohmann::json;
using zuvo::testing::TempDir;

// Drives two machines through the whole life of a room key and checks what each step refuses. A
// device keeps the keys it would upload and rebuilds server answers from them; the fixture feeds
// those answers crosswise so that both sides know each other before a test starts. A key then
// travels in a fixed order: plan, claim, message, mark as shared, then on the receiving side
// decrypt the olm event and accept the key, after which room events can be read. Rotation and
// ageing are tested with a replaced clock. Canonical JSON and attachments are tested without any
// device.
const std::string kRoom = "!room:hs";
const std::string kAlice = "@alice:hs";
const std::string kBob = "@bob:hs";

struct Device {
  // The upload is taken once and kept, so both answers below show the keys as they stood before
  // they were marked as published.
  Device(const std::string& user, const std::string& device, const std::string& key = "pickle-key") {
    store = MatrixStore::open(dir.path(), "store-passphrase").value();
    machine = OlmMachine::open(store, user, device, key, account_key("https://hs", user, device)).value();
    upload = machine->keys_to_upload(std::nullopt, false).value();
    (void)machine->mark_keys_published();
  }
  // What /keys/query answers for this device.
  json query_response() const {
    // Each level needs double braces: the outer pair makes an object, the inner one its single key
    // and value. With one pair the JSON library would build a two-element array.
    return {{"device_keys", {{machine->user_id(), {{machine->device_id(), upload["device_keys"]}}}}}};
  }
  // What /keys/claim answers for this device: one of its one-time keys.
  json claim_response() const {
    // The kept upload never shrinks, so every call hands out the same one-time key. A test that
    // needs two different keys for one device can't get them here.
    auto first = upload["one_time_keys"].begin();
    return {{"one_time_keys", {{machine->user_id(), {{machine->device_id(), {{first.key(), first.value()}}}}}}}};
  }

  // Members are destroyed in reverse order, so the machine goes first, then this reference to the
  // store, and the directory under them last. Keep the directory declared first.
  TempDir dir;
  std::shared_ptr<MatrixStore> store;
  std::unique_ptr<OlmMachine> machine;
  json upload;
};

json to_device(const std::string& sender, const json& content) {
  return {{"type", "m.room.encrypted"}, {"sender", sender}, {"content", content}};
}

// The event id is the caller's choice, so the same content can be wrapped twice under different
// ids to make a replay.
json room_event(const std::string& sender, const std::string& event_id, const json& content) {
  return {{"type", "m.room.encrypted"}, {"sender", sender}, {"event_id", event_id},
          {"origin_server_ts", 1}, {"content", content}};
}

class CryptoTest : public ::testing::Test {
 protected:
  // Both devices are complete by now, as members are built before this body runs. Without this
  // exchange Alice would have no device to share with, and Bob would refuse her room key as coming
  // from an unknown device.
  CryptoTest() {
    alice.machine->update_devices(bob.query_response(), {kBob});
    bob.machine->update_devices(alice.query_response(), {kAlice});
  }

  // Alice shares her room session with Bob; returns the to-device message Bob receives.
  json share_with_bob() {
    RoomKeyPlan plan = alice.machine->plan_room_key(kRoom, {kAlice, kBob});
    // Only a device without an olm session needs a claimed key; on later rounds the existing
    // session is used and nothing is claimed.
    if (!plan.need_session.empty()) alice.machine->create_outbound_sessions(bob.claim_response());
    std::vector<DeviceKeys> included;
    json messages = alice.machine->room_key_messages(kRoom, plan.need_key, included);
    // Marking comes after the messages are built and covers only the devices that really got one.
    // It is what makes the next plan leave Bob out.
    alice.machine->mark_shared(kRoom, included);
    // A null result means no device could be reached; callers that go on to use the message check
    // for it.
    if (included.empty()) return nullptr;
    return to_device(kAlice, messages[kBob]["BOBDEV"]);
  }
  // Each call sends a real message in the current outbound session, so it uses up one message
  // index and counts towards rotation.
  json encrypt(const std::string& body) {
    return alice.machine->encrypt_room_event(kRoom, "m.room.message", {{"msgtype", "m.text"}, {"body", body}}).value();
  }

  Device alice{kAlice, "ALICEDEV"};
  Device bob{kBob, "BOBDEV"};
};

TEST(CanonicalJson, SortedCompactAndWithoutSignatures) {
  // Keys are sorted at every level, but the array stays [2,1], since order in an array carries
  // meaning. The é stays as it is instead of becoming an escape, and signatures and unsigned are
  // left out because a signature can't cover itself.
  EXPECT_EQ(canonical_json(json::parse(R"({"b":1,"a":{"y":"é","x":[2,1]},"signatures":{},"unsigned":{"age":3}})")),
            R"({"a":{"x":[2,1],"y":"é"},"b":1})");
}

TEST_F(CryptoTest, DeviceKeysAreSignedAndForgedOnesAreDropped) {
  const json& keys = alice.upload["device_keys"];
  EXPECT_TRUE(verify_json_signature(keys, kAlice, "ALICEDEV", alice.machine->ed25519()));
  EXPECT_EQ(alice.upload["one_time_keys"].size(), 50u)
      << "half of libolm's maximum";
  for (const auto& [id, key] : alice.upload["one_time_keys"].items())
    EXPECT_TRUE(verify_json_signature(key, kAlice, "ALICEDEV", alice.machine->ed25519())) << id;
  ASSERT_EQ(alice.upload["fallback_keys"].size(), 1u);

  struct Case {
    const char* what;
    std::function<void(json&)> change;
  };
  // The signature covers the content, so the first three edits leave it standing over something
  // that was never signed, and the last removes it. The replaced curve key has 43 characters, the
  // length of 32 bytes in base64 without padding, so its length doesn't give it away.
  const Case cases[] = {
      {"changed algorithms", [](json& k) { k["algorithms"] = json::array({"m.olm.v1.curve25519-aes-sha2"}); }},
      {"other curve key", [](json& k) { k["keys"]["curve25519:ALICEDEV"] = std::string(43, 'A'); }},
      {"listed under another device", [](json& k) { k["device_id"] = "OTHER"; }},
      {"no signature", [](json& k) { k.erase("signatures"); }},
  };
  for (const auto& c : cases) {
    // A new device for each case starts with an empty list, so no entry from an earlier case can
    // hide or fake a result.
    Device carol("@carol:hs", "CAROLDEV");
    json response = alice.query_response();
    // Only the inner object changes; it's still filed under Alice and ALICEDEV, as a server would
    // list it.
    c.change(response["device_keys"][kAlice]["ALICEDEV"]);
    carol.machine->update_devices(response, {kAlice});
    EXPECT_TRUE(carol.machine->devices_of(kAlice).empty()) << c.what;
  }
}

TEST_F(CryptoTest, RoomKeyOverOlmThenMegolmMessagesWithOwnEcho) {
  json key_message = share_with_bob();
  ASSERT_FALSE(key_message.is_null());
  // The room key may only travel inside the olm ciphertext, so not even its field name may be
  // readable here.
  EXPECT_EQ(key_message.dump().find("session_key"), std::string::npos);
  auto payload = bob.machine->decrypt_olm_event(key_message);
  ASSERT_TRUE(payload) << payload.error();
  ASSERT_TRUE(bob.machine->accept_room_key(*payload));

  const json content = encrypt("hi bob");
  auto plain = bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$1", content));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ((*plain)["type"], "m.room.message");
  EXPECT_EQ((*plain)["content"]["body"], "hi bob");
  // Alice never accepts a room key for her own session, so this passes only if the machine keeps a
  // readable copy of each session it sends with.
  auto echo = alice.machine->decrypt_room_event(kRoom, room_event(kAlice, "$1", content));
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["content"]["body"], "hi bob");

  // The shared session needs no second round; a second message reaches Bob as well.
  EXPECT_TRUE(alice.machine->plan_room_key(kRoom, {kAlice, kBob}).need_key.empty());
  EXPECT_TRUE(bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$2", encrypt("two"))));
}

TEST_F(CryptoTest, OlmAndRoomKeySenderChecks) {
  // Bob never accepts this message in this test, which is why the last check can expect a missing
  // key.
  json key_message = share_with_bob();
  json wrong_sender = key_message;
  wrong_sender["sender"] = "@mallory:hs";
  EXPECT_EQ(bob.machine->decrypt_olm_event(wrong_sender).error(), "olm payload sender does not match the event");

  // Forged payloads that reached Bob through a genuine olm channel.
  const json content = encrypt("x");
  // Starts from a payload whose sender, keys and room are right and whose session key is
  // unreadable. Each case changes at most one thing more, and the error shows which check stopped
  // it.
  auto payload = [&](std::function<void(json&)> change) {
    OlmPayload olm{kAlice, alice.machine->curve25519(),
                   {{"type", "m.room_key"},
                    {"sender", kAlice},
                    {"keys", {{"ed25519", alice.machine->ed25519()}}},
                    {"content",
                     {{"algorithm", kMegolmAlgorithm}, {"room_id", kRoom}, {"session_id", content["session_id"]},
                      {"session_key", "not a key"}}}}};
    change(olm.payload);
    return olm;
  };
  // The session key is bad here too, yet the signing key is what gets reported: the sender's
  // identity is checked before the key is read.
  EXPECT_EQ(bob.machine->accept_room_key(payload([](json& p) { p["keys"]["ed25519"] = std::string(43, 'A'); })).error(),
            "room key signing key does not match the sender device");
  auto unknown = payload([](json&) {});
  unknown.sender_key = std::string(43, 'B');
  EXPECT_EQ(bob.machine->accept_room_key(unknown).error(), "unknown sender device");
  // Searching backwards from position 0 can only match at the start, so 0 means the message begins
  // with this text. Nothing is changed in this payload, so it passes the identity checks and fails
  // on the session key.
  EXPECT_EQ(bob.machine->accept_room_key(payload([](json&) {})).error().rfind("invalid room key", 0), 0u);
  // Without an accepted key the event waits for one.
  EXPECT_EQ(bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$1", content)).error().kind,
            DecryptFailure::MissingKey);
}

TEST_F(CryptoTest, ReplaysAndImpersonationAreRejected) {
  ASSERT_TRUE(bob.machine->accept_room_key(bob.machine->decrypt_olm_event(share_with_bob()).value()));
  const json content = encrypt("once");
  EXPECT_TRUE(bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$1", content)));
  EXPECT_TRUE(bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$1", content)))
      << "the same event seen again is no replay";
  ASSERT_TRUE(bob.machine->flush_replay_records());
  // Same ciphertext, so same session and message index, but another event id: that pairing is what
  // marks a replay. It must still be caught after the records were flushed.
  auto replay = bob.machine->decrypt_room_event(kRoom, room_event(kAlice, "$2", content));
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().kind, DecryptFailure::Rejected);
  // Encrypted afresh so that the replay check can't be the one that refuses it; only the sender
  // differs from the session's owner.
  auto impostor = bob.machine->decrypt_room_event(kRoom, room_event("@mallory:hs", "$3", encrypt("as mallory")));
  ASSERT_FALSE(impostor);
  EXPECT_EQ(impostor.error().message, "session belongs to another sender");
}

TEST_F(CryptoTest, OneTimeKeysWithoutAValidSignatureStartNoSession) {
  RoomKeyPlan plan = alice.machine->plan_room_key(kRoom, {kAlice, kBob});
  ASSERT_EQ(plan.need_session.size(), 1u);
  json claimed = bob.claim_response();
  // Alice's key goes in under Bob's signature, so the answer keeps its form while the signature no
  // longer fits the key.
  claimed["one_time_keys"][kBob]["BOBDEV"].begin().value()["key"] = alice.upload["one_time_keys"].begin().value()["key"];
  alice.machine->create_outbound_sessions(claimed);
  std::vector<DeviceKeys> included;
  // The bad key raises no error of its own. It shows here: without a session there's no message,
  // and Bob isn't listed as included, so he would not be marked as holding the key.
  EXPECT_TRUE(alice.machine->room_key_messages(kRoom, plan.need_key, included).empty());
  EXPECT_TRUE(included.empty());
}

TEST_F(CryptoTest, OutboundSessionRotatesByCountAgeAndDeparture) {
  share_with_bob();
  // Reading the id costs a message in the session, which the count case below includes.
  auto session_of = [&] { return encrypt("x")["session_id"].get<std::string>(); };
  const std::string first = session_of();

  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> prepare;
  };
  auto now = std::chrono::milliseconds(1'700'000'000'000);
  // The clock reads this variable by reference, so changing it moves the machine's time at once.
  alice.machine->set_clock([&] { return now; });
  const Case cases[] = {
      {"message count", [&] {
         // With the message already sent to read the id, the session has carried more than
         // kRotationMessages when the next plan looks at it.
         for (std::uint64_t i = 0; i < kRotationMessages; ++i) encrypt("filler");
         return std::vector<std::string>{kAlice, kBob};
       }},
      {"age", [&] {
         // Time has stood still since the count case made its session, so the age is exactly
         // kRotationPeriod: reaching the limit must be enough, not only passing it.
         now += kRotationPeriod;
         return std::vector<std::string>{kAlice, kBob};
       }},
      {"a member left", [&] { return std::vector<std::string>{kAlice}; }},
  };
  std::string previous = first;
  for (const auto& c : cases) {
    alice.machine->plan_room_key(kRoom, {kAlice, kBob});  // settle on a session first
    std::vector<DeviceKeys> included;
    // The key goes to Bob's devices whatever the plan asked for, so he is on record as holding the
    // current session. In the last case he is then someone who leaves with the key.
    alice.machine->room_key_messages(kRoom, alice.machine->devices_of(kBob), included);
    alice.machine->mark_shared(kRoom, included);
    // Read after the settling plan, so that a rotation made there isn't credited to the case.
    const std::string before = session_of();
    // The preparation runs as an argument, so the messages are sent or the clock is moved before
    // the plan decides.
    alice.machine->plan_room_key(kRoom, c.prepare());
    const std::string after = session_of();
    EXPECT_NE(before, after) << c.what;
    previous = after;
  }
  // Without a reason the session stays.
  alice.machine->plan_room_key(kRoom, {kAlice});
  EXPECT_EQ(session_of(), previous);
}

TEST_F(CryptoTest, KeysSurviveReopeningOnlyWithTheRightPickleKey) {
  ASSERT_TRUE(bob.machine->accept_room_key(bob.machine->decrypt_olm_event(share_with_bob()).value()));
  const json content = encrypt("kept");
  const std::string curve = bob.machine->curve25519();
  // Closes the first machine while the store stays open, so the next ones read what was saved and
  // not what was in memory.
  bob.machine.reset();

  auto wrong = OlmMachine::open(bob.store, kBob, "BOBDEV", "another key", account_key("https://hs", kBob, "BOBDEV"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("cannot read the encryption keys", 0), 0u);

  auto reopened = OlmMachine::open(bob.store, kBob, "BOBDEV", "pickle-key", account_key("https://hs", kBob, "BOBDEV"));
  ASSERT_TRUE(reopened) << reopened.error();
  // The same identity key shows that the saved account was loaded and not replaced by a new one,
  // and that the failed attempt with the wrong key did no harm.
  EXPECT_EQ((*reopened)->curve25519(), curve);
  auto plain = (*reopened)->decrypt_room_event(kRoom, room_event(kAlice, "$1", content));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["content"]["body"], "kept");
}

// A homeserver can send any number of events whose key never comes: a room keeps a bounded
// number of them, and none outlives its lifetime.
TEST_F(CryptoTest, UndecryptableEventsAreBoundedPerRoomAndAgeOut) {
  auto now = std::chrono::milliseconds(1'700'000'000'000);
  bob.machine->set_clock([&] { return now; });
  const std::string account = account_key("https://hs", kBob, "BOBDEV");
  // Counts the parked events of the whole account, across rooms.
  auto parked = [&] { return bob.store->list_pickles(account, "parked").size(); };
  for (std::uint64_t i = 0; i < kMaxParkedPerRoom + 100; ++i)
    bob.machine->park(kRoom, {{"type", "m.room.encrypted"}, {"event_id", "$e" + std::to_string(i)},
                              {"content", {{"session_id", "S"}, {"ciphertext", "x"}}}});
  EXPECT_LE(parked(), kMaxParkedPerRoom);
  // Rules out passing the limit above by keeping nothing at all.
  EXPECT_GT(parked(), 0u);
  // The newest are the ones kept.
  EXPECT_TRUE(bob.store->get_pickle(account, "parked", kRoom + "|S|$e" + std::to_string(kMaxParkedPerRoom + 99)));
  bob.machine->park("!other:hs", {{"type", "m.room.encrypted"}, {"event_id", "$o"}, {"content", {{"session_id", "T"}}}});
  now += kParkedLifetime + std::chrono::hours(1);
  // Asking for a session's events both withholds the expired ones and deletes them from the store,
  // which the next count relies on.
  EXPECT_TRUE(bob.machine->parked_for({kRoom, "S"}).empty());
  EXPECT_EQ(parked(), 1u) << "only the other room's event, not yet asked for, is left";
}

TEST(Attachment, EncryptsUnderAFreshKeyAndRefusesAnythingItCannotVouchFor) {
  const std::string plain = "attachment bytes \x00\xff and more";
  const auto a = encrypt_attachment(plain);
  const auto b = encrypt_attachment(plain);
  EXPECT_NE(a.ciphertext, plain);
  EXPECT_EQ(a.ciphertext.size(), plain.size());  // CTR: no padding
  EXPECT_NE(a.ciphertext, b.ciphertext);         // a new key and IV every time
  EXPECT_EQ(a.file["v"], "v2");
  EXPECT_EQ(a.file["key"]["alg"], "A256CTR");
  EXPECT_EQ(a.file["key"]["k"].get<std::string>().find_first_of("+/="), std::string::npos);  // JWK: base64url
  const auto iv = base64_decode(a.file["iv"].get<std::string>());
  ASSERT_TRUE(iv);
  ASSERT_EQ(iv->size(), 16u);
  // With the lower 8 bytes at zero, 2^64 blocks fit before the counter could carry into the other
  // half.
  EXPECT_EQ(iv->substr(8), std::string(8, '\0'));  // the counter half starts at zero
  EXPECT_EQ(decrypt_attachment(a.ciphertext, a.file).value(), plain);
  // An empty file has an empty ciphertext but still a key, an IV and a hash, and must come back
  // empty without an error.
  EXPECT_EQ(decrypt_attachment("", encrypt_attachment("").file).value(), "");

  std::string flipped = a.ciphertext;
  // One changed bit keeps the length, and CTR would decrypt it without complaint, so only the hash
  // can notice.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x80);
  struct Case {
    const char* name;
    std::string ciphertext;
    std::function<void(json&)> change;
    std::string error;
  };
  const std::string hash_error =
      "the downloaded file does not match its SHA-256 hash: it was changed or damaged on the way, and was not decrypted";
  const std::string malformed = "the file's encryption details are malformed";
  // The first three break the match between ciphertext and hash. The others leave the ciphertext
  // intact and spoil one detail each, so the hash can't be what refuses them: AAAA decodes to 3
  // bytes where AES-256 needs 32, and the bad IV holds characters outside base64.
  const Case cases[] = {
      {"changed ciphertext", flipped, [](json&) {}, hash_error},
      {"truncated ciphertext", a.ciphertext.substr(1), [](json&) {}, hash_error},
      {"another file's hash", a.ciphertext, [&](json& f) { f["hashes"] = b.file["hashes"]; }, hash_error},
      {"no hash", a.ciphertext, [](json& f) { f.erase("hashes"); },
       "the file's encryption details are incomplete (key, iv or sha256 hash missing)"},
      {"short key", a.ciphertext, [](json& f) { f["key"]["k"] = "AAAA"; }, malformed},
      {"bad iv", a.ciphertext, [](json& f) { f["iv"] = "not base64!"; }, malformed},
      {"other algorithm", a.ciphertext, [](json& f) { f["key"]["alg"] = "A128CBC"; },
       "the file is encrypted with an unknown algorithm: A128CBC"},
      {"other version", a.ciphertext, [](json& f) { f["v"] = "v1"; }, "the file uses an unknown encryption version: v1"},
  };
  for (const auto& c : cases) {
    // A copy for each case, so one case's damage doesn't carry over into the next.
    json file = a.file;
    c.change(file);
    auto result = decrypt_attachment(c.ciphertext, file);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    // The flag must be set for a hash mismatch and for no other error, so callers can tell a
    // changed file from unusable details without comparing texts.
    EXPECT_EQ(result.error().hash_mismatch, c.error == hash_error) << c.name;
  }
}

}  // namespace
}  // namespace zuvo::matrix::crypto
