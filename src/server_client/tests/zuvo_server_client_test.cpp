// The Zuvo server client against the fake Zuvo server over loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, while GCC defines __SANITIZE_ADDRESS__, so
// the later checks test both. The nesting matters: a preprocessor without __has_feature could not
// parse its call in the same condition as the defined() test.
#define ZUVO_HAS_ASAN 1
#endif
#endif
#ifndef ZUVO_HAS_ASAN
#define ZUVO_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || ZUVO_HAS_ASAN
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <memory>
#include <optional>
#include <string>

#include "raw_reply_server.hpp"
#include "fake_zuvo_server.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/app/zuvo_server_client.hpp"

namespace {

using nlohmann::json;
using zuvo::app::ZuvoHttpOptions;
using zuvo::app::ZuvoLoginRequest;
using zuvo::app::ZuvoServerRequest;
using zuvo::app::zuvo_server_login;
using zuvo::app::zuvo_server_request;
using zuvo::testing::FakeZuvoServer;

// Proxy variables from the machine running the tests must not reroute loopback requests (for
// every suite of this program; the proxy tests set their own for a scope).
class NoProxyEnvironment : public ::testing::Environment {
 public:
  // Runs inside RUN_ALL_TESTS before the first suite is set up, so the helper processes started
  // later inherit the cleaned environment too.
  void SetUp() override {
    // Both spellings are cleared because libcurl reads the lower-case names and, for most of them,
    // the upper-case ones as well.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"})
      ::unsetenv(name);
  }
};
// The initializer registers the environment during static initialization, before main can reach
// RUN_ALL_TESTS. googletest takes ownership of the object, so it must not be deleted here.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// Shares one fake server process among the tests of the suite and resets it before each one. Tests
// prepare replies and read the request log through the control interface, which itself goes
// through zuvo_server_request; control calls do not show up in that log, so a test can compare its
// size with the number of requests it made.
class ZuvoServerClientTest : public ::testing::Test {
 protected:
  // The constructor returns once the child has written its port, and throws if that does not
  // happen within 15 seconds or the child exits first.
  static void SetUpTestSuite() { server_ = std::make_unique<FakeZuvoServer>(); }
  // Destroying the object sends the child SIGTERM and waits for it; its temporary directory is a
  // member declared earlier, so it goes away only after the child.
  static void TearDownTestSuite() { server_.reset(); }
  // control() throws when the server answers with an error, so a test does not start on state left
  // by the one before it.
  void SetUp() override { server_->control("POST", "reset"); }

  static FakeZuvoServer& server() { return *server_; }
  static std::string base() { return server_->base_url(); }

  // Makes the server answer the next request to `path` with these bytes (sent base64-encoded
  // through the control interface so that any byte reaches the wire as is).
  static void respond(const std::string& path, int status, const std::string& body, const std::string& content_type = "application/json") {
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Three bytes form a 24-bit group that is written as four 6-bit digits. For "{}" the group is
    // 0x7B7D00, its digits are 30, 55 and 52, and the missing third byte becomes padding: "e30=".
    // An empty body gives an empty string.
    for (std::size_t i = 0; i < body.size(); i += 3) {
      // The casts keep bytes from 0x80 up from being sign-extended where char is signed; an
      // extended second or third byte would set all the bits above it and spoil the bytes already
      // in the group.
      unsigned v = static_cast<unsigned char>(body[i]) << 16;
      if (i + 1 < body.size()) v |= static_cast<unsigned char>(body[i + 1]) << 8;
      if (i + 2 < body.size()) v |= static_cast<unsigned char>(body[i + 2]);
      b64 += kB64[(v >> 18) & 63];
      b64 += kB64[(v >> 12) & 63];
      // One leftover byte gives two digits and two padding signs, two leftover bytes give three
      // digits and one.
      b64 += i + 1 < body.size() ? kB64[(v >> 6) & 63] : '=';
      b64 += i + 2 < body.size() ? kB64[v & 63] : '=';
    }
    server_->control("POST", "respond", json{{"path", path}, {"status", status}, {"body_b64", b64}, {"content_type", content_type}});
  }

