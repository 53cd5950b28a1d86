"""The learner's road through the app: sign in through the page, see the main window, its sidebar, save a
profile in Settings, paste a text on the new-text page and read it with its chat beside it while the tutor's
opening turn runs, run a whole-text action, quit in the middle of a reply and find the stored chat after a
restart, and see a notice. Every step saves a screenshot of the root window.

vesk-server's gateway relays to the scripted model server (journey_models) with the script below."""

import json

import os
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import pyatspi

work = os.environ["JOURNEY_WORK"]
artefacts = os.environ["JOURNEY_ARTEFACTS"]
pages = os.environ["JOURNEY_PAGES"]
step_number = 0


def step(name):
    global step_number
    step_number += 1
    subprocess.run(["import", "-window", "root", f"{artefacts}/{step_number:02d}-{name}.png"], check=False)
    print(f"journey: {name}", flush=True)


def fail(message):
    step("failed")
    print(f"journey: FAILED: {message}", file=sys.stderr, flush=True)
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


# The model's replies in the order the turns ask: the opening turn (a text and a card, then its end), the
# summary, and a reply that hangs half-way, during which vesk is quit.
model_script = {"replies": [
    {"steps": [{"text": ["Willkommen ", "zum Text. "]},
               {"tool": {"id": "t1", "name": "suggest_cards", "input": {"cards": [
                   {"op": "add", "lang": "de", "kind": "word", "key": "garten", "front": "der Garten",
                    "back": "the garden", "example": "Der Hund schläft im Garten."}]}}}]},
    {"steps": [{"text": "Viel Spaß beim Lesen."}]},
    {"steps": [{"text": ["Der Text ", "handelt ", "von einem Hund ", "und einer Katze."]}], "delayMs": 150},
    {"steps": [{"text": ["Hund, ", "Katze, "]}, {"hang": True}]},
]}


def start_models():
    script = f"{work}/models.json"
    with open(script, "w") as file:
        json.dump(model_script, file)
    models = subprocess.Popen([os.environ["JOURNEY_MODELS"], script], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    line = models.stdout.readline()
    if not line.startswith("models listening on "):
        fail(f"the model server did not start: {line!r}")
    return models, line.split(" on ", 1)[1].strip()


def start_server(models_url):
    env = dict(os.environ, VESK_UPSTREAM_URL=models_url, VESK_UPSTREAM_KEY="journey-key")
    server = subprocess.Popen([os.environ["VESK_SERVER"], "--db", f"{work}/vesk.db", "--files", f"{work}/files",
                               "--port", "0", "--no-starters"], stdout=subprocess.PIPE, text=True, env=env)
    line = server.stdout.readline()
    if not line.startswith("vesk-server listening on "):
        fail(f"vesk-server did not start: {line!r}")
    return server, line.split(" on ", 1)[1].strip()


def start_app(site):
    env = dict(os.environ, VESK_SITE=site, VESK_API_BASE=site + "api/", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    return subprocess.Popen([os.environ["VESK_APP"]], env=env)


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
    wait_for("English in the support-language picker", lambda: find(vesk, "English"))
    step("settings")
    press(wait_for('"Save profile"', lambda: find(vesk, "Save profile", "push button")))
    notice = wait_for("the notice", lambda: find(vesk, "Notice"))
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
    passage = wait_for("the first passage", lambda: find(vesk, "Passage"), seconds=30)
    if "Der Hund schläft im Garten." not in passage.description:
        fail(f"the passage reads {passage.description!r}")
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


def main():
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
    step("main-window")
    save_profile_in_settings(vesk)
    # A learner without a profile lands on Settings; Library takes them back.
    press(library)
    wait_for("the Library page", lambda: find(vesk, "Paste text…", "push button"))
    press(find(vesk, "New text", "push button"))
    wait_for("the new text's page", lambda: find(vesk, "New text", "label"))
    step("new-text-page")
    paste_new_text(vesk)
    actions = read_with_the_chat(vesk)
    whole_text_action(vesk, actions)
    press(find(vesk, "Expand the sidebar", "push button"))
    wait_for("the expanded sidebar", lambda: find(vesk, "Collapse the sidebar", "push button"))
    step("sidebar-expanded")

    # Quit in the middle of a reply; after a restart the stored chat shows beside the text.
    run_action(vesk, actions, "Key words", 1)
    step("quit-mid-reply")
    app.terminate()
    app.wait(timeout=20)
    app = start_app(site)
    vesk = wait_for("vesk after the restart", application)
    tab = wait_for("the text's tab", lambda: find_prefix(vesk, "Der Hund", "push button"))
    press(tab)
    wait_for("the first passage again", lambda: find(vesk, "Passage"), seconds=30)
    wait_for("the stored card in the chat", lambda: find(vesk, "der Garten"), seconds=30)
    step("stored-chat")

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
    notice = wait_for("the notice", lambda: find(vesk, "Notice"))
    text = wait_for("the notice's text", lambda: notice.childCount and notice.getChildAtIndex(0).name)
    step("notice")
    print(f"journey: notice reads {text!r}", flush=True)
    app.terminate()
    app.wait(timeout=20)
    print("journey: done", flush=True)


if __name__ == "__main__":
    main()
