// End-to-end encryption against matrix-nio, an independent client, through the fake homeserver:
// messages both ways, own echoes, late keys, tampering, replays and restarts on the same store.
#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "nio_peer.hpp"
#include "zuvo/core/credential_store.hpp"
#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"
#include "zuvo/matrix/store/secrets.hpp"

namespace zuvo::testing {
namespace {

using matrix::matrix_event::Message;
using nlohmann::json;

class E2eeTest : public ClientTest {
 protected:
  E2eeTest() { room = make_room({{"name", "Secret"}, {"encrypted", true}}); }

  void peer_sign_in() {
    auto signed_in = nio.call({{"op", "login"}, {"url", hs.url()}, {"user", "bob"}, {"password", "bobpw"},
                               {"store", nio_store.path().string()}});
    ASSERT_EQ(signed_in["user_id"], bob);
  }
  std::optional<Message> message_with(const std::string& body, std::chrono::milliseconds timeout = 15s) {
    return events.next<Message>([&](const Message& m) { return m.message.body == body; }, timeout);
  }
  // Our own key shares (our transaction ids begin with "zuvo"; nio shares its keys too).
  json our_shares() {
    json out = json::array();
    for (const auto& r : hs.requests("send_to_device"))
      if (r["path"].get<std::string>().find("/zuvo") != std::string::npos) out.push_back(r);
    return out;
  }
  // An earlier run of the program on the same store: it receives `body` from nio and closes.
  void run_once_and_close(const std::string& body) {
    matrix::MatrixClient first(dir.path(), fast_options());
    EventLog first_events(first.subscribe());
    ASSERT_TRUE(first.login(hs.url(), "ann", "secret"));
    ASSERT_TRUE(first.start_sync());
    nio.call({{"op", "sync"}});
    nio.call({{"op", "send"}, {"room", room}, {"body", body}});
    ASSERT_TRUE(first_events.next<Message>([&](const Message& m) { return m.message.body == body; }, 15s));
  }
  std::string inject_encrypted(const json& content) {
    return inject(room, bob, content, "m.room.encrypted");
  }

  TempDir nio_store;
  NioPeer nio;
  std::string room;
};

TEST_F(E2eeTest, MessagesTravelEncryptedBothWaysAndOwnEchoesDecrypt) {
  sign_in_and_sync();
  // The device keys went up signed right after sign-in.
  auto uploads = hs.requests("keys_upload");
  ASSERT_FALSE(uploads.empty());
  EXPECT_TRUE(uploads[0]["body"].contains("device_keys"));
  EXPECT_TRUE(uploads[0]["body"].contains("one_time_keys"));
  peer_sign_in();

  nio.call({{"op", "send"}, {"room", room}, {"body", "hello from nio"}});
  auto theirs = message_with("hello from nio");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->message.sender, bob);
  EXPECT_FALSE(theirs->message.is_own);

  auto sent = client.send_message(room, "hello from zuvo");
  ASSERT_TRUE(sent) << sent.error();
  auto echo = message_with("hello from zuvo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->message.event_id, *sent);
  EXPECT_TRUE(echo->message.is_own);

  auto got = nio.call({{"op", "wait_messages"}, {"room", room}, {"count", 2}});
  EXPECT_EQ(got["bodies"], json::array({"hello from nio", "hello from zuvo"}));
  EXPECT_EQ(got["undecrypted"], 0);

  // Nothing readable ever reached the server for this room, and the key went out by olm.
  for (const auto& request : hs.requests("send")) {
    EXPECT_NE(request["path"].get<std::string>().find("/m.room.encrypted/"), std::string::npos);
    EXPECT_EQ(request["body"].dump().find("hello from zuvo"), std::string::npos);
  }
  auto shared = our_shares();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["body"].dump().find("session_key"), std::string::npos);

