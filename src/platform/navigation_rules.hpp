#pragma once
// Where the window may go. It only ever shows the application's own page: a navigation anywhere
// else, whether a script, a redirect, a frame or a dropped file asked for it, is refused, and a
// link the user followed to an openable address goes to the desktop's handler instead.

#include <string_view>

#include "platform/window_ops.hpp"

namespace zuvo::app {

inline constexpr std::string_view kPageOrigin = "zuvo://localhost";

enum class NavigationVerdict { Follow, Refuse, OpenOutside };

// The page's own documents; "about:srcdoc" frames are written by the page and share its origin.
constexpr bool is_page_document(std::string_view uri) {
  if (uri == "about:srcdoc") return true;
  if (!uri.starts_with(kPageOrigin)) return false;
  const auto rest = uri.substr(kPageOrigin.size());
  // Chat media is shown inside the page, never as a document of its own.
  if (rest.starts_with("/media/")) return false;
  return rest.empty() || rest.front() == '/';
}

// `user_followed`: a click with the primary button (or a script run by one) asked for it.
constexpr NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool user_followed) {
  if (!new_window && is_page_document(uri)) return NavigationVerdict::Follow;
  return user_followed && is_openable_url(uri) ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
}

}  // namespace zuvo::app
