// Received media against the fake homeserver: files saved byte for byte under a free name, the
// media APIs a homeserver offers or lacks, connections cut mid-reply, files that are gone, and
// pictures for the page served from the cache, across a restart too.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "client_fixture.hpp"
#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"

namespace zuvo::testing {
namespace {

namespace fs = std::filesystem;
using matrix::matrix_event::Message;
using matrix::matrix_event::TransferProgress;
using nlohmann::json;

// Repeatable filler that covers all byte values, zero included. The i / 251 term shifts the
// pattern so that it does not repeat every 256 bytes: byte 0 is 0, byte 256 is (1792 + 1) & 0xff =
// 1. A lost or swapped block therefore shows up in a comparison.
std::string sample_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// The error_code overload turns a missing directory into an empty set instead of an exception,
// which matters where no download ever created the folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) out.insert(entry.path().filename().string());
  return out;
}

class MediaTest : public ClientTest {
 protected:
  // The room exists before any sign-in, so the client's first sync already contains it.
  MediaTest() { room = make_room({{"name", "Team"}}); }

  // Another client's upload, then its message pointing at it.
  std::string upload(const std::string& bytes, const std::string& type) {
    // The encoder leaves the padding off and the control endpoint is given it: 5000 bytes leave a
    // remainder of 2 and get one '=', 100 bytes leave 1 and get two, 150000 bytes leave 0 and get
    // none.
    return hs.control("upload", {{"content_type", type}, {"data_b64", matrix::crypto::base64_encode(bytes) +
                                                                           std::string((3 - bytes.size() % 3) % 3, '=')}})
        ["content_uri"];
  }
  // Returns once the client holds the message, as the page would show it.
  std::string send_file(const std::string& uri, const std::string& name, std::size_t size) {
    // The size is only what the message claims. Tests pass a value of their own to set it apart
    // from the bytes really stored.
    return received(inject(room, bob, {{"msgtype", "m.file"}, {"body", name}, {"url", uri},
                                       {"info", {{"size", size}, {"mimetype", "application/pdf"}}}}));
  }
  // Waits for the event because download_file works from the message the client holds; asking
  // earlier would race with the sync. Returns the id so that calls can be nested.
  std::string received(const std::string& event_id) {
    EXPECT_TRUE(events.next<Message>([&](const Message& m) { return m.message.event_id == event_id; })) << event_id;
    return event_id;
  }
  // Counts from the start of the test, so a test with several steps takes the value before a step
  // and compares the difference.
  std::size_t count(const std::string& endpoint) { return hs.requests(endpoint).size(); }
  // Only names the folder. Nothing here creates it, so its absence later proves that a refused
  // download wrote nothing.
  fs::path downloads() const { return dir / "Downloads"; }

  // The room that send_file and picture post to. A test that needs another kind of room replaces
  // it before signing in.
  std::string room;
};

TEST_F(MediaTest, ReceivedFilesSaveByteForByteUnderAFreeName) {
  sign_in_and_sync();
  const std::string bytes = sample_bytes(150000);
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "report.pdf", bytes.size());

  // The same event twice: the second call finds report.pdf taken and must choose a new name
  // instead of overwriting it.
  auto first = client.download_file(room, event_id, downloads());
  auto second = client.download_file(room, event_id, downloads());
  ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
  EXPECT_EQ(*first, downloads() / "report.pdf");
  EXPECT_EQ(*second, downloads() / "report (1).pdf");
  EXPECT_EQ(read_file(*first), bytes);
  EXPECT_EQ(read_file(*second), bytes);
  // The full set is compared, so a leftover temporary file would fail the test too.
  EXPECT_EQ(names_in(downloads()), (std::set<std::string>{"report.pdf", "report (1).pdf"}));

