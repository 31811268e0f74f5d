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

#include <memory>

#include <nlohmann/json.hpp>

#include "zuvo/core/bounded_json.hpp"

namespace zuvo::matrix::http {

// What one homeserver reply may cost unless the call says otherwise: a JSON reply is read up to
// 1 MB; a sync, which carries every room, up to 64 MB; a list of events or device keys up to
// 16 MB. Larger replies end the transfer and come back as `too_large`.
inline constexpr std::uint64_t kReplyBytes = 1ull << 20;
inline constexpr std::uint64_t kSyncReplyBytes = 64ull << 20;
inline constexpr std::uint64_t kListReplyBytes = 16ull << 20;
// Every request ends within its deadline: this one unless the call names its own, plus one
// second for each 256 KiB that may travel (the request body and the largest reply), so a slow
// but honest link still moves a large file.
inline constexpr std::chrono::milliseconds kRequestDeadline{30000};
inline constexpr std::uint64_t kSlowestBytesPerSecond = 256 * 1024;
// The longest pause a reply may ask for before the next try (`retry_after_ms`).
inline constexpr std::chrono::milliseconds kLongestRetryPause{5 * 60 * 1000};
// Nesting kept in a reply read part by part (a sync, a page of events): deeper parts are cut
// while parsing, so each event can later be measured and dropped alone while the rest is used.
// An event sits at most a few levels down in its reply; anything cut here still measures deeper
// than core::kMaxJsonDepth once the event is taken on its own.
inline constexpr std::size_t kPartedReplyDepth = core::kMaxJsonDepth + 64;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Whole-request limit; zero leaves only the stalled-transfer limit.
  std::chrono::milliseconds deadline{0};
  const std::atomic<bool>* cancel = nullptr;  // set from another thread to abort the transfer
  const std::atomic<bool>* also_cancel = nullptr;  // a second such flag (the connection's own)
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
  // Never longer than kLongestRetryPause.
  std::optional<std::chrono::milliseconds> retry_after;
  std::string to_string() const;
};

struct CallOptions {
  std::vector<std::pair<std::string, std::string>> query;
  // Zero: kRequestDeadline, scaled by the bytes that may travel.
  std::chrono::milliseconds deadline{0};
  // Either this or the connection's own cancel flag (MatrixHttp::cancel_all) aborts the call.
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  // Zero: kReplyBytes.
  std::uint64_t max_body_bytes = 0;
  std::uint64_t floor_bytes_per_second = 0;
  std::chrono::milliseconds slow_grace{0};
  // The reply is read part by part (see kPartedReplyDepth): parts nested deeper are cut instead
  // of the whole reply being refused.
  bool cut_deep_parts = false;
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

  // Aborts every request of this connection, those on the wire and those still to come: the
  // sign-in it belongs to is over (signed out, replaced, or the program quits). Any thread.
  void cancel_all() const { cancelled_->store(true); }
  bool cancelled() const { return cancelled_->load(); }
  // The same server and token with a cancel flag of its own.
  MatrixHttp with_own_cancel() const {
    MatrixHttp copy = *this;
    copy.cancelled_ = std::make_shared<std::atomic<bool>>(false);
    return copy;
  }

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
  // Shared by the copies of one connection, so cancelling one cancels them all.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// The parsed body of a 2xx reply: a JSON object no deeper than core::kMaxJsonDepth (or, with
// `cut_deep_parts`, kPartedReplyDepth with deeper parts cut); the error text otherwise.
std::expected<nlohmann::json, std::string> parse_reply_body(std::string_view body, bool cut_deep_parts);

// A homeserver URL in plain http:// to a host other than this machine: the password and the
// access token would cross the network readable by anyone on the way.
bool is_cleartext_remote(const std::string& url);

// "http://" or "https://" followed by a host; anything else cannot be a homeserver URL.
std::expected<void, std::string> validate_base_url(const std::string& url);

}  // namespace zuvo::matrix::http
