#pragma once
// The one place the chat client talks HTTP. `perform` moves bytes; `MatrixHttp` maps every reply
// of the homeserver to a JSON result or a MatrixError.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuvo::matrix::http {

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Whole-request limit; zero leaves only the stalled-transfer limit.
  std::chrono::milliseconds deadline{0};
  const std::atomic<bool>* cancel = nullptr;  // set from another thread to abort the transfer
  // Called as the reply body arrives: bytes so far and the announced total (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  // A reply body larger than this ends the transfer (also as soon as its announced length is
  // larger); zero leaves it unbounded.
  std::uint64_t max_body_bytes = 0;
  // A floor speed: after `slow_grace`, a transfer that has averaged less than this many bytes a
  // second since it began ends, so a body of N bytes has at most grace + N / floor. Zero: none.
  std::uint64_t floor_bytes_per_second = 0;
  std::chrono::milliseconds slow_grace{0};
};

struct Response {
  long status = 0;
  std::string body;
};

struct TransportError {
  std::string message;
  bool cancelled = false;
  bool too_large = false;  // the body went past Request::max_body_bytes
  bool too_slow = false;   // the transfer fell below Request::floor_bytes_per_second
};

// Every request names the program: "Zuvo/<version>".
std::string_view user_agent();

std::expected<Response, TransportError> perform(const Request& request);

// A failed call: a transport failure (status 0) or a homeserver reply outside 2xx.
struct MatrixError {
  long status = 0;
  std::string errcode;  // "M_FORBIDDEN"; empty when the reply carried none
  std::string error;    // the server's text, or the transport's
  bool cancelled = false;
  bool too_large = false;
  bool too_slow = false;
  // The pause a rate-limited reply (429) asks for, from its `retry_after_ms`.
  std::optional<std::chrono::milliseconds> retry_after;
  std::string to_string() const;
};

struct CallOptions {
  std::vector<std::pair<std::string, std::string>> query;
  std::chrono::milliseconds deadline{0};
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t floor_bytes_per_second = 0;
  std::chrono::milliseconds slow_grace{0};
};

// Joins path segments under a prefix, each percent-encoded: client_path({"rooms", id, "typing", user}).
std::string client_path(std::initializer_list<std::string_view> segments);
std::string media_path(std::initializer_list<std::string_view> segments);
// The authenticated media API ("/_matrix/client/v1/media/...").
std::string client_media_path(std::initializer_list<std::string_view> segments);

class MatrixHttp {
 public:
  // `base_url` is the homeserver URL; trailing slashes are dropped.
  explicit MatrixHttp(std::string base_url);

  void set_access_token(std::string token) { access_token_ = std::move(token); }
  const std::string& base_url() const { return base_url_; }

  std::expected<nlohmann::json, MatrixError> call(const std::string& method, const std::string& path,
                                                  const std::optional<nlohmann::json>& body,
                                                  const CallOptions& options = {}) const;
  std::expected<nlohmann::json, MatrixError> send_bytes(const std::string& method, const std::string& path,
                                                        const std::string& content_type, std::string bytes,
                                                        const CallOptions& options = {}) const;
  // A GET whose reply is bytes (media), not JSON.
  std::expected<std::string, MatrixError> fetch_bytes(const std::string& path, const CallOptions& options = {}) const;

 private:
  std::expected<Response, MatrixError> exchange(Request request, const CallOptions& options) const;
  std::expected<nlohmann::json, MatrixError> finish(Request request, const CallOptions& options) const;

  std::string base_url_;
  std::string access_token_;
};

// "http://" or "https://" followed by a host; anything else cannot be a homeserver URL.
std::expected<void, std::string> validate_base_url(const std::string& url);

}  // namespace zuvo::matrix::http
