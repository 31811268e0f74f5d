// The engine object, its worker and queue, and account registration against kamailio.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "sip_fixture.hpp"
#include "zuvo/core/log.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::RegState;

// Drives a real engine through start, shutdown, failed start and account registration, and judges
// it by its log lines, events and error strings. Commands go into a queue that the worker empties
// once the stack is up, so a test sends first and then waits for the matching event. Account ids
// are slot numbers given out from 0 in the order of adding, which is why a test can name an id
// before the engine reports it. The process has room for one engine at a time, so each test's
// engine must be gone before the next test creates its own.
TEST(EngineLifecycle, StartsListensAndRefusesASecondEngine) {
  EngineHarness h;
  // Waiting for this line is enough for the transport lines too: they are logged on the way to it,
  // so the checks below need no wait of their own.
  ASSERT_TRUE(h.log().wait_for("PJSIP initialized and started successfully.", 10s));
  const auto lines = h.log().lines();
  const auto port = std::to_string(h.sip_port());
  EXPECT_TRUE(h.log().contains("PJSIP worker thread starting..."));
  EXPECT_TRUE(h.log().contains("UDP transport created on port " + port));
  EXPECT_TRUE(h.log().contains("TCP transport created on port " + port));
  EXPECT_TRUE(h.log().contains("TLS transport created on port " + std::to_string(h.sip_port() + 1)));

  auto second = core::PjsipEngine::create(EngineHarness::options_for(h.dir()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Engine already running");
}

// Shutdown takes precedence over the backlog. Afterwards the queue stays closed, so a plain
// command and a repeated shutdown both fail at the send.
TEST(EngineLifecycle, ShutdownDiscardsQueuedCommandsAndClosesTheQueue) {
  EngineHarness h;
  // Queued while the stack is still starting, then shut down: none of them runs.
  for (int i = 0; i < 3; ++i) h.send(core::command::MakeCall{8, "sip:queued@127.0.0.1"});
  ASSERT_TRUE(h.engine().shutdown(10s));
  EXPECT_TRUE(h.log().contains("PJSIP shut down."));
  // No account 8 exists, so a MakeCall that ran would leave this line and raise an error event.
  // The absence of both shows that the commands were dropped, not that they ran and failed.
  EXPECT_FALSE(h.log().contains("Failed to make call")) << "no queued command ran";
  EXPECT_FALSE(h.wait_error(200ms));

  auto again = h.engine().send(core::command::ListAudioDevices{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Channel send error: sending on a closed channel");
  // Shutdown travels through the same queue as the commands, hence the same error text.
  auto second_shutdown = h.engine().shutdown(1s);
  ASSERT_FALSE(second_shutdown);
  EXPECT_EQ(second_shutdown.error().to_string(), "Channel send error: sending on a closed channel");
}

// Start has two stages: create launches the thread and reports success, and the stack fails later
// on that thread. The failure therefore shows in the log and in the closed queue, not in the
// result of create.
TEST(EngineLifecycle, StartFailureIsLoggedAndClosesTheQueue) {
  const auto dir = fs::temp_directory_path() / ("zuvo-engine-fail-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A regular file takes the place of the data directory's parent. Nothing can be created below
  // it, whatever the permissions, so the start fails even when the tests run as root.
  std::ofstream(dir / "file") << "not a directory";
  auto options = EngineHarness::options_for(dir);
  options.data_dir = dir / "file" / "engine";
  auto log = std::make_shared<LogCapture>();
  // Attached before create, because the thread may log its failure as soon as it runs and there is
  // no harness here to capture it.
  zuvo::log::get("zuvo_core::engine")->sinks().push_back(log);
  auto engine = core::PjsipEngine::create(options);
  ASSERT_TRUE(engine) << "creation succeeds as soon as the thread runs";
  ASSERT_TRUE(log->wait_for("pjsua_init failed with status 1200", 5s));
  // Published before anyone listened: lost, also for a receiver that subscribes now.
  auto late = (*engine)->subscribe();
  EXPECT_EQ(late.recv(300ms).kind, core::Broadcast<core::ZuvoEvent>::Received::Kind::TimedOut);
  // The failure may be logged a moment before the queue closes, so a send can still succeed here.
  // The loop tries every 10 ms until one fails, for 5 s at most; the send after it then yields the
  // error to compare.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((*engine)->send(core::command::ListAudioDevices{}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto sent = (*engine)->send(core::command::ListAudioDevices{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "Channel send error: sending on a closed channel");
  // These options are usable, yet the create is refused: a failed start does not free the engine's
  // place while its object is still held.
  auto second = core::PjsipEngine::create(EngineHarness::options_for(dir));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Engine already running");
  fs::remove_all(dir);
}

// An occupied TLS port costs the engine its TLS transport and nothing more: the start completes,
// UDP is there, and the log tells the user what is unavailable.
TEST(EngineLifecycle, TakenTlsPortIsOnlyAWarning) {
  // Hold the TLS port the harness will pick: it is always the SIP port + 1.
  const auto dir = fs::temp_directory_path() / ("zuvo-engine-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto options = EngineHarness::options_for(dir);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address are stored in network byte order. Without htons, port 5061 would be bound as
  // 50451 on a little-endian machine and the engine's TLS port would stay free.
  addr.sin_port = htons(options.tls_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port must be taken before create runs, or the engine would win it and there would be no
  // failure to observe.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto log = std::make_shared<LogCapture>();
  zuvo::log::get("zuvo_core::engine")->sinks().push_back(log);
  auto engine = core::PjsipEngine::create(options);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(log->wait_for("PJSIP initialized and started successfully.", 10s));
  EXPECT_TRUE(log->contains("TLS transport creation failed (status=120098). SIP signaling encryption unavailable."));
  EXPECT_TRUE(log->contains("UDP transport created on port " + std::to_string(options.udp_port)));
  (void)(*engine)->shutdown(5s);
  ::close(fd);
  fs::remove_all(dir);
}

// Neither send waits for the start line, so both commands can reach the queue before the stack is
// ready. They must be kept and then run in the order they were sent.
TEST(EngineLifecycle, CommandsQueuedDuringStartRunInOrderAndShutdownUnregisters) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.send(core::command::AddAccount{account_config(kamailio, "alice")});
  // No account 9 exists, so this fails at once, and its error event proves that the second queued
  // command ran as well.
  h.send(core::command::MakeCall{9, "sip:nobody@127.0.0.1"});
  auto reg = h.wait_registration(0);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->state, RegState::Registered);
  auto error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to make call to sip:nobody@127.0.0.1: status=70004");
  const auto lines = h.log().lines();
  // Captured lines begin with their level, hence "info " in the exact match. A missing start line
  // would make find return the end, so its position would be lines.size() and the comparison below
  // would fail.
  const auto started = std::ranges::find(lines, std::string("info PJSIP initialized and started successfully."));
  const auto added = std::ranges::find(lines, std::string("info Account added with id=0"));
  EXPECT_LT(started - lines.begin(), added - lines.begin());
  ASSERT_TRUE(h.engine().shutdown(10s));
  // Read after shutdown has returned: the events of the closing phase stay readable although the
  // engine takes no more commands.
  auto gone = h.wait_registration(0, 5s);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->state, RegState::Unregistered);
}

// Ids follow the order of adding, for refused accounts too: alice is 0, bob 1 and forbidden 2. A
// failed registration thus still occupies its slot.
TEST(EngineRegistration, OutcomesAgainstKamailio) {
  EngineHarness h;
  Kamailio kamailio(h.dir());

  // Digest challenge answered: registered with the registrar's reason phrase.
  h.send(core::command::AddAccount{account_config(kamailio, "alice")});
  auto ok = h.wait_registration(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->state, RegState::Registered);
  EXPECT_EQ(ok->reason, "OK");
  EXPECT_TRUE(h.log().contains("Account added with id=0"));

  // A 401 the stack cannot satisfy.
  h.send(core::command::AddAccount{account_config(kamailio, "bob", "wrong")});
  auto refused = h.wait_registration(1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->state, RegState::Unregistered);

  // 403.
  h.send(core::command::AddAccount{account_config(kamailio, "forbidden")});
  auto forbidden = h.wait_registration(2);
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->state, RegState::Unregistered);
  EXPECT_EQ(forbidden->reason, "Forbidden");

  // A successful unregistration reads unregistered.
  h.send(core::command::RemoveAccount{0});
  auto removed = h.wait_registration(0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state, RegState::Unregistered);

  // Slots run from 0 to 7. Slot 7 is a valid id with no account in it and gives 70013, while 8
  // lies outside the table and gives 70004.
  h.send(core::command::RemoveAccount{7});
  auto none = h.wait_error();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "Failed to remove account 7: status=70013");
  h.send(core::command::RemoveAccount{8});
  none = h.wait_error();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "Failed to remove account 8: status=70004");
}

TEST(EngineRegistration, TcpAccountRegistersOverTcp) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  auto config = account_config(kamailio, "carol");
  config.transport = core::Transport::Tcp;
  config.registrar_uri = "sips:" + kamailio.host();  // the host part is kept, the scheme is not
  h.send(core::command::AddAccount{config});
  auto reg = h.wait_registration(0);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->state, RegState::Registered);
}

