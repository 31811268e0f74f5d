#include "app/app_context.hpp"

#include <cmath>
#include <regex>

namespace zuvo::shell {

std::vector<unsigned char> default_window_icon() {
  // An accent-coloured disc with a light ring: legible at tray size on dark and light panels.
  constexpr int kSide = 32;
  std::vector<unsigned char> rgba(kSide * kSide * 4, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double d = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0);
      unsigned char* p = &rgba[(y * kSide + x) * 4];
      if (d > 15.5) continue;
      const bool ring = d > 8.0 && d < 10.5;
      p[0] = ring ? 0xfa : 0x63;
      p[1] = ring ? 0xfa : 0x66;
      p[2] = ring ? 0xfa : 0xf1;
      p[3] = 0xff;
    }
  }
  return rgba;
}

std::expected<AppContext, std::string> build_app_context(std::span<const Asset> assets) {
  AppContext context{.product_name = "Zuvo",
                     .version = "0.1.0",
                     .identifier = kAppIdentifier,
                     .window_label = kMainWindow,
                     .window_title = "Zuvo",
                     .width = 380,
                     .height = 640,
                     .min_width = 320,
                     .min_height = 500,
                     .assets = assets,
                     .icon_rgba = default_window_icon()};
  static const std::regex kSemver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  if (!std::regex_match(context.version, kSemver)) return std::unexpected("invalid version " + context.version);
  if (assets.empty()) return std::unexpected(std::string("the embedded page is empty"));
  return context;
}

}  // namespace zuvo::shell
