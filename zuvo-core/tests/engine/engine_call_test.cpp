// Calls against sipp: outgoing and incoming, refusal, hold, DTMF, transfers and the call limit.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "sip_fixture.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {

// Filters the harness's whole event record, including events that earlier waits already matched,
// so the result is a call's full history in order. Ids are slots that get reused: after a second
// call in slot 0, the list holds the states of both calls.
std::vector<CallState> call_states(EngineHarness& h, int call_id) {
  std::vector<CallState> out;
  for (const auto& e : h.events()) {
    if (auto* cs = std::get_if<core::event::CallState>(&e); cs && cs->call_id == call_id) out.push_back(cs->state);
  }
  return out;
}

// An engine with one registered account and a call to `sipp` that reached connected.
void connect_outgoing(EngineHarness& h, Sipp& sipp, int call_id = 0) {
  // MakeCall names account 0 and the address but no call id. The caller passes as call_id the slot
  // it expects the engine to pick: 0 for a first call, 1 for a second while the first is still up.
  h.send(cmd::MakeCall{0, sipp.uri()});
  // A fatal assertion leaves only the function it stands in, which must return void. A failure
  // here therefore marks the test as failed but does not stop the test body that called the
  // helper.
  ASSERT_TRUE(h.wait_call_state(call_id, CallState::Dialing)) << sipp.output();
  ASSERT_TRUE(h.wait_call_state(call_id, CallState::Connected)) << sipp.output();
  // Connected is reported twice, first for the answer and then once media runs, so the same wait
  // stands here twice. Stopping after the first would let a test send its next command before the
  // media is up.
  ASSERT_TRUE(h.wait_call_state(call_id, CallState::Connected)) << "confirmed with media";
}

}  // namespace

// Follows one outgoing call from the first INVITE to the hangup, checking the log, the events and
// the SIP text that sipp recorded. The exact state list at the end means that an extra, missing or
// reordered event fails the test.
TEST(EngineCall, OutgoingCallOffersSrtpConnectsInPlainRtpAndHangsUp) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_answer.xml");
  connect_outgoing(h, sipp);
  EXPECT_TRUE(h.log().contains("Call initiated: call_id=0"));
  EXPECT_TRUE(h.log().contains("Call 0 media active \u2014 audio connected"));
  h.send(cmd::Hangup{0});
  auto ended = h.wait_call_state(0, CallState::Terminated);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->direction, core::CallDirection::Outbound);
  EXPECT_EQ(ended->remote_uri, sipp.uri().substr(0, sipp.uri().size()));
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  // SRTP was offered as a potential configuration of a plain RTP offer, which sipp answered.
  const auto messages = sipp.messages();
  EXPECT_TRUE(std::regex_search(messages, std::regex("m=audio [0-9]+ RTP/AVP ")));
  // These lines belong to SDP capability negotiation: tcap lists the SRTP profile as a possible
  // transport and acap carries the key line. The m= line itself stays RTP/AVP, so a peer that
  // ignores both attributes still sees an ordinary offer.
  EXPECT_NE(messages.find("a=tcap:1 RTP/SAVP"), std::string::npos);
  EXPECT_NE(messages.find("a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
  EXPECT_EQ(messages.find("SIP/2.0 488"), std::string::npos) << "one INVITE, no retry";
  // EarlyMedia shows up here although connect_outgoing never waits for it: its waits for Connected
  // pass over other states. The two Connected entries are the answer and the confirmation with
  // media.
  EXPECT_EQ(call_states(h, 0), (std::vector<CallState>{CallState::Dialing, CallState::EarlyMedia,
                                                       CallState::Connected, CallState::Connected,
                                                       CallState::Terminated}));
}

TEST(EngineCall, IncomingCallRingsIsAnsweredInPlainRtpAndEndsByTheFarEnd) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  // The third argument is the address sipp calls, which makes it the caller here. The engine's
  // port is asked of the harness rather than fixed.
  Sipp sipp(h.dir(), "uac_call.xml", "127.0.0.1:" + std::to_string(h.sip_port()));
  auto incoming = h.wait_event([](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); });
  ASSERT_TRUE(incoming) << sipp.output();
  const auto& call = std::get<core::event::IncomingCall>(*incoming);
  EXPECT_EQ(call.call_id, 0);
  EXPECT_EQ(call.account_id, 0);
  EXPECT_EQ(call.caller_name, "Sipp Caller");
  // rfind with position 0 works as a prefix test. The port after the colon is sipp's own and
  // differs between runs, so it is left out of the comparison.
  EXPECT_EQ(call.caller_uri.rfind("sip:caller@127.0.0.1:", 0), 0u) << call.caller_uri;
  ASSERT_TRUE(h.wait_call_state(0, CallState::EarlyMedia));
  h.send(cmd::AnswerCall{0, 200});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected));
  auto ended = h.wait_call_state(0, CallState::Terminated);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->direction, core::CallDirection::Inbound);
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  // incoming_call comes before the first call_state of the call.
  const auto all = h.events();
  auto first_incoming = std::ranges::find_if(all, [](auto& e) { return std::holds_alternative<core::event::IncomingCall>(e); });
  auto first_state = std::ranges::find_if(all, [](auto& e) { return std::holds_alternative<core::event::CallState>(e); });
  // Compares positions in the event list. If no IncomingCall were found, its position would be the
  // list's size, which is below nothing, and the check would fail.
  EXPECT_LT(first_incoming - all.begin(), first_state - all.begin());
  EXPECT_EQ(call_states(h, 0).front(), CallState::EarlyMedia);

  // Answering it again, or answering nothing, fails.
  h.send(cmd::AnswerCall{0, 200});
  // Slot 0 is a valid id but its call has ended, so the status differs from the 70004 that an id
  // outside the slots gets in IdsOutsideTheSlotsAreRefusedBeforeTheStack.
  auto error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to answer call 0: status=70013");
}

