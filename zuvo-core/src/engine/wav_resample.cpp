#include "wav_resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <system_error>
#include <vector>

#include "zuvo/core/private_files.hpp"

namespace zuvo::core::engine {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct PcmWav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> mono;
};

std::uint32_t le(const std::vector<char>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::optional<PcmWav> read_pcm16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  PcmWav wav;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
      const auto format = static_cast<std::uint16_t>(le(bytes, body, 2));
      wav.channels = static_cast<std::uint16_t>(le(bytes, body + 2, 2));
      wav.rate = le(bytes, body + 4, 4);
      const auto bits = le(bytes, body + 14, 2);
      if ((format != kFormatPcm && format != kFormatExtensible) || bits != 16 || wav.channels == 0 || wav.rate == 0) {
        return std::nullopt;
      }
      have_format = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (!have_format) return std::nullopt;
      // An unfinished writer may leave the size short or zero: the data runs to the end.
      const std::size_t frames = (bytes.size() - body) / (2u * wav.channels);
      wav.mono.resize(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (std::size_t c = 0; c < wav.channels; ++c) {
          sum += static_cast<std::int16_t>(le(bytes, body + 2 * (f * wav.channels + c), 2));
        }
        wav.mono[f] = static_cast<std::int16_t>(sum / static_cast<int>(wav.channels));
      }
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// Windowed-sinc interpolation, cut off below the lower of the two Nyquist frequencies so that
// neither the codec's images (upsampling) nor aliases (downsampling) reach the file.
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::uint32_t from, std::uint32_t to) {
  if (from == to || in.empty()) return in;
  const double step = static_cast<double>(from) / to;  // input samples per output sample
  const double scale = std::min(1.0, 1.0 / step);
  const double cutoff = 0.45 * scale;  // cycles per input sample
  const int half = static_cast<int>(std::ceil(8 / scale));
  const auto count = static_cast<std::size_t>(static_cast<double>(in.size()) / step);
  std::vector<std::int16_t> out(count);
  const auto last = static_cast<std::ptrdiff_t>(in.size()) - 1;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) * step;
    const auto centre = static_cast<std::ptrdiff_t>(t);
    double acc = 0;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, centre - half + 1); k <= std::min(last, centre + half); ++k) {
      const double x = t - static_cast<double>(k);
      const double arg = 2 * cutoff * x;
      const double sinc = arg == 0 ? 1 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      const double window = 0.5 * (1 + std::cos(std::numbers::pi * x / half));
      acc += in[static_cast<std::size_t>(k)] * 2 * cutoff * sinc * window;
    }
    out[n] = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
  }
  return out;
}

void put_le(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

bool convert_wav(const std::filesystem::path& path, std::uint32_t rate) {
  auto wav = read_pcm16(path);
  if (!wav) return false;
  if (wav->channels == 1 && wav->rate == rate) return true;
  const auto samples = resample(wav->mono, wav->rate, rate);

  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string header = "RIFF";
  put_le(header, 36 + data_bytes, 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  put_le(header, kFormatPcm, 2);
  put_le(header, 1, 2);
  put_le(header, rate, 4);
  put_le(header, rate * 2, 4);
  put_le(header, 2, 2);
  put_le(header, 16, 2);
  header += "data";
  put_le(header, data_bytes, 4);

  // Written beside it and renamed over it, so a failure never leaves half a recording.
  auto temporary = path;
  temporary += ".converting";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    make_private_file(temporary);  // a recording is the user's alone
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::string data;
    data.reserve(data_bytes);
    for (auto sample : samples) put_le(data, static_cast<std::uint16_t>(sample), 2);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return true;
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace zuvo::core::engine
