// The program's engine behind the shell's port, loaded from the SIP engine module as the program
// loads it: commands reach the real engine, and once it has shut down they answer its queue error
// as text and change nothing.

#include <gtest/gtest.h>

#include <cstdlib>

#include "../../zuvo-core/tests/engine/sip_fixture.hpp"
#include "../../zuvo-core/tests/temp_dir.hpp"
#include "bridge/dispatcher.hpp"
#include "fakes.hpp"
#include "platform/linux/engine_module.hpp"

namespace zuvo::app {
namespace {

TEST(ProgramEngine, CommandsAfterShutdownAnswerTheQueueError) {
  zuvo::testing::TempDir dir;
  ::setenv("ZUVO_SIP_BIND", "127.0.0.1", 1);
  const auto sip_port = std::to_string(zuvo::test::free_port());
  ::setenv("ZUVO_SIP_UDP_PORT", sip_port.c_str(), 1);
  ::setenv("ZUVO_SIP_TCP_PORT", sip_port.c_str(), 1);
  ::setenv("ZUVO_SIP_TLS_PORT", std::to_string(zuvo::test::free_port()).c_str(), 1);
  ::setenv("ZUVO_ENGINE_DATA_DIR", (dir / "sip").c_str(), 1);
  ::setenv("ZUVO_AUDIO_FILES", "1", 1);

  auto engine = load_engine_module({ZUVO_ENGINE_MODULE});
  ASSERT_TRUE(engine) << engine.error();
  auto state = std::make_shared<SharedState>();
  state->engine = std::make_shared<EngineState>(EngineState{*engine});
  state->runtime = std::make_shared<SipRuntimeState>();
  state->config = std::make_shared<ConfigState>(core::AppConfig{}, dir / "config.json");
  std::shared_ptr<AppHandle> app = std::make_shared<zuvo::testing::FakeAppHandle>(dir.path());
  auto events = (*engine)->subscribe();

  // While the engine runs, a call id it refuses comes back as its error event.
  ASSERT_TRUE(run_command("hold_call", {{"callId", 9}}, *state, app));
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    auto got = events.recv(std::chrono::milliseconds(100));
    if (got.kind != EngineEvents::Received::Kind::Value) continue;
    if (const auto* e = std::get_if<core::event::Error>(&*got.value))
      refused = e->message == "Failed to hold call 9: status=70004";
  }
  EXPECT_TRUE(refused);

  (*engine)->shutdown(std::chrono::seconds(2));
  const std::string closed = "Channel send error: sending on a closed channel";
  const nlohmann::json form = {{"config",
                                {{"display_name", "Alice"},
                                 {"sip_uri", "sip:alice@127.0.0.1"},
                                 {"registrar_uri", "sip:127.0.0.1"},
                                 {"auth_username", "alice"},
                                 {"auth_password", "pw"},
                                 {"transport", "udp"}}}};
  struct Case {
    const char* name;
    nlohmann::json args;
  };
  for (const auto& [name, args] : {Case{"register_account", form}, Case{"make_call", {{"uri", "sip:bob@127.0.0.1"}}},
                                   Case{"answer_call", {{"callId", 0}}}, Case{"start_recording", {{"callId", 0}}}}) {
    auto out = run_command(name, args, *state, app);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error(), closed) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json")) << "a refused registration saves nothing";
  // The device table stays readable after the stack is gone.
  EXPECT_TRUE(run_command("list_audio_devices", nlohmann::json::object(), *state, app));
}

}  // namespace
}  // namespace zuvo::app
