// Transport rules of the Zuvo server client: only the built-in public roots are trusted, and the
// usual proxy variables are honoured.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fake_zuvo_server.hpp"
#include "zuvo/core/scoped_env.hpp"
#include "zuvo/app/zuvo_server_client.hpp"

namespace {

using nlohmann::json;
using zuvo::core::ScopedEnv;
using zuvo::app::ZuvoHttpOptions;
using zuvo::app::zuvo_server_login;
using zuvo::app::zuvo_server_request;
using zuvo::testing::ChildProcess;
using zuvo::testing::FakeZuvoServer;
using zuvo::testing::TempDir;

// A throwaway certification authority and a server certificate it issued, by default for
// 127.0.0.1.
struct PrivateCa {
  // Holds the keys, certificates and extension file. server_args() hands out paths into this
  // directory, so each test declares its PrivateCa before the server that reads them and the
  // server is destroyed first.
  TempDir dir;
  // The authority's own certificate as PEM text, the form that ZuvoHttpOptions::trusted_ca_pem is
  // given in these tests.
  std::string ca_pem;

  // Builds the authority by running the openssl program three times inside dir. The names argument
  // is a subjectAltName list in openssl's own syntax, such as "DNS:other.test". Construction
  // throws when a step fails, so a finished object has all its files.
  explicit PrivateCa(const std::string& names = "IP:127.0.0.1,DNS:localhost") {
    const auto p = [&](const char* name) { return (dir / name).string(); };
    zuvo::testing::write_file(dir / "server.ext", "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
    // The order matters: the first step writes ca.key and ca.pem, the second server.key and
    // server.csr, and the third signs that request with the authority's key to give server.pem.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
         "-subj", "/CN=Zuvo Private Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign", "-keyout", p("ca.key"), "-out", p("ca.pem")},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", p("server.key"), "-out", p("server.csr")},
        {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
         "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem")},
    };
    for (const auto& argv : steps) {
      if (zuvo::testing::run_program(argv) != 0) throw std::runtime_error("openssl failed: " + argv[1]);
    }
    // Can only be read after the loop, since the first step creates the file.
    ca_pem = zuvo::testing::read_file(dir / "ca.pem");
  }
  // Command-line arguments that make the fake server speak TLS with the issued certificate. The
  // authority's certificate is not among them; a client gets it only through ca_pem.
  std::vector<std::string> server_args() const {
    return {"--tls-cert", (dir / "server.pem").string(), "--tls-key", (dir / "server.key").string()};
  }
};

// The loopback proxy of this folder, which logs each request line it handles.
class LoopbackProxy {
 public:
  // Starts the proxy script and blocks until it has written its port to the port file, so a
  // constructed proxy already has a port for url() to name.
  LoopbackProxy()
      : child_({"/usr/bin/python3", std::string(ZUVO_TEST_DIR) + "/loopback_proxy.py", "--port-file", (dir_ / "port").string(),
                "--log-file", (dir_ / "log").string()}),
        port_(zuvo::testing::wait_for_port_file(dir_ / "port", child_)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Gives an empty string while the script has not yet created its log, so callers can search or
  // compare the result without checking for the file.
  std::string log() const { return std::filesystem::exists(dir_ / "log") ? zuvo::testing::read_file(dir_ / "log") : ""; }

 private:
  // Members are initialised in declaration order, and the constructor depends on it: the child's
  // arguments use dir_, and the wait for port_ uses both dir_ and child_. Reordering them would
  // use a member before it exists.
  TempDir dir_;
  ChildProcess child_;
  int port_;
};

TEST(ZuvoServerTlsTest, AServerCertifiedByAPrivateAuthorityIsRefused) {
  const std::string_view roots = zuvo::app::builtin_ca_bundle();
  // A size floor catches an empty or cut-down bundle, which would also refuse the private
  // authority below and so let the test pass for the wrong reason.
  ASSERT_GT(roots.size(), 100'000u) << "the public roots are built in";
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));

  PrivateCa ca;
  FakeZuvoServer server(ca.server_args(), /*tls=*/true);

