#pragma once
// The core's client for the organisation's Zuvo server: the user's sign-in and one generic JSON
// request. Each call builds its own HTTP client, sends one request and drops it, so calls share
// nothing and may run on any thread at once.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuvo/core/json_decode.hpp"

namespace zuvo::app {

// Input of `zuvo_server_login`.
struct ZuvoLoginRequest {
  std::string base_url;
  std::string sip_uri;
  std::string password;
};

// Input of `zuvo_server_request`. `path` carries its own query string.
struct ZuvoServerRequest {
  std::string base_url;
  std::string method;
  std::string path;
  std::optional<std::string> token;
  std::optional<nlohmann::json> body;  // never holds null: null means no body
};

// Success: the reply's JSON value (object keys in ascending order). Failure: the text the page
// is given.
using ZuvoServerResult = std::expected<nlohmann::json, std::string>;

inline constexpr std::size_t kMaxServerReplyBytes = std::size_t{16} << 20;

// Transport settings. The defaults are the program's; tests shorten the limits or trust a
// throwaway authority instead of the built-in public ones.
struct ZuvoHttpOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{120'000};
  // Far above any honest reply (an organisation's full user or history list is a few MB); a
  // longer reply is dropped unread with "Server reply too large".
  std::size_t max_body_bytes = kMaxServerReplyBytes;
  std::optional<std::string> trusted_ca_pem;  // replaces the built-in roots when set
};

ZuvoServerResult zuvo_server_login(const ZuvoLoginRequest& request, const ZuvoHttpOptions& options = {});
ZuvoServerResult zuvo_server_request(const ZuvoServerRequest& request, const ZuvoHttpOptions& options = {});

// The public root certification authorities built into the program (PEM).
std::string_view builtin_ca_bundle();

}  // namespace zuvo::app

namespace zuvo::core {

template <>
struct JsonDecode<zuvo::app::ZuvoLoginRequest> {
  static zuvo::app::ZuvoLoginRequest decode(const Json& v);
};

template <>
struct JsonDecode<zuvo::app::ZuvoServerRequest> {
  static zuvo::app::ZuvoServerRequest decode(const Json& v);
};

}  // namespace zuvo::core
