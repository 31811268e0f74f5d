"""A small window on the virtual display that offers one file for dragging, as a file manager does.

Usage: drag_source.py <file path>; prints "ready x y" (the point to press) once it is on screen.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI = GLib.filename_to_uri(sys.argv[1], None)


def on_get(_widget, _context, data, _info, _time):
    data.set_uris([URI])


def on_shown(window, _event):
    x, y = window.get_position()
    print(f"ready {x + 40} {y + 40}", flush=True)
    return False


window = Gtk.Window(title="drag source")
window.set_default_size(80, 80)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="file"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", on_get)
window.add(box)
window.connect("map-event", on_shown)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
