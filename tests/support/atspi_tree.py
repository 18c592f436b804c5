"""Reading an AT-SPI tree whose nodes may go away while it is read (an application
that just quit, a dialog being torn down): shared by the test helpers that drive
applications through AT-SPI (tests/support/portal_dialog.py, tests/e2e/atspi_driver.py)."""
from gi.repository import GLib


def children(node):
    """The node's children that can still be read; none of a node that went away."""
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    found = []
    # One child that went away (an application that just quit) hides none of the others.
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child:
            found.append(child)
    return found
