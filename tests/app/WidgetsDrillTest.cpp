// The pattern, forms, shadowing, next-steps and dialogue widgets, offscreen: the frame's pieces, slot names
// and spoken texts, the drills' pacing on the test clock with scripted speech, their stops and races, the
// chips following the chat, and hostile props drawn neutral. Screenshots are saved as artefacts.

#include "WidgetsDrillTest.h"

#include "AppFixture.h"
#include "Async.h"
#include "components/ComponentShell.h"
#include "components/MiniTable.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "state/Player.h"
#include "text/SelectableText.h"
#include "widgets/DialogueView.h"
#include "widgets/Drill.h"
#include "widgets/FormsView.h"
#include "widgets/NextView.h"
#include "widgets/PatternView.h"
#include "widgets/ShadowView.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QtTest>

#include <cmath>

using namespace vesk;

namespace {

Pattern patternOf(std::string frame, std::vector<std::vector<std::string>> fills) {
    Pattern props;
    props.frame = std::move(frame);
    for (auto& fill : fills)
        props.slots.push_back({"hint", std::move(fill)});
    return props;
}

// "#k" for slot k, the text otherwise.
QStringList described(const std::vector<PatternView::Piece>& pieces) {
    QStringList out;
    for (const auto& piece : pieces)
        out.append(std::holds_alternative<int>(piece) ? QStringLiteral("#%1").arg(std::get<int>(piece))
                                                      : std::get<QString>(piece));
    return out;
}

QStringList slotKeys(const QWidget& root) {
    QStringList keys;
    for (const SayText* text : root.findChildren<SayText*>())
        keys.append(text->slotKey());
    return keys;
}

Shadow shadowOf(std::vector<std::string> says, std::optional<double> speed = {}) {
    Shadow props;
    for (auto& say : says)
        props.lines.push_back({std::move(say), "meaning"});
    props.speed = speed;
    return props;
}

Dialogue cafe() {
    using By = Dialogue::Line::By;
    return {"At a café, ordering.",
            "Waiter",
            "You",
            {{By::a, "Guten Tag!", "Hello!"},
             {By::b, "Einen Kaffee, bitte.", "A coffee, please."},
             {By::a, "Gern.", "Gladly."},
             {By::b, "Danke.", "Thanks."}}};
}

void show(QWidget& view, int width = 460) {
    view.resize(width, 10);
    view.resize(width,
                view.heightForWidth(width) > 0 ? view.heightForWidth(width) : view.sizeHint().height());
    view.show();
    QApplication::processEvents();
}

bool showsText(const QWidget& root, const QString& text) {
    for (const SelectableText* view : root.findChildren<SelectableText*>())
        if (view->text().plainText() == text)
            return true;
    return false;
}

} // namespace

