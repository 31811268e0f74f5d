#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::core {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Text from outside (a peer, a file name, a reply) as valid UTF-8: each maximal invalid
// subpart becomes one U+FFFD, as Unicode recommends.
std::string lossy_utf8(std::string_view bytes);

// Text from outside made safe to show, store and log: invalid UTF-8 becomes U+FFFD; C0 and C1
// control characters, bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069) and
// direction marks (U+200E, U+200F, U+061C) are removed; then it is cut to at most max_chars
// characters and max_bytes bytes, always between two characters.
std::string clean_outside_text(std::string_view bytes, std::size_t max_chars,
                               std::size_t max_bytes = static_cast<std::size_t>(-1));

// The longest start of valid UTF-8 text that fits in max_bytes, cut between two characters.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace zuvo::core