// Covers two ways to turn down a ringing call: AnswerCall with a refusal code sends that code,
// while Hangup carries none and results in 603. Both calls must ring as id 0, so the second also
// shows that the first gave its slot back.
TEST(EngineCall, IncomingCallsRefusedWithTheCodeOrDeclinedByHangup) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  const std::string engine_at = "127.0.0.1:" + std::to_string(h.sip_port());
  {
    Sipp sipp(h.dir(), "uac_refused.xml", engine_at);
    ASSERT_TRUE(h.wait_call_state(0, CallState::EarlyMedia)) << sipp.output();
    h.send(cmd::AnswerCall{0, 486});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
    EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
    EXPECT_NE(sipp.messages().find("SIP/2.0 486"), std::string::npos);
  }
  {
    Sipp sipp(h.dir(), "uac_refused.xml", engine_at);
    ASSERT_TRUE(h.wait_call_state(0, CallState::EarlyMedia)) << sipp.output();
    h.send(cmd::Hangup{0});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
    EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
    EXPECT_NE(sipp.messages().find("SIP/2.0 603"), std::string::npos);
  }
}

namespace {
// Counts over the whole log so far, so a caller needs a count from before its call and must
// compare the difference. Log lines begin with their level, which is why the prefix restricts the
// count to warnings.
long unencrypted_warnings(EngineHarness& h) {
  return std::ranges::count_if(h.log().lines(), [](const std::string& line) {
    return line.starts_with("warning ") && line.find("media is not encrypted") != std::string::npos;
  });
}
}  // namespace

