#!/usr/bin/python3
"""The Wayland capture alone, for the Wayland sharing benchmark: the monitor's PipeWire
stream taken through the screen-cast portal (a remembered grant, no dialog) and nothing
else, no conversion and no encoder. For each picture that arrives, the time strip drawn
by tests/support/wayland_animator.py is read from it and compared with the wall clock:
how old a picture already is when a sender first gets it, and how many arrive a second.

    wayland_capture_probe.py --restore-token <uuid> [--warmup 3] [--seconds 10]

Prints "restore-token <uuid>" (the grant for the next share) once the cast started,
then one line: "capture-probe {json}" with fps, p50/p95/mean age in ms and counts.
Runs inside scripts/wayland-session.sh.
"""
import argparse
import json
import sys
import time
import uuid

import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gio, GLib, Gst, GstVideo  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
MONITOR, PERSISTENT = 1, 2
STRIP_BITS, STRIP_ROWS, STRIP_BLOCK, STRIP_WIDTH = 48, 2, 32, 1920


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0

    def request(self, method, signature, args, limit_s=15):
        # The Response subscription is made before the call so that a fast answer is not missed.
        self.counter += 1
        token = f"probe{self.counter}"
        path = f"{PORTAL_PATH}/request/{self.sender}/{token}"
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                        Gio.DBusSignalFlags.NONE, on_response)
        *rest, options = args
        options = dict(options, handle_token=GLib.Variant("s", token))
        self.bus.call_sync(PORTAL, PORTAL_PATH, SCREENCAST, method, GLib.Variant(signature, (*rest, options)),
                           GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 5000, None)
        begun = time.monotonic()
        context = GLib.MainContext.default()
        while "code" not in answer and time.monotonic() - begun < limit_s:
            context.iteration(False) or time.sleep(0.005)
        self.bus.signal_unsubscribe(sub)
        if answer.get("code") != 0:
            raise RuntimeError(f"{method}: {answer or 'no answer (a dialog waiting?)'}")
        return answer["results"]

    def share_monitor(self, restore_token):
        session = self.request("CreateSession", "(a{sv})", ({
            "session_handle_token": GLib.Variant("s", f"probe{uuid.uuid4().hex}")},))["session_handle"]
        self.request("SelectSources", "(oa{sv})", (session, {
            "types": GLib.Variant("u", MONITOR), "multiple": GLib.Variant("b", False),
            "persist_mode": GLib.Variant("u", PERSISTENT), "restore_token": GLib.Variant("s", restore_token)}))
        started = self.request("Start", "(osa{sv})", (session, "", {}))
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREENCAST, "OpenPipeWireRemote", GLib.Variant("(oa{sv})", (session, {})),
            GLib.VariantType("(h)"), Gio.DBusCallFlags.NONE, 5000, None, None)
        return started, fds.get(reply.unpack()[0])


def read_strip(data, stride, width):
    """The strip's value from a BGRx picture (the green byte of each block's centre), or None."""
    scale = width / STRIP_WIDTH
    values = []
    for row in range(STRIP_ROWS):
        y = int((row + 0.5) * STRIP_BLOCK * scale)
        value = 0
        for bit in range(STRIP_BITS):
            x = int((bit + 0.5) * STRIP_BLOCK * scale)
            value = value * 2 + (1 if data[y * stride + x * 4 + 1] > 128 else 0)
        values.append(value)
    return values[0] if values[0] == values[1] else None


def percentile(values, p):
    return values[min(len(values) - 1, int(p / 100 * len(values)))] if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--restore-token", required=True)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    Gst.init(None)
    # Kept to the end: its bus connection is the session's owner, and the portal closes
    # the session (and with it the stream) when that connection goes.
    portal = Portal()
    started, fd = portal.share_monitor(args.restore_token)
    if started.get("restore_token"):
        print(f"restore-token {started['restore_token']}", flush=True)
    node = started["streams"][0][0]
    pipeline = Gst.parse_launch(
        f"pipewiresrc fd={fd} path={node} ! video/x-raw,format=BGRx "
        "! appsink name=sink sync=false max-buffers=1 drop=true")
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    ages, unreadable, frames = [], 0, 0
    begun = time.monotonic()
    measuring_from = begun + args.warmup
    try:
        while time.monotonic() < measuring_from + args.seconds:
            sample = sink.emit("try-pull-sample", Gst.SECOND)
            now_ms = time.time_ns() // 1000000
            if sample is None or time.monotonic() < measuring_from:
                continue
            video = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
            buffer = sample.get_buffer()
            ok, info = buffer.map(Gst.MapFlags.READ)
            if not ok:
                continue
            try:
                value = read_strip(info.data, video.stride[0], video.width)
            finally:
                buffer.unmap(info)
            frames += 1
            if value is None or not -1000 < now_ms - value < 60000:
                unreadable += 1
            else:
                ages.append(now_ms - value)
    finally:
        pipeline.set_state(Gst.State.NULL)
    del portal
    ages.sort()
    print("capture-probe " + json.dumps({
        "fps": frames / args.seconds, "frames": frames, "unreadable": unreadable,
        "p50": percentile(ages, 50), "p95": percentile(ages, 95),
        "mean": sum(ages) / len(ages) if ages else None}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