  // The page follows each transfer by the event id: from the size the message states to done,
  // under the name actually written.
  auto started = events.next<TransferProgress>();
  ASSERT_TRUE(started);
  EXPECT_EQ(to_json(started->progress).dump(),
            R"({"transfer_id":")" + event_id +
                R"(","filename":"report.pdf","total_bytes":150000,"transferred_bytes":0,"direction":"download","status":"in_progress"})");
  // The filter on the name skips the first download's events, including its Complete, since both
  // transfers have the same event id.
  auto done = events.next<TransferProgress>([](const TransferProgress& p) {
    return std::holds_alternative<matrix::transfer_status::Complete>(p.progress.status) &&
           p.progress.filename == "report (1).pdf";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->progress.transferred_bytes, bytes.size());
}

// The API comes from what /versions says at sign-in; a homeserver that lists v1.11 but does not
// know the authenticated paths after all is asked on the older ones once, and from then on.
TEST_F(MediaTest, EachMediaApiTheHomeserverOffers) {
  const std::string bytes = sample_bytes(5000);
  const std::string uri = upload(bytes, "application/pdf");
  struct Case {
    const char* name;
    json api;
    // The counts cover two downloads, which shows whether the client remembers the answer. With 1
    // and 2, the first download tries the authenticated path, is refused and falls back, and the
    // second goes straight to the older path. With 2 and 0 no fallback happens.
    std::size_t authenticated;  // requests on each path for two downloads
    std::size_t legacy;
  };
  const Case cases[] = {
      {"current homeserver", {{"old_server", false}, {"legacy", false}}, 2, 0},
      {"homeserver from before authenticated media", {{"old_server", true}}, 0, 2},
      {"lists v1.11, answers 400 M_UNRECOGNIZED", {{"old_server", true}, {"versions", {"v1.11"}}}, 1, 2},
      {"lists v1.11, answers 404 M_UNRECOGNIZED",
       {{"old_server", false}, {"authenticated", false}, {"unknown_status", 404}}, 1, 2},
      {"lists v1.11, answers 405", {{"old_server", false}, {"authenticated", false}, {"unknown_status", 405}}, 1, 2},
      {"v1.2 with the stable flag of authenticated media",
       {{"old_server", false}, {"versions", {"v1.2"}}, {"unstable_features", {{"org.matrix.msc3916.stable", true}}}},
       2, 0},
  };
  for (const auto& c : cases) {
    // Must come before the login, because /versions is read at sign-in. The new login in each
    // round also replaces what the client learned about the previous homeserver.
    hs.control("media_api", c.api);
    ASSERT_TRUE(client.login(hs.url(), "ann", "secret")) << c.name;
    ASSERT_TRUE(client.start_sync());
    const std::string event_id = send_file(uri, "a.pdf", bytes.size());
    // Taken after the message has arrived and just before the downloads, so requests of earlier
    // rounds do not count.
    const auto authenticated = count("download");
    const auto legacy = count("legacy_download");
    for (int i = 0; i < 2; ++i) {
      // One folder for each case, so a saved file is never confused with that of an earlier round.
      auto saved = client.download_file(room, event_id, downloads() / c.name);
      ASSERT_TRUE(saved) << c.name << ": " << saved.error();
      EXPECT_EQ(read_file(*saved), bytes) << c.name;
    }
    EXPECT_EQ(count("download") - authenticated, c.authenticated) << c.name;
    EXPECT_EQ(count("legacy_download") - legacy, c.legacy) << c.name;
  }
  // The authenticated path carries the token in its header, never in the address.
  for (const auto& r : hs.requests("download")) {
    EXPECT_EQ(r["authorization"], "header");
    EXPECT_FALSE(r["query"].contains("access_token"));
  }
}

