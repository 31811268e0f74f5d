#pragma once

#include <expected>
#include <span>
#include <string>

#include "platform/shell.hpp"

namespace zuvo::app {

inline constexpr const char* kAppIdentifier = "com.zuvo.softphone";
inline constexpr const char* kMainWindow = "main";

// The fixed configuration; reads nothing from disk. Fails only on a malformed built-in value.
std::expected<AppContext, std::string> build_app_context(std::span<const Asset> assets);

// The 32 x 32 application icon as raw RGBA (4,096 bytes).
std::vector<unsigned char> default_window_icon();

}  // namespace zuvo::app
