// Received media against the fake homeserver: files saved byte for byte under a free name, the
// media APIs a homeserver offers or lacks, connections cut mid-reply, files that are gone, and
// pictures for the page served from the cache, across a restart too.

#include <gtest/gtest.h>

#include <set>

#include "client_fixture.hpp"
#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/crypto/attachment.hpp"

namespace zuvo::testing {
namespace {

namespace fs = std::filesystem;
using matrix::matrix_event::Message;
using matrix::matrix_event::TransferProgress;
using nlohmann::json;

std::string sample_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) out.insert(entry.path().filename().string());
  return out;
}

class MediaTest : public ClientTest {
 protected:
  MediaTest() { room = make_room({{"name", "Team"}}); }

  // Another client's upload, then its message pointing at it.
  std::string upload(const std::string& bytes, const std::string& type) {
    return hs.control("upload", {{"content_type", type}, {"data_b64", matrix::crypto::base64_encode(bytes) +
                                                                           std::string((3 - bytes.size() % 3) % 3, '=')}})
        ["content_uri"];
  }
  std::string send_file(const std::string& uri, const std::string& name, std::size_t size) {
    return inject(room, bob, {{"msgtype", "m.file"}, {"body", name}, {"url", uri},
                              {"info", {{"size", size}, {"mimetype", "application/pdf"}}}});
  }
  std::size_t count(const std::string& endpoint) { return hs.requests(endpoint).size(); }
  fs::path downloads() const { return dir / "Downloads"; }

  std::string room;
};

TEST_F(MediaTest, ReceivedFilesSaveByteForByteUnderAFreeName) {
  sign_in_and_sync();
  const std::string bytes = sample_bytes(150000);
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "report.pdf", bytes.size());

  auto first = client.download_file(room, event_id, downloads());
  auto second = client.download_file(room, event_id, downloads());
  ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
  EXPECT_EQ(*first, downloads() / "report.pdf");
  EXPECT_EQ(*second, downloads() / "report (1).pdf");
  EXPECT_EQ(read_file(*first), bytes);
  EXPECT_EQ(read_file(*second), bytes);
  EXPECT_EQ(names_in(downloads()), (std::set<std::string>{"report.pdf", "report (1).pdf"}));

  // The page follows each transfer by the event id: from the size the message states to done,
  // under the name actually written.
  auto started = events.next<TransferProgress>();
  ASSERT_TRUE(started);
  EXPECT_EQ(to_json(started->progress).dump(),
            R"({"transfer_id":")" + event_id +
                R"(","filename":"report.pdf","total_bytes":150000,"transferred_bytes":0,"direction":"download","status":"in_progress"})");
  auto done = events.next<TransferProgress>([](const TransferProgress& p) {
    return std::holds_alternative<matrix::transfer_status::Complete>(p.progress.status) &&
           p.progress.filename == "report (1).pdf";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->progress.transferred_bytes, bytes.size());
}

