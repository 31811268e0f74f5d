"""A small window that offers one file for dragging, as a file manager does (text/uri-list).

Prints READY once shown and DRAG_END after a drag it started has ended. The test moves the real
pointer (xdotool) from here onto the program's window.
Usage: drag_source.py <path> <x> <y>
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

# The file as a file manager offers it: an escaped file:// URI.
uri, x, y = GLib.filename_to_uri(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
window = Gtk.Window(title="zuvo-drag-source")
window.set_decorated(False)
window.set_default_size(120, 120)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="file"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([uri]))
box.connect("drag-end", lambda *_: print("DRAG_END", flush=True))
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(200, lambda: print("READY", flush=True) and False)
Gtk.main()
