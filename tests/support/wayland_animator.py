#!/usr/bin/env python3
"""Moving full-screen content on a Wayland desktop, the counterpart of
bench/screen_animator.cpp on X11: the same scrolling text document, bouncing box,
title bar and wall-clock time strip (two identical rows of 48 black/white blocks,
32 px each at 1920 px width, most significant bit first, at the top left), so that an
encoder sharing either screen faces similar pictures and the display peer's latency
reader works on both.

    wayland_animator.py [--fps 30] [--stats-every 5] [--window WxH] [--title T]

A GTK4 window made full-screen on the compositor's monitor (or, with --window, an
undecorated window of that size: a window to share on its own); run it inside a Wayland
session (scripts/wayland-session.sh) with GSK_RENDERER=cairo (no GPU). Runs until
SIGTERM/SIGINT. Prints "animator-ready <width>x<height>" once the first full-screen
picture is drawn, then every --stats-every seconds "animator-fps <pictures drawn per
second>" (what the compositor let it draw: it paces on the compositor's frame clock).
"""
import argparse
import math
import os
import signal
import sys
import time

os.environ.setdefault("GSK_RENDERER", "cairo")
os.environ.setdefault("GDK_BACKEND", "wayland")

import cairo  # noqa: E402
import gi  # noqa: E402

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

STRIP_BITS = 48
STRIP_ROWS = 2
WORDS = ["presentation", "display", "quarterly", "figures", "wireless", "screen", "share",
         "meeting", "agenda", "revenue", "latency", "network", "touch", "window",
         "budget", "project", "review", "action", "summary", "timeline", "results"]


def rgb(r, g, b):
    return (r / 255.0, g / 255.0, b / 255.0)


class Lcg:
    """screen_animator.cpp's generator, so both screens show the same document."""

    def __init__(self, seed=12345):
        self.seed = seed

    def next(self):
        self.seed = (self.seed * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.seed >> 16) & 0x7FFF


