#pragma once
// The desktop application shell as the start-up code sees it; one implementation per platform.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/asset_table.hpp"

namespace zuvo::app {

// The fixed application configuration: identity, the window, its icon and the page.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_label;
  std::string window_title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  std::span<const Asset> assets;
  std::vector<unsigned char> icon_rgba;  // 32 x 32 x 4
};

using CommandAnswer = std::function<void(std::expected<nlohmann::ordered_json, std::string>)>;

// One answer to the page's request for media under the app's own scheme ("/media/..."): the
// bytes and their type, or nothing to show (status other than 200).
struct MediaReply {
  int status = 200;
  std::string content_type;
  std::string body;
};
// Called exactly once, on the main thread.
using MediaAnswer = std::function<void(MediaReply)>;

// What the setup hook may do with the shell, in the order it chooses.
class ShellSetup {
 public:
  virtual ~ShellSetup() = default;
  virtual std::shared_ptr<AppHandle> handle() = 0;
  virtual std::expected<void, std::string> setup_tray() = 0;
  virtual void install_close_handler() = 0;
  // Runs fn once on the main thread after the page has drawn its first frame, once the loop has
  // nothing more urgent to do (or a few seconds after the window shows, should the page never
  // draw): for work that must not delay what the user first sees.
  virtual void after_page_shown(std::function<void()> fn) = 0;
};

struct ShellHooks {
  // Returns false when no command has the name.
  std::function<bool(const std::string& name, nlohmann::json payload, CommandAnswer answer)> command;
  std::function<std::expected<void, std::string>(ShellSetup&)> setup;
  // A request of the page under "/media/" of its own scheme, made on the main thread; the answer
  // may come later and must not be waited for there.
  std::function<void(std::string path, MediaAnswer answer)> media;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // First: the reason the run loop could not start (no display), if so.
  virtual std::expected<void, std::string> open_display() = 0;
  // True when another instance runs: it has been asked to show its window, and this one ends.
  virtual bool hand_over_to_running_instance() = 0;
  // Runs the loop until quit: the exit status, or why the loop could not start.
  virtual std::expected<int, std::string> run(const AppContext& context, ShellHooks hooks) = 0;
};

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the window
  bool inspector = false;   // a developer's web inspector (--inspector)
};

std::unique_ptr<Shell> make_shell(ShellOptions options);

}  // namespace zuvo::app
