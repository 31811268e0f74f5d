/*
 * Puts the fixed window settings, the icon and the page's assets into one context, then checks
 * version and assets, so a bad built-in value comes back as an error text instead of a context.
 */
#include "app/app_context.hpp"

#include <array>
#include <regex>

namespace zuvo::app {

// Built from icons/32x32.png when the program is built.
extern const std::array<unsigned char, 32 * 32 * 4> kWindowIconRgba;

std::vector<unsigned char> default_window_icon() { return {kWindowIconRgba.begin(), kWindowIconRgba.end()}; }

std::expected<AppContext, std::string> build_app_context(std::span<const Asset> assets) {
  // Designated initializers must keep the order in which AppContext declares its members, or this
  // stops compiling.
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
  // Three dot-separated numbers without leading zeros: "0.1.0" passes, "0.1" and "0.01.0" do not.
  static const std::regex kSemver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  if (!std::regex_match(context.version, kSemver)) return std::unexpected("invalid version " + context.version);
  if (assets.empty()) return std::unexpected(std::string("the embedded page is empty"));
  return context;
}

}  // namespace zuvo::app