// An openssl s_server plays the registrar. It speaks no SIP, which does not matter because the
// account has to fail during the TLS handshake, before any REGISTER is sent.
TEST(EngineRegistration, TlsServerWithAnUntrustedCertificateIsRefusedWithAReasonToAct) {
  EngineHarness h;
  struct Case {
    const char* common_name;
    const char* reason;
  };
  const Case cases[] = {
      {"localhost", "The server's certificate was not trusted (unknown authority)"},
  };
  int account = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.common_name);
    const auto cert = h.dir() / (std::string(c.common_name) + "-cert.pem");
    const auto key = h.dir() / (std::string(c.common_name) + "-key.pem");
    // The certificate is self-signed, so no known authority vouches for it, but its common name
    // equals the host in registrar_uri. That leaves trust as the one reason to refuse it. "-nodes"
    // keeps the key unencrypted, as s_server would otherwise ask for a passphrase.
    Process make_cert({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=" + std::string(c.common_name), "-keyout", key.string(), "-out", cert.string()},
                      h.dir() / "openssl-req.log");
    ASSERT_EQ(make_cert.wait(30s), 0);
    const auto port = free_port();
    Process server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert.string(),
                    "-key", key.string()},
                   h.dir() / (std::string(c.common_name) + "-s_server.log"), {}, true);
    // The process exists before its socket does. Without this wait the account could meet a closed
    // port and report a connection error in place of the certificate reason.
    ASSERT_TRUE(wait_until_listening(port, 10s)) << server.output();
    core::SipAccountConfig config;
    // The number gives each case its own URI. A repeated URI would go back to its old slot and no
    // longer match the id from account++: dave0 gets id 0, and a second row's dave1 would get id
    // 1.
    config.sip_uri = "sip:dave" + std::to_string(account) + "@localhost";
    config.registrar_uri = "localhost:" + std::to_string(port);
    config.auth_username = "dave";
    config.auth_password = "x";
    config.transport = core::Transport::Tls;
    h.send(core::command::AddAccount{config});
    auto reg = h.wait_registration(account++, 30s);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->state, RegState::Unregistered);
    EXPECT_EQ(reg->reason, c.reason) << "says what to fix, not \"io error\"";
    // The handshake reached the server and our side refused its certificate.
    const auto output = server.output();
    EXPECT_NE(output.find("alert"), std::string::npos) << output;
  }
}