  // The login behind this lands in the request log like any other, so a test that counts requests
  // has to clear the log afterwards.
  static std::string user_token() {
    auto r = zuvo_server_login({.base_url = base(), .sip_uri = "sip:alice@zuvo.test", .password = "alice-pass"});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed login is
    // recorded and an empty token returned. The streamed error() is evaluated only when the check
    // fails, when the result does hold an error.
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? (*r)["token"].get<std::string>() : std::string();
  }

  // An absent token sends no Authorization header, while an empty string sends one with nothing
  // after the scheme; the two are not interchangeable.
  static ZuvoServerRequest req(std::string method, std::string path, std::optional<std::string> token = std::nullopt,
                               std::optional<json> body = std::nullopt) {
    return {.base_url = base(), .method = std::move(method), .path = std::move(path), .token = std::move(token), .body = std::move(body)};
  }

  // Null outside the span between SetUpTestSuite and TearDownTestSuite, so the static helpers
  // above can be used only from tests of this fixture.
  static std::unique_ptr<FakeZuvoServer> server_;
};
std::unique_ptr<FakeZuvoServer> ZuvoServerClientTest::server_;

TEST_F(ZuvoServerClientTest, LoginSendsTheCredentialsAndHandsTheReplyOver) {
  // Trailing slashes, however many, are dropped before the path.
  auto alice = zuvo_server_login({.base_url = base() + "//", .sip_uri = "sip:alice@zuvo.test", .password = "alice-pass"});
  ASSERT_TRUE(alice.has_value()) << alice.error();
  EXPECT_EQ((*alice)["user"]["display_name"], "Alice Example");
  EXPECT_EQ((*alice)["sip_credentials"]["username"], "alice");
  EXPECT_TRUE((*alice)["token"].is_string());

  auto bob = zuvo_server_login({.base_url = base(), .sip_uri = "sip:bob@zuvo.test", .password = "bob-pass"});
  ASSERT_TRUE(bob.has_value()) << bob.error();
  // The login hands over the parsed reply as it came: it neither requires this object nor adds an
  // empty one when the server leaves it out.
  EXPECT_FALSE(bob->contains("sip_credentials"));

  const json log = server().requests();
  ASSERT_EQ(log.size(), 2u);
  // The log is oldest first, so this is the login with the doubled slash; the target below would
  // begin with "///v1" if the slashes were kept.
  const json& sent = log[0];
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["target"], "/v1/auth/login");
  // Compares the exact bytes: nlohmann's default object sorts its keys and dump() without an
  // indent adds no blanks.
  EXPECT_EQ(sent["body"], R"({"password":"alice-pass","sip_uri":"sip:alice@zuvo.test"})");
  EXPECT_EQ(sent["headers"]["Content-Type"], "application/json");
  EXPECT_FALSE(sent["headers"].contains("Authorization"));
}

TEST_F(ZuvoServerClientTest, LoginFailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    int status;  // 0: no canned reply, the real server answers
    const char* body;
    const char* password;
    // The whole text when exact is set, otherwise only its start, because the rest is the JSON
    // parser's own wording.
    std::string expected_prefix;
    bool exact;
  };
  // An empty 204 counts as a success status, so the login goes on to parse the empty body and
  // fails there; zuvo_server_request turns the same reply into an ok object instead.
  const Case cases[] = {
      {"wrong password", 0, "", "nope", R"(Login failed (401 Unauthorized): {"error": "invalid credentials"})", true},
      {"401 with empty body", 401, "", "alice-pass", "Login failed (401 Unauthorized): ", true},
      {"status without phrase", 599, "down", "alice-pass", "Login failed (599 <unknown status code>): down", true},
      {"204 has no JSON", 204, "", "alice-pass", "Invalid response: ", false},
      {"200 that is not JSON", 200, "<html>", "alice-pass", "Invalid response: ", false},
      {"200 with invalid UTF-8", 200, "\"\xff\"", "alice-pass", "Invalid response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A canned reply serves a single request, so it is set up anew right before each login.
    if (c.status != 0) respond("/v1/auth/login", c.status, c.body);
    auto r = zuvo_server_login({.base_url = base(), .sip_uri = "sip:alice@zuvo.test", .password = c.password});
    ASSERT_FALSE(r.has_value());
    if (c.exact) {
      EXPECT_EQ(r.error(), c.expected_prefix);
    } else {
      EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
      EXPECT_GT(r.error().size(), c.expected_prefix.size()) << "the parser's text follows";
    }
  }
}

