/*
 * Signs a client in and out against a fake homeserver and checks what each step leaves behind: the
 * returned value or error text, the AuthStateChanged events for the page, and the requests the
 * server recorded. The fixture's `client`, `events`, `hs` and `dir` are shared by all steps of a
 * test, so recorded requests add up from one sign-in to the next and the counts checked depend on
 * the order of calls. Events are read in order too, which is why some tests filter or skip older
 * ones first. The first test needs none of this and only checks how the typed homeserver text
 * becomes a URL.
 */
#include "client_fixture.hpp"
#include "zuvo/core/credential_store.hpp"
#include "zuvo/matrix/store/secrets.hpp"

using namespace zuvo::matrix;
using namespace zuvo::testing;
using matrix_event::AuthStateChanged;

TEST(HomeserverText, SchemeIsAddedUnlessTheTextBeginsWithHttp) {
  const std::pair<const char*, const char*> cases[] = {
      {"matrix.example.org", "https://matrix.example.org"},
      {"matrix.example.org:8448", "https://matrix.example.org:8448"},
      {"http://127.0.0.1:8008", "http://127.0.0.1:8008"},
      {"https://matrix.example.org/", "https://matrix.example.org/"},
      {"httpbin.example.org", "httpbin.example.org"},
      {"HTTPS://matrix.example.org", "https://HTTPS://matrix.example.org"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(homeserver_url(text), url) << text;
}

TEST_F(ClientTest, SignInAnnouncesItselfAndRegistersANamedDevice) {
  auto user = client.login(hs.url(), "ann", "secret");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, "@ann:localhost");
  EXPECT_TRUE(client.is_logged_in());

  auto logging_in = events.next<AuthStateChanged>();
  ASSERT_TRUE(logging_in);
  // The whole dump is compared, so field order and the explicit nulls count as well: before the
  // homeserver has answered, no user id is announced.
  EXPECT_EQ(to_json(MatrixEvent{*logging_in}).dump(),
            R"({"type":"auth_state_changed","state":"logging_in","user_id":null,"display_name":null})");
  auto logged_in = events.next<AuthStateChanged>();
  ASSERT_TRUE(logged_in);
  EXPECT_EQ(to_json(MatrixEvent{*logged_in}).dump(),
            R"({"type":"auth_state_changed","state":"logged_in","user_id":"@ann:localhost","display_name":"Ann"})");

  auto logins = hs.requests("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["path"], "/_matrix/client/v3/login");
  EXPECT_EQ(logins[0]["body"]["initial_device_display_name"], "Zuvo Desktop");
  EXPECT_EQ(logins[0]["body"]["identifier"], (nlohmann::json{{"type", "m.id.user"}, {"user", "ann"}}));
  EXPECT_FALSE(logins[0]["body"].contains("device_id"));  // an empty store has no device yet
  EXPECT_EQ(logins[0]["user_agent"], "Zuvo/" ZUVO_VERSION);

  // The access token stays in memory: no file in the data directory holds it.
  const auto sessions = hs.control("state")["sessions"];
  // Exactly one session, so the token searched for below is the one this sign-in received.
  ASSERT_EQ(sessions.size(), 1u);
  const std::string token = sessions[0]["access_token"];
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);  // the store was written, and searched
}

// The device id lives in the store directory and outlasts both a restart and a sign-out. Only a
// homeserver that refuses it makes the client ask for a new one.
TEST_F(ClientTest, ASignInAgainKeepsTheDeviceUnlessTheHomeserverRefusesIt) {
  // Both helpers ask the fake server anew on each call, so they show the state after the step just
  // done.
  auto devices = [&] { return hs.control("state")["devices"][me]; };
  auto last_login = [&] { return hs.requests("login").back()["body"]; };
  sign_in();
  ASSERT_EQ(devices().size(), 1u);
  const std::string device = devices()[0];

  {  // the program closed and started again on the same store
    // A second client on the same directory has nothing in memory, so the device id it sends can
    // only come from the store. The block closes it before the first client goes on.
    MatrixClient restarted(dir.path(), fast_options());
    ASSERT_TRUE(restarted.login(hs.url(), "ann", "secret"));
  }
  EXPECT_EQ(last_login()["device_id"], device);
  EXPECT_EQ(devices(), nlohmann::json::array({device}));

  // A sign-out deletes the device on the homeserver, keys included: the next sign-in brings the
  // same device back and publishes its keys again.
  ASSERT_TRUE(client.logout());
  sign_in();
  EXPECT_EQ(last_login()["device_id"], device);
  EXPECT_EQ(devices(), nlohmann::json::array({device}));
  EXPECT_TRUE(hs.requests("keys_upload").back()["body"].contains("device_keys"));

  // A homeserver that refuses the stored device gets a sign-in as a new one.
  hs.fail("login", 400, "M_INVALID_PARAM", "Unknown device");
  // One sign_in, two requests: the first carries the stored device and gets the 400, the second
  // leaves device_id out. That is why the refused one is looked up at size - 2.
  sign_in();
  const auto logins = hs.requests("login");
  EXPECT_EQ(logins[logins.size() - 2]["body"]["device_id"], device);
  EXPECT_FALSE(logins.back()["body"].contains("device_id"));
  // The refused device was not removed, so the server now lists it beside the new one.
  EXPECT_EQ(devices().size(), 2u);

  // A wrong password is not mistaken for a refused device: no second try.
  const auto before = hs.requests("login").size();
  EXPECT_FALSE(client.login(hs.url(), "ann", "wrong"));
  EXPECT_EQ(hs.requests("login").size(), before + 1);
}

TEST_F(ClientTest, UserWithoutDisplayNameSignsInWithNull) {
  hs.add_user("nameless", "pw");
  ASSERT_TRUE(client.login(hs.url(), "nameless", "pw"));
  // The filter passes over the LoggingIn event that comes first.
  auto logged_in = events.next<AuthStateChanged>([](const auto& e) { return e.state == MatrixAuthState::LoggedIn; });
  ASSERT_TRUE(logged_in);
  EXPECT_EQ(logged_in->user_id, "@nameless:localhost");
  EXPECT_EQ(logged_in->display_name, std::nullopt);
}

// LoggingIn is announced before the address is even parsed, so a malformed URL produces it as
// well. No failure is followed by a LoggedIn or LoggedOut event; the caller learns of it from the
// returned error.
TEST_F(ClientTest, FailedSignInsReturnTheirTextAndAnnounceOnlyLoggingIn) {
  struct Case {
    std::string homeserver;
    std::string user;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {hs.url(), "ann", "wrong",
       "Matrix login failed: the server returned an error: [403 / M_FORBIDDEN] Invalid username or password"},
      {"httpnot-a-url", "ann", "secret", "Failed to create Matrix client: invalid homeserver URL: the scheme must be http or https"},
      {"http://", "ann", "secret", "Failed to create Matrix client: invalid homeserver URL: empty host"},
  };
  for (const auto& c : cases) {
    auto result = client.login(c.homeserver, c.user, c.password);
    ASSERT_FALSE(result) << c.homeserver;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(client.is_logged_in());
  }
  hs.fail("login", 503, "M_LIMIT_EXCEEDED", "Too many requests");
  EXPECT_EQ(client.login(hs.url(), "ann", "secret").error(),
            "Matrix login failed: the server returned an error: [503 / M_LIMIT_EXCEEDED] Too many requests");
  auto refused = client.login("127.0.0.1:1", "ann", "secret");  // becomes https://127.0.0.1:1
  ASSERT_FALSE(refused);
  // Only the beginning is compared, because the rest is the transport's own wording for the failed
  // connection.
  EXPECT_TRUE(refused.error().starts_with("Matrix login failed: error sending request: ")) << refused.error();

  events.drain();
  // Three table cases, the 503 and the refused connection make five attempts, with one event each.
  EXPECT_EQ(events.count<AuthStateChanged>(), std::size(cases) + 2);
  while (auto e = events.next<AuthStateChanged>([](const AuthStateChanged&) { return true; }, 10ms))
    EXPECT_EQ(e->state, MatrixAuthState::LoggingIn);
}

// A reply that leaves out a field: without a device the encryption keys would belong to none.
TEST_F(ClientTest, ALoginReplyWithoutAUserTokenOrDeviceIsRefused) {
  // An empty access_token counts as a missing one, as the second case shows. The device is checked
  // separately and has its own text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"access_token":"t","device_id":"D"})", "Matrix login failed: the login response has no user_id or access_token"},
      {R"({"user_id":"@ann:localhost","access_token":"","device_id":"D"})",
       "Matrix login failed: the login response has no user_id or access_token"},
      {R"({"user_id":"@ann:localhost","access_token":"t"})", "Matrix login failed: the login response has no device_id"},
  };
  for (const auto& [raw, error] : cases) {
    // Despite the endpoint's name this is a successful reply: status 200 with the raw body, so the
    // refusal comes from the client reading the fields.
    hs.control("fail", {{"endpoint", "login"}, {"status", 200}, {"raw", raw}});
    auto result = client.login(hs.url(), "ann", "secret");
    ASSERT_FALSE(result) << raw;
    EXPECT_EQ(result.error(), error);
    EXPECT_FALSE(client.is_logged_in());
  }
}

