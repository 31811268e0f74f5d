#pragma once
// The page's web view: the zuvo:// scheme over the asset table and the chat's media, the message
// handler with reply, the injected bridge script, page events, the link opener and WebDriver
// automation.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zuvo::app::gtk {

inline constexpr const char* kPageUri = "zuvo://localhost/";

// WebKit opens a remote inspector for every page (on a TCP port any local user can reach, the
// page's bridge to the program included) when these variables name a server. They are cleared
// unless WebDriver drives the window (it hands its session an inspector server that way) or a
// developer asked for the inspector. Before any thread starts: the environment is not
// thread-safe.
inline constexpr const char* kInspectorServerVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
void close_remote_inspection(const ShellOptions& options);

class WebView {
 public:
  using WindowOp = std::function<void(const std::string& op, const nlohmann::json& args, CommandAnswer answer)>;
  using Command = std::function<bool(const std::string& name, nlohmann::json payload, CommandAnswer answer)>;
  using Media = std::function<void(std::string path, MediaAnswer answer)>;

  // `shown` runs on the main thread when the page says it has drawn its first frame.
  WebView(const AppContext& context, const ShellOptions& options, Command command, WindowOp window_op, Media media,
          std::function<void()> shown);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  // Main thread only.
  void emit(const std::string& name, const nlohmann::ordered_json& payload);
  void set_command(Command command) { command_ = std::move(command); }

 private:
  static void on_scheme_request(void* request, void* self);
  static int on_message(void* manager, void* value, void* reply, void* self);
  static int on_decide_policy(void* view, void* decision, int type, void* self);
  static void on_automation_started(void* context, void* session, void* self);
  static void* on_create_web_view(void* session, void* self);

  void handle_message(void* value, void* reply);

  std::span<const Asset> assets_;
  Command command_;
  WindowOp window_op_;
  Media media_;
  std::function<void()> shown_;
  std::string bridge_key_;  // proves a message came from the script injected into the page
  WebKitWebContext* context_ = nullptr;          // owned
  WebKitUserContentManager* content_ = nullptr;  // owned
  WebKitWebView* view_ = nullptr;                // floating ref sunk by the container
};

// Opens an allowed URL with the desktop's default handler; false when refused or failed.
bool open_external_url(const std::string& url);

}  // namespace zuvo::app::gtk