void WidgetsDrillTest::init() {
    origin_ = clock_.now();
    folder_ = std::make_unique<QTemporaryDir>();
    test::writeDefaults(*folder_, "{}");
    test::setSession(std::string("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    audios_ = {};
    speech_ = std::make_shared<test::FakeSpeech>();
    lengths_.clear();
    sounds_.clear();
    app_->setPlayer(std::make_unique<Player>(speech_, audios_.factory(), clock_));
    turns_.clear();
    streams_.clear();
    app_->setTurnEngineMaker([this]() -> TurnEngine {
        return [this](ChatSubject, TurnStart start) {
            turns_.push_back(std::move(start));
            streams_.push_back(std::make_shared<Channel<TurnUpdate>>());
            return Receiver<TurnUpdate>(streams_.back());
        };
    });
    Material material;
    material.id = "m1";
    material.chat = "c1";
    material.languages = {"de"};
    chat_ = std::make_unique<ChatModel>(ChatSubject(material), *app_);
}

void WidgetsDrillTest::cleanup() {
    chat_.reset();
    app_.reset();
    async::pool().waitForDone();
}

void WidgetsDrillTest::script(const QString& text, double seconds) {
    const auto file =
        test::writeWav(QDir(folder_->path()).filePath(text + QStringLiteral(".wav")).toStdString(),
                       std::lround(seconds * 22050));
    lengths_[file] = {text, seconds};
    speech_->script(text, {{}, file, std::nullopt});
}

void WidgetsDrillTest::settle() {
    Player& player = app_->player();
    // Every fetch delivered: a superseded one too, whose playing time of 0 arrives after the current one.
    for (int round = 0;; ++round) {
        async::pool().waitForDone();
        QCoreApplication::processEvents();
        if (!player.now() || player.hasAudio())
            break;
        QVERIFY2(round < 100, "speech still loading");
    }
    const int now = elapsed();
    while (sounds_.size() < audios_.made.size())
        sounds_.push_back({audios_.made[sounds_.size()], now});
    for (Sound& sound : sounds_) {
        if (!sound.audio->playing)
            continue;
        const double length = lengths_.at(sound.audio->file).second;
        const double elapsed = (now - sound.started) / 1000.0 * sound.audio->rate;
        sound.audio->time = std::min(elapsed, length);
        if (elapsed >= length)
            sound.audio->playing = false;
    }
}

void WidgetsDrillTest::runUntil(int milliseconds) {
    while (elapsed() < milliseconds) {
        settle();
        clock_.advance(Clock::Duration(1));
    }
    settle();
}

void WidgetsDrillTest::pressThrice(Theme::PlayButton& play, const Drill& drill) {
    play.click();
    play.click();
    play.click();
    settle();
    QVERIFY(drill.running());
    QVERIFY(play.playing());
}

QList<int> WidgetsDrillTest::starts(const QString& text) const {
    QList<int> out;
    for (const Sound& sound : sounds_)
        if (lengths_.at(sound.audio->file).first == text)
            out.append(sound.started);
    return out;
}

void WidgetsDrillTest::patternPieces_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("slots"); // slot k fills with "fk" and "gk"; -1: one slot without fillers
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("filled");
    QTest::newRow("two gaps, two slots")
        << "I ___ to ___." << 2 << QStringList{"I", "#0", "to", "#1", "."} << "I f0 to f1.";
    QTest::newRow("more gaps than slots")
        << "I ___ to ___." << 1 << QStringList{"I", "#0", "to", "___", "."} << "I f0 to ___.";
    QTest::newRow("a leading gap starts with its slot")
        << "___ ist hier." << 1 << QStringList{"#0", "ist hier."} << "f0 ist hier.";
    QTest::newRow("a slot without fillers") << "Ich ___." << -1 << QStringList{"Ich", "#0", "."} << "Ich .";
    QTest::newRow("no gaps") << "Guten Tag" << 0 << QStringList{"Guten Tag"} << "Guten Tag";
    QTest::newRow("only gaps, no slots") << "___ ___" << 0 << QStringList{"___", "___"} << "___ ___";
    QTest::newRow("tabs and no-break spaces are blanks")
        << "\t a\u00A0___ ___" << 2 << QStringList{"a", "#0", "#1"} << "\t a\u00A0f0 f1";
    QTest::newRow("four underscores") << "a ____ b" << 1 << QStringList{"a", "#0", "_ b"} << "a f0_ b";
    QTest::newRow("empty") << "" << 0 << QStringList{} << "";
}

void WidgetsDrillTest::patternPieces() {
    QFETCH(QString, frame);
    QFETCH(int, slots);
    QFETCH(QStringList, pieces);
    QFETCH(QString, filled);
    std::vector<std::vector<std::string>> fills;
    if (slots < 0)
        fills.emplace_back();
    for (int k = 0; k < slots; ++k)
        fills.push_back({"f" + std::to_string(k), "g" + std::to_string(k)});
    const Pattern props = patternOf(frame.toStdString(), fills);
    QCOMPARE(described(PatternView::pieces(props)), pieces);
    QCOMPARE(PatternView::filled(props), filled);
}

void WidgetsDrillTest::patternView() {
    Pattern props = patternOf("I ___ to ___.", {{"want", "need", "have"}, {"go"}});
    props.mean = "wanting to do something";
    script(QStringLiteral("I want to go."), 1);
    PatternView view(*app_, props, context(), nullptr);
    show(view);
    QCOMPARE(slotKeys(*view.findChild<QWidget*>(QStringLiteral("frame"))),
             (QStringList{"t1:0:frame0", "t1:0:slot0.0", "t1:0:slot0.1", "t1:0:slot0.2", "t1:0:frame2",
                          "t1:0:slot1.0", "t1:0:frame4"}));
    test::saveArtefact(&view, QStringLiteral("pattern"));
    // Without examples Play speaks the frame filled with the first fillers.
    auto* shell = view.findChild<ComponentShell*>();
    shell->playButton()->click();
    settle();
    QCOMPARE(speech_->texts(), std::vector<std::string>{"I want to go."});
    QCOMPARE(app_->player().now()->owner, QStringLiteral("t1:0:main"));

    // With examples, Play and the first example share "main": its row shows the playing state.
    props.built = {{"I want to go.", "Ich will gehen."}, {"I need to go.", "Ich muss gehen."}};
    PatternView built(*app_, props, context(1), nullptr);
    show(built);
    const auto rows = built.findChildren<SayRow*>();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]->sayText()->slotKey(), QStringLiteral("t1:1:main"));
    QCOMPARE(rows[1]->sayText()->slotKey(), QStringLiteral("t1:1:built1"));
    built.findChild<ComponentShell*>()->playButton()->click();
    settle();
    QVERIFY(rows[0]->playButton()->playing());
    QVERIFY(!rows[1]->playButton()->playing());
    test::saveArtefact(&built, QStringLiteral("pattern-built"));

    // A slot without fillers keeps an empty field of at least 48 over its hint.
    PatternView empty(*app_, patternOf("Ich ___.", {{}}), context(2), nullptr);
    show(empty);
    const QWidget* column = empty.findChild<QWidget*>(QStringLiteral("slot0"));
    QVERIFY(column->width() >= 48);
    QCOMPARE(slotKeys(*column), QStringList{"t1:2:slot0.0"});
}