TEST_F(ZuvoServerClientTest, UnreachableOrUnusableServersAreNetworkErrors) {
  // The port was bound and released again a moment ago, so a connection to it is refused unless
  // another process takes it in between.
  const std::string dead = "http://127.0.0.1:" + std::to_string(zuvo::testing::unused_loopback_port());

  // Covers a refused connection, an empty base, one without a scheme, and schemes other than HTTP.
  // The prefix is the same whether prepare_url rejects the address or the transfer fails, so the
  // checks do not depend on which step stops it.
  for (const std::string& url : {dead, std::string(), std::string("127.0.0.1:1"), std::string("file:///etc/passwd"),
                                 std::string("ftp://127.0.0.1/"), std::string("gopher://127.0.0.1/")}) {
    SCOPED_TRACE(url);
    auto login = zuvo_server_login({.base_url = url, .sip_uri = "sip:a@b", .password = "p"});
    ASSERT_FALSE(login.has_value());
    EXPECT_TRUE(login.error().starts_with("Network error: ")) << login.error();
    // The empty path leaves the file address whole, whereas the login appends its own path to it;
    // this is the call that would reach the local file.
    auto request = zuvo_server_request({.base_url = url, .method = "GET", .path = "", .token = std::nullopt, .body = std::nullopt});
    ASSERT_FALSE(request.has_value());
    EXPECT_TRUE(request.error().starts_with("Network error: ")) << request.error();
    EXPECT_EQ(request.error().find("root:"), std::string::npos) << "no local file may be read";
  }
}

TEST_F(ZuvoServerClientTest, MethodsTokensAndBodiesAreSentAsAsked) {
  struct Case {
    const char* method;
    const char* wire;
    std::optional<std::string> token;
    std::optional<json> body;
    const char* sent_body;
  };
  // Logging in comes before clearing the log; the other way round, the login would be entry 0 and
  // shift every index compared below.
  const std::string token = user_token();
  server().control("DELETE", "requests");
  // Method text is matched without regard to case, and whatever is not POST, PUT or DELETE goes
  // out as GET. A null inside an object is still sent, unlike a body that is null as a whole.
  const Case cases[] = {
      {"GET", "GET", token, std::nullopt, ""},
      {"post", "POST", token, json{{"b", 1}, {"a", json{{"d", 2}, {"c", 3}}}}, R"({"a":{"c":3,"d":2},"b":1})"},
      {"POST", "POST", token, std::nullopt, ""},  // a null body sends none
      {"put", "PUT", token, json{{"status", "busy"}, {"note", nullptr}}, R"({"note":null,"status":"busy"})"},
      {"Delete", "DELETE", token, std::nullopt, ""},
      {"PATCH", "GET", token, std::nullopt, ""},
      {"HEAD", "GET", token, std::nullopt, ""},
      {"", "GET", token, json{{"q", "x"}}, R"({"q":"x"})"},  // a GET may carry a body
      {"GET", "GET", std::nullopt, std::nullopt, ""},
      {"GET", "GET", std::string(), std::nullopt, ""},
  };
  // One canned reply is queued for each request to come. Its "{}" parses to a value, so the loop
  // below can insist on success.
  for (std::size_t i = 0; i < std::size(cases); ++i) respond("/v1/echo", 200, "{}");
  for (const auto& c : cases) {
    // The escape in the query must arrive as it stands; encoding it again would turn %20 into
    // %2520.
    auto r = zuvo_server_request(req(c.method, "/v1/echo?room_id=r%201&limit=5", c.token, c.body));
    ASSERT_TRUE(r.has_value()) << c.method << ": " << r.error();
  }
  const json log = server().requests();
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& sent = log[i];
    SCOPED_TRACE(std::string(c.method) + " #" + std::to_string(i));
    EXPECT_EQ(sent["method"], c.wire);
    EXPECT_EQ(sent["target"], "/v1/echo?room_id=r%201&limit=5");
    EXPECT_EQ(sent["body"], c.sent_body);
    EXPECT_EQ(sent["headers"]["Content-Type"], "application/json");
    if (!c.token) {
      EXPECT_FALSE(sent["headers"].contains("Authorization"));
    } else if (c.token->empty()) {
      // "Bearer " with nothing after the space (the server's header parser may drop the blank).
      ASSERT_TRUE(sent["headers"].contains("Authorization"));
      EXPECT_EQ(sent["headers"]["Authorization"].get<std::string>().substr(0, 6), "Bearer");
      // "Bearer " is 7 characters with its blank and 6 without, so both forms pass and any token
      // text would not.
      EXPECT_LE(sent["headers"]["Authorization"].get<std::string>().size(), 7u);
    } else {
      EXPECT_EQ(sent["headers"]["Authorization"], "Bearer " + *c.token);
    }
  }
}