TEST(EngineCall, SrtpOfferKeepsTheCallWhicheverWayTheFarEndAnswers) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  struct Case {
    const char* scenario;
    bool encrypted;
  };
  const Case cases[] = {
      {"uas_answer.xml", false},      // plain RTP in the 200 OK, as most PBXes and phones answer
      {"uas_answer_srtp.xml", true},  // takes the SRTP configuration with a key of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The log is shared by both cases. The plain RTP case leaves one warning behind, so without
    // this baseline the SRTP case would count 1 instead of 0.
    const auto warnings_before = unencrypted_warnings(h);
    Sipp sipp(h.dir(), c.scenario);
    connect_outgoing(h, sipp);
    // Waits for something that must not happen, so each passing case spends the full two seconds
    // here. That also gives the warning counted next time to reach the log.
    EXPECT_FALSE(h.wait_call_state(0, CallState::Terminated, 2s)) << "the call stays up";
    EXPECT_EQ(unencrypted_warnings(h) - warnings_before, c.encrypted ? 0 : 1)
        << "a warning when the media runs in the clear";
    h.send(cmd::Hangup{0});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
    EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  }

  // A far end that refuses the media outright: one retry in plain RTP (no keys, no potential
  // configurations), refused too, and the call ends, without a retry loop.
  Sipp refusing(h.dir(), "uas_refuse_media.xml", {}, {}, 0, 2);
  h.send(cmd::MakeCall{0, refusing.uri()});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated, 30s));
  // The final constructor argument, 2, is the number of calls sipp handles: the first INVITE and
  // the retry count as separate calls because each has its own Call-ID.
  EXPECT_TRUE(refusing.finished_ok()) << refusing.output();
  std::istringstream lines(refusing.messages());
  // Every message of a dialog repeats its Call-ID line, so a set is used to reduce them to one
  // entry per dialog. Two entries mean the first attempt plus one retry; a retry loop would give
  // more.
  std::set<std::string> dialogs;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Call-ID:")) dialogs.insert(line);
  }
  EXPECT_EQ(dialogs.size(), 2u) << "one retry";
  const auto messages = refusing.messages();
  // Searching from the end finds the last INVITE. The text is then cut at the 488 that follows it,
  // because the first offer does contain crypto and tcap lines and would make the two checks below
  // fail.
  const auto retry = messages.rfind("INVITE sip:");
  ASSERT_NE(retry, std::string::npos);
  const auto retry_offer = messages.substr(retry, messages.find("SIP/2.0 488", retry) - retry);
  EXPECT_EQ(retry_offer.find("crypto"), std::string::npos) << retry_offer;
  EXPECT_EQ(retry_offer.find("a=tcap"), std::string::npos) << retry_offer;
  // The three are one Dialing for each of the two cases in the loop and one for the refused call.
  // If the retry announced itself as a new call, the count would be 4.
  EXPECT_EQ(std::ranges::count_if(h.events(),
                                  [](const core::ZuvoEvent& e) {
                                    auto* cs = std::get_if<core::event::CallState>(&e);
                                    return cs && cs->state == CallState::Dialing;
                                  }),
            3)
      << "the retry is the same call to the page";
}

// Resume a second after the hold, and at once: while the hold's re-INVITE is still out, the
// resume waits for it rather than being lost.
class EngineHold : public ::testing::TestWithParam<std::chrono::milliseconds> {};

// Hold and resume produce no call state, so progress is read from the log: the media line must
// appear a second time before the hangup is sent. Hanging up sooner could end the call before the
// resume had gone through.
TEST_P(EngineHold, HoldAndUnholdSendReInvitesWithoutStateEvents) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_hold.xml");
  connect_outgoing(h, sipp);
  h.send(cmd::Hold{0});
  std::this_thread::sleep_for(GetParam());
  h.send(cmd::Unhold{0});
  ASSERT_TRUE(eventually([&] {
    // Compares whole lines, level included. The count must be exactly 2, so a further media line
    // logged before the check sees 2 would make it fail.
    return std::ranges::count(h.log().lines(), std::string("info Call 0 media active \u2014 audio connected")) == 2;
  })) << "once when the call connected, again when it was resumed";
  h.send(cmd::Hangup{0});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  // The five are Dialing, EarlyMedia, Connected twice and Terminated, the same as for a call that
  // was never held.
  EXPECT_EQ(call_states(h, 0).size(), 5u) << "no state of their own for hold and resume";
  EXPECT_FALSE(std::ranges::any_of(h.events(), [](const core::ZuvoEvent& e) {
    return std::holds_alternative<core::event::Error>(e);
  })) << "no failure reported";
}

