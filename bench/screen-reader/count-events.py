#!/usr/bin/python3
# Counts the accessibility events an application sends over AT-SPI, as a screen reader hears them. Every
# SIGUSR1 prints, as one JSON line on standard output, the events since the previous one: by type, and the
# most frequent (type, role, name) of their sources. Runs until SIGTERM. Usage: count-events.py APPLICATION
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


def heard(event):
    # Reads the source's application, role and name, as a screen reader does with each event.
    try:
        source = event.source
        application = source.get_application()
        if application is None or application.get_name() != wanted:
            return
        kind = event.type
        if kind.startswith("object:state-changed:") or kind.startswith("object:property-change:"):
            kind = f"{kind} {event.detail1}"
        by_type[kind] += 1
        by_source[(kind, source.get_role_name(), source.get_name())] += 1
        by_object[(kind, getattr(source, "path", ""), source.get_role_name(), source.get_name())] += 1
    except GLib.Error:
        by_type["(source gone)"] += 1


def mark():
    print(json.dumps({"total": sum(by_type.values()), "types": dict(by_type.most_common()),
                      "sources": [[*key, count] for key, count in by_source.most_common()],
                      "repeated": [[*key, count] for key, count in by_object.most_common() if count > 1]}),
          flush=True)
    by_type.clear()
    by_source.clear()
    by_object.clear()
    return True


listener = Atspi.EventListener.new(heard)
for kind in ("object:", "focus:", "window:"):
    listener.register(kind)
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, mark)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
print("listening", flush=True)
loop.run()