void WidgetsDrillTest::formsView() {
    Forms props;
    props.lemma = "gehen";
    props.pos = "verb";
    props.table = {{"", "present", "past"}, {{"ich", "gehe", "ging"}, {"du", "gehst"}}};
    props.note = "A strong verb: «ging».";
    FormsView view(*app_, props, context(), nullptr);
    show(view);
    const auto* table = view.findChild<MiniTable*>();
    QCOMPARE(table->cell(0, 0), nullptr); // row labels
    QCOMPARE(table->cell(0, 2)->slotKey(), QStringLiteral("t1:0:cell0.2"));
    QCOMPARE(table->cell(1, 1)->slotKey(), QStringLiteral("t1:0:cell1.1"));
    QCOMPARE(table->cell(1, 2), nullptr); // a short row
    QCOMPARE(view.findChildren<NoteText*>().size(), 1);
    QCOMPARE(view.findChild<NoteText*>()->slotKey(), QStringLiteral("t1:0:note"));
    // The header's lemma speaks on the shell's own slot.
    const auto* shell = view.findChild<ComponentShell*>();
    QVERIFY(slotKeys(*view.findChild<ComponentHeader*>()).contains(shell->mainSlot()));
    bool pos = false;
    for (const QLabel* label : view.findChildren<QLabel*>())
        pos = pos || label->text() == QStringLiteral("\u00B7 verb");
    QVERIFY(pos);
    test::saveArtefact(&view, QStringLiteral("forms"));

    props.note.reset();
    FormsView bare(*app_, props, context(1), nullptr);
    QVERIFY(bare.findChildren<NoteText*>().isEmpty());
}

