#!/usr/bin/python3
# Counts the accessibility events an application sends over AT-SPI, as a screen reader hears them. Every
# SIGUSR1 prints, as one JSON line on standard output, the events since the previous one: by type, by (type,
# role, name) of their sources, those whose source was gone when heard, and those one object sent more than
# once. Runs until SIGTERM. Usage: count-events.py APPLICATION
import collections
import json
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

wanted = sys.argv[1]
by_type = collections.Counter()
by_source = collections.Counter()
by_object = collections.Counter()  # (type, the object's D-Bus path): what one object said more than once
known = {}  # D-Bus path: (role, name) when last read
gone = collections.Counter()  # (type, role, name as last read) of events whose source was gone when heard


def heard(event):
    # Reads the source's application, role and name, as a screen reader does with each event.
    source = event.source
    try:
        application = source.get_application()
        if application is None or application.get_name() != wanted:
            return
        kind = event.type
        if kind.startswith("object:state-changed:") or kind.startswith("object:property-change:"):
            kind = f"{kind} {event.detail1}"
        role, name = source.get_role_name(), source.get_name()
        if not name and kind.startswith("object:state-changed:showing"):
            # A nameless box: say where it is and what it holds first.
            parent, first = source.get_parent(), source.get_child_at_index(0) if source.get_child_count() else None
            name = (f"in {parent.get_role_name()} {parent.get_name()!r}" if parent else "") + \
                (f", first {first.get_role_name()} {first.get_name()!r}" if first else "")
        by_type[kind] += 1
        by_source[(kind, role, name)] += 1
        path = getattr(source, "path", "")
        known[path] = (role, name)
        by_object[(kind, path, role, name)] += 1
    except GLib.Error:
        by_type["(source gone)"] += 1
        gone[(event.type, *known.get(getattr(source, "path", ""), ("?", "?")))] += 1


def mark():
    print(json.dumps({"total": sum(by_type.values()), "types": dict(by_type.most_common()),
                      "sources": [[*key, count] for key, count in by_source.most_common()],
                      "gone": [[*key, count] for key, count in gone.most_common()],
                      "repeated": [[*key, count] for key, count in by_object.most_common() if count > 1]}),
          flush=True)
    by_type.clear()
    by_source.clear()
    by_object.clear()
    gone.clear()
    return True


listener = Atspi.EventListener.new(heard)
for kind in ("object:", "focus:", "window:"):
    listener.register(kind)
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, mark)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
print("listening", flush=True)
loop.run()