TEST(EngineRegistration, RegistrarDown) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  // Started and then stopped, so that the account names a well-formed address where nobody
  // answers. The stack has to give up by itself, hence the wait of up to 60 s.
  kamailio.stop();
  h.send(core::command::AddAccount{account_config(kamailio, "alice")});
  auto failed = h.wait_registration(0, 60s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, RegState::Unregistered);
}

// The URI decides the slot: a known one returns to its own, and a new one needs a free slot. With
// the table full, user3 can therefore be saved again while a ninth URI cannot.
TEST(EngineRegistration, SameUriKeepsItsSlotAndANinthAccountIsRefused) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  // All eight are queued at once and run in order, so user0 to user7 get ids 0 to 7, whichever
  // REGISTER is answered first.
  for (int i = 0; i < 8; ++i) h.send(core::command::AddAccount{account_config(kamailio, "user" + std::to_string(i))});
  for (int i = 0; i < 8; ++i) {
    auto reg = h.wait_registration(i);
    ASSERT_TRUE(reg) << i;
    EXPECT_EQ(reg->state, RegState::Registered) << i;
  }
  // Re-saving the form re-adds the same URI: it replaces slot 3, and the page hears only that
  // slot 3 is registered (the retired account's un-REGISTER is not news).
  auto again = account_config(kamailio, "user3");
  again.display_name = "Renamed";
  h.send(core::command::AddAccount{again});
  auto replaced = h.wait_registration(3);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->state, RegState::Registered);
  // Registered events for slot 3 are let through; {3, Unregistered} or {4, Registered} would match
  // and fail the test. Waiting a full second also catches late events of the retired account.
  EXPECT_FALSE(h.wait_event(
      [](const core::ZuvoEvent& e) {
        auto* rs = std::get_if<core::event::RegistrationState>(&e);
        return rs && (rs->account_id != 3 || rs->state != RegState::Registered);
      },
      1s))
      << "no other slot changed, and slot 3 never read unregistered";
  // One line from the first round and one from the replacement: the second save really was carried
  // out, not skipped as a duplicate.
  EXPECT_EQ(std::ranges::count(h.log().lines(), std::string("info Account added with id=3")), 2);
  h.send(core::command::AddAccount{account_config(kamailio, "ninth")});
  auto error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to add account: status=70010");

  // Bad input: an empty registrar.
  auto bad = account_config(kamailio, "user0");
  // user0 already holds a slot, so the full table cannot be what refuses this one; the status is
  // 70004 and not 70010.
  bad.registrar_uri = "";
  h.send(core::command::AddAccount{bad});
  error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to add account: status=70004");
}