void WidgetsDrillTest::speedLabel_data() {
    QTest::addColumn<bool>("given");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<float>("rate");
    QTest::newRow("absent") << false << 0.0 << "1" << 1.0F;
    QTest::newRow("one") << true << 1.0 << "1" << 1.0F;
    QTest::newRow("slower") << true << 0.8 << "0.8" << 0.8F;
    QTest::newRow("shortest form") << true << 1.25 << "1.25" << 1.25F;
    QTest::newRow("whole") << true << 2.0 << "2" << 2.0F;
    QTest::newRow("third") << true << 1.0 / 3 << "0.3333333333333333" << static_cast<float>(1.0 / 3);
    QTest::newRow("NaN") << true << std::nan("") << "1" << 1.0F;
    QTest::newRow("zero") << true << 0.0 << "1" << 1.0F;
    QTest::newRow("negative") << true << -0.5 << "1" << 1.0F;
    QTest::newRow("beyond a float") << true << 1e300 << "1" << 1.0F;
    QTest::newRow("zero as a float") << true << 1e-300 << "1" << 1.0F;
}

void WidgetsDrillTest::speedLabel() {
    QFETCH(bool, given);
    QFETCH(double, speed);
    QFETCH(QString, label);
    QFETCH(float, rate);
    const Shadow props = shadowOf({"x"}, given ? std::optional(speed) : std::nullopt);
    QCOMPARE(ShadowView::speedLabel(props), label);
    QCOMPARE(ShadowView::rate(props), rate);
}

void WidgetsDrillTest::shadowPacing() {
    script(QStringLiteral("Eins"), 2);
    script(QStringLiteral("Zwei"), 3);
    script(QStringLiteral("Drei"), 1);
    ShadowView view(*app_, shadowOf({"Eins", "Zwei", "Drei"}), context(), nullptr);
    show(view);
    QVERIFY(showsText(view, QStringLiteral("1\u00D7")));
    ComponentShell* shell = view.shell();
    shell->playButton()->click();
    QVERIFY(view.drill().running());
    QVERIFY(shell->playButton()->playing());
    runUntil(1000);
    test::saveArtefact(&view, QStringLiteral("shadow-drilling"));
    // Each line, then a pause of one and a half times its playing time; none after the last.
    runUntil(13499);
    QVERIFY(view.drill().running());
    QCOMPARE(starts(QStringLiteral("Eins")), QList<int>{0});
    QCOMPARE(starts(QStringLiteral("Zwei")), QList<int>{5000});
    QCOMPARE(starts(QStringLiteral("Drei")), QList<int>{12500});
    runUntil(13500);
    QVERIFY(!view.drill().running());
    QVERIFY(!shell->playButton()->playing());
    for (const Sound& sound : sounds_)
        QCOMPARE(sound.audio->rate, 1.0);

    // Slower speech: the rows and the drill play at 0.8 and the pauses follow the slowed time.
    ShadowView slow(*app_, shadowOf({"Eins", "Drei"}, 0.8), context(1), nullptr);
    show(slow);
    QVERIFY(showsText(slow, QStringLiteral("0.8\u00D7")));
    test::saveArtefact(&slow, QStringLiteral("shadow"));
    const int base = elapsed();
    slow.shell()->playButton()->click();
    // 2 s at 0.8 play for 2.5 s, then 3.75 s of turn; the second line's 1 s plays for 1.25 s.
    runUntil(base + 7499);
    QCOMPARE(starts(QStringLiteral("Drei")), (QList<int>{12500, base + 6250}));
    QCOMPARE(sounds_.back().audio->rate, double(0.8F));
    QVERIFY(slow.drill().running());
    runUntil(base + 7500);
    QVERIFY(!slow.drill().running());
    slow.findChildren<SayRow*>()[0]->playButton()->click();
    settle();
    QCOMPARE(sounds_.back().audio->rate, double(0.8F));
}

