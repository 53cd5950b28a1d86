#!/usr/bin/python3
# A screen reader in miniature for the monkey: listens to the accessibility events of the application whose
# AT-SPI name is given and, every few tenths of a second, walks its tree reading names, roles, states, texts
# and actions, as a screen reader asks while the learner acts. Runs until killed (SIGTERM), then prints how
# much it read. Usage: screen-reader.py APPLICATION
import signal
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)
wanted = sys.argv[1]
debug = len(sys.argv) > 2
read = 0
heard_events = 0


def read_node(node, depth):
    global read
    if node is None or depth > 60:
        return
    try:
        read += 1
        node.get_name()
        node.get_role()
        node.get_description()
        states = node.get_state_set()
        if states.contains(Atspi.StateType.DEFUNCT):
            return
        text = node.get_text_iface()
        if text is not None:
            count = text.get_character_count()
            text.get_text(0, count)
            text.get_caret_offset()
            if count > 0:
                text.get_string_at_offset(count // 2, Atspi.TextGranularity.WORD)
        action = node.get_action_iface()
        if action is not None:
            for i in range(action.get_n_actions()):
                action.get_action_name(i)
        for i in range(node.get_child_count()):
            read_node(node.get_child_at_index(i), depth + 1)
    except GLib.Error as error:
        if debug:
            print("screen-reader:", error, file=sys.stderr)  # the node went while it was read


def walk():
    desktop = Atspi.get_desktop(0)
    try:
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == wanted:
                read_node(app, 0)
    except GLib.Error:
        pass
    return True


def heard(event):
    # What a screen reader does with an event: reads its source.
    global heard_events
    heard_events += 1
    try:
        source = event.source
        if source is not None:
            source.get_name()
            source.get_role()
            text = source.get_text_iface()
            if text is not None:
                text.get_text(0, -1)
    except GLib.Error:
        pass


listener = Atspi.EventListener.new(heard)
for kind in ("object:", "focus:", "window:"):
    listener.register(kind)
GLib.timeout_add(300, walk)
loop = GLib.MainLoop()


def stop(*_):
    print(f"screen-reader: read {read} nodes, heard {heard_events} events", file=sys.stderr)
    loop.quit()


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
