#!/usr/bin/python3
"""A Wayland client that reports the touches it receives: a GTK 4 window, fullscreen on
the session's monitor (or the one --monitor names by connector, e.g. Meta-1), that
prints one line per touch event on stdout (flushed):

    ready <width> <height> <connector> <scale>
                                            fullscreen on that monitor, mapped and drawn
                                            at this size (surface coordinates); scale is
                                            GDK's whole scale factor of the surface
    touch begin <id> <x> <y>
    touch update <id> <x> <y>
    touch end <id> <x> <y>
    touch cancel <id> <x> <y>

<id> numbers the touch sequences from 1 in the order they began; x and y are surface
coordinates with two decimals, which for a fullscreen window at scale 1 are the
monitor's pixels (on a scaled monitor: its logical pixels). Runs until killed (or the
compositor goes).

Usage:  touch_client.py [--monitor CONNECTOR]
                             (inside scripts/wayland-session.sh; needs no GPU: the
                             cairo renderer is forced)
"""
import argparse
import ctypes
import os
import sys

os.environ.setdefault("GSK_RENDERER", "cairo")
os.environ.setdefault("GDK_BACKEND", "wayland")

import gi  # noqa: E402
gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

KINDS = {
    int(Gdk.EventType.TOUCH_BEGIN): "begin",
    int(Gdk.EventType.TOUCH_UPDATE): "update",
    int(Gdk.EventType.TOUCH_END): "end",
    int(Gdk.EventType.TOUCH_CANCEL): "cancel",
}

# PyGObject 3.42 cannot hand a GdkEvent to Python (the legacy controller's handler gets
# None, get_current_event raises): the events are read through GTK's C API instead.
gtk = ctypes.CDLL("libgtk-4.so.1")
gtk.gdk_event_get_event_type.restype = ctypes.c_int
gtk.gdk_event_get_event_type.argtypes = [ctypes.c_void_p]
gtk.gdk_event_get_event_sequence.restype = ctypes.c_void_p
gtk.gdk_event_get_event_sequence.argtypes = [ctypes.c_void_p]
gtk.gdk_event_get_position.restype = ctypes.c_bool
gtk.gdk_event_get_position.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                       ctypes.POINTER(ctypes.c_double)]
EVENT_HANDLER = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
gtk.g_signal_connect_data.restype = ctypes.c_ulong
gtk.g_signal_connect_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, EVENT_HANDLER, ctypes.c_void_p,
                                      ctypes.c_void_p, ctypes.c_int]
ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def pointer_of(gobject):
    return ctypes.pythonapi.PyCapsule_GetPointer(gobject.__gpointer__, None)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def monitor_named(connector):
    monitors = Gdk.Display.get_default().get_monitors()
    for i in range(monitors.get_n_items()):
        if monitors.get_item(i).get_connector() == connector:
            return monitors.get_item(i)
    raise SystemExit(f"touch_client: no monitor {connector}")


class TouchClient:
    def __init__(self, app, monitor):
        self.app = app
        self.monitor = monitor
        self.ids = {}  # GDK's sequence pointer -> our number
        self.next_id = 1
        self.ready = False
        self.window = Gtk.ApplicationWindow(application=app, title="touch client")
        self.window.set_decorated(False)
        area = Gtk.DrawingArea(hexpand=True, vexpand=True)
        area.set_draw_func(self.draw)
        self.window.set_child(area)
        self.events = Gtk.EventControllerLegacy()
        self.window.add_controller(self.events)
        self.handler = EVENT_HANDLER(self.on_event)
        gtk.g_signal_connect_data(pointer_of(self.events), b"event", self.handler, None, None, 0)
        self.window.connect("realize", self.on_realize)
        self.window.connect("map", lambda *_: self.check_ready())
        self.window.connect("notify::fullscreened", lambda *_: self.check_ready())
        if self.monitor:
            self.window.fullscreen_on_monitor(self.monitor)
        else:
            self.window.fullscreen()
        self.window.present()

    @staticmethod
    def draw(_area, cr, _width, _height):
        cr.set_source_rgb(0.1, 0.3, 0.5)
        cr.paint()

    def on_realize(self, window):
        surface = window.get_surface()
        surface.connect("layout", lambda *_: self.check_ready())
        surface.connect("enter-monitor", lambda *_: self.check_ready())

    def check_ready(self):
        if self.ready or not self.window.is_fullscreen() or not self.window.get_mapped():
            return
        surface = self.window.get_surface()
        monitor = surface.get_display().get_monitor_at_surface(surface)
        if not monitor or (self.monitor and monitor != self.monitor):
            return
        geometry = monitor.get_geometry()
        size = (surface.get_width(), surface.get_height())
        # mutter's default (physical) layout gives a scaled monitor's geometry in its own
        # pixels and the fullscreen surface in the scaled ones; its logical layout gives
        # both in logical pixels.
        scale = monitor.get_scale_factor()
        if size not in ((geometry.width, geometry.height), (geometry.width // scale, geometry.height // scale)):
            return
        self.ready = True
        # Ready once a frame at that size has been drawn: before it, the compositor has
        # nothing of ours on screen to send touches to.
        clock = self.window.get_frame_clock()
        handler = []

        def painted(_clock):
            clock.disconnect(handler[0])
            say(f"ready {surface.get_width()} {surface.get_height()} {monitor.get_connector()} "
                f"{surface.get_scale_factor()}")
        handler.append(clock.connect("after-paint", painted))
        self.window.get_child().queue_draw()

    def on_event(self, _controller, event, _data):
        kind = KINDS.get(gtk.gdk_event_get_event_type(event))
        if kind is None:
            return False
        sequence = gtk.gdk_event_get_event_sequence(event)
        if kind == "begin" or sequence not in self.ids:
            self.ids[sequence] = self.next_id
            self.next_id += 1
        number = self.ids[sequence]
        if kind in ("end", "cancel"):
            del self.ids[sequence]
        x, y = ctypes.c_double(), ctypes.c_double()
        gtk.gdk_event_get_position(event, ctypes.byref(x), ctypes.byref(y))
        say(f"touch {kind} {number} {x.value:.2f} {y.value:.2f}")
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--monitor", metavar="CONNECTOR")
    args = parser.parse_args()
    Gtk.init()
    monitor = monitor_named(args.monitor) if args.monitor else None
    app = Gtk.Application(application_id=None)
    clients = []
    app.connect("activate", lambda a: clients.append(TouchClient(a, monitor)))
    return app.run([sys.argv[0]])


if __name__ == "__main__":
    sys.exit(main())
