#pragma once
// "%XX" escapes of a URL path, as the page's requests arrive.

#include <string>
#include <string_view>

namespace zuvo::core {

struct PercentDecoded {
  std::string text;
  bool malformed = false;  // a "%" not followed by two hex digits, kept as it was
};

PercentDecoded percent_decode(std::string_view text);

}  // namespace zuvo::core