  // The same server is fine for a client that trusts the private authority: the refusal below
  // is about trust, not about a broken TLS set-up.
  ZuvoHttpOptions trusting;
  trusting.trusted_ca_pem = ca.ca_pem;
  auto trusted = zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt}, trusting);
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  EXPECT_EQ((*trusted)["ok"], true);

  // The machine's own trust settings are not consulted either: OpenSSL's variables naming the
  // system store point at the private authority here.
  for (bool system_store_trusts_it : {false, true}) {
    SCOPED_TRACE(system_store_trusts_it ? "with SSL_CERT_FILE/SSL_CERT_DIR" : "plain");
    // Left empty in the first pass and filled in the second. Being declared inside the loop, the
    // overrides last no longer than the pass that made them.
    std::optional<ScopedEnv> file, dir;
    if (system_store_trusts_it) {
      file.emplace("SSL_CERT_FILE", (ca.dir / "ca.pem").string());
      dir.emplace("SSL_CERT_DIR", ca.dir.path().string());
    }
    // No options are passed here, so the client falls back on its default trust, unlike the
    // request above.
    auto request = zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt});
    ASSERT_FALSE(request.has_value());
    EXPECT_TRUE(request.error().starts_with("Network error: ")) << request.error();
    // The prefix alone would also fit a refused connection; the word "certificate" ties the
    // failure to the trust check.
    EXPECT_NE(request.error().find("certificate"), std::string::npos) << request.error();

    // Login is a separate entry point that takes no options here, so it is checked on its own for
    // the same refusal.
    auto login = zuvo_server_login({.base_url = server.base_url(), .sip_uri = "sip:alice@zuvo.test", .password = "alice-pass"});
    ASSERT_FALSE(login.has_value());
    EXPECT_TRUE(login.error().starts_with("Network error: ")) << login.error();
  }
}

TEST(ZuvoServerTlsTest, ACertificateForAnotherNameIsRefusedEvenFromATrustedAuthority) {
  // The authority is trusted below, but the certificate names only other.test while the client
  // connects to 127.0.0.1. The address still stands in the subject's common name, so the test also
  // shows that this does not count as a match.
  PrivateCa ca("DNS:other.test");
  FakeZuvoServer server(ca.server_args(), /*tls=*/true);
  ZuvoHttpOptions trusting;
  trusting.trusted_ca_pem = ca.ca_pem;
  auto r = zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt}, trusting);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
  // The message has to name the host that failed to match, which tells this case from an unknown
  // authority.
  EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
}

TEST(ZuvoServerProxyTest, HttpRequestsGoThroughTheProxyNamedByTheEnvironment) {
  FakeZuvoServer server;
  LoopbackProxy proxy;
  const std::string target = server.base_url() + "/health";
  {
    ScopedEnv http_proxy("http_proxy", proxy.url());
    auto r = zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NE(proxy.log().find("GET " + target), std::string::npos) << proxy.log();

    auto login = zuvo_server_login({.base_url = server.base_url(), .sip_uri = "sip:bob@zuvo.test", .password = "bob-pass"});
    ASSERT_TRUE(login.has_value()) << login.error();
    EXPECT_NE(proxy.log().find("POST " + server.base_url() + "/v1/auth/login"), std::string::npos) << proxy.log();

    // no_proxy exempts a host.
    ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    // The proxy variable is still set at this point, so a log that stays the same while the
    // request succeeds shows that no_proxy made the client connect directly.
    const std::string before = proxy.log();
    ASSERT_TRUE(zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt}));
    EXPECT_EQ(proxy.log(), before);
  }
}

TEST(ZuvoServerProxyTest, HttpsRequestsTunnelThroughTheProxy) {
  PrivateCa ca;
  FakeZuvoServer server(ca.server_args(), /*tls=*/true);
  LoopbackProxy proxy;
  ScopedEnv https_proxy("https_proxy", proxy.url());
  ZuvoHttpOptions trusting;
  // TLS runs end to end through the tunnel, so the client still checks the server's own
  // certificate and needs the private authority here as well.
  trusting.trusted_ca_pem = ca.ca_pem;
  auto r = zuvo_server_request({.base_url = server.base_url(), .method = "GET", .path = "/health", .token = std::nullopt, .body = std::nullopt}, trusting);
  ASSERT_TRUE(r.has_value()) << r.error();
  // For a tunnel the proxy is told only the host and port. The path travels encrypted, so the log
  // is searched for the CONNECT line and not for /health.
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << proxy.log();
}

}  // namespace
