/*
 * Sends HTTP requests to a Matrix homeserver through curl and turns the outcome into JSON, raw
 * bytes or an error. A MatrixHttp method builds a Request, exchange adds the token, limits and
 * cancel flags, and perform runs one blocking transfer on a fresh curl handle. During that
 * transfer the curl callbacks fill the body and record in a shared Transfer why they stopped it.
 * Failures climb back in two steps: perform reports those of the transport, exchange adds statuses
 * outside 2xx, and finish adds replies that are not a JSON object.
 */
#include "zuvo/matrix/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "zuvo/core/log.hpp"
#include "zuvo/core/utf8.hpp"
#include "zuvo/matrix/api/identifiers.hpp"

namespace zuvo::matrix::http {

using nlohmann::json;

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// A transfer that moves nothing for this long is dropped, so no request hangs for ever.
constexpr long kStallSeconds = 60;
constexpr long kConnectTimeoutMs = 10000;
// A server's error text is shown and logged; it is cut to this many characters.
constexpr std::size_t kErrorTextChars = 500;
const char* const kLogTarget = "zuvo_matrix::client";

// curl's global setup is not thread-safe in every build, so call_once lets the first request do it
// while requests on other threads wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by perform and the curl callbacks for one transfer. curl reports only that a
// callback stopped it, so the two flags carry the reason back. The clock starts when the struct is
// built, so connecting counts towards the grace period.
struct Transfer {
  const Request* request;
  std::string* body;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool too_large = false;
  bool too_slow = false;
};

// Below the floor speed once the grace is over: the bytes so far would have come in less time.
bool below_floor(const Transfer& transfer, std::uint64_t received) {
  const Request& request = *transfer.request;
  if (request.floor_bytes_per_second == 0) return false;
  const auto elapsed = std::chrono::steady_clock::now() - transfer.started;
  if (elapsed <= request.slow_grace) return false;
  // Only time after the grace counts. With a floor of 1024 bytes a second and a grace of 10 s, 30
  // s into the transfer at least 20 * 1024 = 20480 bytes must have arrived.
  const auto allowed = std::chrono::duration<double>(elapsed - request.slow_grace).count() *
                       static_cast<double>(request.floor_bytes_per_second);
  return static_cast<double>(received) < allowed;
}

// Curl callbacks: they must never throw into C.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    // This check covers replies whose length was not announced, which on_progress cannot judge
    // beforehand. A body of exactly the limit still passes, and a limit of 0 means none.
    const std::uint64_t limit = transfer->request->max_body_bytes;
    if (limit > 0 && transfer->body->size() + size * count > limit) {
      transfer->too_large = true;
      // Returning a count other than the one offered makes curl end the transfer with a write
      // error.
      return 0;
    }
    transfer->body->append(data, size * count);
    return size * count;
  } catch (...) {
    // Running out of memory in append lands here. No flag is set, so perform falls back to curl's
    // own error text.
    return 0;
  }
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK. A total of 0 means that the
// length is not known, so the size check is skipped and the progress function is given 0.
int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const Request& request = *transfer->request;
  if (request.cancel != nullptr && request.cancel->load()) return 1;
  if (request.also_cancel != nullptr && request.also_cancel->load()) return 1;
  // A length announced beyond the limit ends the transfer before any of it is read.
  if (request.max_body_bytes > 0 && total > 0 && static_cast<std::uint64_t>(total) > request.max_body_bytes) {
    transfer->too_large = true;
    return 1;
  }
  if (below_floor(*transfer, static_cast<std::uint64_t>(received > 0 ? received : 0))) {
    transfer->too_slow = true;
    return 1;
  }
  if (request.progress && received > 0) {
    try {
      request.progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total > 0 ? total : 0));
    } catch (...) {
      // Neither flag is set here, so perform reports a progress function that throws as a
      // cancelled request.
      return 1;
    }
  }
  return 0;
}

// A CR or LF inside a header would end its line early and let the remainder pass as a further
// header.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Segments are encoded one at a time and the slashes added around them, so the separators
// themselves are never encoded.
std::string join_path(std::string prefix, std::initializer_list<std::string_view> segments) {
  for (auto segment : segments) {
    prefix += '/';
    prefix += encode_path_segment(segment);
  }
  return prefix;
}