void WidgetsDrillTest::shadowOtherPlayback_data() {
    QTest::addColumn<int>("startsAt");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("endsAt"); // -1: the drill goes on with the next line at 5 s
    QTest::newRow("during the turn, still speaking after it") << 2500 << 4.0 << 5000;
    QTest::newRow("during the turn, over before its end") << 2500 << 1.0 << -1;
    QTest::newRow("while the line sounds") << 1000 << 3.0 << 2000;
}

void WidgetsDrillTest::shadowOtherPlayback() {
    // Another playback ends the drill only when it still speaks once the line's wait or the turn is over.
    QFETCH(int, startsAt);
    QFETCH(double, seconds);
    QFETCH(int, endsAt);
    script(QStringLiteral("Eins"), 2);
    script(QStringLiteral("Zwei"), 2);
    script(QStringLiteral("Anders"), seconds);
    ShadowView view(*app_, shadowOf({"Eins", "Zwei"}), context(), nullptr);
    show(view);
    view.toggle();
    runUntil(startsAt);
    app_->player().play(QStringLiteral("Anders"), QStringLiteral("elsewhere"), 0, 1);
    if (endsAt < 0) {
        runUntil(5000);
        QVERIFY(view.drill().running());
        QCOMPARE(starts(QStringLiteral("Zwei")), QList<int>{5000});
    } else {
        runUntil(endsAt - 1);
        QVERIFY(view.drill().running());
        runUntil(endsAt);
        QVERIFY(!view.drill().running());
        runUntil(10000);
        QVERIFY(starts(QStringLiteral("Zwei")).isEmpty());
    }
    QCOMPARE(app_->notice(), std::nullopt);
}

void WidgetsDrillTest::shadowStopAndRace() {
    script(QStringLiteral("Eins"), 2);
    script(QStringLiteral("Zwei"), 3);
    ShadowView view(*app_, shadowOf({"Eins", "Zwei"}), context(), nullptr);
    show(view);
    Theme::PlayButton* play = view.shell()->playButton();

    // Play while drilling stops the speech at once.
    play->click();
    runUntil(1000);
    QCOMPARE(app_->player().now()->owner, QStringLiteral("t1:0:line0"));
    play->click();
    QVERIFY(!view.drill().running());
    QCOMPARE(app_->player().now(), std::nullopt);
    QVERIFY(!play->playing());
    runUntil(20000);
    QCOMPARE(sounds_.size(), std::size_t(1));

    // Three fast presses: the first drill's late answer (0 s, it was stopped) leaves the third one alone.
    pressThrice(*play, view.drill());
    runUntil(20000 + 2000 + 3000 + 3000);
    QCOMPARE(starts(QStringLiteral("Eins")), (QList<int>{0, 20000}));
    QCOMPARE(starts(QStringLiteral("Zwei")), QList<int>{25000});
    QVERIFY(!view.drill().running());
    QVERIFY(!play->playing());
}

void WidgetsDrillTest::shadowEnds() {
    // A line the service cannot speak ends the drill with its detail as a notice.
    script(QStringLiteral("Eins"), 1);
    ShadowView view(*app_, shadowOf({"Eins", "Fehlt"}), context(), nullptr);
    show(view);
    view.toggle();
    runUntil(2500);
    QVERIFY(!view.drill().running());
    QCOMPARE(app_->notice(), std::optional<QString>(QStringLiteral("No speech for this text")));

    // Hiding the window ends the drill; no line follows.
    view.toggle();
    runUntil(3000);
    QVERIFY(view.drill().running());
    view.hide();
    QVERIFY(!view.drill().running());
    const std::size_t played = sounds_.size();
    runUntil(10000);
    QCOMPARE(sounds_.size(), played);

    // Destroyed while its line is fetched: its row stops that line, and the late answer finds no drill.
    auto gone = std::make_unique<ShadowView>(*app_, shadowOf({"Eins", "Eins"}), context(1), nullptr);
    show(*gone);
    gone->toggle();
    gone.reset();
    runUntil(20000);
    QCOMPARE(sounds_.size(), played);
}

