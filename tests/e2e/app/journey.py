"""The learner's road through the app: sign in through the page, see the main window, its sidebar, save a
profile in Settings, paste a text on the new-text page and read it with its chat beside it while the tutor's
opening turn runs, ask the tutor a question, select words in the own message, answer the reply's quiz and
follow its next step, run a whole-text action, change the text's language and set a goal for it, answer a
question of the starter text that goal brings, quit in the middle of a reply and find the stored chat and the
bagged cards after a restart, ask about words selected in another application with the hold key, run an
action on a passage with the chat detached and its window closed, and see a notice. Every step saves a screenshot of the root window.

vesk-server's gateway relays to the scripted model server (journey_models) with the script below."""

import ctypes
import json

import os
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import pyatspi

here = os.path.dirname(os.path.abspath(__file__))
work = os.environ["JOURNEY_WORK"]
artefacts = os.environ["JOURNEY_ARTEFACTS"]
pages = os.environ["JOURNEY_PAGES"]
step_number = 0


def step(name):
    global step_number
    step_number += 1
    subprocess.run(["import", "-window", "root", f"{artefacts}/{step_number:02d}-{name}.png"], check=False)
    print(f"journey: {name}", flush=True)


# What the journey started, ended when it fails, so that nothing outlives it.
started = []


def launch(command, **options):
    process = subprocess.Popen(command, **options)
    started.append(process)
    return process


def fail(message):
    step("failed")
    print(f"journey: FAILED: {message}", file=sys.stderr, flush=True)
    for process in started:
        if process.poll() is None:
            process.kill()
    sys.exit(1)