class Scene:
    """Geometry and state of the animation, from the monitor's width as on X11."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        scale = width / 1920.0
        self.doc_width = int(1100 * scale)
        self.view_height = int(760 * scale)
        self.doc_height = self.view_height * 3
        self.doc_x = int(120 * scale)
        self.doc_y = int(200 * scale)
        self.box_w = int(260 * scale)
        self.box_h = int(180 * scale)
        self.arena_x = self.doc_x + self.doc_width + int(60 * scale)
        self.arena_y = self.doc_y
        self.arena_w = width - self.arena_x - int(60 * scale)
        self.arena_h = self.view_height
        self.block = int(32 * scale)
        self.title_h = int(90 * scale)
        self.scale = scale
        self.frame = 0
        self.box_x = self.box_y = 0
        self.dx = int(7 * scale) + 1
        self.dy = int(5 * scale) + 1
        self.document = self._render_document()

    def _render_document(self):
        # Drawn once, twice over, so the scrolling viewport wraps without a seam; each
        # picture then only copies a window of it, as the X11 animator's XCopyArea does.
        surface = cairo.ImageSurface(cairo.FORMAT_RGB24, self.doc_width, self.doc_height * 2)
        cr = cairo.Context(surface)
        cr.set_source_rgb(*rgb(0xFA, 0xFA, 0xF7))
        cr.paint()
        cr.select_font_face("monospace", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(10)
        rand = Lcg()
        y, line = 20, 0
        while y < self.doc_height:
            if line % 14 == 0:
                # In this order because GCC evaluates the X11 animator's call arguments
                # right to left: the headings get the same colours on both screens.
                g = 60 + rand.next() % 120
                r = 40 + rand.next() % 160
                cr.set_source_rgb(*rgb(r, g, 140))
                cr.rectangle(20, y - 12, self.doc_width // 2, 16)
                cr.fill()
            else:
                text = ""
                while len(text) * 6 < self.doc_width - 60:
                    text += WORDS[rand.next() % len(WORDS)] + " "
                cr.set_source_rgb(*(rgb(0x80, 0x10, 0x10) if line % 5 == 0 else rgb(0x20, 0x20, 0x20)))
                cr.move_to(30, y)
                cr.show_text(text)
            y += 18
            line += 1
        surface.flush()
        cr = cairo.Context(surface)
        cr.set_source_surface(surface, 0, self.doc_height)
        cr.rectangle(0, self.doc_height, self.doc_width, self.doc_height)
        cr.fill()
        return surface

    def advance(self):
        self.frame += 1
        self.box_x += self.dx
        self.box_y += self.dy
        if self.box_x < 0 or self.box_x + self.box_w > self.arena_w:
            self.dx = -self.dx
            self.box_x += 2 * self.dx
        if self.box_y < 0 or self.box_y + self.box_h > self.arena_h:
            self.dy = -self.dy
            self.box_y += 2 * self.dy


class Animator:
    def __init__(self, fps, stats_every, window_size=None, title="Quarterly review - shared screen"):
        self.window_size = window_size
        self.title = title
        self.fps = fps
        self.stats_every = stats_every
        self.scene = None
        self.areas = []
        self.start_us = None
        self.shown_step = -1
        self.drawn = 0
        self.stats_from = time.monotonic()
        self.ready = False
        self.app = Gtk.Application(application_id=None)
        self.app.connect("activate", self.on_activate)

    def on_activate(self, app):
        window = Gtk.ApplicationWindow(application=app, title=self.title)
        window.set_decorated(False)
        # One drawing area per moving part: GTK then repaints, and the compositor
        # receives, only what moved, as with the X11 animator's server-side drawing.
        self.fixed = Gtk.Fixed()
        self.background = Gtk.DrawingArea()
        self.background.set_draw_func(self.draw_background)
        self.doc_area = Gtk.DrawingArea()
        self.doc_area.set_draw_func(self.draw_document)
        self.arena_area = Gtk.DrawingArea()
        self.arena_area.set_draw_func(self.draw_arena)
        self.strip_area = Gtk.DrawingArea()
        self.strip_area.set_draw_func(self.draw_strip)
        for area in (self.background, self.doc_area, self.arena_area, self.strip_area):
            self.fixed.put(area, 0, 0)
        window.set_child(self.fixed)
        if self.window_size:
            window.set_default_size(*self.window_size)
            window.set_resizable(False)
        else:
            window.fullscreen()
        window.present()
        window.add_tick_callback(self.on_tick)
        self.window = window

    def layout(self, window):
        width, height = window.get_width(), window.get_height()
        if width <= 0 or height <= 0:
            return
        if self.scene and (self.scene.width, self.scene.height) == (width, height):
            return
        s = self.scene = Scene(width, height)
        self.background.set_size_request(width, height)
        self.fixed.move(self.doc_area, s.doc_x, s.doc_y)
        self.doc_area.set_size_request(s.doc_width, s.view_height)
        self.fixed.move(self.arena_area, s.arena_x, s.arena_y)
        self.arena_area.set_size_request(s.arena_w, s.arena_h)
        self.strip_area.set_size_request(s.block * STRIP_BITS, s.block * STRIP_ROWS)
        for area in (self.background, self.doc_area, self.arena_area, self.strip_area):
            area.queue_draw()

    def on_tick(self, widget, clock):
        # The full-screen size is known only once the compositor has configured the
        # window; the tick callback sees every size it is given.
        self.layout(widget)
        if not self.scene:
            return GLib.SOURCE_CONTINUE
        now_us = clock.get_frame_time()
        if self.start_us is None:
            self.start_us = now_us
        # The compositor's clock runs at the monitor's rate; a new picture every
        # 1/fps s, and when the compositor fell behind, the motion keeps its pace.
        step = int((now_us - self.start_us) * self.fps // 1000000)
        if step != self.shown_step:
            for _ in range(min(step - self.shown_step, 10)):
                self.scene.advance()
            self.shown_step = step
            self.doc_area.queue_draw()
            self.arena_area.queue_draw()
            self.strip_area.queue_draw()
        return GLib.SOURCE_CONTINUE

    def draw_background(self, _area, cr, width, height):
        s = self.scene
        if not s:
            return
        cr.set_source_rgb(*rgb(0x2B, 0x3A, 0x55))
        cr.paint()
        cr.set_source_rgb(*rgb(0x1D, 0x27, 0x3A))
        cr.rectangle(0, s.block * STRIP_ROWS, width, s.title_h)
        cr.fill()
        cr.set_source_rgb(*rgb(0xEE, 0xEE, 0xEE))
        cr.select_font_face("monospace", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(10)
        cr.move_to(int(40 * s.scale), s.block * STRIP_ROWS + int(50 * s.scale))
        cr.show_text("Quarterly review - shared screen")

    def draw_document(self, _area, cr, width, height):
        s = self.scene
        if not s:
            return
        offset = (s.frame * 3) % s.doc_height
        cr.set_source_surface(s.document, 0, -offset)
        cr.rectangle(0, 0, width, height)
        cr.fill()

    def draw_arena(self, _area, cr, width, height):
        s = self.scene
        if not s:
            return
        cr.set_source_rgb(*rgb(0x34, 0x48, 0x6B))
        cr.paint()
        cr.set_source_rgb(*rgb((s.frame * 5) % 256, 0xC0, 0x40))
        cr.rectangle(s.box_x, s.box_y, s.box_w, s.box_h)
        cr.fill()

    def draw_strip(self, _area, cr, width, height):
        s = self.scene
        if not s:
            return
        # Read as late as the toolkit allows: the picture is handed to the compositor
        # right after this, and the display compares this time with its own clock.
        now = time.time_ns() // 1000000
        cr.set_source_rgb(0, 0, 0)
        cr.paint()
        cr.set_source_rgb(1, 1, 1)
        for bit in range(STRIP_BITS):
            if (now >> (STRIP_BITS - 1 - bit)) & 1:
                cr.rectangle(bit * s.block, 0, s.block, s.block * STRIP_ROWS)
        cr.fill()
        self.drawn += 1
        placed = (self.window_size == (s.width, s.height)) if self.window_size else self.window.is_fullscreen()
        if not self.ready and placed and s.width == self.window.get_width():
            self.ready = True
            self.stats_from = time.monotonic()
            self.drawn = 0
            print(f"animator-ready {s.width}x{s.height}", flush=True)
        elapsed = time.monotonic() - self.stats_from
        if self.ready and elapsed >= self.stats_every:
            print(f"animator-fps {self.drawn / elapsed:.1f}", flush=True)
            self.drawn = 0
            self.stats_from = time.monotonic()

    def run(self):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, self.quit)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, self.quit)
        return self.app.run([sys.argv[0]])

    def quit(self):
        self.app.quit()
        return GLib.SOURCE_REMOVE


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fps", type=float, default=30)
    parser.add_argument("--stats-every", type=float, default=5)
    parser.add_argument("--window", metavar="WxH", help="a window of this size instead of full screen")
    parser.add_argument("--title", default="Quarterly review - shared screen")
    args = parser.parse_args()
    if not 0 < args.fps <= 240 or not math.isfinite(args.fps):
        parser.error("bad --fps")
    window_size = None
    if args.window:
        try:
            window_size = tuple(int(n) for n in args.window.lower().split("x"))
        except ValueError:
            window_size = ()
        if len(window_size) != 2 or min(window_size) < 64:
            parser.error("bad --window")
    sys.exit(Animator(args.fps, args.stats_every, window_size, args.title).run())


if __name__ == "__main__":
    main()
