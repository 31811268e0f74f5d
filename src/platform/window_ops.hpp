#pragma once
// The page's permissions for the shell's own operations (the capability "default" of window
// "main"). The program's commands are outside this list and never refused for want of it.

#include <array>
#include <string_view>

namespace zuvo::app {

inline constexpr std::array<std::string_view, 18> kGrantedWindowOps{
    // changes
    "close", "hide", "show", "minimize", "unminimize", "toggle_maximize", "set_focus", "set_size",
    "set_position", "start_dragging",
    // read-only queries the page may ask
    "is_maximized", "is_minimized", "is_visible", "is_focused", "inner_size",
    // the link opener, limited to kOpenableSchemes
    "open_url",
    // the file chooser that gives the page real paths
    "choose_files",
    // shows the folder where received files are saved
    "open_download_folder"};

constexpr bool is_window_op_granted(std::string_view op) {
  for (auto granted : kGrantedWindowOps)
    if (granted == op) return true;
  return false;
}

// The link opener's scope: "http://*", "https://*", "mailto:*", "tel:*".
constexpr bool is_openable_url(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace zuvo::app
