/*
 * Checks the repair of WAV header sizes, the choice of an unused file name and the conversion of
 * recordings to one rate and channel count, all on real files. The conversion test builds its
 * input with tone and write_wav, converts the file in place, then reads it back with read_wav and
 * measures single frequencies with power. The tests share one directory per process, which each of
 * them removes at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../../src/engine/wav_file.hpp"
#include "../../src/engine/wav_resample.hpp"

namespace fs = std::filesystem;
using namespace zuvo::core::engine;

namespace {
// The process id keeps parallel runs apart. Repeated calls return the same path and create the
// directory again if an earlier test removed it.
fs::path temp_dir() {
  auto dir = fs::temp_directory_path() / ("zuvo-wav-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}
// Going through unsigned char stops bytes from 0x80 up from being sign-extended into the higher
// bits: 80 3e 00 00 gives 16000. There is no bounds check, so four bytes must exist from `at` on.
std::uint32_t le32_at(const std::vector<char>& bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
}  // namespace

TEST(WavFile, HeaderSizesFollowTheRealLengthWhenTheWriterLeftThemAtZero) {
  const auto path = temp_dir() / "unfinished.wav";
  {
    // The enclosing block closes the stream, so all bytes are on disk before fix_wav_sizes opens
    // the file.
    std::ofstream out(path, std::ios::binary);
    // RIFF(0) WAVE, a 16-byte fmt chunk, a LIST chunk the writer added, then data(0) and 100 bytes.
    const char header[] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0"
                          "\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0"
                          "LIST\x04\0\0\0abcd"
                          "data\0\0\0\0";
    // The header contains zero bytes, so its length comes from sizeof, less the terminator the
    // literal adds.
    out.write(header, sizeof header - 1);
    out << std::string(100, 'x');
  }
  ASSERT_TRUE(fix_wav_sizes(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The header takes 12 + 24 + 12 + 8 = 56 bytes, so the file has 156 and the RIFF size must
  // become 148. The LIST chunk moves the data size from its usual offset 40 to 52, which a fixed
  // offset would miss.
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
  // The number depends on what is on disk, so each file has to be written before the next name is
  // asked for.
  EXPECT_EQ(unused_path(dir / "call.wav"), dir / "call-1.wav");
  std::ofstream(dir / "call-1.wav") << "2";
  EXPECT_EQ(unused_path(dir / "call.wav"), dir / "call-2.wav");
  fs::remove_all(dir);
}

namespace {
// `samples` holds interleaved values for all channels, so its size already includes the channel
// count. The header is 44 bytes long, and the RIFF size leaves out the first 8, hence 36 plus the
// data.
void write_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, const std::vector<std::int16_t>& samples) {
  auto le = [](std::string& out, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string bytes = "RIFF";
  le(bytes, 36 + static_cast<std::uint32_t>(samples.size() * 2), 4);
  bytes += "WAVEfmt ";
  le(bytes, 16, 4);
  le(bytes, 1, 2);
  le(bytes, channels, 2);
  le(bytes, rate, 4);
  le(bytes, rate * 2 * channels, 4);
  le(bytes, 2 * channels, 2);
  le(bytes, 16, 2);
  bytes += "data";
  le(bytes, static_cast<std::uint32_t>(samples.size() * 2), 4);
  for (auto s : samples) le(bytes, static_cast<std::uint16_t>(s), 2);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every channel gets the same value, so mixing down to mono keeps the amplitude. One second of
// stereo at 48000 gives 96000 values.
std::vector<std::int16_t> tone(std::uint32_t rate, double frequency, double seconds, std::uint16_t channels = 1) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rate * seconds); ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * frequency * i / rate));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// Energy of one frequency (Goertzel), per sample.
double power(const std::vector<std::int16_t>& s, double rate, double frequency) {
  const double coeff = 2 * std::cos(2 * 3.14159265358979 * frequency / rate);
  double s1 = 0, s2 = 0;
  for (auto v : s) {
    const double s0 = v / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Dividing by the squared length makes results comparable between files of different lengths. A
  // sine of amplitude A gives about A²/4; with 8000/32768 that is roughly 0.015. An empty vector
  // would give 0/0.
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (double(s.size()) * double(s.size()));
}

struct Read {
  std::uint16_t format, channels, bits;
  std::uint32_t rate;
  std::vector<std::int16_t> samples;
};
// Expects the plain 44-byte header that write_wav produces, with "data" at offset 36; the samples
// are copied as they are, which relies on a little-endian host.
Read read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  auto le16 = [&](std::size_t at) { return static_cast<std::uint16_t>(le32_at(b, at) & 0xffff); };
  Read r{le16(20), le16(22), le16(34), le32_at(b, 24), {}};
  EXPECT_EQ(std::string(b.data() + 36, 4), "data");
  EXPECT_EQ(le32_at(b, 40), b.size() - 44);
  EXPECT_EQ(le32_at(b, 4), b.size() - 8);
  r.samples.resize((b.size() - 44) / 2);
  std::memcpy(r.samples.data(), b.data() + 44, r.samples.size() * 2);
  return r;
}
}  // namespace

TEST(WavFile, RecordingsBecomeSixteenKilohertzMonoWithoutImagesOrAliases) {
  const auto dir = temp_dir();
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    double frequency;  // well inside both bands
    double unwanted;   // where a naive conversion leaves an image or an alias
  };
  const Case cases[] = {
      {8000, 1, 1000, 7000},   // G.711: the image of 1 kHz at 8 kHz lies at 7 kHz
      {48000, 2, 1000, 0},     // Opus, stereo: mixed down
      {48000, 1, 11000, 5000}, // above 8 kHz must not fold back to 16 - 11 = 5 kHz
      {16000, 1, 1000, 0},     // already right: untouched
  };
  for (const auto& c : cases) {
    // Rate and channel count together make the name unique, as two rows share the rate 48000.
    const auto path = dir / ("in-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".wav");
    write_wav(path, c.rate, c.channels, tone(c.rate, c.frequency, 1.0, c.channels));
    ASSERT_TRUE(convert_wav(path, kRecordingRate)) << c.rate;
    const auto out = read_wav(path);
    EXPECT_EQ(out.format, 1) << c.rate;
    EXPECT_EQ(out.channels, 1) << c.rate;
    EXPECT_EQ(out.bits, 16) << c.rate;
    EXPECT_EQ(out.rate, kRecordingRate) << c.rate;
    // Resampling may gain or lose a few samples at the edges; 20 of 16000 is 1.25 ms.
    EXPECT_NEAR(static_cast<double>(out.samples.size()), kRecordingRate, 20) << "the length is kept";
    const double wanted = power(out.samples, kRecordingRate, c.frequency);
    if (c.frequency < 8000) {
      // The generated tone measures about 0.015, so 0.01 leaves room for a small loss in the
      // filter.
      EXPECT_GT(wanted, 0.01) << c.rate << ": the tone survives";
      if (c.unwanted > 0) {
        EXPECT_LT(power(out.samples, kRecordingRate, c.unwanted), wanted / 1000) << c.rate;
      }
    } else {
      // The input tone had a power of about 0.015, so an alias has to be more than a thousand
      // times weaker.
      EXPECT_LT(power(out.samples, kRecordingRate, c.unwanted), 1e-5) << "no alias of a tone above 8 kHz";
    }
  }
  // Not a 16-bit PCM WAV file: left alone.
  std::ofstream(dir / "text.wav") << std::string(60, 'a');
  EXPECT_FALSE(convert_wav(dir / "text.wav", kRecordingRate));
  EXPECT_EQ(fs::file_size(dir / "text.wav"), 60u);
  fs::remove_all(dir);
}
