// Call-control, settings and history commands against a recording engine and real stores.

#include <gtest/gtest.h>

#include <regex>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "commands/commands.hpp"
#include "command_harness.hpp"
#include "zuvo/core/config_file.hpp"

namespace zuvo::app {
namespace {

namespace er = core::command;
using testing::FakeAppHandle;
using testing::RecordingEngine;

using Harness = testing::CommandHarness;

// The payload the page would send to register an account. It carries no registration expiry, so
// that value has to come from the command itself.
nlohmann::json account_form(std::string transport = "udp") {
  return {{"config",
           {{"display_name", "Alice"},
            {"sip_uri", "sip:alice@example.com"},
            {"registrar_uri", "sip:example.com"},
            {"auth_username", "alice"},
            {"auth_password", "s3cret-pw"},
            {"transport", transport}}}};
}

// Follows one registration to both its destinations: the engine's request, which needs the
// password, and the settings file, which must not contain it.
TEST(RegisterAccount, QueuesTheAccountAndSavesItWithoutThePassword) {
  Harness h;
  auto out = h.call("register_account", account_form("tcp"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->is_null());
  auto requests = h.engine->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& add = std::get<er::AddAccount>(requests[0]);
  EXPECT_EQ(add.config.auth_password, "s3cret-pw");
  // The form gives no expiry, so 3600 is the command's default.
  EXPECT_EQ(add.config.reg_expiry, 3600u);
  EXPECT_EQ(add.config.transport, core::Transport::Tcp);

  const std::string file = zuvo::testing::read_file(h.dir / "config.json");
  // Searches the raw text instead of the parsed settings, so the password would be found under
  // whatever key it had been written.
  EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
  auto saved = core::load_config(h.dir / "config.json");
  ASSERT_TRUE(saved.account);
  EXPECT_EQ(*saved.account, (core::AccountPersist{"Alice", "sip:alice@example.com", "sip:example.com", "alice",
                                                  core::Transport::Tcp, 3600}));
}

// Only the exact lower-case words select a transport. "TLS" and the empty string are not errors;
// both fall back to UDP.
TEST(RegisterAccount, MapsTransportTextExactly) {
  for (auto [text, expected] : {std::pair{"tls", core::Transport::Tls}, {"tcp", core::Transport::Tcp},
                                {"TLS", core::Transport::Udp}, {"", core::Transport::Udp}}) {
    // A new harness for each case keeps at(0) pointing at the request this case queued.
    Harness h;
    ASSERT_TRUE(h.call("register_account", account_form(text)));
    EXPECT_EQ(std::get<er::AddAccount>(h.engine->requests().at(0)).config.transport, expected) << text;
  }
}

TEST(RegisterAccount, RefusesNulBytesBeforeQueueing) {
  Harness h;
  auto form = account_form();
  // The explicit length of 4 keeps the NUL and the x after it; built from the literal alone, the
  // string would end at "pw".
  form["config"]["auth_password"] = std::string("pw\0x", 4);
  auto out = h.call("register_account", form);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "auth_password contains an invalid NUL byte");

  // Three fields are now bad, since the password is still the one set above. The error names
  // sip_uri, which fixes the order of the checks: it is tested before the other two.
  form["config"]["sip_uri"] = std::string("a\0", 2);
  form["config"]["auth_username"] = std::string("b\0", 2);
  EXPECT_EQ(h.call("register_account", form).error(), "sip_uri contains an invalid NUL byte");
  EXPECT_TRUE(h.engine->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(h.dir / "config.json"));
}

// The request must be queued before anything is saved. With the engine closed the send fails, and
// neither the file nor the settings in memory may have changed.
TEST(RegisterAccount, ClosedEngineLeavesTheSettingsAlone) {
  Harness h;
  h.engine->close();
  auto out = h.call("register_account", account_form());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Channel send error: sending on a closed channel");
  EXPECT_FALSE(std::filesystem::exists(h.dir / "config.json"));
  EXPECT_TRUE((*h.call("get_config", nlohmann::json::object()))["account"].is_null());
}

// The first call goes out on account 0, the initial value. Writing 1 into the runtime state stands
// in for a registration event, and the next call must pick it up.
TEST(OutgoingCalls, UseTheAccountOfTheLatestRegistrationEvent) {
  Harness h;
  ASSERT_TRUE(h.call("make_call", {{"uri", "sip:bob@example.com"}}));
  (void)h.state->runtime->active_account_id.with([](auto& id) { id = 1; });
  ASSERT_TRUE(h.call("make_video_call", {{"uri", "sip:carol@example.com"}}));
  auto requests = h.engine->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<er::MakeCall>(requests[0]).account_id, 0);
  EXPECT_EQ(std::get<er::MakeCall>(requests[0]).uri, "sip:bob@example.com");
  EXPECT_EQ(std::get<er::MakeVideoCall>(requests[1]).account_id, 1);
  EXPECT_EQ(h.call("make_call", {{"uri", std::string("x\0", 2)}}).error(), "uri contains an invalid NUL byte");
}

TEST(CallControl, EachCommandQueuesItsRequest) {
  Harness h;
  ASSERT_TRUE(h.call("answer_call", {{"callId", 3}}));
  ASSERT_TRUE(h.call("send_dtmf", {{"callId", 1}, {"digits", "12#"}}));
  ASSERT_TRUE(h.call("blind_transfer", {{"callId", 1}, {"target", "sip:x@y"}}));
  ASSERT_TRUE(h.call("attended_transfer", {{"callId", 1}, {"targetCallId", 2}}));
  ASSERT_TRUE(h.call("start_screen_share", {{"callId", 1}, {"enabled", false}}));
  ASSERT_TRUE(h.call("toggle_video", {{"callId", 1}, {"enabled", false}}));
  EXPECT_EQ(h.call("send_dtmf", {{"callId", 1}, {"digits", std::string("1\0", 2)}}).error(),
            "digits contains an invalid NUL byte");
  auto r = h.engine->requests();
  // Seven commands were issued but six requests are expected: the one with a NUL in its digits was
  // refused before queueing.
  ASSERT_EQ(r.size(), 6u);
  // The page sends only the call id; the command adds 200, the SIP code for OK.
  EXPECT_EQ(std::get<er::AnswerCall>(r[0]).code, 200);
  EXPECT_EQ(std::get<er::SendDtmf>(r[1]).digits, "12#");
  EXPECT_EQ(std::get<er::BlindTransfer>(r[2]).target, "sip:x@y");
  EXPECT_EQ(std::get<er::AttendedTransfer>(r[3]).target_call_id, 2);
  // Screen sharing has no request of its own: given the same arguments, start_screen_share and
  // toggle_video queue the same ToggleVideo.
  const auto& share = std::get<er::ToggleVideo>(r[4]);
  const auto& video = std::get<er::ToggleVideo>(r[5]);
  EXPECT_EQ(share.call_id, video.call_id);
  EXPECT_EQ(share.enabled, video.enabled);
}

TEST(Recording, PathNamesTheCallAndTheUtcTime) {
  Harness h;
  // A negative id is not rejected, and it appears in the file name with its sign, as in call_-1_….
  auto out = h.call("start_recording", {{"callId", -1}});
  ASSERT_TRUE(out) << out.error();
  const std::string path = out->get<std::string>();
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "recordings"));
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex(R"(call_-1_\d{8}_\d{6}\.wav)")))
      << path;
  // The path returned to the page and the one given to the engine must be the same, or the page
  // would point at a file that was not recorded.
  EXPECT_EQ(std::get<er::StartRecording>(h.engine->requests().at(0)).file_path, path);
  // 09:30:07 UTC on 5 January 2026
  EXPECT_EQ(recording_file_name(2, std::chrono::sys_days{std::chrono::year{2026} / 1 / 5} + std::chrono::hours(9) +
                                       std::chrono::minutes(30) + std::chrono::seconds(7)),
            "call_2_20260105_093007.wav");
}

