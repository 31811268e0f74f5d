// The command table and the argument contract with the page, driven through the dispatcher.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/event_names.hpp"
#include "command_harness.hpp"
#include "zuvo/core/config_file.hpp"
#include "zuvo/matrix/client.hpp"

namespace zuvo::app {
namespace {

using testing::FakeAppHandle;
using testing::RecordingEngine;

using Harness = testing::CommandHarness;

// The set collapses repeated names, so two rows sharing a name lower its size below the row count.
// Adding a command means raising the 37, and also the 25 when the new row runs on the main thread.
TEST(CommandTable, HoldsThirtySevenDistinctNamesWithTheirKinds) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& entry : kCommandTable) {
    names.insert(entry.name);
    sync += entry.runs_on == RunsOn::Main;
    // Every chat command runs on the chat worker but the download, which has a worker of its own.
    const bool download = entry.name == "matrix_download_file";
    EXPECT_EQ(entry.runs_on == RunsOn::Transfer, download) << entry.name;
    EXPECT_EQ(entry.runs_on == RunsOn::Chat, entry.name.starts_with("matrix_") && !download) << entry.name;
  }
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(sync, 25);
}

// The page's command list (commands.json), when the page is in this tree: the same names in the
// same order, and each command reads exactly the argument keys listed there, in that order.
TEST(CommandTable, MatchesThePageCommandList) {
  std::ifstream in(std::string(ZUVO_SOURCE_DIR) + "/ui/src/native/commands.json");
  if (!in) GTEST_SKIP() << "the page is not in this tree";
  const auto page = nlohmann::json::parse(in)["commands"];
  std::vector<std::string> page_names, table_names;
  for (const auto& command : page) page_names.push_back(command["name"].get<std::string>());
  for (const auto& entry : kCommandTable) table_names.emplace_back(entry.name);
  // Comparing vectors rather than sets makes a moved row fail as well as a renamed or absent one.
  EXPECT_EQ(page_names, table_names);

  // A value each key's decoder takes; records only ever come last, so they are never needed.
  const auto sample = [](const std::string& key) -> nlohmann::json {
    // Ids must be JSON integers and flags JSON booleans, because the decoders refuse a string in
    // their place. A new command with another key type before its last argument needs a case here,
    // or the walk below stops on a type error instead of the next missing key.
    if (key == "callId" || key == "targetCallId" || key == "id") return 1;
    if (key == "muted" || key == "enabled" || key == "typing") return true;
    return "x";
  };
  // With the first keys given, a command stops at the next one as missing: it reads every listed
  // key, in order, and no other before the last.
  Harness h;
  for (const auto& command : page) {
    const auto name = command["name"].get<std::string>();
    auto payload = nlohmann::json::object();
    // For set_mute the first pass sends {} and expects callId to be missing, then {"callId":1} and
    // expects muted. The last key's sample is added to the payload but never sent, so no command
    // gets a complete argument list and its body does not run. A command without arguments is not
    // called at all.
    for (const auto& key : command["args"]) {
      auto out = h.call(name, payload);
      ASSERT_FALSE(out.has_value()) << name << " ran without " << key;
      EXPECT_EQ(out.error(), missing_key_text(name, key.get<std::string>()));
      payload[key.get<std::string>()] = sample(key.get<std::string>());
    }
  }
  EXPECT_TRUE(h.engine->requests().empty());
}

// Every page event the bridges emit is one the page's list names.
TEST(CommandTable, BridgeEventsAreOnThePageList) {
  std::ifstream in(std::string(ZUVO_SOURCE_DIR) + "/ui/src/native/commands.json");
  if (!in) GTEST_SKIP() << "the page is not in this tree";
  const auto listed = nlohmann::json::parse(in)["events"].get<std::set<std::string>>();
  // The call-recorded event has its own constant because it follows the end of a call rather than
  // translating an engine tag, so it is seeded by hand.
  std::set<std::string> emitted{std::string(kCallRecordedEvent)};
  for (const char* tag : {"registration_state", "incoming_call", "call_state", "audio_level", "recording_state",
                          "audio_devices_changed", "error"})
    emitted.emplace(sip_page_event_name(tag));
  for (const char* tag : {"auth_state_changed", "room_list_updated", "message", "typing", "transfer_progress",
                          "sync_error", "verification"})
    emitted.emplace(matrix_page_event_name(tag));
  // The check goes one way. The page may list names that do not come from these tags, but an
  // emitted name absent from the list fails.
  for (const auto& name : emitted) EXPECT_TRUE(listed.contains(name)) << name;
}

struct ArgCase {
  const char* command;
  const char* payload;
  const char* error;  // exact text
};

