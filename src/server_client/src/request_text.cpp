/*
 * Turns text into a form fit for an HTTP request, and turns parts of a reply into text that can be
 * shown. On the request side, prepare_url either returns an encoded URL or a reason for refusing
 * it, and is_safe_header_value gives a plain yes or no. The reply side has no failure result: an
 * unlisted status code, an unknown charset or an undecodable byte is replaced by substitute text.
 * The functions share only constants, so they can be called in any order.
 */
#include "request_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>
#include "zuvo/core/utf8.hpp"

namespace zuvo::app::detail {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which bytes above 0x7F become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved, reserved (minus "#") and "%" of RFC 3986: what a request target may carry as is.
bool travels_as_is(unsigned char c) {
  if (std::isalnum(c)) return true;
  // "%" is absent because one byte cannot settle it: prepare_url looks at the two bytes that
  // follow.
  constexpr std::string_view kAllowed = "-._~:/?[]@!$&'()*+,;=";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// The result is a view into the caller's text and must not outlive it. Input made only of slashes
// gives an empty view.
std::string_view trim_trailing_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

std::expected<std::string, std::string> prepare_url(std::string_view url) {
  const auto sep = url.find("://");
  // Tested before the missing separator, since an empty URL has none either and would get the
  // wrong reason.
  if (url.empty()) return std::unexpected("empty URL");
  if (sep == std::string_view::npos) return std::unexpected("URL without a scheme (http:// or https://)");
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return std::unexpected("unsupported URL scheme `" + scheme + "` (only http and https)");

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // An existing escape is kept, so "%2F" does not become "%252F". The bound lets an escape end
    // the URL exactly: in "%2F" the last digit has index 2, below the size 3. A stray "%" is
    // itself encoded: "a%2Gb c" becomes "a%252Gb%20c".
    if (c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
      out += '%';
    } else if (c != '%' && travels_as_is(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_safe_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes above 0x7F could be negative, fall below 0x20 and get UTF-8 values
    // refused. Tab is refused too; an empty value passes.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string out = std::to_string(status) + " ";
  const auto* it = std::find_if(std::begin(kPhrases), std::end(kPhrases), [&](const auto& p) { return p.first == status; });
  out += it != std::end(kPhrases) ? it->second : std::string_view("<unknown status code>");
  return out;
}


std::string body_as_text(std::string_view body, std::string_view content_type) {
  std::string charset;
  const std::string ct = lower(content_type);
  if (auto pos = ct.find("charset="); pos != std::string::npos) {
    // Skips the 8 characters of "charset=". The view points into ct, so the label is copied into
    // charset at the end.
    std::string_view v = std::string_view(ct).substr(pos + 8);
    if (auto end = v.find(';'); end != std::string_view::npos) v = v.substr(0, end);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    charset = std::string(v);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return core::lossy_utf8(body);

  struct IconvCloser {
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
  };
  iconv_t raw = iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as -1, not null, so this must be tested before the smart pointer
  // takes the handle and later closes it.
  if (raw == reinterpret_cast<iconv_t>(-1)) return core::lossy_utf8(body);  // unknown label: read as UTF-8
  std::unique_ptr<void, IconvCloser> cd(raw);

  std::string out;
  // iconv wants a non-const input pointer, hence the copy. It advances src and lowers left itself,
  // so each pass resumes where the last one stopped.
  std::string in(body);
  char* src = in.data();
  std::size_t left = in.size();
  std::array<char, 4096> buf{};
  while (left > 0) {
    char* dst = buf.data();
    std::size_t room = buf.size();
    const std::size_t rc = iconv(raw, &src, &left, &dst, &room);
    // Appended before the result is examined, because iconv may have converted some input before
    // it stopped.
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The 4096-byte buffer is full, not the input bad; the next pass starts with an empty buffer.
    if (errno == E2BIG) continue;
    out += kReplacement;  // EILSEQ: skip the byte; EINVAL: a truncated tail
    if (errno == EINVAL) break;
    ++src;
    --left;
  }
  return out;
}

}  // namespace zuvo::app::detail
