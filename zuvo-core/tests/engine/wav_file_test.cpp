#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../../src/engine/wav_file.hpp"

namespace fs = std::filesystem;
using namespace zuvo::core::engine;

namespace {
fs::path temp_dir() {
  auto dir = fs::temp_directory_path() / ("zuvo-wav-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}
std::uint32_t le32_at(const std::vector<char>& bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
}  // namespace

TEST(WavFile, HeaderSizesFollowTheRealLengthWhenTheWriterLeftThemAtZero) {
  const auto path = temp_dir() / "unfinished.wav";
  {
    std::ofstream out(path, std::ios::binary);
    // RIFF(0) WAVE, a 16-byte fmt chunk, a LIST chunk the writer added, then data(0) and 100 bytes.
    const char header[] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0"
                          "\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0"
                          "LIST\x04\0\0\0abcd"
                          "data\0\0\0\0";
    out.write(header, sizeof header - 1);
    out << std::string(100, 'x');
  }
  ASSERT_TRUE(fix_wav_sizes(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(le32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32_at(bytes, 52), 100u) << "data size";
  EXPECT_FALSE(fix_wav_sizes(temp_dir() / "missing.wav"));
  std::ofstream(temp_dir() / "text.wav") << std::string(60, 'a');
  EXPECT_FALSE(fix_wav_sizes(temp_dir() / "text.wav")) << "not a WAV file: left alone";
  fs::remove_all(temp_dir());
}

TEST(WavFile, UnusedPathNeverNamesAnExistingFile) {
  const auto dir = temp_dir();
  EXPECT_EQ(unused_path(dir / "call.wav"), dir / "call.wav");
  std::ofstream(dir / "call.wav") << "1";
  EXPECT_EQ(unused_path(dir / "call.wav"), dir / "call-1.wav");
  std::ofstream(dir / "call-1.wav") << "2";
  EXPECT_EQ(unused_path(dir / "call.wav"), dir / "call-2.wav");
  fs::remove_all(dir);
}
