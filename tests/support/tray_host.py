#!/usr/bin/python3
"""A desktop's tray on a session bus, as a panel implements it: the StatusNotifierWatcher
(org.kde.StatusNotifierWatcher on /StatusNotifierWatcher) with a StatusNotifierHost of
its own registered, so that toolkits find a tray there, and the host's side of the
items that register: their properties and their com.canonical.dbusmenu menus, opened
and clicked as a person does in the panel.

Usage:  tray_host.py --address ADDRESS

ADDRESS is the bus's D-Bus address (unix:path=...). Prints {"ready": true, "host": NAME}
once the watcher's name is owned, then answers one JSON line on stdout per command line
on stdin:

  items              {"items": [...], "history": [["registered"|"unregistered", item], ...]}
                     items as the watcher lists them ("<bus name>/<object path>")
  property NAME      {"value": ...}: the newest item's org.kde.StatusNotifierItem property
  layout             {"revision": n, "layout": {"id", "props", "children"}, "entries": [...]}:
                     the newest item's menu (its Menu property), after AboutToShow(0) as
                     a panel sends before it opens the menu; "entries" is the menu as the
                     panel draws it, in order, separators left out: {"id", "label" (as
                     shown), "visible", "enabled", "checked" (true/false for toggles, else
                     null)}
  click LABEL        {"clicked": id}: opens the menu as `layout` does and sends "clicked"
                     to the shown, enabled entry whose label reads LABEL (mnemonic
                     underscores dropped)
  quit               {"bye": true}, then exits

Failures answer {"error": "..."}. Ends at the end of stdin too: whoever started it
cannot leave it behind. Byte arrays (icon pixels) are given as their length.
"""
import argparse
import json
import os
import sys
import time

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
CALL_TIMEOUT_MS = 5000

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Failed(Exception):
    pass


def jsonable(value):
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, (bytes, bytearray)):
        return len(value)
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        # "ay" unpacks to a list of ints: pixels, not worth printing.
        if value and all(isinstance(v, int) and not isinstance(v, bool) for v in value) and len(value) > 64:
            return len(value)
        return [jsonable(v) for v in value]
    return value


def shown_label(label):
    """The label as a panel shows it: "_" marks the mnemonic, "__" is an underscore."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 2
                continue
            i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out)


def layout_node(raw):
    item_id, props, children = raw
    return {"id": item_id, "props": jsonable(props), "children": [layout_node(c) for c in children]}


def entries(node):
    out = []
    for child in node["children"]:
        props = child["props"]
        if props.get("type", "standard") != "separator":
            toggle = props.get("toggle-type", "")
            out.append({"id": child["id"], "label": shown_label(props.get("label", "")),
                        "visible": bool(props.get("visible", True)), "enabled": bool(props.get("enabled", True)),
                        "checked": bool(props.get("toggle-state", 0) == 1) if toggle else None})
        out.extend(entries(child))
    return out


class Tray:
    def __init__(self, address):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.bus.set_exit_on_close(False)
        self.items = []  # (item string, bus name, object path), oldest first
        self.history = []
        self.hosts = set()
        self.loop = GLib.MainLoop()
        self.pending = b""

        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object(WATCHER_PATH, info, self.on_call, self.on_get_property, None)
        self.bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_owner_changed)
        # The panel's own host, registered before any item can look for one.
        self.host_name = "org.kde.StatusNotifierHost-%d" % os.getpid()
        self.request_name(self.host_name)
        self.hosts.add(self.host_name)
        self.request_name(WATCHER_NAME)

    def request_name(self, name):
        # DO_NOT_QUEUE: a second watcher on the bus is a broken set-up, not one to wait out.
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                   Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            raise Failed("could not own " + name)

    # The watcher's side.

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        (service,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            # An object path names the item on the caller's connection; a bus name names
            # the connection, whose item sits at the default path.
            if service.startswith("/"):
                name, object_path = sender, service
            else:
                name, object_path = service, DEFAULT_ITEM_PATH
            item = name + object_path
            if not any(i[0] == item for i in self.items):
                self.items.append((item, name, object_path))
                self.history.append(["registered", item])
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            self.hosts.add(service)
            self.emit("StatusNotifierHostRegistered", None)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [i[0] for i in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", bool(self.hosts))
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def emit(self, signal, params):
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, params)

    def on_owner_changed(self, bus, sender, path, interface, signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        for item in [i for i in self.items if i[1] == name]:
            self.items.remove(item)
            self.history.append(["unregistered", item[0]])
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item[0],)))
        if name in self.hosts and name != self.host_name:
            self.hosts.discard(name)
            self.emit("StatusNotifierHostUnregistered", None)

    # The host's side.

    def newest(self):
        if not self.items:
            raise Failed("no item is registered")
        return self.items[-1]

    def call(self, name, path, interface, method, params, reply_type):
        try:
            return self.bus.call_sync(name, path, interface, method, params,
                                      GLib.VariantType(reply_type) if reply_type else None,
                                      Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error as error:
            raise Failed("%s.%s on %s%s: %s" % (interface, method, name, path, error.message))

    def item_property(self, prop):
        _item, name, path = self.newest()
        reply = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, prop)), "(v)")
        return reply.get_child_value(0).get_variant()

    def menu_layout(self):
        _item, name, _path = self.newest()
        menu = self.item_property("Menu").unpack()
        # What a panel asks before it opens the menu; Qt answers that nothing needs updating.
        self.call(name, menu, MENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        revision, raw = self.call(name, menu, MENU_INTERFACE, "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        return name, menu, revision, layout_node(raw)

    def click(self, label):
        name, menu, _revision, root = self.menu_layout()
        found = [e for e in entries(root) if e["visible"] and e["label"] == label]
        if len(found) != 1:
            raise Failed("%d shown entries read %r" % (len(found), label))
        entry = found[0]
        if not entry["enabled"]:
            raise Failed("%r is disabled" % label)
        stamp = int(time.time()) & 0xFFFFFFFF
        self.call(name, menu, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), stamp)), None)
        return entry["id"]

    # The commands.

    def answer(self, line):
        command, _, argument = line.partition(" ")
        try:
            if command == "items":
                return {"items": [i[0] for i in self.items], "history": self.history}
            if command == "property":
                return {"value": jsonable(self.item_property(argument))}
            if command == "layout":
                _name, _menu, revision, root = self.menu_layout()
                return {"revision": revision, "layout": root, "entries": entries(root)}
            if command == "click":
                return {"clicked": self.click(argument)}
            if command == "quit":
                self.loop.quit()
                return {"bye": True}
            return {"error": "unknown command " + repr(command)}
        except Failed as failure:
            return {"error": str(failure)}

    def on_stdin(self, fd, condition):
        data = os.read(fd, 65536)
        if not data:
            self.loop.quit()
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            line = line.decode().strip()
            if line:
                print(json.dumps(self.answer(line)), flush=True)
        return True

    def run(self):
        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, sys.stdin.fileno(), GLib.IOCondition.IN | GLib.IOCondition.HUP,
                              self.on_stdin)
        print(json.dumps({"ready": True, "host": self.host_name}), flush=True)
        self.loop.run()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    try:
        tray = Tray(args.address)
    except (Failed, GLib.Error) as failure:
        print(json.dumps({"error": str(failure)}), flush=True)
        return 1
    tray.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
