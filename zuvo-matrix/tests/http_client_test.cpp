/*
 * Checks the HTTP layer from the base URL down to the parsed reply. The fixture tests talk to a
 * live fake homeserver: they queue a failure or a delay through its control interface, make a call
 * and look at the error that comes back. The plain tests need no server, as they pass strings
 * straight to the URL checks and to the reply parser.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_homeserver.hpp"
#include "zuvo/matrix/http/http_client.hpp"

using namespace zuvo::matrix::http;
using zuvo::testing::FakeHomeserver;

// GoogleTest builds a new fixture object for each test, so each one gets its own server process,
// and injected failures and recorded requests do not carry over to the next.
class HttpClientTest : public ::testing::Test {
 protected:
  FakeHomeserver hs;
};

TEST_F(HttpClientTest, RepliesMapToJsonOrMatrixErrors) {
  // The base URL ends in a slash and the paths begin with one, so this also checks that joining
  // the two still reaches the endpoint.
  MatrixHttp api(hs.url() + "/");
  auto versions = api.call("GET", "/_matrix/client/versions", std::nullopt);
  ASSERT_TRUE(versions) << versions.error().to_string();
  EXPECT_TRUE((*versions)["versions"].is_array());

  auto no_token = api.call("GET", client_path({"sync"}), std::nullopt);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().status, 401);
  EXPECT_EQ(no_token.error().errcode, "M_MISSING_TOKEN");
  EXPECT_EQ(no_token.error().to_string(), "the server returned an error: [401 / M_MISSING_TOKEN] Missing access token");

  // This goes through control() because the fail() helper has no parameter for retry_after_ms or
  // for a raw body.
  hs.control("fail", {{"endpoint", "versions"}, {"status", 429}, {"errcode", "M_LIMIT_EXCEEDED"},
                      {"error", "Too many requests"}, {"retry_after_ms", 1500}});
  auto limited = api.call("GET", "/_matrix/client/versions", std::nullopt);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().retry_after, std::chrono::milliseconds(1500));
  // The earlier 401 carried no delay, so the field stays empty there instead of becoming zero.
  EXPECT_EQ(no_token.error().retry_after, std::nullopt);

  // A proxy may answer with HTML. The status must survive even though the body gives neither
  // errcode nor message, so the text shows [502] alone, without the slash and code seen in [401 /
  // M_MISSING_TOKEN].
  hs.control("fail", {{"endpoint", "versions"}, {"status", 502}, {"raw", "<html>bad gateway</html>"}});
  auto not_json = api.call("GET", "/_matrix/client/versions", std::nullopt);
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().to_string(), "the server returned an error: [502] no error message");

  // A status of 200 is not enough: valid JSON with an array at the top is still an error, so
  // callers can index the result by key.
  hs.control("fail", {{"endpoint", "versions"}, {"status", 200}, {"raw", "[1,2]"}});
  auto not_object = api.call("GET", "/_matrix/client/versions", std::nullopt);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().error, "the response is not a JSON object");
}

TEST_F(HttpClientTest, TransportFailuresAndUnsafeInput) {
  // Nothing is expected to listen on port 1, so the connection fails before any HTTP reply exists.
  // Status 0 stands for that case.
  auto refused = MatrixHttp("http://127.0.0.1:1").call("GET", "/x", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_TRUE(refused.error().to_string().starts_with("error sending request: ")) << refused.error().to_string();

  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    Request request;
    request.url = url;
    // This calls perform() directly, below MatrixHttp, so the limit on schemes has to hold in the
    // transport itself and not just in the check of the base URL.
    auto other_scheme = perform(request);
    ASSERT_FALSE(other_scheme) << url;
    EXPECT_NE(other_scheme.error().message.find("not supported"), std::string::npos) << other_scheme.error().message;
  }

  MatrixHttp api(hs.url());
  api.set_access_token("abc\r\nX-Injected: 1");
  auto injected = api.call("GET", client_path({"sync"}), std::nullopt);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().error, "header value contains a line break");
  // The server's own record shows that the request never arrived; the error alone would not prove
  // that.
  EXPECT_TRUE(hs.requests("sync").empty());
}

TEST_F(HttpClientTest, DeadlineAndCancelEndAWaitingRequest) {
  MatrixHttp api(hs.url());
  // The server holds its reply for 5 seconds and the deadline is 300 ms. The 4 second bound below
  // lies between them, so it leaves room for a slow machine yet fails if the call waits out the
  // hang.
  hs.control("hang", {{"endpoint", "versions"}, {"seconds", 5}});
  auto started = std::chrono::steady_clock::now();
  CallOptions short_deadline;
  short_deadline.deadline = std::chrono::milliseconds(300);
  auto late = api.call("GET", "/_matrix/client/versions", std::nullopt, short_deadline);
  ASSERT_FALSE(late);
  // A missed deadline and a cancel both end the call early; this flag is what tells them apart.
  EXPECT_FALSE(late.error().cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  hs.control("hang", {{"endpoint", "versions"}, {"seconds", 5}});
  std::atomic<bool> cancel = false;
  // The flag is set from another thread about 200 ms in, while the call below blocks this one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  started = std::chrono::steady_clock::now();
  CallOptions cancellable;
  cancellable.cancel = &cancel;
  auto cancelled = api.call("GET", "/_matrix/client/versions", std::nullopt, cancellable);
  // The join comes before the assertions because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(HomeserverUrl, OnlyHttpAndHttpsWithAHost) {
  struct Case {
    const char* url;
    bool ok;
  };
  // The refused cases cover a missing host, a missing scheme separator, another scheme, a space,
  // user info before the host and a line break.
  const Case cases[] = {{"https://matrix.org", true},       {"http://127.0.0.1:8008/", true},
                        {"https://", false},                 {"httpmatrix.org", false},
                        {"https://HTTPS://x", true},         {"ftp://x", false},
                        {"https://a b", false},              {"https://user:pw@host", false},
                        {"https://host\r\nX: y", false}};
  for (const auto& c : cases) EXPECT_EQ(validate_base_url(c.url).has_value(), c.ok) << c.url;
}

// A reply nested past the limit is refused whole, unless it is read part by part (a sync), where
// the deep part is cut and the rest is kept.
TEST(ReplyBody, DepthIsBoundedBeforeAnythingWalksTheValue) {
  // With 200000 levels, code that recurses once per level would be likely to run out of stack, so
  // the limit has to act before such code sees the value.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string reply = R"({"next_batch":"s1","events":[{"type":"a","nest":)" + deep + R"(},{"type":"b"}]})";
  auto refused = parse_reply_body(reply, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the response is nested deeper than 128 levels");
  auto parted = parse_reply_body(reply, true);
  ASSERT_TRUE(parted) << parted.error();
  EXPECT_EQ((*parted)["next_batch"], "s1");
  // The cut leaves the array at its full length, so the second event keeps its index.
  ASSERT_EQ((*parted)["events"].size(), 2u);
  EXPECT_EQ((*parted)["events"][1]["type"], "b");
  EXPECT_LE(zuvo::core::json_value_depth(*parted, kPartedReplyDepth + 1), kPartedReplyDepth);
  // The cut event still measures as too deep on its own, so it is dropped where events are read.
  EXPECT_GT(zuvo::core::json_value_depth((*parted)["events"][0], zuvo::core::kMaxJsonDepth), zuvo::core::kMaxJsonDepth);
  // Reading in parts relaxes the depth rule, not the shape: an array at the top is refused in that
  // mode too.
  EXPECT_FALSE(parse_reply_body("[1]", true));
  EXPECT_FALSE(parse_reply_body("{", false));
}

TEST(HomeserverUrl, PlainHttpToAnotherMachineIsCleartext) {
  const std::pair<const char*, bool> cases[] = {
      {"http://matrix.example.org", true},  {"http://10.0.0.5:8008/", true},  {"HTTP://chat.example.org", false},
      {"https://matrix.example.org", false}, {"http://localhost:8008", false}, {"http://127.0.0.1:8008", false},
      {"http://127.9.9.9/", false},          {"http://[::1]:8008", false},      {"http://127.evil.example", true},
      {"http://localhost.evil.example", true},
  };
  for (const auto& [url, cleartext] : cases) EXPECT_EQ(is_cleartext_remote(url), cleartext) << url;
}