namespace {
// A caller that goes through the registrar reaches the engine only while its binding is there.
bool reachable_through(EngineHarness& h, const Kamailio& kamailio, const std::string& user) {
  // "-s" sets the user that sipp asks for. The call goes to the registrar, which can forward it to
  // the engine only by looking up that user's binding.
  Sipp caller(h.dir(), "uac_refused.xml", kamailio.host(), {"-s", user});
  auto incoming = h.wait_event(
      [](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); }, 10s);
  if (!incoming) return false;
  // Hanging up an unanswered call refuses it, which is how the caller's scenario ends. A true
  // result thus means that the INVITE arrived and the refusal found its way back.
  h.send(core::command::Hangup{std::get<core::event::IncomingCall>(*incoming).call_id});
  return caller.finished_ok();
}
}  // namespace

TEST(EngineRegistration, ReSavingAnAccountNeverLeavesTheRegistrarWithoutItsBinding) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  const int alice = h.register_account(kamailio, "alice");
  // The baseline: if the caller could not get through before the first save, a later failure would
  // say nothing about saving.
  ASSERT_TRUE(reachable_through(h, kamailio, "alice"));

  // Each save follows the one before it, as the user edits the form: the same URI and
  // registrar change the account in place, another URI adds one, another address of the
  // same registrar replaces the account (whose un-REGISTER must not name the new binding).
  struct Case {
    const char* what;
    std::function<void(core::SipAccountConfig&)> edit;
    int slot;            // the account that the save registers
    const char* reach;   // who a caller through the registrar then reaches
    bool refused;        // the registrar refuses the save: the working registration stays
  };
  const Case cases[] = {
      {"unchanged", [](auto&) {}, alice, "alice", false},
      {"new name", [](auto& c) { c.display_name = "Renamed"; }, alice, "alice", false},
      {"new transport", [](auto& c) { c.transport = core::Transport::Tcp; }, alice, "alice", false},
      {"new right password", [](auto& c) { c.auth_password = "second-secret"; }, alice, "alice", false},
      {"wrong password", [](auto& c) { c.auth_password = "wrong"; }, alice, "alice", true},
      {"back to UDP", [](auto& c) { c.transport = core::Transport::Udp; }, alice, "alice", false},
      {"another URI on the same registrar",
       [](auto& c) {
         // Counts on a URI that starts with "sip:alice": the five characters from index 4 are
         // "alice", so "sip:alice@host" becomes "sip:bob@host".
         c.sip_uri.replace(4, 5, "bob");
         c.auth_username = "bob";
       },
       1, "bob", false},
      {"another address of the same registrar",
       [&](auto& c) { c.registrar_uri = "localhost:" + std::to_string(kamailio.port()); }, alice, "alice", false},
  };
  auto config = account_config(kamailio, "alice");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The edit works on a copy, so that a save which is refused or belongs to another account
    // leaves the base settings as they were.
    auto saved = config;
    c.edit(saved);
    h.send(core::command::AddAccount{saved});
    if (c.refused) {
      // A refused save produces two events: the error with the registrar's status, and then a
      // Registered for the same slot once the earlier settings are back in force.
      auto error = h.wait_error(15s);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, "Failed to add account: status=401");
    }
    auto reg = h.wait_registration(c.slot);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->state, RegState::Registered) << (c.refused ? "the working settings register again" : "");
    EXPECT_TRUE(reachable_through(h, kamailio, c.reach)) << "the registrar still holds the binding";
    // Accepted edits of alice pile up. After "new right password" the base has TCP and
    // "second-secret"; the wrong password is not kept, so "back to UDP" starts from settings that
    // work. Bob's edit is not kept either, so the last case edits alice again.
    if (!c.refused && c.slot == alice) config = saved;
  }
  EXPECT_TRUE(reachable_through(h, kamailio, "alice")) << "a new URI leaves the first account registered";
  // Slot 1 was filled once, by bob; the save for alice that followed did not spill over into it.
  EXPECT_EQ(std::ranges::count(h.log().lines(), std::string("info Account added with id=1")), 1);
  EXPECT_FALSE(h.wait_event(
      [](const core::ZuvoEvent& e) {
        auto* rs = std::get_if<core::event::RegistrationState>(&e);
        return rs && rs->state != RegState::Registered;
      },
      500ms))
      << "the page never hears that an account it saved went unregistered";
}
