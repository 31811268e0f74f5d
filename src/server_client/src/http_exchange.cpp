#include "http_exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace zuvo::app::detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool ensure_curl_global() {
  // curl_global_init is not safe to race; every request thread passes through here first.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// The body as it arrives, never beyond the cap: a server (or anyone on a plain http path) may
// send without end, and everything the reply later becomes grows from this string.
struct BodySink {
  std::string* body;
  std::size_t cap;
  bool over_cap = false;
};

// The callbacks run inside curl_easy_perform on this thread; they only append to strings, and
// a bad_alloc must not unwind through C frames, so each one catches and reports a short write.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (n > sink->cap - sink->body->size()) {
      sink->over_cap = true;
      return 0;  // curl then ends the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
  } catch (...) {
    return 0;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    auto* reply = static_cast<HttpReply*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      reply->content_type.clear();  // a new head (after 100 Continue or a redirect)
    } else if (line.size() > 13) {
      std::string name(line.substr(0, 13));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "content-type:") {
        std::string_view value = line.substr(13);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
          value.remove_suffix(1);
        reply->content_type = std::string(value);
      }
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

std::string curl_text(CURLcode code, const char* errbuf) {
  return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

}  // namespace

std::expected<HttpReply, HttpFailure> perform_http(const HttpCall& call, const ZuvoHttpOptions& options) {
  if (!ensure_curl_global()) return std::unexpected(HttpFailure{HttpFailure::Kind::ClientBuild, "libcurl failed to initialise"});
  CurlPtr curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::ClientBuild, "cannot create a libcurl handle"});
  CURL* h = curl.get();

  SlistPtr headers;
  for (const auto& line : call.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::unexpected(HttpFailure{HttpFailure::Kind::ClientBuild, "out of memory"});
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl would otherwise add "Expect: 100-continue" to large bodies and wait for the server.
  curl_slist* next = curl_slist_append(headers.get(), "Expect:");
  if (next == nullptr) return std::unexpected(HttpFailure{HttpFailure::Kind::ClientBuild, "out of memory"});
  (void)headers.release();
  headers.reset(next);

  char errbuf[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  BodySink sink{&reply.body, options.max_body_bytes};
  curl_blob ca{};

  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_URL, call.url.c_str()) == CURLE_OK &&
            // Only web URLs: a file:// or other scheme must never hand local data to the page.
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
            // A Content-Length over the cap is refused before any of the body is read.
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes)) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;

  // Trust only the roots we carry: clear the system bundle and directory libcurl would also load.
  const std::string_view pem = options.trusted_ca_pem ? std::string_view(*options.trusted_ca_pem) : builtin_ca_bundle();
  ca.data = const_cast<char*>(pem.data());  // libcurl copies the blob (CURL_BLOB_COPY)
  ca.len = pem.size();
  ca.flags = CURL_BLOB_COPY;
  ok = ok && curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca) == CURLE_OK;
  // Proxies: left to libcurl, which reads http_proxy, https_proxy, all_proxy and no_proxy.

  if (call.method == "POST") {
    ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
  } else if (call.method != "GET") {
    ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str()) == CURLE_OK;
  }
  if (call.body) {
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size())) == CURLE_OK;
    // POSTFIELDS turns the request into a POST; keep the asked method (a GET may carry a body).
    if (call.method == "GET") ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK;
  } else if (call.method == "POST") {
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, "") == CURLE_OK;
  }
  if (!ok) return std::unexpected(HttpFailure{HttpFailure::Kind::ClientBuild, curl_text(CURLE_FAILED_INIT, errbuf)});

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(HttpFailure{HttpFailure::Kind::TooLarge, "Server reply too large"});
  if (code != CURLE_OK) {
    // No status means no reply head arrived: the request failed. With a head, only the body
    // broke off, and callers read what there is as an unreadable body.
    if (status == 0) return std::unexpected(HttpFailure{HttpFailure::Kind::Network, curl_text(code, errbuf)});
    reply.body_complete = false;
    reply.body_error = curl_text(code, errbuf);
  }
  reply.status = status;
  return reply;
}

}  // namespace zuvo::app::detail
