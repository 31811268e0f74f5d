#pragma once

#include <cstdint>
#include <string>

namespace zuvo::core {

// One sound device as the engine last saw it.
struct AudioDeviceInfo {
  std::int32_t id = 0;
  std::string name;
  std::uint32_t input_count = 0;
  std::uint32_t output_count = 0;
};

}  // namespace zuvo::core