class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentErrors, AnswerTheExactTextAndQueueNothing) {
  Harness h;
  auto out = h.call(GetParam().command, GetParam().payload);
  // On an unexpected success the answer is printed and the case ends here, because error() may be
  // read only when there is no value.
  ASSERT_FALSE(out.has_value()) << out->dump();
  EXPECT_EQ(out.error(), GetParam().error);
  EXPECT_TRUE(h.engine->requests().empty());
}

// The integer cases sit on the edges: 2147483648 is 2^31, one past the largest i32, and
// 9223372036854775808 is 2^63, one past the largest i64. Decoding goes by JSON type, not by value,
// so 1.0 is refused although it is whole. A payload that is not an object, such as [1], counts as
// having no keys. An absent field inside a record gives the shorter missing field text. With both
// ids well formed, matrix_download_file gets past decoding, and Not logged in comes from its body
// without the invalid args prefix.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, ArgumentErrors,
    ::testing::Values(
        ArgCase{"answer_call", "{}",
                "invalid args `callId` for command `answer_call`: command answer_call missing required key callId"},
        ArgCase{"answer_call", "[1]",
                "invalid args `callId` for command `answer_call`: command answer_call missing required key callId"},
        ArgCase{"answer_call", R"({"callId":"1"})",
                "invalid args `callId` for command `answer_call`: invalid type: string \"1\", expected i32"},
        ArgCase{"answer_call", R"({"callId":1.5})",
                "invalid args `callId` for command `answer_call`: invalid type: floating point `1.5`, expected i32"},
        ArgCase{"answer_call", R"({"callId":1.0})",
                "invalid args `callId` for command `answer_call`: invalid type: floating point `1.0`, expected i32"},
        ArgCase{"answer_call", R"({"callId":2147483648})",
                "invalid args `callId` for command `answer_call`: invalid value: integer `2147483648`, expected i32"},
        ArgCase{"answer_call", R"({"callId":null})",
                "invalid args `callId` for command `answer_call`: invalid type: null, expected i32"},
        // first missing argument in declared order
        ArgCase{"set_mute", "{}",
                "invalid args `callId` for command `set_mute`: command set_mute missing required key callId"},
        ArgCase{"set_mute", R"({"callId":1,"muted":"yes"})",
                "invalid args `muted` for command `set_mute`: invalid type: string \"yes\", expected a boolean"},
        // keys are exact
        ArgCase{"attended_transfer", R"({"call_id":1,"targetCallId":2})",
                "invalid args `callId` for command `attended_transfer`: command attended_transfer missing required "
                "key callId"},
        ArgCase{"delete_call_record", R"({"id":9223372036854775808})",
                "invalid args `id` for command `delete_call_record`: invalid value: integer `9223372036854775808`, "
                "expected i64"},
        ArgCase{"register_account", R"({"config":{"display_name":"A"}})",
                "invalid args `config` for command `register_account`: missing field `sip_uri`"},
        ArgCase{"zuvo_server_login", R"({"input":"x"})",
                "invalid args `input` for command `zuvo_server_login`: invalid type: string \"x\", expected struct "
                "ZuvoLoginRequest"},
        ArgCase{"zuvo_server_request", R"({"input":{"base_url":"http://127.0.0.1:1","path":"/v1/x"}})",
                "invalid args `input` for command `zuvo_server_request`: missing field `method`"},
        ArgCase{"matrix_send_message", R"({"roomId":"!r"})",
                "invalid args `body` for command `matrix_send_message`: command matrix_send_message missing required "
                "key body"},
        ArgCase{"matrix_send_read_receipt", R"({"roomId":"!r","eventId":7})",
                "invalid args `eventId` for command `matrix_send_read_receipt`: invalid type: integer `7`, expected a "
                "string"},
        ArgCase{"matrix_download_file", R"({"roomId":"!r:hs"})",
                "invalid args `eventId` for command `matrix_download_file`: command matrix_download_file missing "
                "required key eventId"},
        ArgCase{"matrix_download_file", R"({"roomId":["!r:hs"],"eventId":"$e"})",
                "invalid args `roomId` for command `matrix_download_file`: invalid type: sequence, expected a string"},
        ArgCase{"matrix_download_file", R"({"roomId":"!r:hs","eventId":"$e"})", "Not logged in"},
        // names are matched exactly
        ArgCase{"Make_Call", R"({"uri":"sip:a@b"})", "Command Make_Call not found"},
        ArgCase{"MAKE_CALL", R"({"uri":"sip:a@b"})", "Command MAKE_CALL not found"},
        ArgCase{"dial", "{}", "Command dial not found"}));

