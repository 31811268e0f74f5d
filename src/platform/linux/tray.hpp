#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with a dbusmenu menu of
// "Show Zuvo", a separator and "Quit". A left click (Activate) shows the window.

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace zuvo::app::gtk {

inline constexpr const char* kTrayTooltip = "Zuvo Softphone";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class Tray {
 public:
  Tray(GDBusConnection* bus, std::vector<unsigned char> icon_rgba, std::function<void()> on_show,
       std::function<void()> on_quit);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  std::expected<void, std::string> start();
  // A StatusNotifierWatcher is on the bus, so a hidden window can be brought back.
  bool host_present() const { return host_present_; }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_menu_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);
  GVariant* property(const char* name) const;
  GVariant* icon_pixmap() const;

  GDBusConnection* bus_;
  std::vector<unsigned char> icon_rgba_;
  std::function<void()> on_show_;
  std::function<void()> on_quit_;
  std::string bus_name_;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  bool host_present_ = false;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  DbusmenuMenuitem* show_item_ = nullptr;
  DbusmenuMenuitem* quit_item_ = nullptr;
};

}  // namespace zuvo::app::gtk
