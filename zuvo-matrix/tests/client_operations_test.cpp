/*
 * Exercises the client calls that send something (text, files, typing notices, new direct rooms)
 * against a fake homeserver that records requests. A test seeds rooms on the server, signs in,
 * makes the call and compares the result with the recorded request and, where a sync loop runs,
 * with the event that comes back. Input the client can judge by itself has to fail before a
 * request goes out, so two refusal tests also check that the request log is empty. A fault set
 * with hs.fail hits one request to the named endpoint, so it is set again for each failing call.
 */
#include "client_fixture.hpp"
#include "zuvo/matrix/api/identifiers.hpp"
#include "zuvo/matrix/file_payload.hpp"

using namespace zuvo::matrix;
using namespace zuvo::testing;
using matrix_event::Message;
using matrix_event::RoomListUpdated;

namespace {
// Gives null when nothing was recorded, so a test that expected a request fails on its comparison
// instead of reading the back of an empty list.
nlohmann::json last_of(const FakeHomeserver& hs, const std::string& endpoint) {
  auto all = hs.requests(endpoint);
  return all.empty() ? nlohmann::json() : all.back();
}
}  // namespace

TEST_F(ClientTest, SendMessageSendsTheBodyUnchangedAndItComesBack) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();

  // Surrounding blanks and an empty body both count as valid text: neither may be trimmed or
  // refused on the way.
  auto first = client.send_message(room, "  hi  ");
  ASSERT_TRUE(first) << first.error();
  auto second = client.send_message(room, "");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);

  auto sends = hs.requests("send");
  ASSERT_EQ(sends.size(), 2u);
  const std::string path = sends[0]["path"];
  EXPECT_TRUE(path.starts_with("/_matrix/client/v3/rooms/" + encode_path_segment(room) + "/send/m.room.message/"))
      << path;
  EXPECT_EQ(sends[0]["body"], (nlohmann::json{{"msgtype", "m.text"}, {"body", "  hi  "}}));
  EXPECT_EQ(sends[1]["body"], (nlohmann::json{{"msgtype", "m.text"}, {"body", ""}}));
  EXPECT_NE(sends[0]["path"], sends[1]["path"]);  // a transaction id per send

  // The sync loop delivers the user's own sends too. The first Message event belongs to the first
  // send, so it must carry the id that send_message returned.
  auto echo = events.next<Message>();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->message.event_id, *first);
  EXPECT_TRUE(echo->message.is_own);
  EXPECT_EQ(echo->message.body, "  hi  ");
}

