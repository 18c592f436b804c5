#!/usr/bin/python3
"""Drives one application's user interface the way assistive technology does: through
AT-SPI on the desktop session's accessibility bus. A test keeps it running and sends it
one request per line on stdin (JSON); each gets one line of JSON on stdout.

Usage:  atspi_driver.py <application name>     (the name AT-SPI lists: for a Qt
                                                program, its executable's name)

Widgets are found by role and accessible name among the application's *showing*
widgets (what is on the screen now), in tree order; "within" narrows the search to
the descendants of a first match. Roles are AT-SPI's role names ("push button",
"check box", "page tab", "text", "label", "list item").

Requests ("what" = {"role": ..., "name": ..., "within": <what>?, "index": n?}; name
may be left out to match any; "contains": a substring of the name instead):

  {"op": "find", "what": W}             -> {"ok": true, "found": [node, ...]}
  {"op": "press", "what": W}            -> runs the widget's Press action (Toggle for
                                           check boxes when it has no Press)
  {"op": "focus", "what": W}            -> runs its SetFocus action
  {"op": "setText", "what": W, "text": T} -> EditableText: replaces its contents
  {"op": "insertText", "what": W, "text": T} -> EditableText: inserts at the end
  {"op": "select", "what": W, "child": i} -> Selection: selects the i-th child (tabs)
  {"op": "type", "text": T}             -> key presses for T's characters (letters,
                                           digits, "-", " ") to the focused widget
  {"op": "key", "name": N}              -> one key: Return, Tab, Escape, BackSpace
  {"op": "tree"}                        -> {"ok": true, "tree": "<the showing tree>"}
  {"op": "apps"}                        -> {"ok": true, "apps": [names on the bus]}

A node: {"role", "name", "text"?, "states": [...], "actions": [...], "x", "y", "w", "h"}.
A widget that is not found, or an action AT-SPI refuses: {"ok": false, "error": ...}.
"""
import json
import os
import sys
import time
import warnings

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_tree import children  # noqa: E402

# PyGObject calls get_action_name deprecated; libatspi 2.46 has no other way to it.
warnings.filterwarnings("ignore", category=DeprecationWarning)

STATES = {
    Atspi.StateType.ENABLED: "enabled",
    Atspi.StateType.SENSITIVE: "sensitive",
    Atspi.StateType.CHECKED: "checked",
    Atspi.StateType.SELECTED: "selected",
    Atspi.StateType.FOCUSED: "focused",
    Atspi.StateType.SHOWING: "showing",
    Atspi.StateType.VISIBLE: "visible",
    Atspi.StateType.MODAL: "modal",
    Atspi.StateType.ACTIVE: "active",
}


# Key presses reach the focused window the way AT-SPI's own generator sends them on a
# GNOME Wayland session: through mutter's remote-desktop interface, in evdev key codes.
# libatspi 2.46 cannot be used for it: KeySynthType.SYM calls a misspelt method, STRING
# is not supported there, and a call that fails aborts the process (it reuses a set
# DBusError); its remote-desktop session also stopped answering here after windows came
# and went. So the driver holds that session itself and starts a new one when needed.
KEY_SHIFT = 42
KEYS = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "-": 12, " ": 57}
KEYS.update({str(d): 2 + (d - 1) % 10 for d in range(1, 11)})
KEYS["0"] = 11
for row, first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
    KEYS.update({letter: first + i for i, letter in enumerate(row)})
MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
KEY_CALL_TIMEOUT_MS = 5000


class Failed(Exception):
    pass


class Keyboard:
    """A mutter remote-desktop session that presses keys."""

    def __init__(self):
        self.bus = None
        self.session = None

    def _call(self, path, interface, method, args=None):
        return self.bus.call_sync(MUTTER_RD, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, KEY_CALL_TIMEOUT_MS, None)

    def _open(self):
        if self.bus is None:
            self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = self._call("/org/gnome/Mutter/RemoteDesktop", MUTTER_RD, "CreateSession")
        self.session = reply.unpack()[0]
        self._call(self.session, MUTTER_RD + ".Session", "Start")
        # The desktop makes its keyboard for these keys on the first one and loses that
        # key: a lone Shift goes first, so that no typed character is the lost one.
        self._key(KEY_SHIFT, True)
        self._key(KEY_SHIFT, False)
        time.sleep(0.5)

    def _key(self, code, down):
        self._call(self.session, MUTTER_RD + ".Session", "NotifyKeyboardKeycode",
                   GLib.Variant("(ub)", (code, down)))

    def press(self, code, shift=False):
        strokes = ([(KEY_SHIFT, True)] if shift else []) + [(code, True), (code, False)] + \
                  ([(KEY_SHIFT, False)] if shift else [])
        for attempt in (1, 2):
            try:
                if self.session is None:
                    self._open()
                for key, down in strokes:
                    self._key(key, down)
                return
            except GLib.Error as error:
                self.session = None
                if attempt == 2:
                    raise Failed(f"pressing key {code} failed: {error.message}")


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def walk_showing(node):
    """The node's showing descendants, depth first: a hidden page of a stack is not
    entered, so widgets of screens not on view never match."""
    for child in children(node):
        if showing(child):
            yield child
            yield from walk_showing(child)


