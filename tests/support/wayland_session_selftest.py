#!/usr/bin/env python3
"""Checks scripts/wayland-session.sh end to end, as the app will use it: a returning
user's screen share through the real ScreenCast portal (no dialog, thanks to the
restore token the session seeded), the monitor's PipeWire stream opened from the
portal's remote, and whole 1920x1080 frames arriving through pipewiresrc.

Run inside the session:  scripts/wayland-session.sh --seed-token <uuid> \
    tests/support/wayland_session_selftest.py <uuid>
"""
import os
import sys
import time
import uuid

import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
MONITOR, PERSISTENT = 1, 2
WIDTH, HEIGHT = 1920, 1080
# Start answers at once for a remembered grant; anything near this limit means the
# portal fell back to asking, and no one is there to answer.
START_LIMIT_S = 10.0


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0

    def request(self, method, args, limit_s=START_LIMIT_S):
        """Calls a portal method that answers through a Request object's Response
        signal; returns (seconds, results). The subscription is made before the
        call so a fast answer cannot be missed."""
        self.counter += 1
        token = f"selftest{self.counter}"
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        path, None, Gio.DBusSignalFlags.NONE, on_response)
        *rest, options = args
        options = dict(options, handle_token=GLib.Variant("s", token))
        signature = method[1]
        begun = time.monotonic()
        reply = self.bus.call_sync(PORTAL, PORTAL_PATH, SCREENCAST, method[0],
                                   GLib.Variant(signature, (*rest, options)),
                                   GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != path:
            fail(f"{method[0]}: request handle {reply.unpack()[0]}, expected {path}")
        context = GLib.MainContext.default()
        while "code" not in answer and time.monotonic() - begun < limit_s:
            context.iteration(False) or time.sleep(0.01)
        elapsed = time.monotonic() - begun
        self.bus.signal_unsubscribe(sub)
        if "code" not in answer:
            fail(f"{method[0]}: no answer in {limit_s:.0f} s (a dialog waiting for a user?)")
        if answer["code"] != 0:
            fail(f"{method[0]}: response {answer['code']} {answer['results']}")
        return elapsed, answer["results"]

    def share_monitor(self, restore_token):
        """One screen-share session up to Start; returns (session, seconds Start took,
        its results)."""
        _, created = self.request(("CreateSession", "(a{sv})"),
                                  ({"session_handle_token": GLib.Variant("s", f"selftest{uuid.uuid4().hex}")},))
        session = created.get("session_handle")
        if not session:
            fail(f"CreateSession: no session handle in {created}")
        self.request(("SelectSources", "(oa{sv})"), (session, {
            "types": GLib.Variant("u", MONITOR),
            "multiple": GLib.Variant("b", False),
            "persist_mode": GLib.Variant("u", PERSISTENT),
            "restore_token": GLib.Variant("s", restore_token),
        }))
        seconds, started = self.request(("Start", "(osa{sv})"), (session, "", {}))
        return session, seconds, started

    def open_pipewire_remote(self, session):
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREENCAST, "OpenPipeWireRemote",
            GLib.Variant("(oa{sv})", (session, {})), GLib.VariantType("(h)"),
            Gio.DBusCallFlags.NONE, 5000, None, None)
        return fds.get(reply.unpack()[0])

    def close(self, session):
        self.bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session", "Close",
                           None, None, Gio.DBusCallFlags.NONE, 5000, None)


def check_stream(started):
    streams = started.get("streams") or []
    if len(streams) != 1:
        fail(f"Start: expected one stream, got {streams}")
    node, props = streams[0]
    if props.get("source_type") != MONITOR:
        fail(f"Start: stream is not a monitor: {props}")
    if tuple(props.get("size", ())) != (WIDTH, HEIGHT):
        fail(f"Start: stream size {props.get('size')}, expected {WIDTH}x{HEIGHT}")
    return node


def pull_frames(fd, node, count):
    """Frames of the stream through pipewiresrc, as the app's capture takes them.
    keepalive-time: the screen is still, and mutter sends nothing until it changes."""
    pipeline = Gst.parse_launch(
        f"pipewiresrc fd={fd} path={node} keepalive-time=100 always-copy=true ! videoconvert "
        f"! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers={count} drop=false")
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    frames = []
    deadline = time.monotonic() + 20
    try:
        while len(frames) < count and time.monotonic() < deadline:
            sample = sink.emit("try-pull-sample", Gst.SECOND)
            if sample is None:
                message = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
                if message:
                    fail(f"pipewiresrc: {message.parse_error()[0].message}")
                continue
            structure = sample.get_caps().get_structure(0)
            frames.append((structure.get_value("width"), structure.get_value("height"),
                           sample.get_buffer().get_size()))
    finally:
        pipeline.set_state(Gst.State.NULL)
    return frames


def main():
    if len(sys.argv) != 2:
        fail("usage: wayland_session_selftest.py <seeded restore token>")
    Gst.init(None)
    portal = Portal()
    frames_wanted = 5

    session, seconds, started = portal.share_monitor(sys.argv[1])
    print(f"Start with the seeded token: {seconds:.3f} s")
    node = check_stream(started)
    next_token = started.get("restore_token")
    # The portal drops a token when it is used and stores it again only for a grant
    # that is still to be remembered: without one here, the next share would ask.
    if not next_token:
        fail(f"Start: no restore token to share with next time: {started}")

    fd = portal.open_pipewire_remote(session)
    frames = pull_frames(fd, node, frames_wanted)
    os.close(fd)
    if len(frames) < frames_wanted:
        fail(f"only {len(frames)} of {frames_wanted} frames arrived from node {node}")
    for width, height, size in frames:
        if (width, height) != (WIDTH, HEIGHT) or size < WIDTH * HEIGHT * 4:
            fail(f"frame {width}x{height} of {size} bytes, expected {WIDTH}x{HEIGHT} BGRx")
    print(f"{len(frames)} frames of {WIDTH}x{HEIGHT} from node {node}")
    portal.close(session)

    # The token Start handed back (the same one, with this portal) is what the app
    # stores for the next share: it must work the same way, with no dialog either.
    session, seconds, started = portal.share_monitor(next_token)
    print(f"Start with the token the first share returned: {seconds:.3f} s")
    check_stream(started)
    portal.close(session)
    print("PASS")


if __name__ == "__main__":
    main()
