// Settings decoding must never crash, and whatever it accepts must survive a save and reload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zuvo/core/config.hpp"
#include "zuvo/core/json_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zuvo::core::AppConfig config;
  try {
    config = zuvo::core::app_config_from_text(text);
  } catch (const zuvo::core::JsonDecodeError&) {
    return 0;
  }
  const auto saved = zuvo::core::config_file_text(config);
  if (zuvo::core::app_config_from_text(saved) != config) std::abort();
  return 0;
}
