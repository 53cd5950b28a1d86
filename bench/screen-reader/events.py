"""What a screen reader hears of a reply: the real vesk against vesk-server and the scripted model server, on
the journey's session (Xvfb, the AT-SPI bus), signs in, pastes a text and then, for each case below, counts
the AT-SPI events vesk sends from the moment the learner sends until the turn has ended and settled. Prints per
case the events by type, the sources heard most, the events whose source was gone, and the objects that said
one thing more than once.

    sh tests/e2e/app/journey.sh build/server/vesk-server build/app/vesk /tmp/events \\
        build/tests/e2e/app/journey_models bench/screen-reader/events.py
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.environ["JOURNEY_HOME"])
import journey  # noqa: E402
from journey import model_requests, send_in_the_composer, wait_for  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
# JOURNEY_OPTIONS: "history=N" earlier turns in the transcript (12), "sources=N" sources shown per case (15).
options = dict(option.split("=", 1) for option in os.environ.get("JOURNEY_OPTIONS", "").split())
settle = 2.0
sources_shown = int(options.get("sources", "15"))

prose = [f"Satz {n} handelt vom Hund. " for n in range(1, 41)]
history_turns = int(options.get("history", "12"))


def earlier_turn(n):
    """A turn asked before the measured ones: prose, a quiz and a next step, then the next round's prose."""
    return [{"steps": [{"text": [f"Antwort {n}. ", "Noch ein Satz. "]},
                       {"tool": {"id": f"h{n}q", "name": "show_quiz", "input": {
                           "kind": "choice", "ask": f"Frage {n}?", "options": ["Ja", "Nein"],
                           "answer": 0, "explain": "Ja."}}},
                       {"tool": {"id": f"h{n}n", "name": "show_next", "input": {"items": [
                           {"label": f"Weiter {n}", "action": "text-quiz"}]}}}]},
            {"steps": [{"text": f"Ende {n}."}]}]


journey.model_script = {"replies": journey.model_script["replies"][:2] + [
    reply for n in range(history_turns) for reply in earlier_turn(n)] + [
    # A streamed reply: prose in 40 pieces, a quiz, a next step and a card, then the next round's prose.
    {"steps": [{"text": prose},
               {"tool": {"id": "q1", "name": "show_quiz", "input": {
                   "kind": "choice", "ask": "Wer schläft?", "options": ["Der Hund", "Die Katze"],
                   "answer": 0, "explain": "Der Hund schläft."}}, "pieces": 3},
               {"tool": {"id": "q2", "name": "show_next", "input": {"items": [
                   {"label": "Test me on the whole text", "action": "text-quiz"}]}}},
               {"tool": {"id": "q3", "name": "suggest_cards", "input": {"cards": [
                   journey.card("hund", "der Hund", "the dog")]}}}],
     "delayMs": 40},
    {"steps": [{"text": ["Probier ", "das ", "Quiz."]}], "delayMs": 40},
    # A failed send: the model's service fails.
    {"status": 500, "json": {"type": "error", "error": {"type": "api_error", "message": "Internal error"}}},
    # A reply of prose alone, in 120 pieces.
    {"steps": [{"text": [f"Wort{n} " for n in range(1, 121)]}], "delayMs": 15},
    # Widgets first, then prose in 40 pieces: what is shown stays while the text grows after it.
    {"steps": [{"text": "Schau: "},
               {"tool": {"id": "w1", "name": "show_gloss_chunks", "input": {
                   "text": "Der Hund schläft im Garten", "chunks": [{"words": [
                       ["Der", "the"], ["Hund", "dog"], ["schläft", "sleeps"], ["im", "in the"],
                       ["Garten", "garden"]]}], "translation": "The dog sleeps in the garden."}}},
               {"tool": {"id": "w2", "name": "show_quiz", "input": {
                   "kind": "choice", "ask": "Wo?", "options": ["Im Garten", "Im Haus"],
                   "answer": 0, "explain": "Im Garten."}}}]},
    {"steps": [{"text": prose}], "delayMs": 40},
]}


class Counter:
    def __init__(self):
        self.process = journey.launch(["/usr/bin/python3", f"{here}/count-events.py", "vesk"],
                                      stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "listening":
            journey.fail("the event counter did not start")

    def mark(self):
        self.process.send_signal(signal.SIGUSR1)
        return json.loads(self.process.stdout.readline())


def measure(counter, name, act):
    time.sleep(settle)
    counter.mark()
    started = time.monotonic()
    act()
    time.sleep(settle)
    counts = counter.mark()
    seconds = time.monotonic() - started
    print(f"\n## {name}: {counts['total']} events in {seconds:.1f} s (with {settle:.0f} s settling)")
    for kind, count in counts["types"].items():
        print(f"  {count:5d}  {kind}")
    print("  most heard sources:")
    for kind, role, source, count in counts["sources"][:sources_shown]:
        print(f"  {count:5d}  {kind}  {role} {source[:60]!r}")
    if counts["gone"]:
        print("  events whose source was gone when heard (type, the source as last read):")
        for kind, role, source, count in counts["gone"][:sources_shown]:
            print(f"  {count:5d}  {kind}  {role} {source[:60]!r}")
    repeated = counts["repeated"]
    print(f"  objects that said one thing more than once: {len(repeated)}")
    for kind, path, role, source, count in repeated[:sources_shown]:
        print(f"  {count:5d}  {kind}  {role} {source[:60]!r} {path}")
    sys.stdout.flush()


def main():
    models, server, app, vesk, site, actions = journey.signed_in_with_a_text()
    wait_for("the end of the opening turn", lambda: journey.enabled(actions), seconds=30)

    requests = 2
    for n in range(history_turns):
        send_in_the_composer(vesk, f"Frage {n}")
        requests += 2
        model_requests(models, requests, f"earlier turn {n}")
        wait_for(f"the end of earlier turn {n}", lambda: journey.enabled(actions), seconds=30)
    print(f"events: {history_turns} earlier turns in the transcript", flush=True)
    counter = Counter()

    def turn(question, rounds, what):
        def act():
            nonlocal requests
            requests += rounds
            send_in_the_composer(vesk, question)
            model_requests(models, requests, what)
            time.sleep(0.5)
            wait_for(f"the end of {what}", lambda: journey.enabled(actions), seconds=30)
        return act

    streamed = turn("Was macht der Hund?", 2, "the streamed reply")
    failed = turn("Und die Katze?", 1, "the failed send")
    prose_only = turn("Noch einmal?", 1, "the prose reply")
    widgets_first = turn("Und jetzt?", 2, "the reply with widgets first")

    measure(counter, "a streamed reply (40 pieces of prose, a quiz, a next step, a card, a second round)",
            streamed)
    measure(counter, "a failed send", failed)
    measure(counter, "a reply of prose in 120 pieces", prose_only)
    measure(counter, "a reply with widgets first (a gloss of 5 words, a quiz), then prose in 40 pieces",
            widgets_first)
    journey.step("events-measured")
    for process in (counter.process, app, server):
        process.terminate()
        process.wait(timeout=20)
    models.stdin.close()
    models.wait(timeout=20)


if __name__ == "__main__":
    main()