TEST_F(ZuvoServerClientTest, RepliesBecomeValuesOrErrorTexts) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    // Set when success is expected. A JSON null is a value here and differs from nullopt, which
    // means that an error is expected.
    std::optional<json> value;
    std::string error;
  };
  // The cut is 64 * 1024 = 65536 bytes and applies to the body alone, not to the status text
  // before it. In the last case the accented letter takes 2 bytes, which leaves room for 65534 of
  // the y's. The literals are split before "b" because a hex escape would otherwise take that
  // letter in as another digit.
  const Case cases[] = {
      {"204 answers ok", 204, "", "application/json", json{{"ok", true}}, ""},
      {"200 null", 200, "null", "application/json", json(nullptr), ""},
      {"200 list", 200, R"([1,"two"])", "application/json", json::array({1, "two"}), ""},
      {"200 empty body", 200, "", "application/json", json{{"ok", true}}, ""},
      {"201 blank body", 201, " \r\n", "application/json", json{{"ok", true}}, ""},
      {"200 not JSON", 200, "hello there", "text/plain", std::nullopt, "hello there"},
      {"500 oops", 500, "oops", "text/plain", std::nullopt, "500 Internal Server Error: oops"},
      {"404 JSON error", 404, R"({"error":"no room"})", "application/json", std::nullopt, R"(404 Not Found: {"error":"no room"})"},
      {"latin-1 body", 400, "caf\xe9", "text/plain; charset=ISO-8859-1", std::nullopt, "400 Bad Request: caf\xc3\xa9"},
      {"bad UTF-8 replaced", 502, "a\xff" "b\xe2\x82", "text/plain", std::nullopt, "502 Bad Gateway: a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"unknown charset read as UTF-8", 418, "\xc3\xa9", "text/plain; charset=x-nothing", std::nullopt, "418 I'm a teapot: \xc3\xa9"},
      // Error texts reach the page and the log: a huge body is cut, between two characters.
      {"1 MiB error body", 500, std::string(1 << 20, 'x'), "text/plain", std::nullopt,
       "500 Internal Server Error: " + std::string(64 * 1024, 'x')},
      {"1 MiB body that is not JSON", 200, "\xc3\xa9" + std::string(1 << 20, 'y'), "text/plain", std::nullopt,
       "\xc3\xa9" + std::string(64 * 1024 - 2, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    respond("/v1/thing", c.status, c.body, c.content_type);
    auto r = zuvo_server_request(req("GET", "/v1/thing", "t"));
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      // The dump is evaluated only if the check fails, when there is a value to print.
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Found by fuzzing: a 200 whose body broke off failed with an empty text the page could not show.
TEST(ZuvoServerReplyBreaksOff, ASuccessWhoseBodyIsCutShortSaysSo) {
  zuvo::testing::RawReplyServer server;
  // Announces 100 bytes but carries 11. perform_http still returns a reply, with body_complete
  // false, and the client reports its body_error instead of parsing the fragment.
  server.set_reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  auto r = zuvo_server_request({server.url(), "GET", "/v1/users", "t", std::nullopt});
  ASSERT_FALSE(r.has_value()) << r->dump();
  EXPECT_TRUE(r.error().starts_with("Invalid response: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("Invalid response: ").size());

  // A failure status keeps its own text, with nothing readable after it.
  server.set_reply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nbusy");
  r = zuvo_server_request({server.url(), "GET", "/v1/users", "t", std::nullopt});
  ASSERT_FALSE(r.has_value());
  // The four bytes that did arrive are dropped: an incomplete body is replaced by an empty text
  // before the error is put together.
  EXPECT_EQ(r.error(), "503 Service Unavailable: ");
}

// Found by fuzzing: the JSON parser quotes the bytes it stopped at, so a login reply with invalid
// UTF-8 gave an error text that was not text.
TEST(ZuvoServerLoginReply, AnUnreadableBodyGivesAnErrorTextInValidUtf8) {
  zuvo::testing::RawReplyServer server;
  // The body is exactly the 9 bytes announced, so it counts as complete and the failure comes from
  // the JSON parser, not from the transfer.
  server.set_reply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"a\",\xde\x98:1");
  auto r = zuvo_server_login({server.url(), "sip:alice@zuvo.test", "pw"});
  ASSERT_FALSE(r.has_value()) << r->dump();
  EXPECT_TRUE(r.error().starts_with("Invalid response: ")) << r.error();
  EXPECT_TRUE(zuvo::core::is_valid_utf8(r.error())) << r.error();
}

// Bytes the process holds on its heap right now (the sanitizer's count when it owns malloc).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || ZUVO_HAS_ASAN
  // The sanitizer replaces malloc, so glibc's own counters would not follow the program's
  // allocations in such a build.
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Gives 2 * depth bytes of valid JSON; nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What a hostile server, or anyone on a plain http path, may answer: each reply ends in its own
// text, the process survives it (the value is copied for the page as the command does), and
// nothing of it stays on the heap.
TEST_F(ZuvoServerClientTest, HostileRepliesEndInTheirTextsAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    // Fields for the control interface's respond call; the path is filled in later, once for each
    // entry point.
    json fault;
    std::string error;  // a prefix for cut-off bodies, whose text is libcurl's
    bool prefix_only = false;
  };
  // The text is 10011 bytes long, so the case that uses it sets cut_at to 5005, in the middle of
  // the array.
  const std::string half = json{{"users", std::vector<std::string>(1000, "someone")}}.dump();
  // The size limit ends the transfer before the status is looked at, so the 200 and the 502 give
  // the same text. The blanks matter: without the limit, a 200 with a blank body would count as
  // success in the generic request. The 200,000 levels take only 400,000 bytes and so reach the
  // depth check.
  const Case cases[] = {
      {"10,000 levels", {{"status", 200}, {"body", nested(10'000)}}, "Invalid response: JSON nested too deeply"},
      {"200,000 levels", {{"status", 200}, {"body", nested(200'000)}}, "Invalid response: JSON nested too deeply"},
      {"64 MB body", {{"status", 200}, {"repeat", " "}, {"times", 64 << 20}}, "Server reply too large"},
      {"64 MB error body", {{"status", 502}, {"repeat", "x"}, {"times", 64 << 20}}, "Server reply too large"},
      {"endless body", {{"status", 200}, {"endless", true}}, "Server reply too large"},
      {"body stopping halfway", {{"status", 200}, {"body", half}, {"cut_at", half.size() / 2}}, "Invalid response: ", true},
  };
  // Warm up what the first request builds once (libcurl's global state, the CA bundle).
  ASSERT_TRUE(zuvo_server_request(req("GET", "/health")).has_value());
  // Taken after the table is built and the warm-up request is done, so that neither counts as
  // growth.
  const std::size_t before = heap_in_use();
  for (const auto& c : cases) {
    // The two entry points check depth and completeness in code of their own, so each has to show
    // the same text.
    for (const bool login : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (login ? " (sign-in)" : ""));
      json fault = c.fault;
      fault["path"] = login ? "/v1/auth/login" : "/v1/thing";
      server().control("POST", "respond", fault);
      auto r = login ? zuvo_server_login({.base_url = base(), .sip_uri = "sip:alice@zuvo.test", .password = "alice-pass"})
                     : zuvo_server_request(req("GET", "/v1/thing", "t"));
      ASSERT_FALSE(r.has_value()) << nlohmann::ordered_json(*r).dump().substr(0, 200);
      const std::string& expected = c.error;
      if (c.prefix_only) {
        EXPECT_TRUE(r.error().starts_with(expected)) << r.error();
        EXPECT_GT(r.error().size(), expected.size());
      } else {
        EXPECT_EQ(r.error(), expected);
      }
    }
  }
  // The margin of 1 MiB leaves room for small caches but is far below one 64 MiB body, so a single
  // one kept on the heap would show.
  EXPECT_LT(heap_in_use(), before + (std::size_t{1} << 20)) << "before: " << before;
}

TEST_F(ZuvoServerClientTest, ReplyObjectsHoldTheirKeysInAscendingOrder) {
  respond("/v1/ordered", 200, R"({"zeta":1,"alpha":{"y":true,"b":[{"k2":0,"k1":0}]},"mid":null})");
  auto r = zuvo_server_request(req("GET", "/v1/ordered"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // Sorting holds at each level, also for objects inside arrays, while the arrays keep their own
  // order.
  EXPECT_EQ(r->dump(), R"({"alpha":{"b":[{"k1":0,"k2":0}],"y":true},"mid":null,"zeta":1})");
}

TEST_F(ZuvoServerClientTest, RealEndpointsWorkThroughTheGenericRequest) {
  const std::string token = user_token();
  auto room = zuvo_server_request(req("POST", "/v1/rooms", token, json{{"name", "Ops"}, {"description", ""}, {"members", json::array()}}));
  ASSERT_TRUE(room.has_value()) << room.error();
  // The implicit conversion throws if the id is missing or not a string, which fails the test
  // here, before a wrong path is built from it.
  const std::string id = (*room)["id"];
  auto sent = zuvo_server_request(req("POST", "/v1/rooms/" + id + "/messages", token, json{{"body", "hello"}}));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  auto listed = zuvo_server_request(req("GET", "/v1/rooms/" + id + "/messages", token));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["body"], "hello");

  auto denied = zuvo_server_request(req("GET", "/v1/rooms", "not-a-token"));
  ASSERT_FALSE(denied.has_value());
  // The blank after the colon is the server's own: an error body is passed on as text and not
  // parsed and written again.
  EXPECT_EQ(denied.error(), R"(401 Unauthorized: {"error": "invalid token"})");
}

TEST_F(ZuvoServerClientTest, ControlCharactersInTheTokenAreRefusedBeforeSending) {
  // The token with a zero byte needs its length, since the constructor for C strings would stop
  // after "a". A tab is refused as well, although HTTP allows it inside header values.
  for (const std::string& token : {std::string("abc\r\nX-Injected: 1"), std::string("abc\n"), std::string("a\0b", 3),
                                   std::string("tab\there"), std::string("del\x7f")}) {
    auto r = zuvo_server_request(req("GET", "/health", token));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
    EXPECT_EQ(r.error().find("abc"), std::string::npos) << "the token stays out of the text";
  }
  // The token is checked before perform_http is called, so the log is still as empty as SetUp left
  // it.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ZuvoServerClientTest, CharactersThatCannotTravelInAUrlArePercentEncoded) {
  struct Case {
    std::string path;
    std::string target;
  };
  // A percent sign followed by two hex digits is taken as an escape and kept; the one in "100%/"
  // is not, so it becomes %25. A bare # would start a fragment, which is not sent to the server,
  // and a raw line break would end the request line.
  const Case cases[] = {
      {"/v1/search/messages?q=a b&limit=5", "/v1/search/messages?q=a%20b&limit=5"},
      {"/v1/search/messages?q=caf\xc3\xa9", "/v1/search/messages?q=caf%C3%A9"},
      {"/v1/files/a%2Fb?x=%E2%82%AC", "/v1/files/a%2Fb?x=%E2%82%AC"},  // existing escapes stay
      {"/v1/rooms/#general/messages", "/v1/rooms/%23general/messages"},
      {"/v1/x\r\nX-Injected: 1", "/v1/x%0D%0AX-Injected:%201"},
      {"/v1/100%/\"quoted\"", "/v1/100%25/%22quoted%22"},
  };
  for (const auto& c : cases) {
    auto r = zuvo_server_request(req("GET", c.path, "t"));
    ASSERT_FALSE(r.has_value());  // 401 from the fake: only the request line matters here
  }
  const json log = server().requests();
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(log[i]["target"], cases[i].target);
    EXPECT_FALSE(log[i]["headers"].contains("X-Injected"));
  }
}

TEST_F(ZuvoServerClientTest, ASilentServerEndsInATimeout) {
  // The reply comes after 3000 ms and the client gives up after 300. Ending within 2500 ms
  // therefore shows that the limit worked, with 2200 ms to spare for a slow machine.
  server().control("POST", "respond", json{{"path", "/v1/slow"}, {"delay_ms", 3000}, {"status", 200}, {"body", "{}"}});
  ZuvoHttpOptions quick;
  quick.total_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = zuvo_server_request(req("GET", "/v1/slow"), quick);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
  // These words are libcurl's, passed on behind the client's prefix.
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // The program's own limits: about 30 s to connect, 120 s in all.
  EXPECT_EQ(ZuvoHttpOptions{}.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(ZuvoHttpOptions{}.total_timeout, std::chrono::seconds(120));
}

TEST(ZuvoServerRequestDecode, ReadsTheDeclaredFields) {
  using zuvo::core::JsonDecode;
  // A null token or body decodes like an absent one, and the unknown field is ignored.
  auto full = JsonDecode<ZuvoServerRequest>::decode(
      json::parse(R"({"base_url":"u","method":"GET","path":"/p","token":null,"body":null,"extra":1})"));
  EXPECT_FALSE(full.token.has_value());
  EXPECT_FALSE(full.body.has_value());
  auto with_body = JsonDecode<ZuvoServerRequest>::decode(json::parse(R"({"base_url":"u","method":"GET","path":"/p","token":"","body":[1]})"));
  // An empty token stays distinct from none, because it still produces an Authorization header.
  EXPECT_EQ(with_body.token, "");
  EXPECT_EQ(with_body.body, json::array({1}));

  // In turn: a missing path, a method of the wrong type, a token that is neither string nor null,
  // and a top level that is not an object.
  for (const char* bad : {R"({"base_url":"u","method":"GET"})", R"({"base_url":"u","method":1,"path":"/"})",
                          R"({"base_url":"u","method":"GET","path":"/","token":5})", "[]"}) {
    EXPECT_THROW(JsonDecode<ZuvoServerRequest>::decode(json::parse(bad)), zuvo::core::JsonDecodeError) << bad;
  }
  // Written out instead of EXPECT_THROW because the wording is checked too: it has to name the
  // missing field.
  try {
    JsonDecode<ZuvoLoginRequest>::decode(json::parse(R"({"base_url":"u","sip_uri":"s"})"));
    FAIL() << "decoded without a password";
  } catch (const zuvo::core::JsonDecodeError& e) {
    EXPECT_STREQ(e.what(), "missing field `password`");
  }
}

}  // namespace