void WidgetsDrillTest::dialogueReveal() {
    DialogueView view(*app_, cafe(), context(), nullptr);
    show(view, 520);
    ComponentShell* shell = view.shell();
    QCOMPARE(view.hiddenLines(), (std::vector<int>{1, 3}));
    QCOMPARE(view.mainText(), std::nullopt);
    QVERIFY(shell->playButton()->isHidden() && shell->saveButton()->isHidden());
    QCOMPARE(view.showButton(1)->toolTip(), QStringLiteral("Say it first, then show it"));
    QVERIFY(showsText(view, QStringLiteral("A coffee, please.")));
    QVERIFY(showsText(view, QStringLiteral("Waiter and You")));
    // The other role's lines show at once, with their meanings.
    QCOMPARE(view.findChildren<SayRow*>().size(), 2);
    QVERIFY(view.findChildren<SayRow*>()[0]->meanText());
    test::saveArtefact(&view, QStringLiteral("dialogue-hidden"));

    view.showButton(1)->click();
    QApplication::processEvents();
    QCOMPARE(view.hiddenLines(), std::vector<int>{3});
    QVERIFY(shell->playButton()->isHidden());
    QCOMPARE(view.showButton(1), nullptr);
    view.showButton(3)->click();
    QApplication::processEvents();
    QVERIFY(!shell->playButton()->isHidden() && !shell->saveButton()->isHidden());
    QCOMPARE(view.mainText(), std::optional<QString>(QStringLiteral("Einen Kaffee, bitte. Danke.")));
    // The learner's revealed lines show no meaning; every line speaks on "line" and its index.
    QStringList rows;
    for (const SayRow* row : view.findChildren<SayRow*>())
        rows.append(row->sayText()->slotKey() + (row->meanText() ? QStringLiteral(" meaning") : QString()));
    rows.sort();
    QCOMPARE(rows, (QStringList{"t1:0:line0 meaning", "t1:0:line1", "t1:0:line2 meaning", "t1:0:line3"}));
    show(view, 520);
    test::saveArtefact(&view, QStringLiteral("dialogue"));

    shell->saveButton()->click();
    QCOMPARE(turns_.size(), std::size_t(1));
    QCOMPARE(turns_.back().action, std::optional<std::string>("save"));
    QCOMPARE(std::get<MessageAnchor>(turns_.back().anchors->front()).text, "Einen Kaffee, bitte. Danke.");
    streams_.back()->finish();
    QTRY_VERIFY(!chat_->running());

    // Without lines, or without a line of the learner's role, there is nothing to play or save.
    Dialogue empty = cafe();
    empty.lines.clear();
    DialogueView none(*app_, empty, context(1), nullptr);
    QCOMPARE(none.findChild<ComponentShell*>()->playButton(), nullptr);
    QCOMPARE(none.findChildren<NoteText*>().size(), 1);
    Dialogue listener = cafe();
    std::erase_if(listener.lines, [](const auto& line) { return line.by == Dialogue::Line::By::b; });
    DialogueView onlyA(*app_, listener, context(2), nullptr);
    QCOMPARE(onlyA.shell()->playButton(), nullptr);
    QCOMPARE(onlyA.mainText(), std::nullopt);
}

