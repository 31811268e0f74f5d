// SRTP with every kind of far end, over TLS: the engine registers at kamailio over TLS (with a
// certification authority of the test's own) and reaches each far end through it, or is called
// through it. Each case reads what went on the wire from the stack's own SIP trace.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "sip_fixture.hpp"
#include "zuvo/core/log.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {

enum class Kind {
  SdesPhoneCalled,      // linphonec with SRTP as shipped, called by the engine
  SdesPhoneCalling,     // the same phone calling the engine
  NegotiatingUas,       // takes SRTP from the offer's potential configuration (RFC 5939)
  PlainUas,             // plain RTP only: answers every offer in RTP/AVP
  RefusingUas,          // refuses any offer with SDES keys with 488
  SrtpOnlyUas,          // refuses (488) anything but RTP/SAVP: SDES made mandatory
  SavpCaller,           // offers RTP/SAVP with keys
  OpportunisticCaller,  // offers RTP/AVP with keys (RFC 8643)
};

struct FarEnd {
  const char* name;
  Kind kind;
  bool encrypted;           // the call's media ends up in SRTP
  const char* answer_line;  // the m-line of the last SDP answer
};

const FarEnd kFarEnds[] = {
    // Linphone-based phones fix a call's encryption when they answer, from the first offer's
    // m-line: they answer the first offer (RTP/AVP, SRTP as a potential configuration they do not
    // read) in plain RTP and refuse (488) the RTP/SAVP re-INVITE. An RTP/SAVP first offer would
    // get them SRTP, but the stack drops every call whose RTP/SAVP offer is answered in plain RTP
    // (PlainUas). So the call goes on in plain RTP, with the warning.
    {"SdesPhoneCalled", Kind::SdesPhoneCalled, false, "RTP/AVP"},
    {"SdesPhoneCalling", Kind::SdesPhoneCalling, true, "RTP/SAVP"},
    {"NegotiatingUas", Kind::NegotiatingUas, true, "RTP/SAVP"},
    {"PlainUas", Kind::PlainUas, false, "RTP/AVP"},
    {"RefusingUas", Kind::RefusingUas, false, "RTP/AVP"},
    {"SrtpOnlyUas", Kind::SrtpOnlyUas, true, "RTP/SAVP"},
    {"SavpCaller", Kind::SavpCaller, true, "RTP/SAVP"},
    {"OpportunisticCaller", Kind::OpportunisticCaller, true, "RTP/SAVP"},
};

constexpr double kTone = 440;  // what the engine plays (tests/sip/audio/tone-8k.wav)

// The last 200 OK that carried SDP, as the stack sent or received it.
std::string last_sdp_answer(const LogCapture& wire) {
  const auto lines = wire.lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find("\nSIP/2.0 200 ") != std::string::npos && it->find("m=audio") != std::string::npos) return *it;
  }
  return {};
}

// The stack's trace of a SIP message it sent or received names the channel's transport.
bool is_sip_message(const std::string& entry) {
  return entry.find("message sent to [") != std::string::npos || entry.find("new bytes from [") != std::string::npos;
}

bool over_tls(const std::string& message) {
  return message.find("[TLS://") != std::string::npos || message.find("[tls://") != std::string::npos;
}

class EngineSrtp : public ::testing::TestWithParam<FarEnd> {};

void PrintTo(const FarEnd& far, std::ostream* out) { *out << far.name; }

}  // namespace