TEST_F(ClientTest, EverythingButLogoutNeedsASignIn) {
  EXPECT_FALSE(client.is_logged_in());
  EXPECT_EQ(client.start_sync().error(), "Not logged in");
  EXPECT_EQ(client.send_message("!r:localhost", "x").error(), "Not logged in");
  EXPECT_EQ(client.send_file("!r:localhost", "/etc/hostname").error(), "Not logged in");
  EXPECT_EQ(client.set_typing("!r:localhost", true).error(), "Not logged in");
  EXPECT_EQ(client.create_dm("@bob:localhost").error(), "Not logged in");
  EXPECT_EQ(client.get_rooms().error(), "Not logged in");

  // Signing out while signed out is no error and still tells the page.
  EXPECT_TRUE(client.logout());
  auto out = events.next<AuthStateChanged>();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->state, MatrixAuthState::LoggedOut);
  EXPECT_TRUE(hs.requests("logout").empty());
}

TEST_F(ClientTest, StorePassphraseIsMadeOnceAndGuardsTheStore) {
  sign_in();
  auto passphrase = zuvo::core::get_password(kStorePassphraseAccount);
  // Two checks in one: the credential store could be read, and it holds an entry for this account.
  ASSERT_TRUE(passphrase && *passphrase);
  EXPECT_EQ((*passphrase)->size(), 64u);
  EXPECT_EQ((*passphrase)->find_first_not_of("0123456789abcdef"), std::string::npos);

  sign_in();  // a second sign-in reuses it
  EXPECT_EQ(zuvo::core::get_password(kStorePassphraseAccount).value(), *passphrase);

  // Another passphrase cannot open this store; the signed-in client stays as it was.
  ASSERT_TRUE(zuvo::core::store_password(kStorePassphraseAccount, "not-the-right-one"));
  auto refused = client.login(hs.url(), "ann", "secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to create Matrix client: the store passphrase does not match this store");
  EXPECT_TRUE(client.is_logged_in());
  // The two are the successful sign-ins above. The store is opened before the network is used, so
  // a wrong passphrase costs no request.
  EXPECT_EQ(hs.requests("login").size(), 2u);  // refused before any request
  // With the right passphrase back the same store opens again, so the refused attempt did it no
  // harm.
  ASSERT_TRUE(zuvo::core::store_password(kStorePassphraseAccount, **passphrase));
  sign_in();
}

TEST_F(ClientTest, LogoutEndsTheSessionWhateverTheServerSays) {
  sign_in();
  ASSERT_TRUE(client.logout());
  EXPECT_FALSE(client.is_logged_in());
  auto out = events.next<AuthStateChanged>([](const auto& e) { return e.state == MatrixAuthState::LoggedOut; });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->user_id, std::nullopt);
  EXPECT_EQ(hs.control("state")["tokens"], 0);
  EXPECT_EQ(client.get_rooms().error(), "Not logged in");
  EXPECT_TRUE(std::filesystem::exists(dir / "matrix_store" / "matrix.sqlite3"));  // the store stays

  sign_in();
  hs.fail("logout", 500, "M_UNKNOWN", "Internal error");
  // Drops the events of the sign-ins and the first sign-out, so that the last check sees only what
  // the failed one sends.
  events.skip();
  auto failed = client.logout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Logout failed: the server returned an error: [500 / M_UNKNOWN] Internal error");
  EXPECT_FALSE(client.is_logged_in());
  // After a failed sign-out the client is signed out, yet no event says so within 200 ms. The
  // returned error is what the caller has to act on.
  EXPECT_FALSE(events.next<AuthStateChanged>([](const AuthStateChanged&) { return true; }, 200ms));
}
