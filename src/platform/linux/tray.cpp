/*
 * Puts an icon with a small menu in the desktop's tray by exporting an object on the session bus,
 * which the desktop reads and calls. start() builds the menu, exports the object, claims a bus
 * name and then watches for a tray host; each time one appears, the item registers with it again.
 * From then on everything is driven by callbacks on the main loop: a host's calls and property
 * reads, and the clicks in the menu, come in through static functions that get the Tray back from
 * their user data. The object must therefore stay alive for as long as those hooks are in place,
 * and its destructor takes them down.
 */
#include "platform/linux/tray.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "platform/linux/gobject_ptr.hpp"

namespace zuvo::app::gtk {

namespace {

// The types declared here bind property(): each value it returns must have the type given for that
// name, so WindowId, an "i", is answered with an int32. A property added here needs a matching
// branch there unless it is a string.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Width and height announced with the pixels. icon_pixmap() does not measure the buffer, so the
// constructor must be given 32 x 32 x 4 = 4096 bytes of RGBA.
constexpr int kIconSide = 32;

}  // namespace

// Only stores its arguments; nothing appears on the bus until start(). Either callback may be
// empty, as both are tested before use.
Tray::Tray(GDBusConnection* bus, std::vector<unsigned char> icon_rgba, std::function<void()> on_show,
           std::function<void()> on_quit)
    : bus_(bus), icon_rgba_(std::move(icon_rgba)), on_show_(std::move(on_show)), on_quit_(std::move(on_quit)) {
  // The Tray holds its own reference, so the connection outlives the caller's.
  g_object_ref(bus_);
}

// A zero id or null pointer means start() never got that far, so this also cleans up after a
// start() that failed halfway. The watch goes first, which ends new registrations, and the
// connection last, since unregistering the object needs it.
Tray::~Tray() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (owner_ != 0) g_bus_unown_name(owner_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (menu_root_ != nullptr) g_object_unref(menu_root_);
  if (show_item_ != nullptr) g_object_unref(show_item_);
  if (quit_item_ != nullptr) g_object_unref(quit_item_);
  g_object_unref(bus_);
}

// Call it once per object: a second call would overwrite the ids and pointers the destructor
// releases. On an error, what was already built stays in the members until destruction.
std::expected<void, std::string> Tray::start() {
  // The menu: "show", a separator, "quit".
  menu_root_ = dbusmenu_menuitem_new();
  show_item_ = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(show_item_, DBUSMENU_MENUITEM_PROP_LABEL, "Show Zuvo");
  DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
  quit_item_ = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(quit_item_, DBUSMENU_MENUITEM_PROP_LABEL, "Quit");
  dbusmenu_menuitem_child_append(menu_root_, show_item_);
  dbusmenu_menuitem_child_append(menu_root_, separator);
  // The root took its own reference when the separator was appended. The other two items keep
  // theirs because on_menu_item() compares against them.
  g_object_unref(separator);
  dbusmenu_menuitem_child_append(menu_root_, quit_item_);
  g_signal_connect(show_item_, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_menu_item), this);
  g_signal_connect(quit_item_, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_menu_item), this);
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, menu_root_);

  GError* raw = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &raw);
  if (node == nullptr) {
    GErrorPtr error(raw);
    return std::unexpected(std::string("Failed to build the tray icon: ") + error->message);
  }
  // The null entry is the property setter: every property in the XML is read-only.
  static const GDBusInterfaceVTable vtable{&on_method, &on_property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &raw);
  // The registration keeps its own reference to the interface description, so the parsed tree can
  // go whether or not it succeeded.
  g_dbus_node_info_unref(node);
  if (registration_ == 0) {
    GErrorPtr error(raw);
    return std::unexpected(std::string("Failed to build the tray icon: ") + error->message);
  }
  // The process id keeps names of several running copies apart: process 4321 gets
  // "org.kde.StatusNotifierItem-4321-1". It must be set before the watch below, whose callback
  // sends it to the host.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                        nullptr, nullptr);
  // A host may come and go; register with every watcher that appears.
  watch_ = g_bus_watch_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &on_watcher_appeared, &on_watcher_vanished, this, nullptr);
  return {};
}

GVariant* Tray::icon_pixmap() const {
  // ARGB32 in network byte order.
  std::vector<guchar> argb(icon_rgba_.size());
  // Moves alpha from last to first: the RGBA bytes 10 20 30 255 become 255 10 20 30. Testing i + 3
  // keeps an incomplete last pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < icon_rgba_.size(); i += 4) {
    argb[i] = icon_rgba_[i + 3];
    argb[i + 1] = icon_rgba_[i];
    argb[i + 2] = icon_rgba_[i + 1];
    argb[i + 3] = icon_rgba_[i + 2];
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // The array copies the bytes, so the local buffer may go when this returns.
  g_variant_builder_add(&builder, "(ii@ay)", kIconSide, kIconSide,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_builder_end(&builder);
}

void Tray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self) {
  guarded_void([&] {
    auto* me = static_cast<Tray*>(self);
    // Activate is the primary (left) click; the others leave the window alone.
    if (g_strcmp0(method, "Activate") == 0 && me->on_show_) me->on_show_();
  });
  // Every method gets this empty reply, including those that do nothing here; without it the
  // caller would wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Tray::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                            gpointer self) {
  return guarded(static_cast<GVariant*>(nullptr), [&] { return static_cast<Tray*>(self)->property(property); });
}

GVariant* Tray::property(const char* property) const {
  const Tray* me = this;
  const std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("com.zuvo.softphone");
  if (p == "Title") return g_variant_new_string("Zuvo");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return me->icon_pixmap();
  if (p == "ToolTip") {
    GVariantBuilder empty;
    // An array without elements gives GVariant nothing to infer a type from, so the type is
    // spelled out.
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_builder_end(&empty), kTrayTooltip, "");
  }
  // Tells the host that the item is more than a menu, so a left click should arrive as Activate.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  // Reached by the icon name properties, all declared as strings.
  return g_variant_new_string("");
}

// Also runs soon after start() if a watcher is already there. The registration is sent without
// waiting, and its outcome is not read: host_present_ follows the watcher's name on the bus alone.
void Tray::on_watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer self) {
  auto* me = static_cast<Tray*>(self);
  me->host_present_ = true;
  guarded_void([] { zuvo::log::get("zuvo_lib")->debug("Tray host appeared"); });
  g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", me->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         nullptr, nullptr);
}

// Also called when no watcher exists at the time the watch begins.
void Tray::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  static_cast<Tray*>(self)->host_present_ = false;
  guarded_void([] { zuvo::log::get("zuvo_lib")->debug("Tray host left"); });
}

// Serves both entries; the item's pointer tells which was chosen.
void Tray::on_menu_item(DbusmenuMenuitem* item, guint, gpointer self) {
  guarded_void([&] {
    auto* me = static_cast<Tray*>(self);
    if (item == me->show_item_ && me->on_show_) me->on_show_();
    if (item == me->quit_item_ && me->on_quit_) me->on_quit_();
  });
}

}  // namespace zuvo::app::gtk
