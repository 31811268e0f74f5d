// SRTP with every kind of far end, over TLS: the engine registers at kamailio over TLS (with a
// certification authority of the test's own) and reaches each far end through it, or is called
// through it, then holds and resumes the call. Each case reads what went on the wire from the
// stack's own SIP trace, and the engine's media where a sipp far end says it goes: every packet
// that reaches that port must be plain RTP or SRTP as the row says, from the first one on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <vector>

#include "rtp_tap.hpp"
#include "sip_fixture.hpp"
#include "zuvo/core/log.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {

enum class Kind {
  SdesPhoneCalled,       // linphonec with SRTP as shipped, called by the engine
  SdesPhoneCalling,      // the same phone calling the engine
  BaresipCalled,         // baresip with its "srtp" media encryption (keys in RTP/AVP), called
  BaresipCalling,        // the same, calling the engine
  NegotiatingUas,        // offers SRTP as a potential configuration (RFC 5939)
  PlainUas,              // plain RTP only: offers RTP/AVP
  SrtpOnlyUas,           // SDES made mandatory: offers RTP/SAVP
  BestEffortUas,         // offers its keys in RTP/AVP (RFC 8643) and takes RTP/SAVP
  KeysInAvpUas,          // offers its keys in RTP/AVP (RFC 8643) and refuses RTP/SAVP (488)
  RefusingUas,           // wants an offer in the INVITE, refuses (488) any with SDES keys
  SrtpOnlyOfferWanted,   // wants an offer in the INVITE, refuses (488) any but RTP/SAVP
  SavpCaller,            // offers RTP/SAVP with keys
  OpportunisticCaller,   // offers RTP/AVP with keys (RFC 8643)
};

// What reaches the far end's media port (sipp far ends): from the first packet on, plain RTP or
// SRTP with the engine's key; PCMA carrying the engine's tone either way.
enum class Wire { NotRead, Plain, Srtp };

struct FarEnd {
  const char* name;
  Kind kind;
  bool encrypted;           // the call's media ends up in SRTP
  const char* ack_answer;   // the m-line of the engine's answer in its ACK, if it answered there
  const char* answer_line;  // the m-line of the last SDP answer (after hold and resume)
  int media_updates;        // how often the audio comes up before the call settles
  bool held;                // the engine's first answer holds the audio (inactive) until SRTP settles
  Wire wire;
};

// Outgoing calls over TLS offer nothing in their INVITE: the far end offers in its 200 OK.
const FarEnd kFarEnds[] = {
    {"SdesPhoneCalled", Kind::SdesPhoneCalled, true, "RTP/SAVP", "RTP/SAVP", 1, false, Wire::NotRead},
    {"SdesPhoneCalling", Kind::SdesPhoneCalling, true, nullptr, "RTP/SAVP", 1, false, Wire::NotRead},
    // Its offer holds the engine's audio until it took RTP/SAVP in a re-INVITE.
    {"BaresipCalled", Kind::BaresipCalled, true, "RTP/AVP", "RTP/SAVP", 1, true, Wire::NotRead},
    {"BaresipCalling", Kind::BaresipCalling, true, nullptr, "RTP/SAVP", 1, true, Wire::NotRead},
    // It offers the potential configuration as the actual one once it was chosen.
    {"NegotiatingUas", Kind::NegotiatingUas, true, "RTP/SAVP", "RTP/SAVP", 2, false, Wire::Srtp},
    {"PlainUas", Kind::PlainUas, false, "RTP/AVP", "RTP/AVP", 1, false, Wire::Plain},
    {"SrtpOnlyUas", Kind::SrtpOnlyUas, true, "RTP/SAVP", "RTP/SAVP", 1, false, Wire::Srtp},
    // Answered in RTP/AVP with the audio held, then offered RTP/SAVP in a re-INVITE.
    {"BestEffortUas", Kind::BestEffortUas, true, "RTP/AVP", "RTP/SAVP", 1, true, Wire::Srtp},
    // The same, refused; then plain RTP, audio both ways.
    {"KeysInAvpUas", Kind::KeysInAvpUas, false, "RTP/AVP", "RTP/AVP", 1, true, Wire::Plain},
    // Placed again with a plain offer.
    {"RefusingUas", Kind::RefusingUas, false, nullptr, "RTP/AVP", 1, false, Wire::Plain},
    // Placed again with a plain offer, and again with RTP/SAVP.
    {"SrtpOnlyOfferWanted", Kind::SrtpOnlyOfferWanted, true, nullptr, "RTP/SAVP", 1, false, Wire::Srtp},
    {"SavpCaller", Kind::SavpCaller, true, nullptr, "RTP/SAVP", 1, false, Wire::Srtp},
    // Answered in RTP/AVP with the audio held, then offered RTP/SAVP in a re-INVITE.
    {"OpportunisticCaller", Kind::OpportunisticCaller, true, nullptr, "RTP/SAVP", 1, true, Wire::Srtp},
};

