// Hostile SIP requests from a stranger, straight to the engine's ports over UDP and over TCP:
// each must leave the engine alive with no call slot taken, be answered (if at all) with a SIP
// error or a normal ring, and be followed by an honest call that rings and connects. The caller
// identity that reaches the events is the one the stack parsed, cleaned.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "sip_fixture.hpp"
#include "zuvo/core/engine/sip_identity.hpp"
#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {

enum class Transport { Udp, Tcp };

// A stranger's socket: UDP from a port of its own (where answers come back), or one TCP connection.
class RawPeer {
 public:
  RawPeer(Transport transport, std::uint16_t engine_port) : transport_(transport) {
    fd_ = ::socket(AF_INET, transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(engine_port);
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (transport == Transport::Udp) {
      sockaddr_in local = engine;
      local.sin_port = 0;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&engine), sizeof engine) == 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  std::uint16_t port() const { return port_; }
  const char* via() const { return transport_ == Transport::Udp ? "UDP" : "TCP"; }

  void send(const std::string& message) {
    std::size_t sent = 0;
    while (sent < message.size()) {
      const auto n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the engine may close a TCP connection on bad input
      sent += static_cast<std::size_t>(n);
    }
  }

  // The status lines of what came back within `quiet` of the last thing received.
  std::vector<std::string> status_lines(std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    std::string received;
    char buffer[65536];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    static const std::regex status("SIP/2\\.0 [0-9]{3}[^\r\n]*");
    for (std::sregex_iterator it(received.begin(), received.end(), status), end; it != end; ++it) {
      lines.push_back(it->str());
    }
    return lines;
  }

 private:
  Transport transport_;
  int fd_ = -1;
  bool connected_ = false;
  std::uint16_t port_ = 0;
};

struct Invite {
  std::string from_name = "\"Stranger\"";  // what goes before the From address, quotes and all
  std::string from_uri = "sip:stranger@127.0.0.1";
  std::string extra_headers;
  std::string body;
  std::optional<std::size_t> content_length;  // default: the body's
  std::string call_id;
  std::string from_tag;  // default: one of its own
  std::string contact;  // default: the stranger's address
};

std::string sdp(std::size_t codecs = 1) {
  std::string m = "m=audio 40000 RTP/AVP", attributes;
  for (std::size_t i = 0; i < codecs; ++i) {
    const auto pt = codecs == 1 ? 8 : 96 + static_cast<int>(i % 32);
    m += " " + std::to_string(pt);
    if (codecs > 1) {
      attributes += "a=rtpmap:" + std::to_string(pt) + " codec" + std::to_string(i) + "/8000\r\n";
      attributes += "a=fmtp:" + std::to_string(pt) + " " + std::string(80, 'p') + "\r\n";
    }
  }
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + m + "\r\n" +
         (codecs == 1 ? "a=rtpmap:8 PCMA/8000\r\n" : attributes);
}

std::string invite_text(const RawPeer& peer, std::uint16_t engine_port, const Invite& in) {
  static int counter = 0;
  const auto n = std::to_string(++counter);
  const auto call_id = in.call_id.empty() ? "hostile-" + n + "@127.0.0.1" : in.call_id;
  const auto at = "127.0.0.1:" + std::to_string(peer.port());
  const auto body = in.body.empty() ? sdp() : in.body;
  const auto contact = in.contact.empty() ? "<sip:stranger@" + at + ";transport=" + peer.via() + ">" : in.contact;
  return "INVITE sip:zuvo@127.0.0.1:" + std::to_string(engine_port) + " SIP/2.0\r\n" + "Via: SIP/2.0/" + peer.via() +
         " " + at + ";rport;branch=z9hG4bK-hostile-" + n + "\r\n" + "From: " + in.from_name + " <" + in.from_uri +
         ">;tag=" + (in.from_tag.empty() ? "t" + n : in.from_tag) + "\r\n" + "To: <sip:zuvo@127.0.0.1:" + std::to_string(engine_port) + ">\r\n" +
         "Call-ID: " + call_id + "\r\n" + "CSeq: 1 INVITE\r\n" + "Contact: " + contact + "\r\n" +
         "Max-Forwards: 70\r\n" + in.extra_headers + "Content-Type: application/sdp\r\n" +
         "Content-Length: " + std::to_string(in.content_length.value_or(body.size())) + "\r\n\r\n" + body;
}

struct Row {
  std::string name;
  std::function<std::vector<Invite>()> invites;
  // For rows the engine lets ring: what the caller's identity must read.
  std::function<void(const core::event::IncomingCall&)> check = {};
};

// An INVITE that differs from an honest one as `change` says.
Invite invite(const std::function<void(Invite&)>& change) {
  Invite out;
  change(out);
  return out;
}

std::string quoted(std::size_t length) { return "\"" + std::string(length, 'A') + "\""; }

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"display name of 1,024 characters", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = quoted(1024); })}; }},
      {"display name of 1,100 characters", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = quoted(1100); })}; }},
      {"display name of 4,000 characters", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = quoted(4000); })}; }},
      {"display name of 60,000 characters", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = quoted(60000); })}; }},
      {"display name just short of the stack's limit",
       [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = quoted(990); })}; },
       [](const core::event::IncomingCall& call) {
         EXPECT_EQ(call.caller_name, std::string(core::kMaxDisplayNameChars, 'A'));
         EXPECT_EQ(call.caller_uri, "sip:stranger@127.0.0.1");
       }},
      {"user part of 4,000 characters",
       [] { return std::vector<Invite>{invite([](Invite& i) { i.from_uri = "sip:" + std::string(4000, 'u') + "@127.0.0.1"; })}; }},
      {"host name of 4,000 characters",
       [] { return std::vector<Invite>{invite([](Invite& i) { i.from_uri = "sip:stranger@" + std::string(3996, 'h') + ".com"; })}; }},
      {"unclosed quote", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = "\"Mallory"; })}; }},
      {"angle brackets inside a quoted name",
       [] {
         return std::vector<Invite>{invite([](Invite& i) { i.from_name = "\"<sip:ceo@corp.example>\""; i.from_uri = "sip:mallory@evil.example"; })};
       },
       [](const core::event::IncomingCall& call) {
         EXPECT_EQ(call.caller_uri, "sip:mallory@evil.example");
         EXPECT_EQ(call.caller_name, "<sip:ceo@corp.example>");
       }},
      {"control characters and direction overrides in the name",
       [] {
         return std::vector<Invite>{
             invite([](Invite& i) { i.from_name = "\"Eve\x1b[2J\x07\\\r\u202Egnp.exe\u2066x\u2069\u200E\u061C\xc2\x9b\""; })};
       },
       [](const core::event::IncomingCall& call) {
         EXPECT_EQ(call.caller_name.rfind("Eve[2J", 0), 0u) << call.caller_name;
         EXPECT_NE(call.caller_name.find("gnp.exex"), std::string::npos) << call.caller_name;
         EXPECT_EQ(call.caller_uri, "sip:stranger@127.0.0.1");
       }},
      {"NUL bytes", [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = std::string("\"Mal\0lory\"", 10); })}; }},
      {"invalid UTF-8",
       [] { return std::vector<Invite>{invite([](Invite& i) { i.from_name = "\"\xff\xfe\xc0\x80 caller \xed\xa0\x80\""; })}; },
       [](const core::event::IncomingCall& call) {
         EXPECT_TRUE(core::is_valid_utf8(call.caller_name)) << call.caller_name;
         EXPECT_TRUE(core::is_valid_utf8(call.caller_uri)) << call.caller_uri;
       }},
      {"200 Via headers",
       [] {
         std::string vias;
         for (int i = 0; i < 200; ++i) vias += "Via: SIP/2.0/UDP 10.0.0." + std::to_string(i % 250) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
         return std::vector<Invite>{invite([&](Invite& i) { i.extra_headers = vias; })};
       }},
      {"SDP of 60 KB with 500 codecs", [] { return std::vector<Invite>{invite([](Invite& i) { i.body = sdp(500); })}; }},
      {"Content-Length larger than the body", [] { return std::vector<Invite>{invite([](Invite& i) { i.content_length = 5000; })}; }},
      {"the same Call-ID for two INVITEs at once",
       [] {
         return std::vector<Invite>{invite([](Invite& i) { i.call_id = "twice@127.0.0.1"; }), invite([](Invite& i) { i.from_uri = "sip:other@127.0.0.1"; i.call_id = "twice@127.0.0.1"; })};
       }},
      {"the same Call-ID and From tag from another branch",
       [] {
         return std::vector<Invite>{invite([](Invite& i) { i.call_id = "merged@127.0.0.1"; i.from_tag = "same"; }),
                                    invite([](Invite& i) { i.call_id = "merged@127.0.0.1"; i.from_tag = "same"; })};
       }},
      {"invitation to a group chat with a bad Ephemeral-Life-Time",
       [] {
         return std::vector<Invite>{invite([](Invite& i) { i.extra_headers = "Ephemerable: true\r\nEphemeral-Life-Time: abc\r\n"; i.contact = "<sip:stranger@127.0.0.1>;text"; })};
       }},
  };
  return table;
}

