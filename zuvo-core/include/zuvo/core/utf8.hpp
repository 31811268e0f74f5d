#pragma once

#include <string>
#include <string_view>

namespace zuvo::core {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Text from outside (a peer, a file name, a reply) as valid UTF-8: each maximal invalid
// subpart becomes one U+FFFD, as Unicode recommends.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zuvo::core