// A name differing by one capital gives false and leaves the callback uncalled, so the caller must
// answer an unknown command itself.
TEST(Dispatcher, UnknownNameIsNotHandled) {
  Harness h;
  Dispatcher dispatcher(h.state, h.handle);
  bool answered = false;
  EXPECT_FALSE(dispatcher.dispatch("make_Call", nlohmann::json::object(), [&](CommandOutcome) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, MissingStateObjectIsNamed) {
  Harness h;
  // Emptying one shared pointer imitates a state object that was not set up. The command must turn
  // that into an error text naming the argument and the command instead of dereferencing null.
  h.state->history.reset();
  auto out = h.call("get_call_history", "{}");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("`state`"), std::string::npos);
  EXPECT_NE(out.error().find("`get_call_history`"), std::string::npos);
}

TEST(Dispatcher, AsyncCommandsAnswerOnTheMainThreadAfterLaterSyncOnes) {
  Harness h;
  // Set before the first dispatch: without it the fake handle runs posted work at once on the
  // posting thread, and the order checked below would depend on timing.
  h.app->defer_main = true;
  Dispatcher dispatcher(h.state, h.handle);
  std::vector<std::string> order;
  auto record = [&](std::string tag) {
    // tag is copied because the callback outlives this call to record, while order is captured by
    // reference and belongs to the test. Both answers are delivered on the test's thread, so order
    // needs no lock.
    return [&, tag](CommandOutcome out) { order.push_back(tag + ":" + (out ? out->dump() : out.error())); };
  };
  ASSERT_TRUE(dispatcher.dispatch("matrix_is_logged_in", nlohmann::json::object(), record("chat")));
  ASSERT_TRUE(dispatcher.dispatch("get_config", {{"extra", 1}}, record("sync")));
  ASSERT_EQ(order.size(), 1u);  // the chat answer waits for the main loop
  EXPECT_TRUE(order[0].starts_with("sync:{"));  // extra keys are ignored
  ASSERT_TRUE(h.app->drain_main(1));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[1], "chat:false");
}

// A body that fails in a way it did not plan for still answers its call, once, with a text.
TEST(Dispatcher, UnexpectedFailuresInBodiesAreAnsweredOnce) {
  Harness h;
  h.app->defer_main = true;
  h.engine->throw_on_send = true;
  Dispatcher dispatcher(h.state, h.handle);
  std::vector<CommandOutcome> sync_answers, async_answers;
  ASSERT_TRUE(dispatcher.dispatch("make_call", {{"uri", "sip:bob@127.0.0.1"}},
                                  [&](CommandOutcome out) { sync_answers.push_back(std::move(out)); }));
  // make_call answers within dispatch, so its reply is present without draining the main queue.
  ASSERT_EQ(sync_answers.size(), 1u);
  ASSERT_FALSE(sync_answers[0]);
  EXPECT_EQ(sync_answers[0].error(), "Command make_call failed: engine queue corrupted");

  // A body the JSON writer cannot serialise (invalid UTF-8) fails inside the server client.
  nlohmann::json input = {{"base_url", "http://127.0.0.1:1"}, {"path", "/v1/x"}, {"method", "POST"},
                          {"body", {{"name", "\xff"}}}};
  // dispatch returns true because the name is known; the failure reaches the callback only through
  // the main queue.
  ASSERT_TRUE(dispatcher.dispatch("zuvo_server_request", {{"input", input}},
                                  [&](CommandOutcome out) { async_answers.push_back(std::move(out)); }));
  ASSERT_TRUE(h.app->drain_main(1));
  ASSERT_EQ(async_answers.size(), 1u);
  ASSERT_FALSE(async_answers[0]);
  // Only the prefix is compared, since the rest is the exception's own text, worded by the JSON
  // library.
  EXPECT_TRUE(async_answers[0].error().starts_with("Command zuvo_server_request failed: ")) << async_answers[0].error();
  // The first drain emptied the queue, so a second answer would bring it back to one entry.
  // Waiting out the 200 ms limit with none is the expected result.
  EXPECT_FALSE(h.app->drain_main(1, std::chrono::milliseconds(200)));  // no second answer
}

TEST(Dispatcher, ListAudioDevicesTakesNoArguments) {
  Harness h;
  h.engine->devices = {{0, "Null \xEF\xBF\xBD", 1, 0}, {2, "Out", 0, 2}};
  // Called with a null payload rather than an empty object, which a command that reads no keys
  // must accept.
  auto out = run_command("list_audio_devices", nlohmann::json(), *h.state, h.handle);
  ASSERT_TRUE(out);
  // The exact text pins key order, device order and the replacement character, bytes EF BF BD,
  // written as raw UTF-8 and not as an escape.
  EXPECT_EQ(out->dump(),
            R"([{"id":0,"name":"Null �","input_count":1,"output_count":0},{"id":2,"name":"Out","input_count":0,"output_count":2}])");
}

}  // namespace
}  // namespace zuvo::app
