#include "tls_refusal.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace zuvo::core::engine {

namespace {

struct Refusals {
  std::mutex mutex;
  std::string flags;                  // of the certificate the handshake is looking at
  std::optional<std::string> refusal;  // waiting for the registration callback
};

Refusals& refusals() {
  static Refusals instance;
  return instance;
}

// The TLS layer's flag names, in the words a user can act on.
std::string reasons_for(std::string_view flags) {
  const std::pair<std::string_view, std::string_view> words[] = {
      {"expired", "expired"},           {"future", "not yet valid"},
      {"cn-mismatch", "wrong name"},    {"not-trusted", "unknown authority"},
      {"revoked", "revoked"},
  };
  std::string out;
  for (const auto& [flag, word] : words) {
    if (flags.find(flag) == std::string_view::npos) continue;
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out.empty() ? "expired, wrong name or unknown authority" : out;
}

}  // namespace

void note_stack_log_line(std::string_view message) {
  constexpr std::string_view kCertificate = "Found certificate depth=";
  constexpr std::string_view kFlags = "flags=[";
  if (message.starts_with(kCertificate)) {
    const auto at = message.find(kFlags);
    if (at == std::string_view::npos) return;
    const auto start = at + kFlags.size();
    const auto end = message.find(']', start);
    const auto flags = message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::scoped_lock lock(refusals().mutex);
    // The chain is logged from the server's certificate up: keep what any of them was refused for.
    if (flags.find_first_not_of(' ') != std::string_view::npos) refusals().flags += " " + std::string(flags);
    return;
  }
  if (message.find("SSL handshake failed") != std::string_view::npos &&
      message.find("Certificate verification failed") != std::string_view::npos) {
    std::scoped_lock lock(refusals().mutex);
    refusals().refusal = "The server's certificate was not trusted (" + reasons_for(refusals().flags) + ")";
    refusals().flags.clear();
  } else if (message.find("handshake") != std::string_view::npos &&
             message.find("success") != std::string_view::npos) {
    std::scoped_lock lock(refusals().mutex);
    refusals().flags.clear();
  }
}

std::optional<std::string> take_certificate_refusal() {
  std::scoped_lock lock(refusals().mutex);
  return std::exchange(refusals().refusal, std::nullopt);
}

}  // namespace zuvo::core::engine