bool acceptable_answer(const std::string& status_line) {
  const int code = std::stoi(status_line.substr(8, 3));
  return code == 100 || code == 180 || code >= 400;
}

// An honest caller (sipp) over the same transport: rings in slot 0 (nothing left behind), is
// answered, connects and is hung up.
void honest_call(EngineHarness& h, Transport transport, const std::string& after) {
  std::vector<std::string> args;
  if (transport == Transport::Tcp) args = {"-t", "t1"};
  Sipp caller(h.dir(), "uac_call_wait_bye.xml", "127.0.0.1:" + std::to_string(h.sip_port()), args);
  // belle-sip parses a 60 KB header in about 0.3 s; under the sanitizers, with the SIP trace on,
  // it can take 20 s before the stack reads the next message.
  auto incoming = h.wait_event(
      [](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); }, 60s);
  ASSERT_TRUE(incoming) << "after " << after << "\n" << caller.output();
  const auto& call = std::get<core::event::IncomingCall>(*incoming);
  EXPECT_EQ(call.call_id, 0) << "after " << after;
  EXPECT_EQ(call.caller_name, "Sipp Caller");
  h.send(cmd::AnswerCall{call.call_id, 200});
  ASSERT_TRUE(h.wait_call_state(call.call_id, CallState::Connected)) << "after " << after;
  h.send(cmd::Hangup{call.call_id});
  ASSERT_TRUE(h.wait_call_state(call.call_id, CallState::Terminated)) << "after " << after;
  EXPECT_TRUE(caller.finished_ok()) << "after " << after << "\n" << caller.output();
}

