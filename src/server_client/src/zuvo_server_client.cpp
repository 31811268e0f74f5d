#include "zuvo/app/zuvo_server_client.hpp"

#include <algorithm>
#include <cctype>

#include "http_exchange.hpp"
#include "zuvo/core/bounded_json.hpp"
#include "zuvo/core/utf8.hpp"
#include "request_text.hpp"

namespace zuvo::app {
namespace {

using detail::HttpFailure;
using nlohmann::json;

constexpr std::string_view kJsonContentType = "Content-Type: application/json";

std::string failure_text(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::ClientBuild:
      return "HTTP client error: " + failure.message;
    case HttpFailure::Kind::Network:
      return "Network error: " + failure.message;
    case HttpFailure::Kind::TooLarge:
      return failure.message;
  }
  return failure.message;
}

// The page receives the value through a copy and a dump, both recursive: nesting is refused
// on the text, before anything is built.
constexpr std::string_view kTooDeepText = "Invalid response: JSON nested too deeply";

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// POST, PUT and DELETE are sent as such; every other method text (PATCH and HEAD included) is
// sent as a GET.
std::string wire_method(std::string_view method) {
  const std::string m = upper(method);
  return (m == "POST" || m == "PUT" || m == "DELETE") ? m : std::string("GET");
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A reply body that becomes an error text is shown on the page and may be logged: an honest
// server's error body is a line or a small JSON object, so anything past this is cut.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

std::string error_body(std::string_view text) { return std::string(core::cut_utf8(text, kMaxErrorBodyBytes)); }

}  // namespace

ZuvoServerResult zuvo_server_login(const ZuvoLoginRequest& request, const ZuvoHttpOptions& options) {
  auto url = detail::prepare_url(std::string(detail::trim_trailing_slashes(request.base_url)) + "/v1/auth/login");
  if (!url) return std::unexpected("Network error: " + url.error());

  // Two keys in this order, compact; nlohmann's sorted objects give exactly that.
  const json body = {{"password", request.password}, {"sip_uri", request.sip_uri}};

  detail::HttpCall call{.method = "POST", .url = std::move(*url), .headers = {std::string(kJsonContentType)}, .body = body.dump()};
  auto reply = detail::perform_http(call, options);
  if (!reply) return std::unexpected(failure_text(reply.error()));

  if (!is_success(reply->status)) {
    const std::string text = reply->body_complete ? detail::body_as_text(reply->body, reply->content_type) : std::string();
    return std::unexpected("Login failed (" + detail::status_text(reply->status) + "): " + error_body(text));
  }
  if (!reply->body_complete) return std::unexpected("Invalid response: " + reply->body_error);
  if (core::json_text_depth(reply->body, core::kMaxJsonDepth) > core::kMaxJsonDepth)
    return std::unexpected(std::string(kTooDeepText));
  try {
    return json::parse(reply->body);
  } catch (const json::exception& e) {
    // The parser quotes the bytes it stopped at, which may be anything the server sent.
    return std::unexpected("Invalid response: " + core::lossy_utf8(e.what()));
  }
}

ZuvoServerResult zuvo_server_request(const ZuvoServerRequest& request, const ZuvoHttpOptions& options) {
  auto url = detail::prepare_url(std::string(detail::trim_trailing_slashes(request.base_url)) + request.path);
  if (!url) return std::unexpected("Network error: " + url.error());

  detail::HttpCall call{.method = wire_method(request.method), .url = std::move(*url), .headers = {std::string(kJsonContentType)}, .body = std::nullopt};
  if (request.token) {
    // A line break in the token would end the header and let the rest become headers of its own.
    if (!detail::is_safe_header_value(*request.token))
      return std::unexpected(std::string("Network error: invalid header value for Authorization: control characters are not allowed"));
    call.headers.push_back("Authorization: Bearer " + *request.token);
  }
  if (request.body && !request.body->is_null()) call.body = request.body->dump();

  auto reply = detail::perform_http(call, options);
  if (!reply) return std::unexpected(failure_text(reply.error()));

  if (reply->status == 204) return json{{"ok", true}};
  // A success whose body broke off is no empty body: say what happened instead of failing silently.
  if (is_success(reply->status) && !reply->body_complete) return std::unexpected("Invalid response: " + reply->body_error);
  const std::string text = reply->body_complete ? detail::body_as_text(reply->body, reply->content_type) : std::string();
  if (!is_success(reply->status)) return std::unexpected(detail::status_text(reply->status) + ": " + error_body(text));
  // Servers answer creations and deletions with 200 or 201 and no body as often as with 204:
  // the change was made, so it is a success.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json{{"ok", true}};
  auto parsed = core::parse_json_bounded(text);
  if (parsed.error == core::JsonReadError::kTooDeep) return std::unexpected(std::string(kTooDeepText));
  if (!parsed) return std::unexpected(error_body(text));
  return std::move(parsed.value);
}

}  // namespace zuvo::app

namespace zuvo::core {

zuvo::app::ZuvoLoginRequest JsonDecode<zuvo::app::ZuvoLoginRequest>::decode(const Json& v) {
  const JsonObjectReader r(v, "ZuvoLoginRequest");
  return {.base_url = r.required<std::string>("base_url"),
          .sip_uri = r.required<std::string>("sip_uri"),
          .password = r.required<std::string>("password")};
}

zuvo::app::ZuvoServerRequest JsonDecode<zuvo::app::ZuvoServerRequest>::decode(const Json& v) {
  const JsonObjectReader r(v, "ZuvoServerRequest");
  zuvo::app::ZuvoServerRequest out{.base_url = r.required<std::string>("base_url"),
                                     .method = r.required<std::string>("method"),
                                     .path = r.required<std::string>("path"),
                                     .token = r.optional<std::string>("token"),
                                     .body = std::nullopt};
  if (const Json* body = r.find("body"); body != nullptr && !body->is_null()) out.body = *body;
  return out;
}

}  // namespace zuvo::core
