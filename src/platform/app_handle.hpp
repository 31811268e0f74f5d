#pragma once
// What commands and event bridges need of the desktop shell. Copies of the handle go to other
// threads; every member is safe to call from any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuvo::app {

// The user's data folder joined with the application identifier; when the platform knows no
// data folder, the reason (without the caller's own "Failed to get app data dir" prefix).
inline std::expected<std::filesystem::path, std::string> app_data_dir(const char* base, std::string_view identifier) {
  if (base == nullptr || *base == '\0') return std::unexpected(std::string("no user data folder is known"));
  return std::filesystem::path(base) / identifier;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The per-user data directory named after the application identifier.
  virtual std::expected<std::filesystem::path, std::string> data_dir() const = 0;
  // Where the user keeps downloads (the desktop's download folder).
  virtual std::expected<std::filesystem::path, std::string> download_dir() const = 0;
  // Hands a page event to the web view; the payload travels as JSON data.
  virtual void emit(std::string name, nlohmann::ordered_json payload) = 0;
  // A desktop notification; the body is plain text (markup is escaped by the platform).
  virtual void notify(std::string title, std::string body) = 0;
  // Runs fn on the thread that owns the window, the web view and the tray.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual void show_main_window() = 0;
  virtual void exit(int status) = 0;
};

}  // namespace zuvo::app