// Keeps a value only while it lies no deeper than `limit` containers; what is cut shows as
// missing from its container (and is measured as too deep nowhere, since it is gone) but the
// container that held it keeps its depth, so an event with a cut part still measures deeper
// than any honest one.
bool keep_shallow(std::size_t limit, bool* cut, int depth, json::parse_event_t event) {
  // Only the start of a container is judged; scalars and closing events pass. The outermost
  // container has depth 0, so with a limit of 2 depths 0 and 1 stay and a container at depth 2 is
  // dropped with its contents.
  if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start) return true;
  if (static_cast<std::size_t>(depth) < limit) return true;
  *cut = true;
  return false;
}

// Gives an empty string for no pairs, so callers can append the result unconditionally. The pairs
// (a, 1) and (b, 2) become "?a=1&b=2".
std::string query_string(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    out += out.empty() ? '?' : '&';
    out += encode_path_segment(key) + "=" + encode_path_segment(value);
  }
  return out;
}

}  // namespace

std::string_view user_agent() { return "Zuvo/" ZUVO_VERSION; }

std::string client_path(std::initializer_list<std::string_view> segments) {
  return join_path("/_matrix/client/v3", segments);
}

std::string media_path(std::initializer_list<std::string_view> segments) {
  return join_path("/_matrix/media/v3", segments);
}

std::string client_media_path(std::initializer_list<std::string_view> segments) {
  return join_path("/_matrix/client/v1/media", segments);
}

// Checks run from the scheme to the host to single characters, and the first failure decides the
// message. The scheme must be in lower case.
std::expected<void, std::string> validate_base_url(const std::string& url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = std::string_view(url).substr(8);
  } else if (url.starts_with("http://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return std::unexpected("invalid homeserver URL: the scheme must be http or https");
  }
  auto host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  if (authority.empty()) return std::unexpected("invalid homeserver URL: empty host");
  for (char c : url) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::unexpected("invalid homeserver URL: invalid character");
  }
  // Only the authority is searched, so an @ later in the path is accepted.
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("invalid homeserver URL: credentials are not allowed in the URL");
  return {};
}