// The suffix gives tests ending in 1000ms and 0ms. Test names may hold only letters, digits and
// underscores, which a bare count with a unit satisfies.
INSTANTIATE_TEST_SUITE_P(ResumeAfter, EngineHold, ::testing::Values(1000ms, 0ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

TEST(EngineCall, DtmfDigitsGoOutAsTelephoneEventsAndAreQueuedNotLost) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  // The far end's media port is ours: read what the engine sends.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const auto rtp_port = free_port();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(rtp_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is bound before sipp starts and before the call is made, so packets that arrive
  // while the call is still connecting wait in the socket buffer instead of being lost.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Sipp sipp(h.dir(), "uas_answer.xml", {}, {}, rtp_port);
  connect_outgoing(h, sipp);
  h.send(cmd::SendDtmf{0, "12"});
  h.send(cmd::SendDtmf{0, "3#"});  // while "12" still plays

  std::vector<int> digits;
  std::set<std::uint32_t> seen_timestamps;
  const auto deadline = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < deadline && digits.size() < 4) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets the loop look at its deadline again even when no packets come, so
    // missing digits end in a failed comparison and not a hang.
    if (::poll(&p, 1, 100) <= 0) continue;
    unsigned char packet[2048];
    const auto n = ::recv(fd, packet, sizeof packet, 0);
    if (n != 16) continue;  // 12-byte header + 4-byte telephone event
    // The top bit of this byte is the RTP marker, which can be set on the first packet of an
    // event, so it is masked off. Types 0 and 8, skipped below, are the G.711 audio codecs.
    const int payload_type = packet[1] & 0x7f;
    if (payload_type == 8 || payload_type == 0) continue;
    const std::uint32_t timestamp = std::uint32_t(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
    // A digit is sent as several packets that all carry the timestamp of its start, so only the
    // first packet with a new timestamp counts. Byte 12, the first after the header, is the event
    // code.
    if (seen_timestamps.insert(timestamp).second) digits.push_back(packet[12]);
  }
  ::close(fd);
  // Digits 0 to 9 have their own value as event code, star is 10 and hash is 11, so "12" followed
  // by "3#" reads 1, 2, 3, 11. The order also shows that the second command waited for the first.
  EXPECT_EQ(digits, (std::vector<int>{1, 2, 3, 11}));
  h.send(cmd::Hangup{0});
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
}

TEST(EngineCall, BlindTransferRefersAndEndsTheCall) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_refer.xml");
  connect_outgoing(h, sipp);
  h.send(cmd::BlindTransfer{0, "sip:carol@127.0.0.1"});
  // The test sends no Hangup: the call has to end as a result of the transfer itself.
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated)) << sipp.output();
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
}

TEST(EngineCall, AttendedTransferRefersWithReplaces) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp first(h.dir(), "uas_refer_replaces.xml");
  Sipp second(h.dir(), "uas_answer.xml");
  connect_outgoing(h, first, 0);
  // The first call is connected before the second starts, which fixes their ids as 0 and 1.
  // AttendedTransfer then names the call to refer first and the call to be replaced second.
  connect_outgoing(h, second, 1);
  h.send(cmd::AttendedTransfer{0, 1});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated)) << first.output();
  EXPECT_TRUE(first.finished_ok()) << first.output();
  h.send(cmd::Hangup{1});
  ASSERT_TRUE(h.wait_call_state(1, CallState::Terminated));
  EXPECT_TRUE(second.finished_ok()) << second.output();
}

