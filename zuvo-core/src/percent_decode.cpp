/*
 * Replaces each percent sign followed by two hex digits with the byte they name and copies
 * everything else unchanged.
 */
#include "zuvo/core/percent_decode.hpp"

namespace zuvo::core {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PercentDecoded percent_decode(std::string_view text) {
  PercentDecoded out;
  out.text.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: %41 gives 4 * 16 + 1 = 65, 'A', while a trailing %4
      // stays as written and sets malformed.
      const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out.text.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
      out.malformed = true;
    }
    out.text.push_back(text[i]);
  }
  return out;
}

}  // namespace zuvo::core