void WidgetsDrillTest::dialoguePlayback() {
    script(QStringLiteral("Guten Tag!"), 1);
    script(QStringLiteral("Einen Kaffee, bitte."), 2);
    script(QStringLiteral("Gern."), 1);
    script(QStringLiteral("Danke."), 1);
    script(QStringLiteral("Anders"), 1);
    DialogueView view(*app_, cafe(), context(), nullptr);
    show(view, 520);
    view.reveal(1);
    view.reveal(3);
    Theme::PlayButton* play = view.shell()->playButton();

    // Every line of both roles in order, each followed by 0.4 s.
    play->click();
    runUntil(6599);
    QVERIFY(view.drill().running());
    QCOMPARE(starts(QStringLiteral("Guten Tag!")), QList<int>{0});
    QCOMPARE(starts(QStringLiteral("Einen Kaffee, bitte.")), QList<int>{1400});
    QCOMPARE(starts(QStringLiteral("Gern.")), QList<int>{3800});
    QCOMPARE(starts(QStringLiteral("Danke.")), QList<int>{5200});
    runUntil(6600);
    QVERIFY(!view.drill().running());
    QVERIFY(!play->playing());

    // Another playback while a line is fetched: that line's playing time is 0 and the sequence ends quietly.
    play->click();
    app_->player().play(QStringLiteral("Anders"), QStringLiteral("elsewhere"), 0, 1);
    settle();
    QVERIFY(!view.drill().running());
    QVERIFY(!play->playing());
    QCOMPARE(app_->notice(), std::nullopt);
    QCOMPARE(starts(QStringLiteral("Guten Tag!")), QList<int>{0});

    // Three fast presses leave one sequence and a playing button.
    runUntil(10000);
    pressThrice(*play, view.drill());
    runUntil(10000 + 6600);
    QCOMPARE(starts(QStringLiteral("Danke.")), (QList<int>{5200, 15200}));
    QVERIFY(!view.drill().running());
    QCOMPARE(app_->notice(), std::nullopt);
}

void WidgetsDrillTest::nextChips() {
    Next props;
    props.items = {{"Why this order?", std::nullopt, "Why is the verb last?", std::nullopt},
                   {"Explain it", "explain", std::nullopt, std::nullopt},
                   {"Summary", "summary", std::nullopt, std::nullopt},
                   {"Grammar", "grammar", std::nullopt, "Kaffee"}};
    NextView view(props, context());
    show(view, 300);
    const auto enabled = [&] {
        QList<bool> out;
        for (const NextChip* chip : view.chips())
            out.append(chip->isEnabled());
        return out;
    };
    // A step needing a selection with nothing to anchor to stays off.
    QCOMPARE(enabled(), (QList<bool>{true, false, true, true}));
    QCOMPARE(view.chips()[0]->toolTip(), QString());
    // The help is the quoted words themselves, to the eye and to a screen reader, markup-like or not.
    QCOMPARE(view.chips()[3]->toolTip(), QStringLiteral("\u00ABKaffee\u00BB"));
    QCOMPARE(QAccessible::queryAccessibleInterface(view.chips()[3])->text(QAccessible::Description),
             QStringLiteral("\u00ABKaffee\u00BB"));
    {
        Next hostile;
        hostile.items = {{"Q&A <b>", "grammar", std::nullopt, "<b>x</b> &amp; y"}};
        NextView tagged(hostile, context());
        // The label's "&" grabs no key, and the label reads as written.
        QVERIFY(tagged.chips()[0]->shortcut().isEmpty());
        QCOMPARE(QAccessible::queryAccessibleInterface(tagged.chips()[0])->text(QAccessible::Name),
                 QStringLiteral("Q&A <b>"));
        const QString tip = tagged.chips()[0]->toolTip();
        QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
                 QStringLiteral("\u00AB<b>x</b> &amp; y\u00BB"));
        QCOMPARE(QAccessible::queryAccessibleInterface(tagged.chips()[0])->text(QAccessible::Description),
                 QStringLiteral("\u00AB<b>x</b> &amp; y\u00BB"));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(view.chips()[0])->text(QAccessible::Name),
             QStringLiteral("Why this order?"));
    QVERIFY(view.chips()[0]->y() < view.chips()[3]->y()); // wrapped
    test::saveArtefact(&view, QStringLiteral("next"));

    // A press runs the item; while that turn runs every chip is off.
    view.chips()[0]->click();
    QCOMPARE(turns_.size(), std::size_t(1));
    QCOMPARE(turns_.back().text, std::optional<std::string>("Why is the verb last?"));
    QTRY_VERIFY(chat_->running());
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    view.run(2);
    QCOMPARE(turns_.size(), std::size_t(1));
    streams_.back()->finish();
    QTRY_VERIFY(!chat_->running());
    QCOMPARE(enabled(), (QList<bool>{true, false, true, true}));
    view.chips()[2]->click();
    QCOMPARE(turns_.back().action, std::optional<std::string>("summary"));
    streams_.back()->finish();
    QTRY_VERIFY(!chat_->running());

    // Without a chat nothing can run.
    NextView orphan(props, ComponentContext{nullptr, QStringLiteral("t1"), QStringLiteral("t1:0")});
    for (const NextChip* chip : orphan.chips())
        QVERIFY(!chip->isEnabled());
}