TEST_F(MediaTest, EachMediaApiTheHomeserverOffers) {
  sign_in_and_sync();
  const std::string bytes = sample_bytes(5000);
  const std::string event_id = send_file(upload(bytes, "application/pdf"), "a.pdf", bytes.size());
  struct Case {
    const char* name;
    json api;
    std::size_t authenticated;  // requests on each path for one download
    std::size_t legacy;
  };
  const Case cases[] = {
      {"current homeserver", {{"authenticated", true}, {"legacy", false}}, 1, 0},
      {"homeserver before authenticated media (404)", {{"authenticated", false}, {"legacy", true}}, 1, 1},
      {"homeserver before authenticated media (405)",
       {{"authenticated", false}, {"legacy", true}, {"unknown_status", 405}}, 1, 1},
  };
  for (const auto& c : cases) {
    hs.control("media_api", c.api);
    const auto authenticated = count("download");
    const auto legacy = count("legacy_download");
    auto saved = client.download_file(room, event_id, downloads() / c.name);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    EXPECT_EQ(read_file(*saved), bytes) << c.name;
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
  auto retried = client.download_file(room, event_id, downloads());
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(read_file(*retried), bytes);
  fs::remove(*retried);

  // Cut every time: a plain failure, and no part of the file anywhere.
  hs.control("fail", {{"endpoint", "download"}, {"status", 200}, {"partial", true}, {"count", 3}});
  auto cut = client.download_file(room, event_id, downloads());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Failed to download file: error sending request: ")) << cut.error();
  auto failed = events.next<TransferProgress>([](const TransferProgress& p) {
    return std::holds_alternative<matrix::transfer_status::Failed>(p.progress.status);
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<matrix::transfer_status::Failed>(failed->progress.status).error, cut.error());

  hs.control("delete_media", {{"media_id", uri.substr(uri.rfind('/') + 1)}});
  const std::string text_id = inject(room, bob, {{"msgtype", "m.text"}, {"body", "no file"}});
  struct Case {
    std::string room;
    std::string event_id;
    std::string error;
  };
  const Case cases[] = {
      {room, event_id, matrix::kFileGoneText},
      {room, "$unknown-event", matrix::kFileGoneText},
      {room, text_id, "Failed to download file: the message carries no file"},
      {"room", event_id, "Invalid room ID: leading sigil is incorrect or missing"},
      {room, "event", "Invalid event ID: leading sigil is incorrect or missing"},
      {room, "$a b", "Invalid event ID: identifier contains invalid characters"},
      {"!unknown:localhost", event_id, "Room not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.download_file(c.room, c.event_id, downloads()).error(), c.error);
  EXPECT_TRUE(names_in(downloads()).empty()) << *names_in(downloads()).begin();
}

TEST_F(MediaTest, PicturesForThePageComeFromTheCacheAfterTheFirstTime) {
  sign_in_and_sync();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + sample_bytes(3000);
  const std::string uri = upload(png, "image/png");
  inject(room, bob, {{"msgtype", "m.image"}, {"body", "photo.png"}, {"url", uri},
                     {"info", {{"size", png.size()}, {"mimetype", "image/png"}, {"w", 64}, {"h", 48}}}});
  ASSERT_TRUE(events.next<Message>([](const Message& m) { return m.message.body == "photo.png"; }));
  const auto mxc = *matrix::parse_mxc(uri);
  EXPECT_EQ(client.media_facts(mxc)->size, png.size());

  auto shown = client.media_for_page(mxc, matrix::MediaKind::Thumbnail);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->bytes, png);
  EXPECT_EQ(shown->content_type, "image/png");
  ASSERT_EQ(count("thumbnail"), 1u);
  const auto thumb = hs.requests("thumbnail")[0]["query"];
  EXPECT_EQ(thumb, (json{{"width", "800"}, {"height", "600"}, {"method", "scale"}}));
  ASSERT_TRUE(client.media_for_page(mxc, matrix::MediaKind::Thumbnail));
  ASSERT_TRUE(client.media_for_page(mxc, matrix::MediaKind::Download));
  EXPECT_EQ(count("thumbnail"), 1u);
  EXPECT_EQ(count("download"), 1u);

  // The next run of the program finds the picture on disk, though the homeserver lost it.
  hs.control("delete_media", {{"media_id", mxc.media_id}});
  matrix::MatrixClient next_run(dir.path(), fast_options());
  ASSERT_TRUE(next_run.login(hs.url(), "ann", "secret"));
  auto again = next_run.media_for_page(mxc, matrix::MediaKind::Download);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->bytes, png);
  EXPECT_EQ(count("download"), 1u);

  auto gone = next_run.media_for_page(*matrix::parse_mxc("mxc://localhost/NeverUploaded"), matrix::MediaKind::Download);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().not_found);
}

}  // namespace
}  // namespace zuvo::testing