class EngineHostile : public ::testing::TestWithParam<Transport> {};

}  // namespace

TEST_P(EngineHostile, StrangersRequestsNeitherEndTheEngineNorKeepASlot) {
  const Transport transport = GetParam();
  // The stack's SIP trace (debug) goes to a capture only: the messages are large.
  auto stack_log = zuvo::log::get("zuvo_core::engine::stack");
  auto trace = std::make_shared<LogCapture>();
  stack_log->sinks() = {trace};
  stack_log->set_level(spdlog::level::debug);
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio, "zuvo");
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> answers;
    {
      RawPeer peer(transport, h.sip_port());
      ASSERT_TRUE(peer.connected());
      for (const auto& invite : row.invites()) peer.send(invite_text(peer, h.sip_port(), invite));
      answers = peer.status_lines(2s);
      int rang_count = 0;
      // Whatever rang is hung up as a user would; its slot must come free. A slow engine (the
      // sanitizers, a busy machine) may ring after its answers went quiet: wait for that too.
      while (auto rang = h.wait_event(
                 [](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::IncomingCall>(e); },
                 rang_count == 0 ? 2s : 500ms)) {
        const auto& call = std::get<core::event::IncomingCall>(*rang);
        ++rang_count;
        if (row.check) row.check(call);
        // Clean already: nothing left for the cleaning to take away or cut.
        EXPECT_EQ(core::clean_outside_text(call.caller_name, core::kMaxDisplayNameChars), call.caller_name);
        EXPECT_EQ(core::clean_outside_text(call.caller_uri, core::kMaxAddressBytes, core::kMaxAddressBytes),
                  call.caller_uri);
        h.send(cmd::Hangup{call.call_id});
        EXPECT_TRUE(h.wait_call_state(call.call_id, CallState::Terminated));
      }
      if (row.check) {
        EXPECT_GT(rang_count, 0) << "an honest-looking call must ring";
      }
      std::string summary;
      for (const auto& line : answers) {
        EXPECT_TRUE(acceptable_answer(line)) << line;
        summary += (summary.empty() ? "" : ", ") + line.substr(8);
      }
      std::printf("[%s] %s: %s\n", peer.via(), row.name.c_str(), summary.empty() ? "no answer" : summary.c_str());
      std::fflush(stdout);
    }
    honest_call(h, transport, row.name);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The trace held the strangers' messages, with none of their terminal escapes or overrides.
  const auto lines = trace->lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.find("Eve[2J") != std::string::npos; }));
  for (const auto& line : lines) {
    for (const char* raw : {"\x1b", "\x07", "\u202E", "\u2066", "\xc2\x9b"}) {
      ASSERT_EQ(line.find(raw), std::string::npos) << line.substr(0, 200);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineHostile, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Udp ? "Udp" : "Tcp"; });