def wait_for(what, probe, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    fail(f"no {what} after {seconds} s")


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        child = desktop.getChildAtIndex(index)
        if child is not None and child.name == "vesk":
            return child
    return None


def find(root, name, role=None):
    def match(node):
        return node is not None and node.name == name and (role is None or node.getRoleName() == role)

    try:
        return pyatspi.findDescendant(root, match)
    except Exception:
        return None


def find_prefix(root, prefix, role):
    try:
        return pyatspi.findDescendant(
            root, lambda node: node is not None and node.getRoleName() == role and node.name.startswith(prefix))
    except Exception:
        return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_showing(root, name, role=None):
    """A node of that name that is on screen now (a hidden window keeps its nodes)."""
    def match(node):
        return (node is not None and node.name == name and (role is None or node.getRoleName() == role)
                and showing(node))

    try:
        return pyatspi.findDescendant(root, match)
    except Exception:
        return None


def text_of(node):
    """What a screen reader reads of the node through the Text interface, or None without it."""
    try:
        return node.queryText().getText(0, -1)
    except (NotImplementedError, AttributeError):
        return None


def find_text(root, words):
    """A shown node whose name and Text hold `words` (the reply's, the widget's, the card's text views)."""
    def match(node):
        return (node is not None and words in (node.name or "") and showing(node)
                and words in (text_of(node) or ""))

    try:
        return pyatspi.findDescendant(root, match)
    except Exception:
        return None


def read_through_text(root, what, words, seconds=20):
    """Waits for the words in a text view and checks that the Text interface gives them back whole."""
    node = wait_for(f"{what} through the Text interface", lambda: find_text(root, words), seconds=seconds)
    text = text_of(node)
    count = node.queryText().characterCount
    if count != len(text):
        fail(f"{what} counts {count} characters for {text!r}")
    return node


def keyboard_on_a_control(vesk, after):
    """Nothing leaves the keyboard nowhere: after a road, a named control on screen has it."""
    def focused():
        try:
            return pyatspi.findDescendant(vesk, lambda node: node is not None and node.name and showing(node)
                                          and node.getState().contains(pyatspi.STATE_FOCUSED))
        except Exception:
            return None

    node = wait_for(f"a named control with the keyboard after {after}", focused)
    print(f"journey: after {after} the keyboard is on the {node.getRoleName()} {node.name!r}", flush=True)
    return node


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def click(node):
    """A real pointer click in the middle of the node, for controls whose press opens a menu."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    time.sleep(0.3)


def press(node):
    node.queryAction().doAction(0)
    time.sleep(0.15)


# The model's replies in the order the requests come: each turn's reply, and after a reply that ends in tool
# calls the turn's next round; a selection's preview is one forced call of show_gloss_chunks.
def gloss(text, meaning):
    return {"steps": [{"tool": {"id": "g1", "name": "show_gloss_chunks", "input": {
        "text": text, "chunks": [{"words": [[text, meaning]]}], "translation": meaning}}}]}


def card(key, front, back, lang="de"):
    return {"op": "add", "lang": lang, "kind": "word", "key": key, "front": front, "back": back}


model_script = {"replies": [
    # The opening turn: a text and a card, then its end.
    {"steps": [{"text": ["Willkommen ", "zum Text. "]},
               {"tool": {"id": "t1", "name": "suggest_cards", "input": {"cards": [
                   dict(card("garten", "der Garten", "the garden"), example="Der Hund schläft im Garten.")]}}}]},
    {"steps": [{"text": "Viel Spaß beim Lesen."}]},
    # The learner's question: prose, a quiz, next steps and a card.
    {"steps": [{"text": ["Die Katze ", "spielt ", "mit einem Ball. "]},
               {"tool": {"id": "t2", "name": "show_quiz", "input": {
                   "kind": "choice", "ask": "Wer spielt mit dem Ball?", "options": ["Der Hund", "Die Katze"],
                   "answer": 1, "explain": "Die Katze spielt."}}, "pieces": 3},
               {"tool": {"id": "t3", "name": "show_next", "input": {"items": [
                   {"label": "Test me on the whole text", "action": "text-quiz"}]}}},
               {"tool": {"id": "t4", "name": "suggest_cards", "input": {"cards": [
                   dict(card("katze", "die Katze", "the cat"), example="Die Katze spielt mit einem Ball.")]}}}]},
    {"steps": [{"text": "Probier das Quiz."}]},
    # The preview of words selected in the learner's own message.
    gloss("Katze", "cat"),
    # The quiz answered.
    {"steps": [{"text": "Richtig, die Katze spielt."}]},
    # The next step's action.
    {"steps": [{"text": ["Frage 1: ", "Wo schläft der Hund?"]}]},
    # The summary.
    {"steps": [{"text": ["Der Text ", "handelt ", "von einem Hund ", "und einer Katze."]}], "delayMs": 150},
    # The starter text's opening turn, and its question answered in the reader.
    {"steps": [{"text": "Willkommen auf dem Markt."}]},
    {"steps": [{"text": "Genau, um acht."}]},
    # A reply that hangs half-way, during which vesk is quit.
    {"steps": [{"text": ["Hund, ", "Katze, "]}, {"hang": True}]},
    # The bag opens its first card's chat, whose opening turn runs.
    {"steps": [{"text": "Der Garten ist grün."}]},
    # Words captured in another application: their preview, then the action's turn.
    gloss("the phrase", "der Ausdruck"),
    {"steps": [{"text": "Ein Ausdruck. "},
               {"tool": {"id": "t5", "name": "suggest_cards", "input": {"cards": [
                   dict(card("the phrase", "the phrase", "der Ausdruck", "en"), example="then: the phrase here.")]}}}]},
    {"steps": [{"text": "Mehr nicht."}]},
    # A word of the starter text selected with the chat detached: its preview, then the action's turn.
    gloss("Jeden", "every"),
    {"steps": [{"text": "Jeden heißt every."}]},
]}


# Typing in a quiz's field while the reply ends: a translate quiz, then the turn's next round streams slowly.
# These replies come last, so their requests are counted from the first of them.
typing_first_request = len(model_script["replies"])
model_script["replies"] += [
    {"steps": [{"text": "Übersetze: "},
               {"tool": {"id": "t6", "name": "show_quiz", "input": {
                   "kind": "translate", "ask": "I live here.", "answer": "Ich wohne hier.",
                   "explain": "wohnen: to live."}}}]},
    {"steps": [{"text": ["Schreib ", "in ", "Ruhe, ", "ich ", "warte ", "so ", "lange."]}], "delayMs": 700},
]
# The bag's list opened from the keys: the opening turn of the card's chat.
bag_list_first_request = len(model_script["replies"])
model_script["replies"] += [{"steps": [{"text": "Die Katze ist klein."}]}]


def model_requests(models, count, what):
    """Waits until the model server has had `count` requests: a turn's rounds or a preview are known to
    have started before the next step asks for another reply."""
    models.stdin.write(f"wait {count}\n")
    models.stdin.flush()
    answer = models.stdout.readline().strip()
    if answer != f"requests {count}":
        fail(f"the model server did not get {what} (request {count}): {answer!r}")


def start_models():
    script = f"{work}/models.json"
    with open(script, "w") as file:
        json.dump(model_script, file)
    models = launch([os.environ["JOURNEY_MODELS"], script], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    line = models.stdout.readline()
    if not line.startswith("models listening on "):
        fail(f"the model server did not start: {line!r}")
    return models, line.split(" on ", 1)[1].strip()


def start_server(models_url):
    env = dict(os.environ, VESK_UPSTREAM_URL=models_url, VESK_UPSTREAM_KEY="journey-key")
    server = launch([os.environ["VESK_SERVER"], "--db", f"{work}/vesk.db", "--files", f"{work}/files",
                               "--port", "0"], stdout=subprocess.PIPE, text=True, env=env)
    line = server.stdout.readline()
    if not line.startswith("vesk-server listening on "):
        fail(f"vesk-server did not start: {line!r}")
    return server, line.split(" on ", 1)[1].strip()


def start_app(site):
    env = dict(os.environ, VESK_SITE=site, VESK_API_BASE=site + "api/", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return launch([os.environ["VESK_APP"]], env=env)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def sign_in_on_page(site, page):
    """What the learner does in the browser: open the page, type a name, press Continue."""
    with urllib.request.urlopen(page) as reply:
        html = reply.read().decode()
    if "Sign in to Vesk" not in html:
        fail("the sign-in page did not show")
    query = urllib.parse.parse_qs(urllib.parse.urlparse(page).query)
    form = urllib.parse.urlencode({"challenge": query["challenge"][0], "state": query["state"][0], "name": "Ada"})
    opener = urllib.request.build_opener(NoRedirect)
    try:
        opener.open(urllib.request.Request(site + "signin", data=form.encode()))
    except urllib.error.HTTPError as answer:
        if answer.code == 303:
            return answer.headers["Location"]
        fail(f"the page answered {answer.code}")
    fail("the page sent no address back")


def save_profile_in_settings(vesk):
    """A new learner lands on Settings: the profile starts with English and the default voice, and saving
    creates it."""
    wait_for("the Profile group", lambda: find(vesk, "Profile", "label"))
    wait_for('the "Your languages" hint', lambda: find(vesk, "Your languages", "label"))

    def support_language():
        picker = find(vesk, "You speak", "combo box")
        return picker is not None and picker.description.startswith("English")

    wait_for('English in the "You speak" picker', support_language)
    step("settings")
    press(wait_for('"Save profile"', lambda: find(vesk, "Save profile", "push button")))
    notice = wait_for("the notice", lambda: find(vesk, "Notice", "alert"))
    wait_for('"Profile saved"',
             lambda: notice.childCount and notice.getChildAtIndex(0).name == "Profile saved")
    step("profile-saved")


def control_key(keysym):
    """Ctrl and a key, as the keyboard would send them."""
    control = 1 << 2  # the X Control modifier
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.Atspi.KeySynthType.LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    pyatspi.Registry.generateKeyboardEvent(control, None, pyatspi.Atspi.KeySynthType.UNLOCKMODIFIERS)
    time.sleep(0.15)


def paste_new_text(vesk):
    """The learner copies a text elsewhere (xclip holds the clipboard) and presses Ctrl+V in the new-text
    editor, which has the keyboard once the page shows. The paste starts the page: the draft's row becomes
    the new material's tab, "Text" until its title is known, and the "New text" row comes back."""
    text = "Der Hund schläft im Garten.\n\nDie Katze spielt mit einem Ball."
    subprocess.run(["xclip", "-selection", "clipboard", "-in"], input=text.encode(), check=True)
    editor = wait_for("the new text's editor", lambda: find(vesk, "Text", "text"))
    wait_for("the editor's keyboard focus", lambda: editor.getState().contains(pyatspi.STATE_FOCUSED))
    control_key(ord("v"))
    wait_for('the "New text" row back', lambda: find(vesk, "New text", "push button"), seconds=30)
    step("new-text-tab")


def read_with_the_chat(vesk):
    """The new text opens in the reader with its chat attached; the tutor's opening turn runs (the actions
    menu is off meanwhile) and brings a card."""
    passage = wait_for("the first passage", lambda: find(vesk, "Passage 1"), seconds=30)
    if "Der Hund schläft im Garten." not in (text_of(passage) or ""):
        fail(f"the passage reads {text_of(passage)!r}")
    wait_for("the chat beside the text", lambda: find(vesk, "Detach the chat into its own window"))
    wait_for("the opening turn's card", lambda: find(vesk, "der Garten"), seconds=30)
    actions = wait_for("the actions menu", lambda: find(vesk, "Material actions"))
    wait_for("the end of the opening turn", lambda: enabled(actions), seconds=30)
    step("reader-with-chat")
    return actions


def run_action(vesk, actions, label, position):
    """Opens the actions menu with the pointer and picks its item at `position` (from 0) with the keys."""
    click(actions)
    subprocess.run(["xdotool", "key"] + ["Down"] * (position + 1) + ["Return"], check=True)
    wait_for(f"the {label} turn running", lambda: not enabled(actions))


def whole_text_action(vesk, actions):
    """A whole-text action streams its reply; the menu is off until it ends."""
    run_action(vesk, actions, "Summarize", 0)
    step("summary-streaming")
    wait_for("the end of the summary", lambda: enabled(actions), seconds=30)
    step("summary-done")


def send_in_the_composer(vesk, text):
    """Types `text` into the composer on screen and presses "Send" once it is on."""
    composer = wait_for("the composer", lambda: find_showing(vesk, "Message", "text"))
    composer.queryEditableText().setTextContents(text)
    send = wait_for('"Send"', lambda: find_showing(vesk, "Send", "push button"))
    wait_for('"Send" on', lambda: enabled(send), seconds=30)
    press(send)


def ask_in_the_composer(vesk, models):
    """The learner asks in the composer; the reply streams prose, a quiz, a next step and a card chip."""
    send_in_the_composer(vesk, "Was macht die Katze?")
    wait_for("the question's bubble", lambda: find_showing(vesk, "Was macht die Katze?"))
    model_requests(models, 4, "the question's rounds")
    wait_for("the reply's card chip", lambda: find_showing(vesk, "die Katze"), seconds=30)
    wait_for("the quiz's options", lambda: find_showing(vesk, "A Der Hund", "push button"), seconds=30)
    wait_for("the next step", lambda: find_showing(vesk, "Test me on the whole text", "push button"))
    step("question-answered")
    read_the_reply(vesk)


def read_the_reply(vesk):
    """A screen reader reads the tutor's prose and the quiz's question through the Text interface."""
    read_through_text(vesk, "the tutor's reply", "Die Katze spielt mit einem Ball.")
    read_through_text(vesk, "the quiz's question", "Wer spielt mit dem Ball?")


def answer_the_quiz(vesk, models):
    """The quiz's option is a button named by its letter and text; the service judges the answer and the view
    shows its verdict."""
    press(wait_for('the option "Die Katze"', lambda: find_showing(vesk, "B Die Katze", "push button")))
    model_requests(models, 6, "the answer's turn")
    wait_for("the verdict", lambda: find_showing(vesk, "Right", "label"), seconds=30)
    step("quiz-verdict")


def follow_the_next_step(vesk, models, actions):
    """A next-step chip runs its action: the learner's message names it and the tutor answers."""
    chip = wait_for("the next step", lambda: find_showing(vesk, "Test me on the whole text", "push button"))
    wait_for("the next step on", lambda: enabled(chip) and enabled(actions), seconds=30)
    press(chip)
    wait_for("the action's message", lambda: find_showing(vesk, "Quiz me on the text", "label"))
    model_requests(models, 7, "the next step's turn")
    wait_for("the end of the next step's turn", lambda: enabled(actions), seconds=30)
    step("next-step")


def select_in_own_message(vesk, models):
    """A drag across words of the learner's own message opens the selection widget with their preview;
    Escape closes it."""
    bubble = wait_for("the question's bubble", lambda: find_showing(vesk, "Was macht die Katze?"))
    extents = bubble.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    composer = find_showing(vesk, "Message", "text").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if not 0 < extents.y < extents.y + extents.height < composer.y:
        fail(f"the question's bubble is out of sight at {extents.y}")
    y = extents.y + extents.height // 2
    # From inside "macht" to past "Katze": the text fills the bubble's width.
    start, end = extents.x + extents.width * 5 // 20, extents.x + extents.width * 19 // 20
    subprocess.run(["xdotool", "mousemove", str(start), str(y), "mousedown", "1"], check=True)
    for x in range(start, end + 1, max(1, (end - start) // 6)):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mousemove", str(end), str(y), "mouseup", "1"], check=True)
    panel = wait_for("the selection widget", lambda: find_showing(vesk, "Selection"))
    model_requests(models, 5, "the selection's preview")
    time.sleep(0.3)
    step("own-message-selected")
    read_the_preview(panel)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the selection widget closed", lambda: not find_showing(vesk, "Selection"))


def read_the_preview(panel):
    """The preview's gloss widget is read through the Text interface: its translation."""
    read_through_text(panel, "the gloss's translation", "cat")


def window_below(node):
    """The X window of a popup opened below the node: popups are not on the accessibility bus, so the
    pointer finds its controls by their place in it."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    bottom = extents.y + extents.height
    listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vesk"], capture_output=True,
                            text=True).stdout.split()
    for window in listed:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        geometry = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        x, y, width, height = (int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        if bottom - 10 <= y <= bottom + 40 and height < 850 and x <= extents.x + extents.width and x + width >= extents.x:
            return x, y, width, height
    return None


def change_the_language(vesk):
    """The language button's popover: the learner types the text's language into its search and takes the
    first match with Return; the button then names it."""
    button = wait_for("the language button", lambda: find_showing(vesk, "Language and goal", "push button"))
    find_showing(button, "Language: detecting\u2026") or fail("the text's language was known already")
    click(button)
    x, y, width, height = wait_for("the language popover", lambda: window_below(button))
    time.sleep(0.3)
    step("language-popover")
    # The search field is the popover's last row while the text has no language.
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height - 29), "click", "1"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "50", "German"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("German on the language button", lambda: find_showing(button, "DE"), seconds=20)
    step("language-changed")
    # The goal half has come: its own-words field is now the popover's last row.
    x, y, width, height = wait_for("the popover with its goal", lambda: (
        lambda geometry: geometry if geometry and geometry[3] > height + 40 else None)(window_below(button)))
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height - 29), "click", "1"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "50", "A2"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the goal on the language button", lambda: find_showing(button, "DE \u00B7 A2"), seconds=20)
    step("goal-saved")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_for("the popover closed", lambda: window_below(button) is None)


def answer_a_reader_question(vesk, models):
    """A goal language brings its starter text, whose questions the reader shows; an answer runs a turn
    and the service's verdict shows under the question."""
    press(wait_for('"Library"', lambda: find(vesk, "Library", "push button")))
    starter = wait_for("the starter text", lambda: find_showing(vesk, "Ein Morgen auf dem Markt", "push button"),
                       seconds=20)
    press(starter)
    wait_for("the starter's question", lambda: find_showing(vesk, "Question 1"), seconds=30)
    model_requests(models, 9, "the starter's opening turn")
    actions = wait_for("the starter's actions menu", lambda: find_showing(vesk, "Material actions"))
    wait_for("the end of the starter's opening turn", lambda: enabled(actions), seconds=30)
    option = wait_for('the answer "Um acht Uhr"', lambda: find_showing(vesk, "Um acht Uhr", "push button"))
    wait_for("the answer on", lambda: enabled(option))
    press(option)
    model_requests(models, 10, "the answer's turn")
    wait_for("the verdict", lambda: find_showing(vesk, "Right", "label"), seconds=30)
    wait_for("the end of the answer's turn", lambda: enabled(actions), seconds=30)
    step("reader-question")


def bag_after_restart(vesk, models):
    """The cards that turns added are in the bag, loaded anew from the service; the first card's chat
    opens beside it and runs its opening turn."""
    press(wait_for('"Bag"', lambda: find(vesk, "Bag", "push button")))
    for front in ("der Garten", "die Katze"):
        wait_for(f'"{front}" in the bag', lambda: find_showing(vesk, front, "list item"), seconds=20)
    model_requests(models, 12, "the card chat's opening turn")
    wait_for("the end of the card's opening turn", lambda: not find_showing(vesk, "Writing"), seconds=30)
    step("bag")
    read_the_card(vesk)


def read_the_card(vesk):
    """The open card's front and example are read through the Text interface."""
    read_through_text(vesk, "the card's front", "der Garten")
    read_through_text(vesk, "the card's example", "Der Hund schläft im Garten.")


def ask_from_another_application(vesk, models):
    """Words selected in a GTK window: holding the hold key opens the selection widget over them, an
    action files them at the service, and the floating chat answers."""
    fixture = launch(["/usr/bin/python3", os.path.join(here, "../../data/capture/gtk-fixture.py"),
                                "text"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if fixture.stdout.readline().strip() != "ready":
        fail("the GTK fixture did not start")
    window = wait_for("the fixture's window", lambda: subprocess.run(
        ["xdotool", "search", "--name", "^Fixture text$"], capture_output=True, text=True).stdout.split())[0]
    def in_front():
        # The window manager may still be placing a window that came before: ask again until it holds.
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        if active == window:
            return True
        name = subprocess.run(["xdotool", "getwindowname", active], capture_output=True, text=True).stdout
        print(f"journey: {name.strip() or active!r} is in front, the fixture is activated again", flush=True)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
        return False

    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
    wait_for("the fixture in front", in_front)
    time.sleep(0.5)  # the place in front settles
    step("fixture")

    def widget():
        return find_showing(vesk, "Selection")

    # The hold key by its key code, as the keyboard sends it (xdotool may map a key name elsewhere).
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    key = str(x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"Control_R")))
    x11.XCloseDisplay(display)
    # A hold before vesk follows the window in front only beeps: hold again while no widget opens.
    for _ in range(3):
        subprocess.run(["xdotool", "keydown", key], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "keyup", key], check=True)
        end = time.monotonic() + 15
        while not widget() and time.monotonic() < end:
            time.sleep(0.2)
        if widget():
            break
    panel = wait_for("the selection widget over the fixture", widget, seconds=5)
    model_requests(models, 13, "the capture's preview")
    step("capture-widget")
    press(wait_for('"Explain" in the widget', lambda: find_showing(panel, "Explain", "push button")))
    model_requests(models, 15, "the capture's turn")

    def floating_chat():
        """The chat window of its own (the main window is "Vesk")."""
        for index in range(vesk.childCount):
            window = vesk.getChildAtIndex(index)
            if window is not None and window.name != "Vesk" and find_showing(window, "Message", "text"):
                return window
        return None

    chat = wait_for("the floating chat", floating_chat, seconds=30)
    wait_for("the floating chat's card", lambda: find_showing(chat, "the phrase"), seconds=30)
    step("floating-chat")
    fixture.stdin.close()
    fixture.terminate()
    fixture.wait(timeout=20)


def action_with_the_chat_detached(vesk, models):
    """With the chat detached and its window closed, an action on a word of a passage brings the window
    back with that passage's chat, where its turn runs."""
    title = "Ein Morgen auf dem Markt"

    def main_window():
        for index in range(vesk.childCount):
            window = vesk.getChildAtIndex(index)
            if window is not None and window.name == "Vesk":
                return window
        return None

    def chat_window():
        """The chat's own window (the main window is "Vesk") while it shows the starter text's chat."""
        for index in range(vesk.childCount):
            window = vesk.getChildAtIndex(index)
            if (window is not None and window.name.startswith(title)
                    and find_showing(window, "Message", "text")):
                return window
        return None

    press(wait_for("the starter's tab", lambda: find_prefix(vesk, title, "push button")))
    passage = wait_for("the starter's passage", lambda: find_showing(vesk, "Passage 1"), seconds=30)
    click(wait_for('"Detach" beside the text',
                   lambda: find_showing(main_window(), "Detach the chat into its own window"), seconds=30))
    if wait_for("the starter's chat in its own window", chat_window).getRoleName() != "frame":
        fail("the chat's window is not a frame")
    # The learner closes the chat's window.
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}"], capture_output=True,
                            text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                   check=True)
    wait_for("the chat's window closed", lambda: not chat_window())
    # A right click selects the word under it: "Jeden", the passage's first.
    extents = passage.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + 12), str(extents.y + 12), "click", "3"], check=True)
    widget = wait_for("the selection widget", lambda: find_showing(vesk, "Selection"))
    model_requests(models, 16, "the passage word's preview")
    press(wait_for('"Explain" in the widget', lambda: find_showing(widget, "Explain", "push button")))
    chat = wait_for("the starter's chat back in its window", chat_window)
    model_requests(models, 17, "the passage action's turn")
    wait_for("the end of the action's turn", lambda: not find_showing(chat, "Writing"), seconds=30)
    step("reader-action-detached")