// Runs one request to its end on the calling thread. Any HTTP status counts as success here, even
// 404 or 500; only a transfer that fails or is stopped gives an error.
std::expected<Response, TransportError> perform(const Request& request) {
  global_init();
  for (const auto& [name, value] : request.headers) {
    if (has_line_break(name) || has_line_break(value))
      return std::unexpected(TransportError{"header value contains a line break"});
  }
  // Checked before a handle exists, so a request that is already cancelled opens no connection.
  const auto flagged = [](const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); };
  if (flagged(request.cancel) || flagged(request.also_cancel))
    return std::unexpected(TransportError{"the request was cancelled", true});
  CurlPtr curl(curl_easy_init());
  if (!curl) return std::unexpected(TransportError{"could not create an HTTP handle"});
  CURL* h = curl.get();

  Response response;
  // Holds plain pointers to the request and the response body, so both must stay in place until
  // curl_easy_perform returns.
  Transfer transfer{&request, &response.body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  SlistPtr headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // curl_slist_append returns the head of the list, which from the second header on is the
    // pointer already owned. The old pointer must therefore be released before the reset, or the
    // reset would free the list still in use. On failure the old list is untouched and its owner
    // frees it.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return std::unexpected(TransportError{"out of memory"});
    (void)headers.release();
    headers.reset(appended);
  }
  // An empty Expect keeps uploads from waiting for a "100 Continue" that small servers never send.
  curl_slist* appended = curl_slist_append(headers.get(), "Expect:");
  // Unlike a header of the request itself, failing to add this one does not stop the transfer.
  if (appended != nullptr) {
    (void)headers.release();
    headers.reset(appended);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path goes out exactly as built: curl must not fold a "." or ".." segment into another
  // endpoint of the homeserver, which would then receive the access token.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a plain 3xx reply, which exchange reports as an error, so the
  // Authorization header is not sent on to the address it names.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const std::string agent(user_agent());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Together with the next option this ends a transfer that averages under one byte a second for
  // kStallSeconds.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // A deadline of zero sets no overall limit; the stall limit and any floor speed still apply.
  if (request.deadline.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
  // The progress callback that checks the floor runs about once a second even when nothing arrives.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes only the method word. Without NOBODY curl would wait for a body that a
  // HEAD reply never has.
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // curl does not copy this buffer, so the request must outlive the transfer. The explicit size
    // lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default; without this on_progress would not run, and neither
  // cancelling nor the floor speed would work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    TransportError error;
    error.too_large = transfer.too_large;
    error.too_slow = transfer.too_slow;
    // on_progress stops a transfer for size, speed or cancelling, so with both flags clear the
    // cause counts as cancelling.
    error.cancelled = code == CURLE_ABORTED_BY_CALLBACK && !transfer.too_large && !transfer.too_slow;
    // The recorded reasons come first because curl's text would only mention a callback or write
    // error. The floor is shown in whole KB: 51200 gives 50.
    error.message = transfer.too_large ? "the reply is larger than " + std::to_string(request.max_body_bytes) + " bytes"
                    : transfer.too_slow
                        ? "the server sent less than " + std::to_string(request.floor_bytes_per_second / 1024) +
                              " KB a second"
                    : error.cancelled          ? std::string("cancelled")
                    : error_buffer[0] != '\0' ? error_buffer
                                               : curl_easy_strerror(code);
    return std::unexpected(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string MatrixError::to_string() const {
  // Status 0 stands for no HTTP reply at all. Otherwise the text reads like "[403 / M_FORBIDDEN] "
  // followed by the server's message.
  if (status == 0) return "error sending request: " + error;
  std::string out = "the server returned an error: [" + std::to_string(status);
  if (!errcode.empty()) out += " / " + errcode;
  out += "] ";
  out += error.empty() ? "no error message" : error;
  return out;
}

MatrixHttp::MatrixHttp(std::string base_url) : base_url_(std::move(base_url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::expected<json, MatrixError> MatrixHttp::call(const std::string& method, const std::string& path,
                                                  const std::optional<json>& body, const CallOptions& options) const {
  Request request;
  request.method = method;
  request.url = base_url_ + path + query_string(options.query);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Strings in the body must be valid UTF-8, since dump throws on others.
    request.body = body->dump();
  }
  return finish(std::move(request), options);
}

std::expected<json, MatrixError> MatrixHttp::send_bytes(const std::string& method, const std::string& path,
                                                        const std::string& content_type, std::string bytes,
                                                        const CallOptions& options) const {
  Request request;
  request.method = method;
  request.url = base_url_ + path + query_string(options.query);
  request.headers.emplace_back("Content-Type", content_type);
  request.body = std::move(bytes);
  return finish(std::move(request), options);
}

std::expected<std::string, MatrixError> MatrixHttp::fetch_bytes(const std::string& path,
                                                                const CallOptions& options) const {
  Request request;
  request.url = base_url_ + path + query_string(options.query);
  auto response = exchange(std::move(request), options);
  if (!response) return std::unexpected(response.error());
  return std::move(response->body);
}

// Sends with the token and maps a transport failure or a status outside 2xx to a MatrixError.
std::expected<Response, MatrixError> MatrixHttp::exchange(Request request, const CallOptions& options) const {
  if (!access_token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + access_token_);
  request.headers.emplace_back("Accept", "application/json");
  request.max_body_bytes = options.max_body_bytes > 0 ? options.max_body_bytes : kReplyBytes;
  if (options.deadline.count() > 0) {
    request.deadline = options.deadline;
  } else {
    // Without a deadline from the caller, the base time grows with the largest reply allowed plus
    // the upload. If the slowest rate were 1000 bytes a second, 60000 bytes would add 60 seconds.
    const std::uint64_t moving = request.max_body_bytes + (request.body ? request.body->size() : 0);
    request.deadline = kRequestDeadline + std::chrono::seconds(moving / kSlowestBytesPerSecond);
  }
  request.cancel = options.cancel;
  // Either flag ends the transfer: the caller's own, or the one held by this object, which reaches
  // all requests sent through it.
  request.also_cancel = cancelled_.get();
  request.progress = options.progress;
  request.floor_bytes_per_second = options.floor_bytes_per_second;
  request.slow_grace = options.slow_grace;
  auto response = perform(request);
  if (!response) {
    MatrixError error;
    error.error = response.error().message;
    error.cancelled = response.error().cancelled;
    error.too_large = response.error().too_large;
    error.too_slow = response.error().too_slow;
    return std::unexpected(std::move(error));
  }
  if (response->status < 200 || response->status > 299) {
    MatrixError error;
    error.status = response->status;
    // A body that is not a JSON object, such as a proxy's HTML page, leaves the error with its
    // status alone.
    auto read = core::parse_json_bounded(response->body);
    const json& parsed = read.value;
    if (parsed.is_object()) {
      if (auto it = parsed.find("errcode"); it != parsed.end() && it->is_string())
        error.errcode = core::clean_outside_text(it->get_ref<const std::string&>(), kErrorTextChars);
      if (auto it = parsed.find("error"); it != parsed.end() && it->is_string())
        error.error = core::clean_outside_text(it->get_ref<const std::string&>(), kErrorTextChars);
      // Any number a server sends, however large, becomes a pause of at most a few minutes.
      if (auto it = parsed.find("retry_after_ms"); it != parsed.end() && it->is_number_unsigned()) {
        // Clamping while the value is still unsigned keeps a huge number from turning negative in
        // the cast below.
        const std::uint64_t ms = std::min<std::uint64_t>(it->get<std::uint64_t>(), kLongestRetryPause.count());
        error.retry_after = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
      }
    }
    return std::unexpected(std::move(error));
  }
  return std::move(*response);
}

std::expected<json, MatrixError> MatrixHttp::finish(Request request, const CallOptions& options) const {
  auto response = exchange(std::move(request), options);
  if (!response) return std::unexpected(response.error());
  auto parsed = parse_reply_body(response->body, options.cut_deep_parts);
  if (!parsed) {
    MatrixError error;
    // An unreadable body keeps its 2xx status, so an error can carry a status of 200.
    error.status = response->status;
    error.error = std::move(parsed.error());
    return std::unexpected(std::move(error));
  }
  return std::move(*parsed);
}

std::expected<json, std::string> parse_reply_body(std::string_view body, bool cut_deep_parts) {
  const std::size_t limit = cut_deep_parts ? kPartedReplyDepth : core::kMaxJsonDepth;
  // The bounded read comes first; the filtered second parse runs only if depth was the problem and
  // the caller accepts cut replies.
  auto bounded = core::parse_json_bounded(body, limit);
  if (!bounded && bounded.error == core::JsonReadError::kTooDeep && cut_deep_parts) {
    // Built without the parts below the limit; each event is measured again where it is read.
    bool cut = false;
    json::parser_callback_t keep = [limit, &cut](int depth, json::parse_event_t event, json&) {
      return keep_shallow(limit, &cut, depth, event);
    };
    json value = json::parse(body.begin(), body.end(), keep, /*allow_exceptions=*/false);
    // If the second parse fails or yields no object, control falls through to the "nested deeper"
    // error below.
    if (!value.is_discarded() && value.is_object()) {
      zuvo::log::get(kLogTarget)->warn("homeserver reply nested deeper than {} levels: the deeper parts are dropped",
                                       limit);
      return value;
    }
  }
  if (!bounded) {
    if (bounded.error == core::JsonReadError::kTooDeep)
      return std::unexpected("the response is nested deeper than " + std::to_string(limit) + " levels");
    return std::unexpected(std::string("the response is not a JSON object"));
  }
  if (!bounded.value.is_object()) return std::unexpected(std::string("the response is not a JSON object"));
  return std::move(bounded.value);
}

// Tells whether a URL would send plain HTTP to a host other than this machine. It compares the
// host's text only and does no name lookup.
bool is_cleartext_remote(const std::string& url) {
  if (!url.starts_with("http://")) return false;
  std::string_view rest = std::string_view(url).substr(7);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (host.starts_with('[')) {
    // An IPv6 address contains colons, so it is taken from between its brackets before any port is
    // cut: "[::1]:8008" gives "::1".
    host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() - 1 : host.find(']') - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost" || lower.ends_with(".localhost") || lower == "::1") return false;
  // 127.0.0.0/8: a dotted address whose first part is 127.
  if (lower.starts_with("127.") &&
      lower.find_first_not_of("0123456789.") == std::string::npos)
    return false;
  return true;
}

}  // namespace zuvo::matrix::http
