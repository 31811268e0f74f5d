#pragma once

#include <string>
#include <string_view>

namespace zuvo::core::engine {

// Text from the stack or a peer as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zuvo::core::engine
