#!/usr/bin/python3
"""Answers the GNOME portal's dialog (xdg-desktop-portal-gnome's "Screen Share" or
"Remote desktop") the way a user's assistive technology would: through AT-SPI, on
the session's accessibility bus.

Usage:  portal_dialog.py share [--allow-remote-interaction] [--source-index N | --source-name T]
                             [--timeout S]
        portal_dialog.py cancel [--timeout S]
        portal_dialog.py watch [--timeout S]

Waits (up to --timeout seconds, default 30) for the dialog to appear. "share" selects
the first row of the source list when Share is not yet sensitive, or row N (from 0, in
the dialog's order; GNOME names monitors by maker, so twins look alike) when
--source-index says so, or the row whose text contains T (a window's title) with
--source-name (a list without that row, or a row that does not become the only
selected one, is then an error), switches "Allow remote interaction" on when asked
(a dialog without that switch is then an error), and presses Share; "cancel" presses
Cancel. Exits 0 once the dialog has gone, after printing one line: "answered
<share|cancel> after <seconds> s". "watch" answers nothing: it prints "open <title>"
when the dialog appears and "closed after <seconds> s" when something else has taken
it away (the client closing its request), counted from its appearance. Anything else
exits 1 with the reason on stderr (and the dialog's accessible tree, when one was
found); a dialog it found but could not answer is cancelled on the way out, and so is
one it was killed (SIGTERM) in front of: GNOME's portal backend has crashed when its
client went away with a dialog still open.

One dialog per run. Meant to run in the background of a test that waits for the
portal, inside scripts/wayland-session.sh (English texts: the session's locale is C).
"""
import argparse
import os
import signal
import sys
import time
import warnings

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__))))
from atspi_tree import children  # noqa: E402

BACKEND = "xdg-desktop-portal-gnome"
REMOTE_INTERACTION = "Allow remote interaction"
POLL_S = 0.05
# PyGObject calls get_action_name deprecated; libatspi 2.46 has no other way to it.
warnings.filterwarnings("ignore", category=DeprecationWarning)


class Failed(Exception):
    pass


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def role(node):
    try:
        return node.get_role()
    except GLib.Error:
        return None


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def words(node):
    # GTK names a button by its mnemonic label and its text: "_Share Share".
    return name(node).replace("_", "").split()


def do_action(node, wanted):
    """Runs the node's action called `wanted` ("click", "toggle")."""
    try:
        for i in range(node.get_n_actions()):
            if Atspi.Action.get_action_name(node, i) == wanted:
                node.do_action(i)
                return
    except GLib.Error as error:
        raise Failed(f"{wanted} on '{name(node)}' failed: {error.message}")
    raise Failed(f"'{name(node)}' has no {wanted} action")


class Dialog:
    def __init__(self, frame):
        self.frame = frame
        self.title = name(frame)

    def button(self, label):
        for node in walk(self.frame):
            if role(node) == Atspi.Role.PUSH_BUTTON and label in words(node):
                return node
        return None

    def switch(self):
        for node in walk(self.frame):
            if role(node) == Atspi.Role.CHECK_BOX and name(node) == REMOTE_INTERACTION:
                return node
        return None

    def sources(self):
        """The list of monitors or windows and its rows, once it has any (the dialog's
        other list holds the switch)."""
        for node in walk(self.frame):
            if role(node) != Atspi.Role.LIST:
                continue
            rows = [row for row in children(node) if role(row) == Atspi.Role.LIST_ITEM]
            if rows and name(rows[0]) != REMOTE_INTERACTION:
                return node, rows
        return None

    def gone(self):
        try:
            return not has_state(self.frame, Atspi.StateType.VISIBLE) or self.frame.get_index_in_parent() < 0
        except GLib.Error:
            return True

    def tree(self):
        lines = []

        def add(node, depth):
            lines.append(f"{'  ' * depth}{node.get_role_name()} '{name(node)}'"
                         f"{' sensitive' if has_state(node, Atspi.StateType.SENSITIVE) else ''}"
                         f"{' checked' if has_state(node, Atspi.StateType.CHECKED) else ''}")
            for child in children(node):
                add(child, depth + 1)
        try:
            add(self.frame, 0)
        except GLib.Error as error:
            lines.append(f"(the tree went away: {error.message})")
        return "\n".join(lines)