TEST_F(ClientTest, SendMessageRefusals) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  struct Case {
    std::string room;
    std::string error;
  };
  // The first two ids fail the format check; the third is well formed and fails only because the
  // client knows no such room.
  const Case cases[] = {
      {"not-a-room", "Invalid room ID: leading sigil is incorrect or missing"},
      {"", "Invalid room ID: leading sigil is incorrect or missing"},
      {"!nope:localhost", "Room not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.send_message(c.room, "x").error(), c.error) << c.room;
  EXPECT_TRUE(hs.requests("send").empty());

  // A refusal by the server keeps its status, code and text behind a prefix that names the failed
  // operation.
  hs.fail("send", 403, "M_FORBIDDEN", "You are muted");
  EXPECT_EQ(client.send_message(room, "x").error(),
            "Failed to send message: the server returned an error: [403 / M_FORBIDDEN] You are muted");
}

// A room id may lack the ":server" part and may hold characters with a meaning in URLs. Unencoded,
// "/" would add a path segment and "?" would start the query.
TEST_F(ClientTest, RoomIdsWithoutServerPartAndOddCharactersStayOneSegment) {
  const std::string bare = make_room({{"room_id", "!Bare/Room?x=1"}, {"name", "Bare"}});
  sign_in_and_sync();
  auto sent = client.send_message(bare, "hello");
  ASSERT_TRUE(sent) << sent.error();
  // 47 is the 25 characters of the fixed prefix plus the 22 of the encoded room id. The tail is
  // left out because it ends in a transaction id that changes with each send.
  EXPECT_EQ(last_of(hs, "send")["path"].get<std::string>().substr(0, 47),
            "/_matrix/client/v3/rooms/%21Bare%2FRoom%3Fx%3D1");
  ASSERT_TRUE(client.set_typing(bare, true));
  // The user id is a segment of its own and is encoded the same way: "@" becomes %40 and ":"
  // becomes %3A.
  EXPECT_EQ(last_of(hs, "typing")["path"], "/_matrix/client/v3/rooms/%21Bare%2FRoom%3Fx%3D1/typing/%40ann%3Alocalhost");
}

TEST_F(ClientTest, SendFileUploadsThenSendsAFileMessage) {
  const std::string room = make_room({{"name", "Team"}});
  sign_in_and_sync();
  std::filesystem::create_directories(dir / "nested" / "deeper");
  struct Case {
    std::string relative;
    std::string bytes;
    std::string name;
    std::string content_type;
  };
  // The PDF bytes hold a NUL, so the string needs its explicit length of 11; without it the
  // literal would end after 4 bytes. The type follows the extension regardless of case and falls
  // back to application/octet-stream. The lone byte E9 is not valid UTF-8, so the name sent out
  // carries U+FFFD (EF BF BD) in its place, while the file is still opened under its real name.
  const Case cases[] = {
      {"nested/deeper/Report.PDF", std::string("%PDF\0binary", 11), "Report.PDF", "application/pdf"},
      {"notes", "plain", "notes", "application/octet-stream"},
      {"data.unknownext", "x", "data.unknownext", "application/octet-stream"},
      {"empty.txt", "", "empty.txt", "text/plain"},
      {"caf\xE9.png", "img", "caf\xEF\xBF\xBD.png", "image/png"},
  };
  for (const auto& c : cases) {
    write_file(dir / c.relative, c.bytes);
    auto sent = client.send_file(room, (dir / c.relative).string());
    ASSERT_TRUE(sent) << c.relative << ": " << sent.error();
    auto upload = last_of(hs, "upload");
    EXPECT_EQ(upload["query"]["filename"], c.name);
    auto message = last_of(hs, "send");
    // The server picks the URI, so it is read from the message and put back into the expected
    // body. The comparison then pins the remaining keys and rules out extra ones.
    const std::string uri = message["body"]["url"];
    EXPECT_EQ(message["body"], (nlohmann::json{{"msgtype", "m.file"}, {"body", c.name}, {"url", uri}}));
    // The media id is whatever follows the last slash of the URI.
    const auto media = hs.control("media")["media"][uri.substr(uri.rfind('/') + 1)];
    EXPECT_EQ(media["content_type"], c.content_type) << c.relative;
    EXPECT_EQ(media["size"], c.bytes.size()) << c.relative;
  }
  // Five file messages were sent; the earliest echo is the PDF, the case with a NUL to carry
  // through the download.
  auto echo = events.next<Message>();
  ASSERT_TRUE(echo);
  auto* file = std::get_if<message_type::File>(&echo->message.msg_type);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "Report.PDF");
  EXPECT_EQ(file->mimetype, std::nullopt);  // sent without an info block

  // The file of a received message comes back byte for byte; a message without one is refused.
  auto saved = client.download_file(room, echo->message.event_id, dir / "saved");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, dir / "saved" / "Report.PDF");
  EXPECT_EQ(read_file(*saved), std::string("%PDF\0binary", 11));
  auto text = client.send_message(room, "no file here");
  ASSERT_TRUE(text);
  // Wait for this message's own echo before asking for its file. The predicate passes over the
  // file echoes still queued from the loop.
  ASSERT_TRUE(events.next<Message>([&](const Message& m) { return m.message.event_id == *text; }));
  EXPECT_EQ(client.download_file(room, *text, dir / "none").error(),
            "Failed to download file: the message carries no file");
  // A refused download must not leave an empty target directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST_F(ClientTest, SendFileRefusals) {
  const std::string room = make_room({{"name", "Team"}});
  const std::string secret = make_room({{"name", "Secret"}, {"encrypted", true}});
  sign_in_and_sync();
  write_file(dir / "a.txt", "abc");
  const std::string file = (dir / "a.txt").string();
  struct Case {
    std::string room;
    std::string path;
    std::string error;
  };
  // Both bad rooms come with a readable file, so the error can only be about the room. In the
  // encrypted room a missing file is still reported as a read failure. 2 and 21 are the Linux
  // codes ENOENT and EISDIR.
  const Case cases[] = {
      {"room", file, "Invalid room ID: leading sigil is incorrect or missing"},
      {"!nope:localhost", file, "Room not found"},
      {room, (dir / "missing").string(), "Failed to read file: No such file or directory (os error 2)"},
      {room, dir.path().string(), "Failed to read file: Is a directory (os error 21)"},
      {secret, (dir / "missing").string(), "Failed to read file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.send_file(c.room, c.path).error(), c.error) << c.path;
  EXPECT_TRUE(hs.requests("upload").empty());

  hs.fail("upload", 413, "M_TOO_LARGE", "File too large");
  EXPECT_EQ(client.send_file(room, file).error(),
            "Failed to upload file: the server returned an error: [413 / M_TOO_LARGE] File too large");
  // The earlier upload fault is used up, so this call gets through the upload and fails at the
  // message.
  hs.fail("send", 500, "M_UNKNOWN", "Try later");
  EXPECT_EQ(client.send_file(room, file).error(),
            "Failed to send file message: the server returned an error: [500 / M_UNKNOWN] Try later");
  EXPECT_EQ(hs.requests("upload").size(), 2u);  // the second upload stays on the server
}

// Plain functions, tested without a server. A path with no usable last component is named "file";
// a leading dot alone makes no extension, and of several extensions the last one decides.
TEST(FilePayload, NamesAndTypes) {
  EXPECT_EQ(upload_file_name("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(upload_file_name("/"), "file");
  EXPECT_EQ(upload_file_name("dir/.."), "file");
  EXPECT_EQ(mime_type_for("x.JPEG"), "image/jpeg");
  EXPECT_EQ(mime_type_for(".bashrc"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("archive.tar.gz"), "application/gzip");
  // The literals are split because "b" is a hex digit and would otherwise be read as part of the
  // \x escape.
  EXPECT_EQ(upload_file_name("/tmp/a\xFF" "b.txt"), "a\xEF\xBF\xBD" "b.txt");
}

TEST_F(ClientTest, TypingNoticesGoToTheServerAsIs) {
  const std::string room = make_room({{"name", "Team"}});
  // No sync loop is needed, since set_typing works from the id alone.
  sign_in();
  ASSERT_TRUE(client.set_typing(room, true));
  // The timeout goes along only when typing starts; the stop notice has no such key.
  EXPECT_EQ(last_of(hs, "typing")["body"], (nlohmann::json{{"typing", true}, {"timeout", 5000}}));
  EXPECT_EQ(hs.control("state")["typing"][room], nlohmann::json::array({me}));
  ASSERT_TRUE(client.set_typing(room, false));
  EXPECT_EQ(last_of(hs, "typing")["body"], (nlohmann::json{{"typing", false}}));
  EXPECT_EQ(hs.control("state")["typing"][room], nlohmann::json::array());

  // Not looked up locally: the server judges a room it does not know.
  EXPECT_EQ(client.set_typing("!unknown:localhost", true).error(),
            "Failed to send typing state: the server returned an error: [404 / M_NOT_FOUND] Unknown room");
  // The format is still checked locally, which shows in the error: it lacks the "Failed to send
  // typing state" prefix.
  EXPECT_EQ(client.set_typing("#alias:localhost", true).error(), "Invalid room ID: leading sigil is incorrect or missing");
}

TEST_F(ClientTest, CreatedDirectRoomIsMarkedDirectAndUsableAtOnce) {
  const std::string carol = hs.add_user("carol", "pw", "Carol");
  // m.direct is one object for all contacts and is written as a whole. Carol's entry is there to
  // catch a create_dm that overwrites the object instead of adding to it.
  hs.control("account_data", {{"user_id", me}, {"type", "m.direct"}, {"content", {{carol, {"!old:localhost"}}}}});
  sign_in();  // no sync loop: the room must be known without one

  auto room = client.create_dm(bob);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ(last_of(hs, "create_room")["body"], (nlohmann::json{{"invite", {bob}}, {"is_direct", true}}));
  auto direct = hs.control("state")["account_data"][me]["m.direct"];
  EXPECT_EQ(direct[bob], nlohmann::json::array({*room}));
  EXPECT_EQ(direct[carol], nlohmann::json::array({"!old:localhost"}));  // other entries kept

  auto sent = client.send_message(*room, "hello");
  EXPECT_TRUE(sent) << sent.error();
  auto listed = client.get_rooms().value();
  ASSERT_NE(find_room(listed, *room), nullptr);
  EXPECT_TRUE(find_room(listed, *room)->is_direct);
  // Before a sync Bob's display name is unknown, so the room goes by his user id; once the loop
  // runs below it becomes "Bob".
  EXPECT_EQ(find_room(listed, *room)->name, "@bob:localhost");

  auto again = client.create_dm(bob);  // never reused: a second room
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *room);
  EXPECT_EQ(hs.control("state")["account_data"][me]["m.direct"][bob], nlohmann::json::array({*room, *again}));

  ASSERT_TRUE(client.start_sync());
  // Lists published before the display name arrives may lack the room or still show the user id,
  // hence the null check and the wait for a matching list.
  auto rooms = rooms_where([&](const std::vector<RoomSummary>& r) {
    const RoomSummary* dm = find_room(r, *room);
    return dm != nullptr && dm->name == "Bob";
  });
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(find_room(*rooms, *room)->is_direct);

  // "bob" lacks the sigil; "@bob" has it but no colon, so the checks run in that order.
  EXPECT_EQ(client.create_dm("bob").error(), "Invalid user ID: leading sigil is incorrect or missing");
  EXPECT_EQ(client.create_dm("@bob").error(), "Invalid user ID: required colon is missing");
  hs.fail("create_room", 400, "M_UNKNOWN", "Nope");
  EXPECT_EQ(client.create_dm(bob).error(), "Failed to create DM: the server returned an error: [400 / M_UNKNOWN] Nope");
}