def role_name(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name_of(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def actions(node):
    try:
        return [Atspi.Action.get_action_name(node, i) for i in range(node.get_n_actions())]
    except GLib.Error:
        return []


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return None
        return text.get_text(0, text.get_character_count())
    except (GLib.Error, AttributeError):
        return None


def describe(node):
    states = []
    try:
        state_set = node.get_state_set()
        states = [label for state, label in STATES.items() if state_set.contains(state)]
    except GLib.Error:
        pass
    out = {"role": role_name(node), "name": name_of(node), "states": states, "actions": actions(node)}
    text = text_of(node)
    if text is not None:
        out["text"] = text
    try:
        extents = node.get_extents(Atspi.CoordType.WINDOW)
        out.update(x=extents.x, y=extents.y, w=extents.width, h=extents.height)
    except GLib.Error:
        pass
    return out


class Driver:
    def __init__(self, app_name):
        self.app_name = app_name
        self.keyboard = Keyboard()

    def app(self):
        # The registry's list of applications is briefly unreadable while another one
        # (the portal's dialog) comes or goes: looked at again before giving up.
        for attempt in range(30):
            desktop = Atspi.get_desktop(0)
            if attempt:
                # libatspi's cached list of applications can miss one after others came
                # and went: read it from the registry again.
                try:
                    desktop.clear_cache()
                except GLib.Error:
                    pass
            for app in children(desktop):
                if name_of(app) == self.app_name:
                    return app
            time.sleep(0.1)
        raise Failed(f"no application '{self.app_name}' on the accessibility bus")

    def roots(self):
        # The application's showing top-level windows: its main window and dialogs.
        return [w for w in children(self.app()) if showing(w)]

    def matches(self, what, scope=None):
        if scope is None:
            scopes = self.roots()
        else:
            scopes = [scope]
        within = what.get("within")
        if within:
            found = []
            for s in scopes:
                found += self.matches(within, s)
            if not found:
                raise Failed(f"nothing showing matches {json.dumps(within)}")
            scopes = [found[0]]
        role = what.get("role")
        name = what.get("name")
        contains = what.get("contains")
        out = []
        for s in scopes:
            for node in [s] + list(walk_showing(s)):
                if role and role_name(node) != role:
                    continue
                n = name_of(node)
                if name is not None and n != name:
                    continue
                if contains is not None and contains not in n:
                    continue
                out.append(node)
        return out

    def one(self, what):
        found = self.matches(what)
        index = what.get("index", 0)
        if len(found) <= index:
            raise Failed(f"nothing showing matches {json.dumps(what)}")
        return found[index]

    def run_action(self, node, wanted):
        names = actions(node)
        for candidate in wanted:
            if candidate in names:
                try:
                    if not node.do_action(names.index(candidate)):
                        raise Failed(f"{candidate} on '{name_of(node)}' was refused")
                except GLib.Error as error:
                    raise Failed(f"{candidate} on '{name_of(node)}' failed: {error.message}")
                return candidate
        raise Failed(f"'{name_of(node)}' ({role_name(node)}) has none of the actions {wanted}; it has {names}")

    def handle(self, request):
        op = request.get("op")
        if op == "apps":
            return {"apps": [name_of(a) for a in children(Atspi.get_desktop(0))]}
        if op == "tree":
            lines = []

            def add(node, depth):
                d = describe(node)
                extra = f" text={d['text']!r}" if "text" in d else ""
                lines.append(f"{'  ' * depth}{d['role']} '{d['name']}' [{' '.join(d['states'])}]"
                             f" actions={d['actions']}{extra}")
                for child in children(node):
                    if showing(child):
                        add(child, depth + 1)
            for root in self.roots():
                add(root, 0)
            return {"tree": "\n".join(lines)}
        if op == "type":
            for char in request.get("text", ""):
                code = KEYS.get(char.lower())
                if code is None:
                    raise Failed(f"no key for {char!r}")
                self.keyboard.press(code, shift=char.isupper())
            return {}
        if op == "key":
            code = KEYS.get(request.get("name"))
            if code is None or len(request.get("name")) == 1:
                raise Failed(f"unknown key {request.get('name')!r}")
            self.keyboard.press(code)
            return {}
        what = request.get("what") or {}
        if op == "find":
            return {"found": [describe(n) for n in self.matches(what)]}
        node = self.one(what)
        if op == "press":
            return {"action": self.run_action(node, ["Press", "Toggle", "click"])}
        if op == "focus":
            return {"action": self.run_action(node, ["SetFocus"])}
        if op in ("setText", "insertText"):
            editable = node.get_editable_text_iface()
            if editable is None:
                raise Failed(f"'{name_of(node)}' has no EditableText interface")
            text = request.get("text", "")
            try:
                if op == "setText":
                    done = editable.set_text_contents(text)
                else:
                    done = editable.insert_text(len(text_of(node) or ""), text, len(text))
            except GLib.Error as error:
                raise Failed(f"{op} on '{name_of(node)}' failed: {error.message}")
            if not done:
                raise Failed(f"{op} on '{name_of(node)}' was refused")
            return {"text": text_of(node)}
        if op == "select":
            selection = node.get_selection_iface()
            if selection is None:
                raise Failed(f"'{name_of(node)}' has no Selection interface")
            try:
                done = selection.select_child(request.get("child", 0))
            except GLib.Error as error:
                raise Failed(f"select on '{name_of(node)}' failed: {error.message}")
            if not done:
                raise Failed(f"select on '{name_of(node)}' was refused")
            return {}
        raise Failed(f"unknown request {json.dumps(request)}")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    driver = Driver(sys.argv[1])
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            reply = {"ok": True, **driver.handle(json.loads(line))}
        except Failed as error:
            reply = {"ok": False, "error": str(error)}
        except (ValueError, GLib.Error) as error:
            reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