  // A second message reuses the shared session: no new key sharing.
  ASSERT_TRUE(client.send_message(room, "again"));
  EXPECT_EQ(our_shares().size(), 1u);
  got = nio.call({{"op", "wait_messages"}, {"room", room}, {"count", 1}});
  EXPECT_EQ(got["bodies"], json::array({"again"}));
}

TEST_F(E2eeTest, OurOtherDeviceGetsTheKeyToo) {
  TempDir other_dir;
  matrix::MatrixClient other(other_dir.path(), fast_options());
  EventLog other_events(other.subscribe());
  ASSERT_TRUE(other.login(hs.url(), "ann", "secret"));
  ASSERT_TRUE(other.start_sync());
  sign_in_and_sync();

  ASSERT_TRUE(client.send_message(room, "to all my devices"));
  auto there = other_events.next<Message>([](const Message& m) { return m.message.body == "to all my devices"; }, 15s);
  ASSERT_TRUE(there);
  EXPECT_TRUE(there->message.is_own);
}

TEST_F(E2eeTest, AnEventWhoseKeyComesLateIsDeliveredWhenTheKeyArrives) {
  sign_in_and_sync();
  peer_sign_in();
  hs.control("hold_to_device", {{"user_id", me}, {"hold", true}});
  nio.call({{"op", "send"}, {"room", room}, {"body", "late"}});
  EXPECT_FALSE(message_with("late", 1500ms));  // parked, not dropped and not shown as garbage
  hs.control("hold_to_device", {{"user_id", me}, {"hold", false}});
  auto late = message_with("late");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->message.sender, bob);
}

TEST_F(E2eeTest, TamperedSenderKeysAndReplaysAreRejected) {
  sign_in_and_sync();
  peer_sign_in();
  nio.call({{"op", "send"}, {"room", room}, {"body", "first"}});
  ASSERT_TRUE(message_with("first"));

  const json genuine = nio.call({{"op", "encrypt"}, {"room", room}, {"body", "forged?"}})["content"];
  json tampered = genuine;
  tampered["sender_key"] = genuine["sender_key"].get<std::string>() == std::string(43, 'A') ? std::string(43, 'B')
                                                                                            : std::string(43, 'A');
  const std::string tampered_id = inject_encrypted(tampered);
  const std::string genuine_id = inject_encrypted(genuine);
  const std::string replay_id = inject_encrypted(genuine);  // same session and index, another event

  auto delivered = message_with("forged?");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->message.event_id, genuine_id);
  EXPECT_FALSE(message_with("forged?", 1500ms)) << "tampered " << tampered_id << " or replay " << replay_id;
}

TEST_F(E2eeTest, ARestartOnTheSameStoreKeepsReadingOldSessions) {
  peer_sign_in();
  ASSERT_NO_FATAL_FAILURE(run_once_and_close("before"));
  // Sent under the same megolm session while nobody runs; no new key will come for it.
  nio.call({{"op", "send"}, {"room", room}, {"body", "while away"}});
  const auto shares_before = hs.requests("send_to_device").size();

  // Another passphrase is refused before anything is touched...
  auto right = core::get_password(matrix::kStorePassphraseAccount);
  ASSERT_TRUE(right && *right);
  ASSERT_TRUE(core::store_password(matrix::kStorePassphraseAccount, "another-passphrase"));
  auto refused = client.login(hs.url(), "ann", "secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to create Matrix client: the store passphrase does not match this store");

  // ...and the right one finds every key still there.
  ASSERT_TRUE(core::store_password(matrix::kStorePassphraseAccount, **right));
  sign_in();
  ASSERT_TRUE(client.start_sync());
  auto away = message_with("while away");
  ASSERT_TRUE(away);
  EXPECT_EQ(hs.requests("send_to_device").size(), shares_before);
}

std::string base64(const std::string& bytes) { return matrix::crypto::base64_encode(bytes) + std::string((3 - bytes.size() % 3) % 3, '='); }