void WidgetsDrillTest::badPropsDrawNeutral() {
    // Empty lists, frames without gaps or with gaps only, unusable speeds, ragged and huge tables.
    std::vector<std::unique_ptr<QWidget>> views;
    views.push_back(std::make_unique<PatternView>(*app_, Pattern{}, context(0), nullptr));
    views.push_back(std::make_unique<PatternView>(*app_, patternOf("___ ___ ___", {}), context(1), nullptr));
    views.push_back(
        std::make_unique<PatternView>(*app_, patternOf("kein Rahmen", {{"x"}}), context(2), nullptr));
    views.push_back(std::make_unique<FormsView>(*app_, Forms{}, context(3), nullptr));
    Forms huge;
    for (int r = 0; r < 60; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c <= r % 30; ++c)
            row.push_back("w" + std::to_string(c));
        huge.table.rows.push_back(row);
    }
    huge.table.head = {"a"};
    views.push_back(std::make_unique<FormsView>(*app_, huge, context(4), nullptr));
    auto shadow = std::make_unique<ShadowView>(*app_, Shadow{}, context(5), nullptr);
    QCOMPARE(shadow->shell()->playButton(), nullptr);
    QCOMPARE(shadow->shell()->saveButton(), nullptr);
    views.push_back(std::move(shadow));
    views.push_back(
        std::make_unique<ShadowView>(*app_, shadowOf({"", ""}, std::nan("")), context(6), nullptr));
    views.push_back(std::make_unique<NextView>(Next{}, context(7)));
    views.push_back(std::make_unique<NextView>(Next{{{}, {}}}, context(8)));
    views.push_back(std::make_unique<DialogueView>(*app_, Dialogue{}, context(9), nullptr));
    Dialogue silent = cafe();
    silent.lines.pop_back();
    silent.lines[1].say.clear(); // the learner's one line says nothing
    auto dialogue = std::make_unique<DialogueView>(*app_, silent, context(10), nullptr);
    dialogue->reveal(1);
    dialogue->reveal(3);
    dialogue->reveal(0);  // not a learner's line
    dialogue->reveal(99); // no such line
    QCOMPARE(dialogue->shell()->playButton(), nullptr);
    views.push_back(std::move(dialogue));
    for (const auto& view : views) {
        show(*view);
        QVERIFY(view->isVisible());
    }
    // No items, nothing shown.
    QCOMPARE(views[7]->height(), 0);
    auto* nan = static_cast<ShadowView*>(views[6].get());
    QVERIFY(showsText(*nan, QStringLiteral("1\u00D7")));
    // A drill over empty lines ends at the first one, which the service cannot speak.
    nan->toggle();
    runUntil(100);
    QVERIFY(!nan->drill().running());
}
