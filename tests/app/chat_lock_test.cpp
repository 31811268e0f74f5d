// Chat commands called straight from two threads, without the dispatcher's single chat worker:
// the chat state's lock alone must keep them apart, and a call with bad arguments must not queue
// behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "../../zuvo-matrix/tests/fake_homeserver.hpp"
#include "bridge/dispatcher.hpp"
#include "fakes.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::app {
namespace {

using namespace std::chrono_literals;

// Keeps a sign-in hanging on the server while this thread issues two more commands: one with a
// missing argument, which must fail at once, and a valid one, which must wait for the sign-in to
// finish.
TEST(ChatLock, ACommandWaitsForTheOneInProgressButArgumentErrorsDoNot) {
  zuvo::testing::TempDir dir;
  zuvo::testing::FakeHomeserver hs;
  hs.add_user("alice", "alice-pw");
  std::shared_ptr<AppHandle> app = std::make_shared<zuvo::testing::FakeAppHandle>(dir.path());
  auto state = std::make_shared<SharedState>();
  state->matrix = std::make_shared<MatrixState>(std::make_shared<matrix::MatrixClient>(dir.path()));
  // Runs the command on the calling thread. With no dispatcher in between, nothing but the state's
  // own lock puts the calls in order.
  auto call = [&](std::string_view name, nlohmann::json payload) { return run_command(name, payload, *state, app); };

  // Two seconds on the wire give the checks below time to run while the sign-in is in progress.
  hs.control("hang", {{"endpoint", "login"}, {"seconds", 2}});
  const auto started = std::chrono::steady_clock::now();
  // The async policy is needed: a deferred task would not start before get(), and the loop below
  // would wait for a request that never comes.
  auto login = std::async(std::launch::async, [&] {
    return call("matrix_login", {{"homeserver", hs.url()}, {"username", "alice"}, {"password", "alice-pw"}});
  });
  // Once the homeserver has seen the request, the sign-in is known to be under way. Going on
  // sooner could let the later calls run before it.
  while (hs.requests("login").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, 10s) << "the sign-in never reached the homeserver";
    std::this_thread::sleep_for(20ms);
  }

  auto bad = call("matrix_send_message", {{"roomId", "!r:localhost"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `body` for command `matrix_send_message`: command matrix_send_message missing required key body");
  // A zero wait only asks whether the sign-in is done. It must still be running, or the quick
  // error above would prove nothing about the lock.
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout) << "the argument error waited for the sign-in";

  // Asked while the sign-in is still on the wire, answered only after it: signed in.
  auto logged_in = call("matrix_is_logged_in", nlohmann::json::object());
  ASSERT_TRUE(logged_in);
  // True is possible only after the sign-in has completed; a call that slipped past the lock would
  // have found no session and answered false.
  EXPECT_EQ(*logged_in, true);
  auto user = login.get();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, "@alice:localhost");

  EXPECT_EQ(call("matrix_logout", nlohmann::json::object()).value(), nullptr);
}

// A download runs on a worker of its own, so the chat commands behind it answer while it is still
// on the wire; its answer is the path it saved to, in the download folder.
TEST(ChatLock, ALongDownloadHoldsBackNoChatCommand) {
  zuvo::testing::TempDir dir;
  zuvo::testing::FakeHomeserver hs;
  const std::string alice = hs.add_user("alice", "alice-pw");
  const std::string bob = hs.add_user("bob", "bob-pw");
  const std::string room = hs.control("rooms", {{"creator", bob}, {"members", {alice}}})["room_id"];
  const std::string uri =
      hs.control("upload", {{"content_type", "text/plain"}, {"data_b64", "aGVsbG8="}})["content_uri"];
  // The message points at the uploaded content through its URI, and its body, "hello.txt", is the
  // name the download is expected to be saved under.
  const std::string event_id = hs.control("event", {{"room_id", room}, {"sender", bob}, {"type", "m.room.message"},
                                                    {"content", {{"msgtype", "m.file"}, {"body", "hello.txt"}, {"url", uri}}}})
                                   ["event_id"];
  auto app = std::make_shared<zuvo::testing::FakeAppHandle>(dir.path());
  auto state = std::make_shared<SharedState>();
  state->matrix = std::make_shared<MatrixState>(std::make_shared<matrix::MatrixClient>(dir.path()));
  Dispatcher dispatcher(state, app);
  // Sends a command through the dispatcher and returns a future for its answer. The promise is
  // shared with the callback because it has to outlive this function, which returns before the
  // answer comes.
  auto ask = [&](const std::string& name, nlohmann::json payload) {
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto future = answer->get_future();
    dispatcher.dispatch(name, std::move(payload), [answer](CommandOutcome out) { answer->set_value(std::move(out)); });
    return future;
  };
  ASSERT_TRUE(ask("matrix_login", {{"homeserver", hs.url()}, {"username", "alice"}, {"password", "alice-pw"}}).get());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The room is not assumed to be there as soon as sign-in returns, so the list is polled until
  // the room's id shows up in it, for at most 20 seconds.
  while (ask("matrix_get_rooms", nlohmann::json::object()).get()->dump().find(room) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the room never arrived";
    std::this_thread::sleep_for(50ms);
  }

  // Set only now, so that the hang covers the download and not the set-up. Its 3 seconds must stay
  // longer than the 2 second wait below, so that an answer within that wait cannot have queued
  // behind the download.
  hs.control("hang", {{"endpoint", "download"}, {"seconds", 3}});
  auto download = ask("matrix_download_file", {{"roomId", room}, {"eventId", event_id}});
  while (hs.requests("download").empty()) std::this_thread::sleep_for(20ms);
  auto rooms = ask("matrix_get_rooms", nlohmann::json::object());
  ASSERT_EQ(rooms.wait_for(2s), std::future_status::ready) << "a chat command waited for the download";
  // Confirms that the download was still running when the room list came back; otherwise the two
  // would not have overlapped.
  EXPECT_EQ(download.wait_for(0s), std::future_status::timeout);
  auto saved = download.get();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (dir.path() / "Downloads" / "hello.txt").string());
  EXPECT_EQ(zuvo::testing::read_file(dir.path() / "Downloads" / "hello.txt"), "hello");
}

}  // namespace
}  // namespace zuvo::app
