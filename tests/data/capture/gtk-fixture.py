#!/usr/bin/python3
# A GTK 3 window for the capture tests. Usage: gtk-fixture.py SCENE [CLASS]
# Prints "ready" once shown; then reads commands on stdin and answers each with "done".
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

scene = sys.argv[1]
wm_class = sys.argv[2] if len(sys.argv) > 2 else "CaptureFixture"
GLib.set_prgname(wm_class.lower())
Gdk.set_program_class(wm_class)

window = Gtk.Window(title="Fixture " + scene)
window.set_default_size(700, 500)
column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
window.add(column)
focus = None


def remeasure(view, allocation):
    # A text view measures its lines during its first allocation, and the resize it asks for there is
    # lost: it would stay 1 px high, its text undrawn. Ask again.
    if allocation.height < view.get_preferred_height()[0]:
        GLib.idle_add(lambda: view.queue_resize() and False)


def text_view(text, start=None, end=None):
    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.CHAR)
    view.get_buffer().set_text(text)
    view.connect("size-allocate", remeasure)
    column.pack_start(view, False, False, 0)
    if start is not None:
        select(view, start, end)
    return view


def scrolled(child):
    scroller = Gtk.ScrolledWindow()
    scroller.set_vexpand(True)
    scroller.add(child)
    column.pack_start(scroller, True, True, 0)


def select(view, start, end):
    buffer = view.get_buffer()
    buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))


def selected(view, text, part):
    at = len(text[: text.index(part)])
    select(view, at, at + len(part))


if scene == "text":
    # 25 UTF-16 units before the selection, 24 code points.
    text = "Mornings \U0001F600 notes, then: the phrase here."
    focus = text_view(text)
    selected(focus, text, "the phrase ")
elif scene == "twice":
    text = "one and one again"
    focus = text_view(text)
    select(focus, 0, 3)
elif scene == "blank":
    text = "words   \n  more"
    focus = text_view(text)
    select(focus, 5, 11)
elif scene == "lines":
    column.pack_start(Gtk.Label(label="First label"), False, False, 0)
    column.pack_start(Gtk.Label(label="Second label"), False, False, 0)
    link = Gtk.Label()
    link.set_markup('Read the <a href="https://example.org">guide</a> today')
    column.pack_start(link, False, False, 0)
    column.pack_start(Gtk.Label(label=""), False, False, 0)
    text = "pick me"
    focus = text_view(text, 0, 4)
elif scene == "password":
    column.pack_start(Gtk.Label(label="Sign in"), False, False, 0)
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2-secret")
    column.pack_start(secret, False, False, 0)
    focus = text_view("visible words", 0, 7)
elif scene == "huge":
    text = "start " + ("x" * 99 + "\n") * 2500
    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.CHAR)
    view.get_buffer().set_text(text)
    scrolled(view)
    focus = view
    select(view, 0, 5)
elif scene == "big":
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 35000
    store = Gtk.ListStore(str)
    for i in range(rows):
        store.append(["r%d" % i])
    tree = Gtk.TreeView(model=store)
    tree.append_column(Gtk.TreeViewColumn("Rows", Gtk.CellRendererText(), text=0))
    scrolled(tree)
    focus = text_view("pick me", 0, 4)
elif scene == "many":
    labels = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for i in range(int(sys.argv[3]) if len(sys.argv) > 3 else 5000):
        labels.pack_start(Gtk.Label(label="line %d of the page" % i), False, False, 0)
    scrolled(labels)
    focus = text_view("pick me", 0, 4)
elif scene == "sections":
    # The same labels in sections of 100, as a long page groups its paragraphs.
    page = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    for first in range(0, count, 100):
        section = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        for i in range(first, min(first + 100, count)):
            section.pack_start(Gtk.Label(label="line %d of the page" % i), False, False, 0)
        page.pack_start(section, False, False, 0)
    scrolled(page)
    focus = text_view("pick me", 0, 4)
elif scene == "nested":
    # A label inside a text view, whose text holds it as an embedded object.
    column.pack_start(Gtk.Label(label="Heading"), False, False, 0)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text("Before  after")
    anchor = buffer.create_child_anchor(buffer.get_iter_at_offset(7))
    view.add_child_at_anchor(Gtk.Label(label="inner words"), anchor)
    column.pack_start(view, False, False, 0)
    focus = text_view("pick me", 0, 4)
elif scene == "late":
    focus = text_view("")
elif scene == "toolbar":
    toolbar = Gtk.Toolbar()
    item = Gtk.ToolItem()
    address = Gtk.Entry()
    address.set_text(sys.argv[3] if len(sys.argv) > 3 else "example.org/page")
    item.add(address)
    toolbar.insert(item, 0)
    column.pack_start(toolbar, False, False, 0)
    focus = text_view("page text")
else:
    sys.exit("unknown scene " + scene)

if focus is not None:
    focus.grab_focus()


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words[0] == "stall":
        print("stalling", flush=True)
        # Blocks the main loop: every accessibility call to this process waits.
        import time

        time.sleep(float(words[1]))
    elif words[0] == "fill":
        text = "filled text to pick"
        focus.get_buffer().set_text(text)
        selected(focus, text, "pick")
    elif words[0] == "unselect":
        buffer = focus.get_buffer()
        buffer.place_cursor(buffer.get_start_iter())
    elif words[0] == "focus-secret":
        secret.grab_focus()
        secret.select_region(0, -1)
    print("done", flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
Gtk.main()