TEST_F(MediaTest, CutsAndGoneFilesLeaveNothingBehind) {
  sign_in_and_sync();
  const std::string bytes = sample_bytes(200000);
  const std::string uri = upload(bytes, "application/pdf");
  const std::string event_id = send_file(uri, "cut.pdf", bytes.size());

  // Cut once mid-reply: tried again, and the file is whole.
  hs.control("fail", {{"endpoint", "download"}, {"status", 200}, {"partial", true}, {"count", 1}});
  // The single cut uses up the failure, so the second attempt gets the full reply. Equal bytes
  // show that the part from the first attempt was not kept in front of it.
  auto retried = client.download_file(room, event_id, downloads());
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(read_file(*retried), bytes);
  // Removed so that the check for an empty folder at the end speaks only of the failed downloads.
  fs::remove(*retried);

  // Cut every time: a plain failure, and no part of the file anywhere.
  hs.control("fail", {{"endpoint", "download"}, {"status", 200}, {"partial", true}, {"count", 3}});
  // Three cuts in a row outlast the client's attempts for one download.
  auto cut = client.download_file(room, event_id, downloads());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Failed to download file: error sending request: ")) << cut.error();
  auto failed = events.next<TransferProgress>([](const TransferProgress& p) {
    return std::holds_alternative<matrix::transfer_status::Failed>(p.progress.status);
  });
  ASSERT_TRUE(failed);
  // The page and the caller get the same text.
  EXPECT_EQ(std::get<matrix::transfer_status::Failed>(failed->progress.status).error, cut.error());

  // The media id is what follows the last slash of the content URI. The message stays in the room,
  // so from here on it points at a file that is gone.
  hs.control("delete_media", {{"media_id", uri.substr(uri.rfind('/') + 1)}});
  const std::string text_id = received(inject(room, bob, {{"msgtype", "m.text"}, {"body", "no file"}}));
  struct Case {
    std::string room;
    std::string event_id;
    std::string error;
  };
  // Different reasons to fail, each with its own text. Badly formed ids are reported as such,
  // apart from well-formed ones that are unknown: "room" lacks its sigil, while !unknown:localhost
  // is valid but not found.
  const Case cases[] = {
      {room, event_id, matrix::kFileGoneText},
      {room, "$unknown-event", matrix::kFileNotHeldText},
      {room, text_id, "Failed to download file: the message carries no file"},
      {"room", event_id, "Invalid room ID: leading sigil is incorrect or missing"},
      {room, "event", "Invalid event ID: leading sigil is incorrect or missing"},
      {room, "$a b", "Invalid event ID: identifier contains invalid characters"},
      {"!unknown:localhost", event_id, "Room not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.download_file(c.room, c.event_id, downloads()).error(), c.error);
  // The name after << is read only when the check fails, and then the set has at least one entry.
  EXPECT_TRUE(names_in(downloads()).empty()) << *names_in(downloads()).begin();
}

TEST_F(MediaTest, PicturesForThePageComeFromTheCacheAfterTheFirstTime) {
  sign_in_and_sync();
  // The first eight bytes are the PNG signature and the rest is filler, not a real image. Getting
  // the same bytes back shows that they are passed on without being decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + sample_bytes(3000);
  const std::string uri = upload(png, "image/png");
  inject(room, bob, {{"msgtype", "m.image"}, {"body", "photo.png"}, {"url", uri},
                     {"info", {{"size", png.size()}, {"mimetype", "image/png"}, {"w", 64}, {"h", 48}}}});
  ASSERT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "photo.png"; }));
  const auto mxc = *matrix::parse_mxc(uri);
  // The size comes from the info block of the message; no picture has been asked for yet.
  EXPECT_EQ(client.media_facts(mxc)->size, png.size());

  auto shown = client.media_for_page(mxc, matrix::MediaKind::Thumbnail);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->bytes, png);
  EXPECT_EQ(shown->content_type, "image/png");
  ASSERT_EQ(count("thumbnail"), 1u);
  const auto thumb = hs.requests("thumbnail")[0]["query"];
  // An exact match of the query, so it also shows that no access token is in the address.
  EXPECT_EQ(thumb, (json{{"width", "800"}, {"height", "600"}, {"method", "scale"}}));
  ASSERT_TRUE(client.media_for_page(mxc, matrix::MediaKind::Thumbnail));
  // The whole file is cached apart from its thumbnail: this call costs the one download request,
  // while the repeated thumbnail before it costs none.
  ASSERT_TRUE(client.media_for_page(mxc, matrix::MediaKind::Download));
  EXPECT_EQ(count("thumbnail"), 1u);
  EXPECT_EQ(count("download"), 1u);

  // The next run of the program finds the picture on disk, though the homeserver lost it.
  hs.control("delete_media", {{"media_id", mxc.media_id}});
  // A new client on the same directory starts with empty memory. No sync is started on it either,
  // so the picture has to come from disk.
  matrix::MatrixClient next_run(dir.path(), fast_options());
  ASSERT_TRUE(next_run.login(hs.url(), "ann", "secret"));
  auto again = next_run.media_for_page(mxc, matrix::MediaKind::Download);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->bytes, png);
  EXPECT_EQ(count("download"), 1u);

  auto gone = next_run.media_for_page(*matrix::parse_mxc("mxc://localhost/NeverUploaded"), matrix::MediaKind::Download);
  ASSERT_FALSE(gone);
  // not_found tells a file that does not exist from a failure that may pass.
  EXPECT_TRUE(gone.error().not_found);
}

