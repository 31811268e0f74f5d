"""Session-bus peers for the window tests: a StatusNotifierWatcher, a notification server and a
file manager (org.freedesktop.FileManager1).

Both run on a GLib main loop in a thread of their own and record what the program sends them.
"""

import threading

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""

NOTIFY_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""


FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


class DesktopServices:
    def __init__(self):
        self.items = []
        self.notifications = []
        self.shown = []  # (method, [uris]) the file manager was asked for
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self._watcher_owner = 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._ready.wait(10)

    def _run(self):
        self.context.push_thread_default()
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        notify = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", watcher, self._on_watcher_call, self._on_watcher_prop, None)
        self.bus.register_object("/org/freedesktop/Notifications", notify, self._on_notify_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, None, None)
        files = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/FileManager1", files, self._on_file_manager_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, None, None)
        self._own_watcher()
        self._ready.set()
        self.loop.run()

    def _own_watcher(self):
        self._watcher_owner = Gio.bus_own_name_on_connection(
            self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)

    def drop_watcher(self):
        """Leaves the bus without a tray host."""
        done = threading.Event()

        def unown():
            Gio.bus_unown_name(self._watcher_owner)
            done.set()
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, unown)
        done.wait(5)

    def restore_watcher(self):
        done = threading.Event()

        def own():
            self._own_watcher()
            done.set()
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, own)
        done.wait(5)

    def _on_watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            with self._lock:
                self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _on_watcher_prop(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self._lock:
                return GLib.Variant("as", [name for _, name in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _on_notify_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, _replaces, icon, summary, body, _actions, hints, _timeout = params.unpack()
            image = hints.get("image-data") or hints.get("image_data") or hints.get("icon_data")
            with self._lock:
                self.notifications.append({"app": app, "summary": summary, "body": body, "icon": icon,
                                           "desktop_entry": hints.get("desktop-entry"),
                                           "image": image[:2] if image else None})
                number = len(self.notifications)
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "zuvo", "1", "1.2")))
        else:
            invocation.return_value(None)

    def _on_file_manager_call(self, conn, sender, path, iface, method, params, invocation):
        with self._lock:
            self.shown.append((method, list(params.unpack()[0])))
        invocation.return_value(None)

    def folders_shown(self):
        with self._lock:
            return list(self.shown)

    def snapshot(self):
        with self._lock:
            return list(self.items), list(self.notifications)

    def call(self, name, path, iface, method, args=None, reply=None):
        return self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def get_property(self, name, path, iface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (iface, prop)),
                         "(v)")[0]
