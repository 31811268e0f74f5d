#include "zuvo/core/engine/sip_identity.hpp"

namespace zuvo::core {

namespace {
constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}
}  // namespace

SipIdentity parse_sip_identity(std::string_view text) {
  const std::string_view trimmed = trim(text);
  SipIdentity out;

  const auto open = trimmed.find('<');
  if (!trimmed.empty() && trimmed.front() == '"') {
    const auto close_quote = trimmed.find('"', 1);
    if (close_quote != std::string_view::npos) out.name = std::string(trimmed.substr(1, close_quote - 1));
  } else if (open != std::string_view::npos) {
    out.name = std::string(trim(trimmed.substr(0, open)));
  }

  const auto close = open == std::string_view::npos ? std::string_view::npos : trimmed.find('>', open + 1);
  if (close != std::string_view::npos) {
    out.uri = std::string(trimmed.substr(open + 1, close - open - 1));
  } else {
    out.uri = std::string(trimmed);
  }
  return out;
}

}  // namespace zuvo::core