TEST(EngineCall, AtMostFourCalls) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_answer.xml", {}, {}, 0, 4);
  // Each call is connected before the next is made, so the ids come out as 0 to 3 in order and all
  // four slots are taken when the fifth is tried.
  for (int i = 0; i < 4; ++i) connect_outgoing(h, sipp, i);
  h.send(cmd::MakeCall{0, sipp.uri("fifth")});
  auto error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to make call to " + sipp.uri("fifth") + ": status=70010");
  // A fifth incoming call is turned away busy without troubling the four.
  Sipp caller(h.dir(), "uac_refused.xml", "127.0.0.1:" + std::to_string(h.sip_port()));
  EXPECT_TRUE(caller.finished_ok()) << caller.output();
  EXPECT_NE(caller.messages().find("SIP/2.0 486"), std::string::npos);
  for (int i = 0; i < 4; ++i) h.send(cmd::Hangup{i});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.wait_call_state(i, CallState::Terminated));
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
}

// No account is registered, so the commands meet an engine with no calls and no accounts. This
// separates ids outside the range from ids that are in range but have nothing behind them.
TEST(EngineCall, IdsOutsideTheSlotsAreRefusedBeforeTheStack) {
  EngineHarness h;
  struct Case {
    core::EngineCommand command;
    const char* error;  // nullptr: a warning line instead
    const char* warning;
  };
  // Account 8 is out of range and gives 70004, while account 0 is in range but absent and gives
  // 70013, or 70012 for video. In AttendedTransfer{0, 7} the second id alone is enough for 70004.
  const std::vector<Case> cases = {
      {cmd::AnswerCall{7, 200}, "Failed to answer call 7: status=70004", nullptr},
      {cmd::Hold{7}, "Failed to hold call 7: status=70004", nullptr},
      {cmd::Unhold{-1}, "Failed to unhold call -1: status=70004", nullptr},
      {cmd::BlindTransfer{7, "sip:x@127.0.0.1"}, "Transfer failed for call 7: status=70004", nullptr},
      {cmd::AttendedTransfer{0, 7}, "Attended transfer failed for calls 0->7: status=70004", nullptr},
      {cmd::MakeCall{8, "sip:x@127.0.0.1"}, "Failed to make call to sip:x@127.0.0.1: status=70004", nullptr},
      {cmd::MakeCall{0, "sip:x@127.0.0.1"}, "Failed to make call to sip:x@127.0.0.1: status=70013", nullptr},
      {cmd::MakeVideoCall{0, "sip:v@127.0.0.1"}, "Failed to make video call to sip:v@127.0.0.1: status=70012", nullptr},
      {cmd::MakeVideoCall{8, "sip:v@127.0.0.1"}, "Failed to make video call to sip:v@127.0.0.1: status=70004", nullptr},
      {cmd::MakeVideoCall{-1, "sip:v@127.0.0.1"}, "Failed to make video call to sip:v@127.0.0.1: status=70004", nullptr},
      {cmd::StartRecording{7, "/tmp/x.wav"}, "Cannot record: call 7 is not active", nullptr},
      {cmd::Hangup{7}, nullptr, "Failed to hangup call 7: status=70004"},
      {cmd::SendDtmf{7, "1"}, nullptr, "DTMF send failed for call 7: status=70004"},
      {cmd::ToggleVideo{7, true}, nullptr, "Failed to toggle video for call 7: status=70004"},
  };
  for (const auto& c : cases) {
    h.send(c.command);
    // Exactly one of the two texts is set in each row. Failures of Hangup, SendDtmf and
    // ToggleVideo are only logged, so waiting for an error event would time out for them.
    if (c.error) {
      auto error = h.wait_error();
      ASSERT_TRUE(error) << c.error;
      EXPECT_EQ(error->message, c.error);
    } else {
      EXPECT_TRUE(h.log().wait_for(c.warning, 5s)) << c.warning;
    }
  }
  // Mute and stop recording of nothing produce nothing at all.
  h.send(cmd::SetMute{7, true});
  h.send(cmd::StopRecording{7});
  h.send(cmd::StopRecording{2});
  // The predicate accepts every event, so a single one within the half second fails the test.
  // StopRecording{2} covers a valid slot with no call, beside 7, which is no slot at all.
  EXPECT_FALSE(h.wait_event([](const core::ZuvoEvent&) { return true; }, 500ms));
}