TEST_P(EngineSrtp, OverTlsTheMediaIsTheBestTheFarEndSpeaks) {
  const FarEnd& far = GetParam();
  // The stack's SIP trace, kept to read the wire.
  auto wire = std::make_shared<LogCapture>();
  auto stack = zuvo::log::get("zuvo_core::engine::stack");
  stack->sinks() = {wire};
  stack->set_level(spdlog::level::debug);

  const auto scratch = fs::temp_directory_path() / ("zuvo-srtp-" + std::to_string(::getpid()));
  // Kept when the case fails, beside the peers' logs.
  struct KeepTrace {
    const LogCapture& wire;
    fs::path file;
    ~KeepTrace() {
      if (!::testing::Test::HasFailure()) return;
      std::ofstream trace(file);
      for (const auto& entry : wire.lines()) trace << entry << "\n";
    }
  } keep_trace{*wire, scratch / "wire.log"};
  const TestCa ca = make_test_ca(scratch / "ca");
  EngineHarness h([&](core::EngineOptions& options) { options.trusted_ca_file = ca.ca_file; });
  Kamailio kamailio(h.dir(), &ca);
  auto account = account_config(kamailio, "alice");
  account.transport = core::Transport::Tls;
  account.registrar_uri = kamailio.tls_host();
  h.send(cmd::AddAccount{account});
  auto reg = h.wait_registration(0, 30s);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->state, core::RegState::Registered) << reg->reason;
  // Through the registrar: its own address, so the INVITE travels over TLS.
  auto through_registrar = [&](std::uint16_t port) {
    return "sip:port-" + std::to_string(port) + "@" + kamailio.tls_host();
  };

  std::unique_ptr<PulseAudio> pulse;
  std::unique_ptr<Linphonec> phone;
  std::unique_ptr<Sipp> sipp;
  const bool phone_side = far.kind == Kind::SdesPhoneCalled || far.kind == Kind::SdesPhoneCalling;
  if (phone_side) {
    pulse = std::make_unique<PulseAudio>(scratch / "phone-audio", 1000);
    phone = std::make_unique<Linphonec>(scratch / "phone", pulse->server(), true, true);
  }
  switch (far.kind) {
    case Kind::SdesPhoneCalled:
      h.send(cmd::MakeCall{0, through_registrar(phone->port())});
      break;
    case Kind::SdesPhoneCalling:
      phone->command("call sip:alice@" + kamailio.host());
      break;
    case Kind::NegotiatingUas:
      sipp = std::make_unique<Sipp>(h.dir(), "uas_answer_srtp.xml");
      break;
    case Kind::PlainUas:
      sipp = std::make_unique<Sipp>(h.dir(), "uas_plain_rtp.xml");
      break;
    case Kind::RefusingUas:
      // One retry, in plain RTP.
      sipp = std::make_unique<Sipp>(h.dir(), "uas_refuse_srtp.xml", std::string{}, std::vector<std::string>{}, 0, 2);
      break;
    case Kind::SrtpOnlyUas:
      // Refused in plain RTP too, then placed with RTP/SAVP.
      sipp = std::make_unique<Sipp>(h.dir(), "uas_srtp_only.xml", std::string{}, std::vector<std::string>{}, 0, 3);
      break;
    case Kind::SavpCaller:
      sipp = std::make_unique<Sipp>(h.dir(), "uac_savp_call.xml", kamailio.host(), std::vector<std::string>{"-s", "alice"});
      break;
    case Kind::OpportunisticCaller:
      sipp = std::make_unique<Sipp>(h.dir(), "uac_opportunistic_srtp_call.xml", kamailio.host(),
                                    std::vector<std::string>{"-s", "alice"});
      break;
  }
  const bool incoming = far.kind == Kind::SdesPhoneCalling || far.kind == Kind::SavpCaller ||
                        far.kind == Kind::OpportunisticCaller;
  if (sipp && !incoming) h.send(cmd::MakeCall{0, through_registrar(sipp->port())});
  if (incoming) {
    auto call = h.wait_event(
        [](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); }, 20s);
    ASSERT_TRUE(call) << (sipp ? sipp->output() : phone->output());
    h.send(cmd::AnswerCall{0, 200});
  }
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected, 20s)) << (sipp ? sipp->output() : phone->output());
  const std::string verdict = far.encrypted ? "Call 0 media is encrypted (SRTP)" : "Call 0 media is not encrypted";
  ASSERT_TRUE(h.log().wait_for(verdict, 20s)) << (sipp ? sipp->output() : phone->output());
  EXPECT_FALSE(h.log().contains(far.encrypted ? "Call 0 media is not encrypted" : "Call 0 media is encrypted"));

  if (phone_side) {
    // The phone holds and resumes the call: its own offers are taken, whatever the engine
    // offered before.
    std::this_thread::sleep_for(1s);
    auto established = [&] {
      const auto out = phone->output();
      std::size_t count = 0;
      for (auto at = out.find("Media streams established"); at != std::string::npos;
           at = out.find("Media streams established", at + 1)) {
        ++count;
      }
      return count;
    };
    auto eventually = [](auto done) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
      return done();
    };
    const auto before_hold = established();
    phone->command("pause");
    ASSERT_TRUE(eventually([&] { return phone->output().find("is now paused") != std::string::npos; }))
        << phone->output();
    phone->command("resume");
    ASSERT_TRUE(eventually([&] { return established() > before_hold; })) << phone->output();
    std::this_thread::sleep_for(1s);
    const auto heard = pulse->record_speaker("heard", 2s);
    int rate = 0;
    const auto samples = wav_samples(heard, &rate);
    const double tone = tone_power(samples, rate, kTone), elsewhere = tone_power(samples, rate, 800);
    EXPECT_GT(tone, 1e-5) << "the phone hears the engine";
    EXPECT_GT(tone, 20 * elsewhere);
  }

  // What went on the wire: the last answer's profile and key, and SDES keys only over TLS.
  const auto answer = last_sdp_answer(*wire);
  ASSERT_FALSE(answer.empty());
  EXPECT_TRUE(std::regex_search(answer, std::regex(std::string("m=audio [0-9]+ ") + far.answer_line + " ")))
      << answer;
  EXPECT_EQ(answer.find("a=crypto:") != std::string::npos, far.encrypted) << answer;
  for (const auto& entry : wire->lines()) {
    if (is_sip_message(entry) && entry.find("inline:") != std::string::npos) {
      EXPECT_TRUE(over_tls(entry)) << entry;
    }
    // Whatever the engine offered, it takes every offer of the far end.
    EXPECT_FALSE(entry.find("message sent to [") != std::string::npos && entry.find("\nSIP/2.0 488 ") != std::string::npos)
        << entry;
    EXPECT_FALSE(std::regex_search(entry, std::regex("inline:(?!\\(hidden\\))"))) << "an SRTP key in the log: " << entry;
  }

  if (incoming && sipp) {
    EXPECT_TRUE(h.wait_call_state(0, CallState::Terminated, 20s)) << "the caller hangs up";
  } else {
    EXPECT_FALSE(h.wait_call_state(0, CallState::Terminated, 1s)) << "the call stays up";
    h.send(cmd::Hangup{0});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
  }
  if (sipp) {
    EXPECT_TRUE(sipp->finished_ok()) << sipp->output();
  }
  if (phone) phone->command("quit");
  if (!HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(FarEnds, EngineSrtp, ::testing::ValuesIn(kFarEnds),
                         [](const ::testing::TestParamInfo<FarEnd>& info) { return std::string(info.param.name); });
