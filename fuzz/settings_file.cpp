// Random bytes in place of "config.json": the program still starts with settings, and a file it
// could not read is kept aside as "config.json.bad", byte for byte, before anything replaces it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zuvo/core/config_file.hpp"
#include "zuvo/core/json_decode.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& dir() {
  static const fs::path d = [] {
    char pattern[] = "/tmp/zuvo-fuzz-settings-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return d;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const fs::path file = dir() / "config.json";
  const fs::path bad = dir() / "config.json.bad";
  std::error_code ignored;
  fs::remove(bad, ignored);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

  const auto config = zuvo::core::load_config(file);
  const bool kept = fs::exists(bad);
  bool readable = true;
  try {
    if (zuvo::core::app_config_from_text(bytes) != config) std::abort();
  } catch (const zuvo::core::JsonDecodeError&) {
    readable = false;
  }
  const bool blank = bytes.find_first_not_of(" \t\r\n") == std::string::npos;
  if (readable == kept) {
    if (!(blank && !kept)) std::abort();  // only a blank file is dropped without a copy
  }
  if (kept && read_all(bad) != bytes) std::abort();

  // The next save must succeed over whatever was there.
  if (!zuvo::core::save_config(file, config)) std::abort();
  if (zuvo::core::load_config(file) != config) std::abort();
  return 0;
}