// The settings in memory are replaced even if writing the file fails. The command then reports an
// error, yet get_config already returns the new values.
TEST(Settings, SaveReplacesTheRecordEvenWhenTheWriteFails) {
  Harness h;
  auto config = *h.call("get_config", nlohmann::json::object());
  config["ui"]["theme"] = "light";
  ASSERT_TRUE(h.call("save_settings", {{"config", config}}));
  EXPECT_EQ(core::load_config(h.dir / "config.json").ui.theme, "light");

  // A directory in the file's place makes the write fail.
  h.state->config->path = h.dir / "blocked";
  // The child directory keeps "blocked" from being empty, so no file can simply take its place.
  std::filesystem::create_directories(h.dir / "blocked" / "x");
  config["ui"]["theme"] = "dark";
  auto out = h.call("save_settings", {{"config", config}});
  ASSERT_FALSE(out);
  EXPECT_EQ((*h.call("get_config", nlohmann::json::object()))["ui"]["theme"], "dark");

  // A number where the theme should be text fails while the arguments are converted, so the error
  // is about the argument and not about the file.
  config["ui"]["theme"] = 5;
  EXPECT_TRUE(h.call("save_settings", {{"config", config}}).error().starts_with("invalid args `config` for command `save_settings`: "));
}

TEST(History, CommandsRoundTripThroughTheStore) {
  Harness h;
  nlohmann::json record{{"id", 42},           {"direction", "inbound"}, {"remote_uri", "sip:a@b"}, {"remote_name", "A"},
                        {"start_time", "2026-01-05T09:30:07+00:00"}, {"duration_secs", 5}, {"answered", true}};
  auto id = h.call("add_call_record", {{"record", record}});
  ASSERT_TRUE(id);
  // The id sent with the record is ignored: the store assigns its own and returns it, and deletion
  // has to use that one.
  EXPECT_NE(id->get<std::int64_t>(), 42);
  auto list = *h.call("get_call_history", nlohmann::json::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["remote_name"], "A");
  // Deleting an id that does not exist is answered like a successful deletion, with null.
  EXPECT_TRUE(h.call("delete_call_record", {{"id", 999}})->is_null());
  EXPECT_TRUE(h.call("delete_call_record", {{"id", *id}})->is_null());
  EXPECT_TRUE(h.call("get_call_history", nlohmann::json::object())->empty());
  // Adds a record again because the deletion above left the table empty, and clearing an empty
  // table would show nothing.
  ASSERT_TRUE(h.call("add_call_record", {{"record", record}}));
  EXPECT_TRUE(h.call("clear_call_history", nlohmann::json::object())->is_null());
  EXPECT_TRUE(h.call("get_call_history", nlohmann::json::object())->empty());
}

// An exception thrown while the state is held reaches its caller and also leaves the lock
// poisoned. Later commands that need that state get an error instead of reading a value that may
// be half changed.
TEST(GuardedState, AFailedHolderPoisonsTheLock) {
  Harness h;
  EXPECT_THROW((void)h.state->runtime->active_account_id.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto out = h.call("make_call", {{"uri", "sip:a@b"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kPoisonedLockText);
  // make_call reads the active account before it sends, so the poisoned lock stops it with nothing
  // queued.
  EXPECT_TRUE(h.engine->requests().empty());
}

}  // namespace
}  // namespace zuvo::app
