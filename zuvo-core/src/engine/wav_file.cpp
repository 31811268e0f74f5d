#include "wav_file.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace zuvo::core::engine {

namespace {
std::uint32_t read_le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void write_le32(std::fstream& file, std::streamoff at, std::uint32_t value) {
  const std::array<char, 4> bytes{char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                                  char((value >> 24) & 0xff)};
  file.seekp(at);
  file.write(bytes.data(), bytes.size());
}
}  // namespace

bool fix_wav_sizes(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size < 44 || size > 0xffffffffULL) return false;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  std::array<unsigned char, 12> riff{};
  file.read(reinterpret_cast<char*>(riff.data()), riff.size());
  if (!file || std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::streamoff at = 12;
  while (static_cast<std::uint64_t>(at) + 8 <= size) {
    std::array<unsigned char, 8> chunk{};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(chunk.data()), chunk.size());
    if (!file) return false;
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      write_le32(file, 4, static_cast<std::uint32_t>(size - 8));
      write_le32(file, at + 4, static_cast<std::uint32_t>(size - static_cast<std::uint64_t>(at) - 8));
      return static_cast<bool>(file.flush());
    }
    at += 8 + static_cast<std::streamoff>(read_le32(chunk.data() + 4));
  }
  return false;
}

std::filesystem::path unused_path(const std::filesystem::path& wanted) {
  std::error_code ec;
  if (!std::filesystem::exists(wanted, ec)) return wanted;
  const auto stem = wanted.stem().string();
  const auto extension = wanted.extension().string();
  for (int n = 1;; ++n) {
    auto candidate = wanted.parent_path() / (stem + "-" + std::to_string(n) + extension);
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

}  // namespace zuvo::core::engine