def find_dialog():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if name(app) != BACKEND:
            continue
        # The portal's windows come and go; a cached child list would hide a new one.
        app.clear_cache()
        for frame in children(app):
            if role(frame) in (Atspi.Role.FRAME, Atspi.Role.DIALOG) and has_state(frame, Atspi.StateType.VISIBLE):
                dialog = Dialog(frame)
                if dialog.button("Share") and dialog.button("Cancel"):
                    return dialog
    return None


def wait_for(what, test, deadline):
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failed(f"timed out waiting for {what}")
        time.sleep(POLL_S)


def row_text(row):
    return " ".join(name(node) for node in walk(row) if name(node))


def select_source(dialog, index, deadline, asked, wanted_name=None):
    sources, rows = wait_for("a source to choose in the dialog's list", dialog.sources, deadline)
    if wanted_name is not None:
        texts = [row_text(row) for row in rows]
        matching = [i for i, text in enumerate(texts) if wanted_name in text]
        if not matching:
            raise Failed(f"no source named like '{wanted_name}' in the dialog's list: {texts}")
        index = matching[0]
    if index >= len(rows):
        # The list is filled at once when the dialog opens: a missing row will not come.
        raise Failed(f"the dialog lists {len(rows)} sources, no row {index}")
    try:
        sources.select_child(index)
    except GLib.Error as error:
        raise Failed(f"cannot select source {index}: {error.message}")
    if not asked:
        return
    # The dialog marks the row it will share as selected; a row still marked next to it
    # would share another monitor than the one asked for.
    wait_for(f"source {index} to be the only one selected",
             lambda: [has_state(row, Atspi.StateType.SELECTED) for row in rows] ==
             [i == index for i in range(len(rows))], deadline)


def share(dialog, allow_remote_interaction, source_index, source_name, deadline):
    if allow_remote_interaction:
        switch = dialog.switch()
        if not switch:
            raise Failed(f"the '{dialog.title}' dialog has no '{REMOTE_INTERACTION}' switch")
        if not has_state(switch, Atspi.StateType.CHECKED):
            do_action(switch, "toggle")
            wait_for(f"'{REMOTE_INTERACTION}' to switch on",
                     lambda: has_state(switch, Atspi.StateType.CHECKED), deadline)
    button = dialog.button("Share")
    asked = source_index is not None or source_name is not None
    if asked or not has_state(button, Atspi.StateType.SENSITIVE):
        select_source(dialog, source_index or 0, deadline, asked, source_name)
        wait_for("Share to become sensitive once a source is selected",
                 lambda: has_state(button, Atspi.StateType.SENSITIVE), deadline)
    do_action(button, "click")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("answer", choices=["share", "cancel", "watch"])
    parser.add_argument("--allow-remote-interaction", action="store_true")
    parser.add_argument("--source-index", type=int, metavar="N")
    parser.add_argument("--source-name", metavar="T")
    parser.add_argument("--timeout", type=float, default=30.0, metavar="S")
    args = parser.parse_args()
    chosen = args.source_index is not None or args.source_name is not None
    if args.answer != "share" and (args.allow_remote_interaction or chosen):
        parser.error("--allow-remote-interaction, --source-index and --source-name go with share")
    if args.source_index is not None and args.source_name is not None:
        parser.error("--source-index or --source-name, not both")
    if args.source_index is not None and args.source_index < 0:
        parser.error("--source-index counts from 0")

    # A test ending early kills its helper: turn that into the normal way out, which
    # closes a dialog left unanswered.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    begun = time.monotonic()
    deadline = begun + args.timeout
    dialog = None
    answered = False
    try:
        dialog = wait_for("the portal's dialog", find_dialog, deadline)
        if args.answer == "watch":
            print(f"open {dialog.title}", flush=True)
            appeared = time.monotonic()
            wait_for("the dialog to close", dialog.gone, deadline)
            answered = True
            print(f"closed after {time.monotonic() - appeared:.2f} s", flush=True)
            return 0
        if args.answer == "share":
            share(dialog, args.allow_remote_interaction, args.source_index, args.source_name, deadline)
        else:
            do_action(dialog.button("Cancel"), "click")
        answered = True
        wait_for("the dialog to close", dialog.gone, deadline)
    except Failed as error:
        print(f"portal_dialog: {error}", file=sys.stderr)
        if dialog:
            print(dialog.tree(), file=sys.stderr)
        return 1
    finally:
        if dialog and not answered:
            cancel = dialog.button("Cancel")
            if cancel:
                try:
                    do_action(cancel, "click")
                except Failed:
                    pass
    print(f"answered {args.answer} after {time.monotonic() - begun:.2f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