// What a hostile homeserver tries with media, and what each attempt gets.
class HostileMediaTest : public MediaTest {
 protected:
  // Each call makes its own upload and message, so each picture has its own URI and its own cache
  // entry.
  std::string picture(const std::string& name, std::size_t size = 3000) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + sample_bytes(size);
    const std::string uri = upload(png, "image/png");
    received(inject(room, bob, {{"msgtype", "m.image"}, {"body", name}, {"url", uri},
                                {"info", {{"size", png.size()}, {"mimetype", "image/png"}}}}));
    return uri;
  }
  std::expected<matrix::PageMedia, matrix::MediaFailure> show(const std::string& uri) {
    return client.media_for_page(*matrix::parse_mxc(uri), matrix::MediaKind::Thumbnail);
  }
  // Adds up both generations of the media paths and the requests the server did not recognize, so
  // that a request sent to an odd path cannot escape a check for no requests.
  std::size_t media_requests() {
    std::size_t n = 0;
    for (const char* e : {"download", "legacy_download", "thumbnail", "legacy_thumbnail", "unrecognized"}) n += count(e);
    return n;
  }
};

TEST_F(HostileMediaTest, PlaintextFileInAnEncryptedRoomIsNotDownloaded) {
  // Replaced before the sign-in, so the client knows from its first sync that the room is
  // encrypted.
  room = make_room({{"name", "Secret"}, {"encrypted", true}});
  sign_in_and_sync();
  const std::string bytes = sample_bytes(4000);
  // The message has a plain url in place of an encrypted file object, which is what gets it
  // refused.
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "contract.pdf", bytes.size());
  const auto before = media_requests();
  auto refused = client.download_file(room, event_id, downloads());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), matrix::kFileNotEncryptedText);
  EXPECT_EQ(media_requests(), before);
  EXPECT_TRUE(hs.requests("room_event").empty());  // the held event is used, never a fresh copy
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(HostileMediaTest, ATricklingBodyEndsAndTheNextPictureShows) {
  sign_in_and_sync();
  const std::string slow = picture("slow.png");
  const std::string next = picture("next.png");
  // Holds for one request only: the next picture, and later this same one, load normally.
  hs.control("slow_media", {{"endpoint", "thumbnail"}, {"mode", "trickle"}});
  const auto started = std::chrono::steady_clock::now();
  auto given_up = show(slow);
  ASSERT_FALSE(given_up);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);  // 2 s start here, 30 s in the program
  EXPECT_NE(given_up.error().message.find("less than 64 KB a second"), std::string::npos) << given_up.error().message;
  EXPECT_EQ(count("thumbnail"), 1u);  // a trickle is not asked for again at once
  ASSERT_TRUE(show(next)) << "the next picture";
  // A picture given up for slowness may be asked for again, unlike one that went over the size
  // cap.
  ASSERT_TRUE(show(slow)) << "the same picture from a server that behaves again";

  // A download: the same floor, and the failure reaches the page as the transfer's end.
  const std::string bytes = sample_bytes(100);
  // Even 100 bytes fail: the floor is on the rate, not on the size of the file.
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "slow.pdf", bytes.size());
  hs.control("slow_media", {{"endpoint", "download"}, {"mode", "trickle"}});
  auto download = client.download_file(room, event_id, downloads());
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "Failed to download file: error sending request: the server sent less than 64 KB a second");
  auto failed = events.next<TransferProgress>([](const TransferProgress& p) {
    return std::holds_alternative<matrix::transfer_status::Failed>(p.progress.status);
  });
  ASSERT_TRUE(failed);
}

