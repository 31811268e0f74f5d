/*
 * Validates, repairs, filters and cuts UTF-8 text. The validating and repairing functions walk the
 * input with scan, which judges one sequence at a time and says how far to advance; its length is
 * at least 1, so the loops always end.
 */
#include "zuvo/core/utf8.hpp"

namespace zuvo::core {

namespace {

struct Sequence {
  std::size_t length;  // of the valid sequence, or of the maximal invalid subpart
  bool valid;
};

// Requires i < s.size(). Only the second byte has a range that depends on the lead byte. E0 80
// fails at the second byte and gives length 1, so 80 is then judged by itself; a truncated F0 9F
// 98 gives length 3 and becomes a single replacement character.
Sequence scan(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, true};
  std::size_t continuation = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, or a lead that could only start an overlong form or a value above
    // U+10FFFF.
    return {1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < continuation; ++k, ++j) {
    const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
    if (j >= s.size() || byte(j) < lo || byte(j) > hi) return {j - i, false};
  }
  return {continuation + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = scan(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto sequence = scan(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return out;
}

namespace {

// Expects exactly one valid sequence and checks nothing. E2 82 AC gives 0x2000 | 0x80 | 0x2C =
// U+20AC.
char32_t decode(std::string_view s) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Control characters, and the marks, embeddings, overrides and isolates that can reorder the text
// displayed around them.
bool unsafe_to_show(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

std::string clean_outside_text(std::string_view bytes, std::size_t max_chars, std::size_t max_bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size() < max_bytes ? bytes.size() : max_bytes);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < bytes.size() && chars < max_chars;) {
    const auto sequence = scan(bytes, i);
    const auto piece = sequence.valid ? bytes.substr(i, sequence.length) : kReplacement;
    i += sequence.length;
    // Dropped characters use up neither limit, whereas a replacement counts as one character and
    // three bytes.
    if (sequence.valid && unsafe_to_show(decode(piece))) continue;
    // Stops before a piece that would not fit whole, so the result never ends inside a character.
    if (out.size() + piece.size() > max_bytes) break;
    out.append(piece);
    ++chars;
  }
  return out;
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out. With "aé" (61 C3 A9) and a limit of 2 it is A9, so end
  // moves back to 1 and "a" remains.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that did not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace zuvo::core

