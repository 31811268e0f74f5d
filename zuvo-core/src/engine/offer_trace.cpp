/*
 * Picks out of the stack's trace the 2xx responses to INVITEs read over TLS and remembers the
 * Call-IDs of those whose body has SDES keys in a plain RTP audio section. note_sip_trace()
 * filters, splits head from body and queues the Call-ID; take_keys_in_avp_offer() later looks it
 * up and removes it. Both go through one queue under a mutex, so they may run on different
 * threads, but the note has to come before the take.
 */
#include "offer_trace.hpp"

#include <cstddef>
#include <deque>
#include <mutex>

namespace zuvo::core::engine {

namespace {

// A few calls are set up at a time; an entry is taken while its 200 OK is handled.
constexpr std::size_t kRemembered = 8;
// SIP messages the stack takes are far smaller; a longer read is not looked into.
constexpr std::size_t kMaxTrace = 64 * 1024;

struct Offers {
  std::mutex mutex;
  std::deque<std::string> call_ids;
};

// A function-local static is built on first use, and the language makes that safe when two threads
// arrive at once.
Offers& offers() {
  static Offers instance;
  return instance;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The value of the first header named `name` (or its compact form), trimmed.
std::string_view header(std::string_view head, std::string_view name, std::string_view compact) {
  std::size_t at = 0;
  while (at < head.size()) {
    auto end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    // On a last line without a newline this is one past the size, which ends the loop.
    at = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    // The sizes must match too, as the prefix test alone would take "CSeq-X" for "CSeq".
    if (!(key.size() == name.size() && starts_with_nocase(key, name)) &&
        !(key.size() == compact.size() && starts_with_nocase(key, compact))) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    return value;
  }
  return {};
}

// An audio m-line in RTP/AVP (or RTP/AVPF) with an a=crypto line in its media section.
bool keys_in_avp(std::string_view body) {
  for (auto at = body.find("m=audio "); at != std::string_view::npos; at = body.find("m=audio ", at + 1)) {
    // Only a match at the start of a line is an m-line.
    if (at != 0 && body[at - 1] != '\n') continue;
    auto line_end = body.find('\n', at);
    if (line_end == std::string_view::npos) line_end = body.size();
    const std::string_view line = body.substr(at, line_end - at);
    // The trailing space keeps RTP/AVP from matching RTP/AVPF, hence two searches; RTP/SAVP
    // matches neither.
    const bool avp = line.find(" RTP/AVP ") != std::string_view::npos || line.find(" RTP/AVPF ") != std::string_view::npos;
    // Starts at the newline ending the m-line, so an m-line directly after it gives an empty
    // section, and a crypto line directly after it is still found below.
    auto section_end = body.find("\nm=", line_end);
    if (section_end == std::string_view::npos) section_end = body.size();
    if (avp && body.substr(line_end, section_end - line_end).find("\na=crypto:") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void note_sip_trace(std::string_view line) {
  // "channel [...]: received [N] new bytes from [tls://host:port]:\n<the bytes>"
  constexpr std::string_view kRead = "new bytes from [";
  const auto read = line.find(kRead);
  if (read == std::string_view::npos || line.size() > kMaxTrace) return;
  if (!starts_with_nocase(line.substr(read + kRead.size()), "tls://")) return;  // keys travel only over TLS
  const auto newline = line.find('\n', read);
  if (newline == std::string_view::npos) return;
  const std::string_view message = line.substr(newline + 1);
  if (!message.starts_with("SIP/2.0 2")) return;
  auto head_end = message.find("\r\n\r\n");
  // When head_end is npos this unsigned sum wraps; the branch below then sets body_at afresh or
  // returns.
  std::size_t body_at = head_end + 4;
  if (head_end == std::string_view::npos) {
    head_end = message.find("\n\n");
    if (head_end == std::string_view::npos) return;
    body_at = head_end + 2;
  }
  const std::string_view head = message.substr(0, head_end);
  const std::string_view cseq = header(head, "CSeq", "CSeq");
  const std::string_view call_id = header(head, "Call-ID", "i");
  // The method is in the CSeq: "20 INVITE" passes, while "21 BYE" is a response to something else.
  if (call_id.empty() || !cseq.ends_with(" INVITE") || !keys_in_avp(message.substr(body_at))) return;
  std::scoped_lock lock(offers().mutex);
  auto& ids = offers().call_ids;
  if (ids.size() == kRemembered) ids.pop_front();
  // Stores a copy, since call_id is a view into the caller's trace line.
  ids.emplace_back(call_id);
}

bool take_keys_in_avp_offer(const std::string& call_id) {
  std::scoped_lock lock(offers().mutex);
  auto& ids = offers().call_ids;
  bool found = false;
  // Goes through the whole queue, because a 200 OK read twice has queued its Call-ID twice.
  for (auto it = ids.begin(); it != ids.end();) {
    if (*it == call_id) {
      it = ids.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace zuvo::core::engine
