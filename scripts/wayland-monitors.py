#!/usr/bin/python3
"""Sets the monitors' scales of a running mutter through its own display
configuration API (org.gnome.Mutter.DisplayConfig on the session bus), the way GNOME
Settings does: scripts/wayland-session.sh runs it once mutter is up.

Usage:  wayland-monitors.py --layout logical|physical SCALE [SCALE...]

One SCALE per virtual monitor, in the order they were given to mutter
(--virtual-monitor): they are placed left to right from (0, 0), tops aligned, the
first one primary. "logical" lays them out in logical pixels (GNOME's fractional
scaling: mutter needs its experimental feature scale-monitor-framebuffer on, or it
refuses the layout mode); "physical" is mutter's default, where only whole scales
exist. A scale is taken as the monitor mode's nearest supported one and must be
within 0.01 of it.

Prints one line per monitor, "<connector> <x>,<y> <width>x<height> scale <s>" (the
logical monitor mutter then reports: position and size in layout pixels), and exits
0; exits 1 with mutter's reason when the configuration is refused or not in effect.
"""
import argparse
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LAYOUT = {"logical": 1, "physical": 2}
METHOD_TEMPORARY = 1  # applied without mutter asking to keep it (persistent ones revert unconfirmed)


def display_config():
    return Gio.DBusProxy.new_for_bus_sync(
        Gio.BusType.SESSION, Gio.DBusProxyFlags.DO_NOT_AUTO_START, None,
        "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", None)


def virtual_monitors(monitors):
    """mutter's virtual monitors in the order of its --virtual-monitor options: their
    serial numbers count from 0x00 in that order."""
    found = [m for m in monitors if m[0][1] == "MetaVendor" and m[0][2] == "MetaVirtualMonitor"]
    return sorted(found, key=lambda m: int(m[0][3], 16))


def current_mode(monitor):
    for mode in monitor[1]:
        if mode[6].get("is-current"):
            return mode
    raise SystemExit(f"wayland-monitors: {monitor[0][0]} has no current mode")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--layout", choices=sorted(LAYOUT), required=True)
    parser.add_argument("scales", type=float, nargs="+")
    args = parser.parse_args()

    proxy = display_config()
    serial, monitors, _, properties = proxy.call_sync("GetCurrentState", None, 0, 5000, None).unpack()
    monitors = virtual_monitors(monitors)
    if len(monitors) != len(args.scales):
        print(f"wayland-monitors: {len(args.scales)} scales for {len(monitors)} virtual monitors", file=sys.stderr)
        return 1
    layout = LAYOUT[args.layout]
    if args.layout == "logical" and not properties.get("supports-changing-layout-mode"):
        print("wayland-monitors: mutter cannot lay monitors out in logical pixels "
              "(experimental feature scale-monitor-framebuffer off)", file=sys.stderr)
        return 1

    logical_monitors = []
    x = 0
    for index, (monitor, wanted) in enumerate(zip(monitors, args.scales)):
        connector = monitor[0][0]
        mode_id, width, height, _, _, supported, _ = current_mode(monitor)
        scale = min(supported, key=lambda s: abs(s - wanted))
        if abs(scale - wanted) > 0.01:
            print(f"wayland-monitors: {connector} ({width}x{height}) has no scale {wanted:g} in the "
                  f"{args.layout} layout; it has {', '.join(f'{s:g}' for s in supported)}", file=sys.stderr)
            return 1
        logical_monitors.append((x, 0, scale, 0, index == 0, [(connector, mode_id, {})]))
        # Logical monitors must touch: the next one starts where this one ends in layout pixels.
        x += round(width / scale) if args.layout == "logical" else width

    config = GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (
        serial, METHOD_TEMPORARY, logical_monitors,
        {"layout-mode": GLib.Variant("u", layout)} if args.layout == "logical" else {}))
    try:
        proxy.call_sync("ApplyMonitorsConfig", config, 0, 5000, None)
    except GLib.Error as error:
        print(f"wayland-monitors: mutter refused the configuration: {error.message}", file=sys.stderr)
        return 1

    _, _, applied, properties = proxy.call_sync("GetCurrentState", None, 0, 5000, None).unpack()
    if properties.get("layout-mode", LAYOUT["physical"]) != layout:
        print(f"wayland-monitors: the layout mode is not {args.layout} after applying it", file=sys.stderr)
        return 1
    for (x, y, scale, _, _, members, _), wanted in zip(sorted(applied, key=lambda m: m[0]), logical_monitors):
        connector = members[0][0]
        if connector != wanted[5][0][0] or abs(scale - wanted[2]) > 1e-6 or (x, y) != wanted[:2]:
            print(f"wayland-monitors: {connector} is at {x},{y} with scale {scale:g} after applying the "
                  f"configuration", file=sys.stderr)
            return 1
        monitor = next(m for m in monitors if m[0][0] == connector)
        _, width, height, _, _, _, _ = current_mode(monitor)
        if args.layout == "logical":
            width, height = round(width / scale), round(height / scale)
        print(f"{connector} {x},{y} {width}x{height} scale {scale:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