TEST_F(E2eeTest, EncryptedFilesTravelBothWaysByteIdentical) {
  sign_in_and_sync();
  peer_sign_in();
  std::string ours(70000, '\0');
  for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  write_file(dir / "report.pdf", ours);

  // Out: only ciphertext reaches the homeserver, without the file's name or type.
  auto sent = client.send_file(room, (dir / "report.pdf").string());
  ASSERT_TRUE(sent) << sent.error();
  const auto upload = hs.requests("upload").back();
  EXPECT_FALSE(upload["query"].contains("filename"));
  const auto media = hs.control("media")["media"];
  ASSERT_EQ(media.size(), 1u);
  const auto& stored = media.begin().value();
  EXPECT_EQ(stored["content_type"], "application/octet-stream");
  EXPECT_EQ(stored["size"], ours.size());
  EXPECT_EQ(stored["data"].get<std::string>().find(ours.substr(0, 64)), std::string::npos);
  EXPECT_EQ(hs.requests("send").back()["body"].dump().find("report.pdf"), std::string::npos);
  auto received = nio.call({{"op", "wait_file"}, {"room", room}});
  EXPECT_EQ(received["body"], "report.pdf");
  EXPECT_EQ(received["data_b64"], base64(ours));
  auto echo = message_with("report.pdf");
  ASSERT_TRUE(echo);
  ASSERT_TRUE(std::holds_alternative<matrix::message_type::File>(echo->message.msg_type));

  // In: nio's encrypted attachment, downloaded, checked and decrypted.
  std::string theirs(4099, '\0');
  for (std::size_t i = 0; i < theirs.size(); ++i) theirs[i] = static_cast<char>(255 - (i % 251));
  const std::string event_id =
      nio.call({{"op", "send_file"}, {"room", room}, {"name", "photo.raw"}, {"data_b64", base64(theirs)}})["event_id"];
  auto arrived = message_with("photo.raw");
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->message.event_id, event_id);
  const auto downloads = dir / "Downloads";
  auto downloaded = client.download_file(room, event_id, downloads);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, downloads / "photo.raw");
  EXPECT_EQ(read_file(*downloaded), theirs);

  // A changed ciphertext fails its hash check and nothing is written.
  hs.control("tamper_media", json::object());
  auto tampered = client.download_file(room, event_id, downloads);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), matrix::kFileTamperedText);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"photo.raw"});
}

// An encrypted picture shows in the page in the clear, while the cache on disk holds only what
// the homeserver holds: ciphertext. A changed ciphertext is never shown.
TEST_F(E2eeTest, EncryptedPicturesShowDecryptedAndStayEncryptedOnDisk) {
  sign_in_and_sync();
  peer_sign_in();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'p');
  auto sent = nio.call({{"op", "send_media"}, {"room", room}, {"msgtype", "m.image"}, {"name", "pic.png"},
                        {"data_b64", base64(png)}, {"info", {{"mimetype", "image/png"}, {"w", 8}, {"h", 8}}}});
  auto arrived = message_with("pic.png");
  ASSERT_TRUE(arrived);
  const auto* image = std::get_if<matrix::message_type::Image>(&arrived->message.msg_type);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->url, sent["url"]);
  EXPECT_EQ(image->width, 8u);
  const auto uri = *matrix::parse_mxc(image->url);

  auto shown = client.media_for_page(uri, matrix::MediaKind::Thumbnail);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->bytes, png);
  EXPECT_EQ(shown->content_type, "image/png");
  EXPECT_TRUE(hs.requests("thumbnail").empty());  // no homeserver can scale ciphertext
  std::size_t cached = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / matrix::kMediaCacheDirName)) {
    ++cached;
    EXPECT_EQ(read_file(entry.path()).find(std::string(100, 'p')), std::string::npos);
  }
  EXPECT_EQ(cached, 1u);

  // Changed on the homeserver and no longer cached: refused.
  hs.control("tamper_media", json::object());
  std::filesystem::remove_all(dir / matrix::kMediaCacheDirName);
  auto changed = client.media_for_page(uri, matrix::MediaKind::Download);
  ASSERT_FALSE(changed);
  EXPECT_FALSE(changed.error().not_found);
}

// The program closes, the other client rotates the room key and writes more than one sync
// carries; signing in again on the same store is the same device, so the new key reaches it and
// every message, the gap of the limited timeline included, decrypts in order.
TEST_F(E2eeTest, ARoomKeyRotatedWhileClosedReachesTheSameDevice) {
  peer_sign_in();
  ASSERT_NO_FATAL_FAILURE(run_once_and_close("before"));
  nio.call({{"op", "rotate"}, {"room", room}});
  std::vector<std::string> sent;
  for (int i = 1; i <= 12; ++i) {
    sent.push_back("while closed " + std::to_string(i));
    nio.call({{"op", "send"}, {"room", room}, {"body", sent.back()}});
  }

  sign_in();
  ASSERT_TRUE(client.start_sync());
  std::vector<std::string> got;
  while (got.size() < sent.size()) {
    auto m = events.next<Message>([](const Message&) { return true; }, 15s);
    ASSERT_TRUE(m) << "only " << got.size() << " messages decrypted";
    got.push_back(m->message.body);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(hs.control("state")["devices"][me].size(), 1u);
  EXPECT_FALSE(hs.requests("messages").empty());  // the first ones came from the gap
}

}  // namespace
}  // namespace zuvo::testing