// sipp's own key (tests/sip/make-scenarios.py): what the engine receives with, never sends with.
const std::string kSippKey = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

constexpr double kTone = 440;       // what the engine plays (tests/sip/audio/tone-8k.wav)
constexpr double kPhoneTone = 1000;  // the phone's microphone

bool has_sdp(const std::string& message) { return message.find("\nm=audio ") != std::string::npos; }

// The stack's trace of a SIP message it sent or received names the channel's transport.
bool sent(const std::string& entry) { return entry.find("message sent to [") != std::string::npos; }
bool received(const std::string& entry) { return entry.find("new bytes from [") != std::string::npos; }
bool is_sip_message(const std::string& entry) { return sent(entry) || received(entry); }
// Whether the SIP message in a trace entry starts with `start_line`.
bool starts(const std::string& entry, const std::string& start_line) {
  const auto newline = entry.find('\n');
  return newline != std::string::npos && entry.compare(newline + 1, start_line.size(), start_line) == 0;
}

bool over_tls(const std::string& message) {
  return message.find("[TLS://") != std::string::npos || message.find("[tls://") != std::string::npos;
}

// The SDP answers on the wire: in 200 OKs to offers, and in ACKs to offers of 200 OKs.
std::vector<std::string> sdp_answers(const LogCapture& wire) {
  std::vector<std::string> answers;
  bool offer_in_invite = false;
  for (const auto& entry : wire.lines()) {
    if (!is_sip_message(entry)) continue;
    if (starts(entry, "INVITE ")) offer_in_invite = has_sdp(entry);
    const bool ok = starts(entry, "SIP/2.0 200 ") && entry.find("CSeq:") != std::string::npos &&
                    std::regex_search(entry, std::regex("CSeq: *[0-9]+ INVITE"));
    if ((ok && offer_in_invite && has_sdp(entry)) || (starts(entry, "ACK ") && has_sdp(entry))) answers.push_back(entry);
  }
  return answers;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// baresip as shipped by Debian with best-effort SRTP ("srtp": SDES keys in an RTP/AVP m-line),
// headless: a 1000 Hz tone for a microphone, ALSA's null device for a speaker. It answers by
// itself and reads commands ("/dial ...", "/hangup") on its standard input.
class Baresip {
 public:
  explicit Baresip(const fs::path& dir) : port_(free_port()) {
    fs::create_directories(dir);
    std::ofstream(dir / "config") << "poll_method epoll\nsip_listen 127.0.0.1:" << port_
                                  << "\nnet_interface 127.0.0.1\n"
                                  << "audio_source ausine,1000\naudio_player alsa,null\naudio_alert alsa,null\n"
                                  << "ausrc_srate 48000\nauplay_srate 48000\nausrc_channels 2\nauplay_channels 2\n"
                                  << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\n"
                                  << "module alsa.so\nmodule srtp.so\nmodule stdio.so\n"
                                  << "module_app account.so\nmodule_app menu.so\n";
    // The registrar relays calls for "port-N" to 127.0.0.1:N with that user, which baresip matches.
    std::ofstream(dir / "accounts") << "<sip:port-" << port_
                                    << "@127.0.0.1>;regint=0;mediaenc=srtp;answermode=auto;audio_codecs=PCMA\n";
    process_ = std::make_unique<Process>(std::vector<std::string>{"baresip", "-f", dir.string(), "-v"},
                                         dir / "baresip.log", std::vector<std::string>{"HOME=" + dir.string()}, true);
    eventually([&] { return output().find("baresip is ready") != std::string::npos; }, 10s);
  }
  ~Baresip() {
    command("/quit");
    if (!process_->wait(3s)) process_->terminate();
  }
  std::uint16_t port() const { return port_; }
  void command(const std::string& line) { process_->write_line(line); }
  std::string output() const { return process_->output(); }

 private:
  std::uint16_t port_;
  std::unique_ptr<Process> process_;
};

// Every line a logger writes, with the time it was written.
class TimedLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Line {
    std::chrono::system_clock::time_point at;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::scoped_lock lock(lines_mutex_);
    return lines_;
  }
  // When the first line that `match` takes was written.
  std::optional<std::chrono::system_clock::time_point> first(const std::function<bool(const std::string&)>& match) const {
    for (const auto& line : lines()) {
      if (match(line.text)) return line.at;
    }
    return std::nullopt;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::scoped_lock lock(lines_mutex_);
    lines_.push_back({msg.time, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  std::vector<Line> lines_;
};

// The first packets' sizes and payload types, for a failure message.
std::string describe(const std::vector<RtpPacket>& packets) {
  std::string out = "\n";
  for (std::size_t i = 0; i < packets.size() && i < 12; ++i) {
    const auto& bytes = packets[i].bytes;
    out += std::to_string(bytes.size()) + " bytes, type " +
           (bytes.size() > 1 ? std::to_string(bytes[1] & 0x7f) : "-") + "\n";
  }
  return out;
}

bool is_invite_ok(const std::string& entry) {
  return starts(entry, "SIP/2.0 200 ") && std::regex_search(entry, std::regex("CSeq: *[0-9]+ INVITE"));
}

class EngineSrtp : public ::testing::TestWithParam<FarEnd> {};

void PrintTo(const FarEnd& far, std::ostream* out) { *out << far.name; }

}  // namespace

TEST_P(EngineSrtp, OverTlsTheMediaIsTheBestTheFarEndSpeaks) {
  const FarEnd& far = GetParam();
  // The stack's SIP trace, kept to read the wire.
  auto wire = std::make_shared<LogCapture>();
  auto timed = std::make_shared<TimedLog>();  // the wire and the engine's own lines, timed
  auto stack = zuvo::log::get("zuvo_core::engine::stack");
  stack->sinks() = {wire, timed};
  zuvo::log::get("zuvo_core::engine")->sinks().push_back(timed);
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
  std::unique_ptr<Baresip> baresip;
  RtpTap tap;  // the media port a sipp far end names in its SDP
  const bool phone_side = far.kind == Kind::SdesPhoneCalled || far.kind == Kind::SdesPhoneCalling;
  if (phone_side) {
    pulse = std::make_unique<PulseAudio>(scratch / "phone-audio", static_cast<int>(kPhoneTone));
    phone = std::make_unique<Linphonec>(scratch / "phone", pulse->server(), true, true);
  }
  const bool baresip_side = far.kind == Kind::BaresipCalled || far.kind == Kind::BaresipCalling;
  if (baresip_side) baresip = std::make_unique<Baresip>(scratch / "baresip");
  auto answering = [&](const char* scenario, int calls = 1) {
    sipp = std::make_unique<Sipp>(h.dir(), scenario, std::string{}, std::vector<std::string>{}, tap.port(), calls);
  };
  auto calling = [&](const char* scenario) {
    sipp = std::make_unique<Sipp>(h.dir(), scenario, kamailio.host(), std::vector<std::string>{"-s", "alice"},
                                  tap.port());
  };
  switch (far.kind) {
    case Kind::SdesPhoneCalled:
      h.send(cmd::MakeCall{0, through_registrar(phone->port())});
      break;
    case Kind::SdesPhoneCalling:
      phone->command("call sip:alice@" + kamailio.host());
      break;
    case Kind::BaresipCalled:
      h.send(cmd::MakeCall{0, through_registrar(baresip->port())});
      break;
    case Kind::BaresipCalling:
      baresip->command("/dial sip:alice@" + kamailio.host());
      break;
    case Kind::NegotiatingUas:
      answering("uas_offer_srtp_potential.xml");
      break;
    case Kind::PlainUas:
      answering("uas_plain_rtp.xml");
      break;
    case Kind::SrtpOnlyUas:
      answering("uas_srtp_only.xml");
      break;
    case Kind::BestEffortUas:
      answering("uas_best_effort_srtp.xml");
      break;
    case Kind::KeysInAvpUas:
      answering("uas_offer_keys_in_avp.xml");
      break;
    case Kind::RefusingUas:
      answering("uas_refuse_srtp.xml", 2);
      break;
    case Kind::SrtpOnlyOfferWanted:
      answering("uas_srtp_only_early_offer.xml", 3);
      break;
    case Kind::SavpCaller:
      calling("uac_savp_call.xml");
      break;
    case Kind::OpportunisticCaller:
      calling("uac_opportunistic_srtp_call.xml");
      break;
  }
  const bool incoming = far.kind == Kind::SdesPhoneCalling || far.kind == Kind::SavpCaller ||
                        far.kind == Kind::OpportunisticCaller || far.kind == Kind::BaresipCalling;
  auto far_output = [&] { return sipp ? sipp->output() : baresip ? baresip->output() : phone->output(); };
  if (sipp && !incoming) h.send(cmd::MakeCall{0, through_registrar(sipp->port())});
  if (incoming) {
    auto call = h.wait_event(
        [](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); }, 20s);
    ASSERT_TRUE(call) << far_output();
    h.send(cmd::AnswerCall{0, 200});
  }
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected, 20s)) << far_output();
  const std::string verdict = far.encrypted ? "Call 0 media is encrypted (SRTP)" : "Call 0 media is not encrypted";
  ASSERT_TRUE(h.log().wait_for(verdict, 20s)) << far_output();
  EXPECT_FALSE(h.log().contains(far.encrypted ? "Call 0 media is not encrypted" : "Call 0 media is encrypted"));

  // Once the call has settled (and a caller's ACK is in), the engine holds and resumes it.
  auto media_active = [&] {
    return std::ranges::count_if(h.log().lines(), [](const std::string& line) {
      return line.find("Call 0 media active") != std::string::npos;
    });
  };
  ASSERT_TRUE(eventually([&] { return media_active() >= far.media_updates; })) << far_output();
  if (incoming) {
    ASSERT_TRUE(eventually([&] {
      return std::ranges::any_of(wire->lines(), [](const std::string& e) { return received(e) && starts(e, "ACK "); });
    }));
  }
  h.send(cmd::Hold{0});
  ASSERT_TRUE(eventually([&] { return wire->contains("to LinphoneCallPaused"); })) << far_output();
  const auto before_resume = media_active();
  h.send(cmd::Unhold{0});
  ASSERT_TRUE(eventually([&] { return media_active() > before_resume; })) << far_output();

  if (phone_side) {
    // The phone holds and resumes the call: its own offers are taken.
    std::this_thread::sleep_for(1s);
    auto established = [&] { return count(phone->output(), "Media streams established"); };
    const auto before_hold = established();
    phone->command("pause");
    ASSERT_TRUE(eventually([&] { return phone->output().find("is now paused") != std::string::npos; }))
        << phone->output();
    phone->command("resume");
    ASSERT_TRUE(eventually([&] { return established() > before_hold; })) << phone->output();
    std::this_thread::sleep_for(1s);
    // The audio goes through SRTP both ways: the phone hears the engine, the engine's recording
    // holds the phone, and a digit reaches the phone.
    const auto recording = scratch / "call.wav";
    h.send(cmd::StartRecording{0, recording.string()});
    ASSERT_TRUE(h.log().wait_for("Recording started for call 0", 5s));
    const auto heard = pulse->record_speaker("heard", 2s);
    h.send(cmd::SendDtmf{0, "5"});
    EXPECT_TRUE(eventually([&] { return phone->output().find("Receiving tone 5") != std::string::npos; }))
        << phone->output();
    h.send(cmd::StopRecording{0});
    ASSERT_TRUE(h.log().wait_for("Recording stopped for call 0", 5s));
    int rate = 0;
    auto samples = wav_samples(heard, &rate);
    const double tone = tone_power(samples, rate, kTone), elsewhere = tone_power(samples, rate, 800);
    EXPECT_GT(tone, 1e-5) << "the phone hears the engine";
    EXPECT_GT(tone, 20 * elsewhere);
    samples = wav_samples(recording, &rate);
    const double phone_tone = tone_power(samples, rate, kPhoneTone);
    EXPECT_GT(phone_tone, 20 * tone_power(samples, rate, 800)) << "the recording holds the phone";
  }

  if (baresip_side) {
    // baresip's tone reaches the engine through SRTP, and baresip could read every packet it got.
    const auto recording = scratch / "call.wav";
    h.send(cmd::StartRecording{0, recording.string()});
    ASSERT_TRUE(h.log().wait_for("Recording started for call 0", 5s));
    std::this_thread::sleep_for(1500ms);
    h.send(cmd::StopRecording{0});
    ASSERT_TRUE(h.log().wait_for("Recording stopped for call 0", 5s));
    int rate = 0;
    const auto samples = wav_samples(recording, &rate);
    EXPECT_GT(tone_power(samples, rate, kPhoneTone), 20 * tone_power(samples, rate, 800)) << "the engine hears baresip";
    EXPECT_EQ(count(baresip->output(), "failed to decrypt"), 0u) << baresip->output();
    EXPECT_NE(baresip->output().find("SRTP is Enabled"), std::string::npos) << baresip->output();
  }

  // What went on the wire. The last answer's profile and key:
  const auto answers = sdp_answers(*wire);
  ASSERT_FALSE(answers.empty());
  auto profile = [](const std::string& message, const char* line) {
    return std::regex_search(message, std::regex(std::string("m=audio [0-9]+ ") + line + " "));
  };
  EXPECT_TRUE(profile(answers.back(), far.answer_line)) << answers.back();
  EXPECT_EQ(answers.back().find("a=crypto:") != std::string::npos, far.encrypted) << answers.back();
  // The engine's answer in its ACK, to the offer of the far end's 200 OK:
  const auto ack = std::ranges::find_if(answers, [](const std::string& e) { return sent(e) && starts(e, "ACK "); });
  if (far.ack_answer) {
    ASSERT_NE(ack, answers.end()) << "the engine answered in its ACK";
    EXPECT_TRUE(profile(*ack, far.ack_answer)) << *ack;
    EXPECT_EQ(ack->find("a=crypto:") != std::string::npos, std::string(far.ack_answer) == "RTP/SAVP") << *ack;
  } else {
    EXPECT_EQ(ack, answers.end()) << *ack;
  }
  // The engine's first answer holds the audio for a far end that offered keys in RTP/AVP, and
  // for no other (the phone's own pause is answered inactive: it is not looked at).
  const auto first_answer = std::ranges::find_if(answers, sent);
  if (far.held) {
    ASSERT_NE(first_answer, answers.end());
    EXPECT_NE(first_answer->find("a=inactive"), std::string::npos) << *first_answer;
  } else if (!phone_side) {
    for (const auto& answer : answers) EXPECT_FALSE(sent(answer) && answer.find("a=inactive") != std::string::npos) << answer;
  }
  // Its INVITEs: an outgoing call's first one offers nothing; every other one offers, the last
  // two (hold and resume) in the call's profile.
  std::vector<std::string> invites;
  for (const auto& entry : wire->lines()) {
    if (sent(entry) && starts(entry, "INVITE ")) invites.push_back(entry);
  }
  ASSERT_GE(invites.size(), 2u);
  for (std::size_t i = 0; i < invites.size(); ++i) {
    EXPECT_EQ(has_sdp(invites[i]), incoming || i > 0) << invites[i];
  }
  for (auto it = invites.end() - 2; it != invites.end(); ++it) {
    EXPECT_TRUE(profile(*it, far.answer_line)) << *it;
    EXPECT_EQ(it->find("a=crypto:") != std::string::npos, far.encrypted) << *it;
  }
  for (const auto& entry : wire->lines()) {
    // SDES keys only over TLS.
    if (is_sip_message(entry) && entry.find("inline:") != std::string::npos) {
      EXPECT_TRUE(over_tls(entry)) << entry;
    }
    // Whatever the engine offered, it takes every offer of the far end.
    EXPECT_FALSE(sent(entry) && starts(entry, "SIP/2.0 488 ")) << entry;
    EXPECT_FALSE(std::regex_search(entry, std::regex("inline:(?!\\(hidden\\))"))) << "an SRTP key in the log: " << entry;
  }

  if (far.wire != Wire::NotRead) {
    // What reached the far end's media port, from the first packet on.
    EXPECT_TRUE(eventually([&] { return tap.packets().size() >= 25; }, 3s)) << "half a second of audio";
    const auto packets = tap.packets();
    ASSERT_FALSE(packets.empty());
    std::vector<std::string> keys;
    std::ranges::copy_if(sdes_keys(sipp->messages()), std::back_inserter(keys),
                         [](const std::string& key) { return key != kSippKey; });
    const auto samples = far.wire == Wire::Srtp ? srtp_pcma(packets, keys) : plain_pcma(packets);
    ASSERT_TRUE(samples) << (far.wire == Wire::Srtp ? "a packet that is no SRTP with the engine's key"
                                                    : "a packet that is no plain PCMA")
                         << describe(packets) << keys.size() << " keys";
    const auto first_media =
        std::ranges::find_if(packets, [](const RtpPacket& packet) { return !is_stun(packet.bytes); });
    ASSERT_NE(first_media, packets.end());
    EXPECT_GT(tone_power(*samples, 8000, kTone), 20 * tone_power(*samples, 8000, 800)) << "the far end hears the tone";
    if (far.held && far.wire == Wire::Plain) {
      // Plain RTP only once the far end refused SRTP.
      const auto plain_offered = timed->first(
          [](const std::string& line) { return line.find("Call 0 keeps plain RTP") != std::string::npos; });
      ASSERT_TRUE(plain_offered);
      EXPECT_GT(first_media->arrived, *plain_offered);
    }
    // The silence at the call's start: from the answer (the 200 OK the engine sent or received)
    // to the first packet of its audio at the far end.
    const auto answered = timed->first([&](const std::string& line) {
      return is_invite_ok(line) && (incoming ? sent(line) : received(line));
    });
    ASSERT_TRUE(answered);
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(first_media->arrived - *answered);
    RecordProperty("first_audio_after_answer_ms", static_cast<int>(silence.count()));
    std::cout << "first audio " << silence.count() << " ms after the answer\n";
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
  baresip.reset();
  if (phone) phone->command("quit");
  // linphonec writes its state into the scratch directory until it has exited.
  phone.reset();
  pulse.reset();
  if (!HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(FarEnds, EngineSrtp, ::testing::ValuesIn(kFarEnds),
                         [](const ::testing::TestParamInfo<FarEnd>& info) { return std::string(info.param.name); });