def type_while_the_reply_ends(vesk, models):
    """The learner asks again in the chat on screen; the reply brings a translate quiz and streams on. The
    learner types in the quiz's field meanwhile, the turn ends under their hands, and what they type next
    lands in the same field."""
    send_in_the_composer(vesk, "Noch ein Quiz?")
    field = wait_for("the quiz's field", lambda: find_showing(vesk, "Your translation", "text"), seconds=30)
    model_requests(models, typing_first_request + 2, "the reply's streaming round")
    click(field)
    wait_for("the field's keyboard focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    subprocess.run(["xdotool", "type", "--delay", "30", "Ich wohne"], check=True)
    # The quiz's own "Send" is the one nearest to its field (the composer has another).
    node, check = field.parent, None
    while node is not None and check is None:
        check = find(node, "Send", "push button")
        node = node.parent
    if enabled(check):
        fail("the reply ended before the learner typed")
    step("quiz-typing-while-streaming")
    wait_for("the end of the reply", lambda: enabled(check), seconds=30)
    subprocess.run(["xdotool", "type", "--delay", "30", " hier."], check=True)
    wait_for("the whole answer in the field",
             lambda: field.queryText().getText(0, -1) == "Ich wohne hier.", seconds=5)
    step("quiz-typed-across-the-end")


def focused_row(rows):
    """The list's row that has the keyboard: the one a screen reader announces."""
    for index in range(rows.childCount):
        row = rows.getChildAtIndex(index)
        if row is not None and row.getState().contains(pyatspi.STATE_FOCUSED):
            return row
    return None


def walk_the_bag_list(vesk, models):
    """The bag's list from the keys: a click on the first card gives the list the keyboard, Down makes the
    next card the current row (announced as focused, and marked), and Return opens it as a click does: its
    front shows beside the list and its chat's opening turn runs."""
    press(wait_for('"Bag"', lambda: find(vesk, "Bag", "push button")))
    rows = wait_for('the "Cards" list', lambda: find_showing(vesk, "Cards", "list"))
    first = wait_for("the list's first row", lambda: rows.childCount and rows.getChildAtIndex(0))
    # The chat's own window, kept above the others, stands over the list: it moves aside.
    subprocess.run(["xdotool", "search", "--name", "Markt", "windowmove", "%@", "1000", "60"], check=False)
    time.sleep(0.3)
    click(first)
    wait_for("the first row as the current one",
             lambda: focused_row(rows) is not None and focused_row(rows).name == first.name)
    subprocess.run(["xdotool", "key", "Down"], check=True)
    row = wait_for("the next row as the current one",
                   lambda: focused_row(rows) is not None and focused_row(rows).name != first.name
                   and focused_row(rows))
    step("bag-list-current-row")
    subprocess.run(["xdotool", "key", "Return"], check=True)
    model_requests(models, bag_list_first_request + 1, "the opened card's opening turn")
    read_through_text(vesk, "the opened card's front", row.name)
    step("bag-list-opened")


def signed_in_with_a_text():
    """The road to the first text: vesk signs in through the page, saves a profile in Settings, pastes a text
    and reads it with the tutor's opening turn in its chat. Gives the model server, vesk-server, the vesk
    process, its accessible application, the site's address and the text's actions menu."""
    models, models_url = start_models()
    server, site = start_server(models_url)
    app = start_app(site)
    vesk = wait_for("vesk on the accessibility bus", application)
    sign_in = wait_for('"Sign in" button', lambda: find(vesk, "Sign in", "push button"))
    step("sign-in-screen")

    press(sign_in)
    page = wait_for("sign-in page in the browser",
                    lambda: os.path.exists(pages) and open(pages).read().split())[-1]
    wait_for('"Signing in…"', lambda: find(vesk, "Signing in…", "push button"))
    wait_for('"Cancel" link', lambda: find(vesk, "Cancel", "push button"))
    step("signing-in")

    callback = sign_in_on_page(site, page)
    # The browser hands the vesk: address to the desktop entry, which starts a second vesk.
    handed = subprocess.run([os.environ["VESK_APP"], callback], env=dict(os.environ, VESK_SITE=site,
                            VESK_API_BASE=site + "api/"), timeout=20)
    if handed.returncode != 0:
        fail(f"the second vesk ended with {handed.returncode}")

    library = wait_for("sidebar after sign-in", lambda: find(vesk, "Library", "push button"))
    for name in ("Bag", "Settings", "New text", "Collapse the sidebar"):
        wait_for(f'"{name}"', lambda: find(vesk, name, "push button"))
    wait_for("the main window as a frame", lambda: find(vesk, "Vesk", "frame"))
    step("main-window")
    keyboard_on_a_control(vesk, "the first sign-in")
    save_profile_in_settings(vesk)
    # A learner without a profile lands on Settings; Library takes them back.
    press(library)
    wait_for("the Library page", lambda: find(vesk, "Paste text…", "push button"))
    press(find(vesk, "New text", "push button"))
    wait_for("the new text's page", lambda: find(vesk, "New text", "label"))
    step("new-text-page")
    paste_new_text(vesk)
    wait_for("the pasted text in the reader", lambda: find(vesk, "Passage 1"), seconds=30)
    keyboard_on_a_control(vesk, "the paste")
    actions = read_with_the_chat(vesk)
    model_requests(models, 2, "the opening turn's rounds")
    return models, server, app, vesk, site, actions


def main():
    models, server, app, vesk, site, actions = signed_in_with_a_text()
    ask_in_the_composer(vesk, models)
    select_in_own_message(vesk, models)
    answer_the_quiz(vesk, models)
    follow_the_next_step(vesk, models, actions)
    whole_text_action(vesk, actions)
    change_the_language(vesk)
    press(find(vesk, "Expand the sidebar", "push button"))
    wait_for("the expanded sidebar", lambda: find(vesk, "Collapse the sidebar", "push button"))
    step("sidebar-expanded")
    answer_a_reader_question(vesk, models)
    press(wait_for("the pasted text's tab", lambda: find_prefix(vesk, "Der Hund", "push button")))
    actions = wait_for("the pasted text's actions", lambda: find_showing(vesk, "Material actions"), seconds=20)

    # Quit in the middle of a reply; after a restart the stored chat shows beside the text.
    run_action(vesk, actions, "Key words", 1)
    # Quit only once the reply has started: else the next turn would get the reply that hangs.
    model_requests(models, 11, "the key words' reply")
    step("quit-mid-reply")
    app.terminate()
    app.wait(timeout=20)
    app = start_app(site)
    vesk = wait_for("vesk after the restart", application)
    tab = wait_for("the text's tab", lambda: find_prefix(vesk, "Der Hund", "push button"))
    press(tab)
    wait_for("the first passage again", lambda: find(vesk, "Passage 1"), seconds=30)
    wait_for("the stored card in the chat", lambda: find(vesk, "der Garten"), seconds=30)
    wait_for("the stored question", lambda: find(vesk, "Was macht die Katze?"), seconds=30)
    step("stored-chat")
    bag_after_restart(vesk, models)
    ask_from_another_application(vesk, models)
    action_with_the_chat_detached(vesk, models)
    type_while_the_reply_ends(vesk, models)
    walk_the_bag_list(vesk, models)

    # The service goes away; the next start shows what failed as a notice.
    app.terminate()
    app.wait(timeout=20)
    server.terminate()
    server.wait(timeout=20)
    models.stdin.close()
    models.wait(timeout=20)
    app = start_app(site)
    vesk = wait_for("vesk again", application)
    wait_for("the main window from the stored session", lambda: find(vesk, "Bag", "push button"))
    notice = wait_for("the notice", lambda: find(vesk, "Notice", "alert"))
    text = wait_for("the notice's text", lambda: notice.childCount and notice.getChildAtIndex(0).name)
    step("notice")
    print(f"journey: notice reads {text!r}", flush=True)
    app.terminate()
    app.wait(timeout=20)
    print("journey: done", flush=True)


if __name__ == "__main__":
    main()