TEST(EngineCall, FarEndReInviteLeavesTheCallConnectedWithoutStateEvents) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_remote_reinvite.xml");
  connect_outgoing(h, sipp);
  h.send(cmd::SetMute{0, true});
  // sipp re-INVITEs 1.5 s after its answer and waits for our BYE.
  std::this_thread::sleep_for(3s);
  h.send(cmd::Hangup{0});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();
  // The same five states as for a plain call: the far end's re-INVITE adds no further Connected.
  EXPECT_EQ(call_states(h, 0).size(), 5u);
}

TEST(EngineCall, CallToAnotherPortOfTheRegistrarsHostGoesWhereDialled) {
  // Two peers on one address: a registrar that relays nothing, and the callee on another port.
  EngineHarness h;
  Sipp registrar(h.dir(), "registrar.xml", {}, {}, 0, 20);
  Sipp callee(h.dir(), "uas_answer.xml");
  core::SipAccountConfig config;
  config.display_name = "Alice";
  config.sip_uri = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  config.registrar_uri = "sip:127.0.0.1:" + std::to_string(registrar.port());
  config.auth_username = "alice";
  config.auth_password = "unused";
  config.reg_expiry = 600;
  h.send(cmd::AddAccount{config});
  auto reg = h.wait_registration(0);
  ASSERT_TRUE(reg) << registrar.output();
  // A failed registration also arrives as a registration event, so the state needs its own check
  // after the wait.
  ASSERT_EQ(reg->state, core::RegState::Registered);

  connect_outgoing(h, callee);
  h.send(cmd::Hangup{0});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
  EXPECT_TRUE(callee.finished_ok()) << callee.output();
  EXPECT_EQ(registrar.messages().find("INVITE sip:"), std::string::npos) << "the registrar saw no INVITE";
}

TEST(EngineCall, TlsAccountSendsSrtpKeysOnlyOverTls) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  // A TLS account whose registrar is elsewhere (nothing answers there: the account is there all
  // the same) calls a peer over plain UDP.
  core::SipAccountConfig tls;
  tls.display_name = "Tess";
  tls.sip_uri = "sip:tess@localhost";
  tls.registrar_uri = "localhost:" + std::to_string(free_port());
  tls.auth_username = "tess";
  tls.auth_password = "x";
  tls.reg_expiry = 600;
  tls.transport = core::Transport::Tls;
  h.send(cmd::AddAccount{tls});
  // Only the arrival of an event is required, not Registered, since nobody answers at that port.
  // Waiting here also settles that the TLS account is id 0 before the UDP account is added.
  ASSERT_TRUE(h.wait_registration(0, 30s));
  const int udp_account = h.register_account(kamailio);

  struct Case {
    int account;
    bool keys;
  };
  // The peer and its plain UDP address are of the same kind in both rounds, so only the calling
  // account varies. The TLS account must leave the keys out and the UDP account must offer them.
  for (const auto& c : {Case{0, false}, Case{udp_account, true}}) {
    SCOPED_TRACE(c.account);
    Sipp peer(h.dir(), "uas_answer.xml");
    h.send(cmd::MakeCall{c.account, peer.uri()});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Dialing));
    ASSERT_TRUE(h.wait_call_state(0, CallState::Connected)) << peer.output();
    ASSERT_TRUE(h.wait_call_state(0, CallState::Connected)) << "with media";
    h.send(cmd::Hangup{0});
    ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));
    EXPECT_TRUE(peer.finished_ok()) << peer.output();
    // What anyone on the path reads off the wire.
    const auto messages = peer.messages();
    ASSERT_NE(messages.find("INVITE sip:"), std::string::npos);
    EXPECT_EQ(messages.find("crypto") != std::string::npos, c.keys)
        << (c.keys ? "a UDP account offers SRTP" : "a TLS account's keys never travel outside TLS");
    // Holds for both accounts: leaving out the keys does not stop the TLS account's call, which is
    // still offered, and connects, as plain RTP.
    EXPECT_TRUE(std::regex_search(messages, std::regex("m=audio [0-9]+ RTP/AVP ")));
  }
}