TEST_F(HostileMediaTest, SignOutStopsARunningDownload) {
  sign_in_and_sync();
  const std::string bytes = sample_bytes(100);
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "slow.pdf", bytes.size());
  hs.control("slow_media", {{"endpoint", "download"}, {"mode", "trickle"}});
  // download_file blocks until the transfer ends, so it runs on a thread of its own while this one
  // signs out.
  auto download = std::async(std::launch::async, [&] { return client.download_file(room, event_id, downloads()); });
  while (count("download") == 0) std::this_thread::sleep_for(20ms);
  // Gives the reply time to get under way, so that the sign-out meets a transfer in the middle of
  // its body.
  std::this_thread::sleep_for(300ms);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.logout());
  ASSERT_EQ(download.wait_for(3s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);  // well before the floor would end it
  // The error names the ended sign-in, not a broken connection or a slow server.
  EXPECT_EQ(download.get().error(), "Failed to download file: the chat sign-in ended");
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(HostileMediaTest, OversizedBodiesAreCutOnceAndTheCacheStays) {
  sign_in_and_sync();
  const std::string kept = picture("kept.png");
  ASSERT_TRUE(show(kept));
  struct Case {
    const char* mode;
    std::string uri;
  };
  // Two ways past the cap: "claim" announces a huge length, "endless" just keeps sending. Both
  // pictures are set up before either mode is switched on.
  const Case cases[] = {{"claim", picture("claims-10GB.png")}, {"endless", picture("never-ends.png")}};
  for (const auto& c : cases) {
    // A count of 10 keeps the server hostile for longer than the client should ask, so a forbidden
    // retry would be counted and would not succeed by luck.
    hs.control("slow_media", {{"endpoint", "thumbnail"}, {"mode", c.mode}, {"count", 10}});
    const auto before = media_requests();
    auto cut = show(c.uri);
    ASSERT_FALSE(cut) << c.mode;
    // 4194304 bytes is 4 * 1024 * 1024, the cap for pictures shown in the page.
    EXPECT_EQ(cut.error().message, "larger than 4194304 bytes, so it is not shown here") << c.mode;
    EXPECT_EQ(media_requests() - before, 1u) << c.mode << ": neither retried nor asked for as a whole file";
    // The client remembers that this URI went over the cap and answers these four calls without a
    // request.
    for (int again = 0; again < 4; ++again) EXPECT_FALSE(show(c.uri));  // the page's retries
    EXPECT_EQ(media_requests() - before, 1u) << c.mode << ": a fetch over its cap is not repeated";
    EXPECT_FALSE(client.shows_inline(*matrix::parse_mxc(c.uri))) << c.mode;
  }
  const auto before = media_requests();
  ASSERT_TRUE(show(kept));
  EXPECT_EQ(media_requests(), before) << "the picture shown before is still in the cache";

  // A download announced at 10 GB ends before a byte of it is read.
  const std::string event_id = send_file(upload("x", "application/pdf"), "huge.pdf", 1);
  // The message states 1 byte and the stored file has 1 byte, so the refusal can only come from
  // the length the reply announces.
  hs.control("slow_media", {{"endpoint", "download"}, {"mode", "claim"}});
  auto huge = client.download_file(room, event_id, downloads());
  ASSERT_FALSE(huge);
  // A saved file has a much higher cap than a shown picture: 1073741824 bytes is 1024 * 1024 *
  // 1024.
  EXPECT_EQ(huge.error(), "Failed to download file: error sending request: the reply is larger than 1073741824 bytes");
}

// An encrypted picture larger than the inline cap is never fetched for showing; its message
// offers the download instead.
TEST_F(HostileMediaTest, LargeEncryptedPicturesAreNotShownInline) {
  sign_in_and_sync();
  const std::string uri = upload(sample_bytes(100), "application/octet-stream");
  // An encrypted attachment keeps its address inside this object, beside the key and the hash, and
  // the message has no url of its own.
  json file = {{"url", uri}, {"v", "v2"}, {"iv", "AAAAAAAAAAAAAAAAAAAAAA"},
               {"hashes", {{"sha256", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}},
               {"key", {{"kty", "oct"}, {"alg", "A256CTR"}, {"ext", true}, {"key_ops", {"encrypt", "decrypt"}},
                        {"k", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}}};
  // The stored file has 100 bytes but the message claims 50 << 20, which is 52428800. The claimed
  // size alone decides, before anything is fetched.
  received(inject(room, bob, {{"msgtype", "m.image"}, {"body", "big.png"}, {"file", file},
                              {"info", {{"size", 50u << 20}, {"mimetype", "image/png"}}}}));
  const auto mxc = *matrix::parse_mxc(uri);
  EXPECT_FALSE(client.shows_inline(mxc));
  EXPECT_FALSE(client.media_for_page(mxc, matrix::MediaKind::Thumbnail));
  EXPECT_EQ(media_requests(), 0u);
}

TEST_F(HostileMediaTest, HostileNamesAndAddresses) {
  sign_in_and_sync();
  // Content URIs that would fold into another endpoint: the message carries no file for us, and
  // nothing is asked of the homeserver.
  for (const char* uri : {"mxc://../config", "mxc://a..b/x", "mxc://./config"}) {
    // The message itself still arrives, so a bad address costs only the attachment and not the
    // text around it.
    const std::string event_id = received(inject(room, bob, {{"msgtype", "m.file"}, {"body", "f.pdf"}, {"url", uri}}));
    EXPECT_EQ(client.download_file(room, event_id, downloads()).error(),
              "Failed to download file: the message carries no file")
        << uri;
  }
  EXPECT_EQ(media_requests(), 0u);

  const std::string bytes = sample_bytes(10);
  const std::string uri = upload(bytes, "application/pdf");
  struct Case {
    std::string sent;
    std::string saved;
  };
  // The first name loses its right-to-left override, which would make the ending read differently
  // on screen. The second loses two control characters. The third goes from 219 characters to 199:
  // the cut falls in the stem, the extension stays, and no space is left in front of it.
  const Case cases[] = {
      {"invoice\u202Efdp.desktop", "invoicefdp.desktop"},
      {"re\u0085port\u009B.pdf", "report.pdf"},
      {std::string(195, 'n') + " tail-of-a-long-name.pdf", std::string(195, 'n') + ".pdf"},
  };
  for (const auto& c : cases) {
    // All three messages share one upload, so only the name differs between the rounds.
    const std::string event_id = send_file(uri, c.sent, bytes.size());
    auto saved = client.download_file(room, event_id, downloads());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename().string(), c.saved);
    EXPECT_EQ(read_file(*saved), bytes);
  }
}

}  // namespace
}  // namespace zuvo::testing
