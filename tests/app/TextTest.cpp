// The selectable text and the widget building blocks, offscreen: selections and their reports, measuring
// and its cache, highlights without relayout, card references, and offsets that stay one to one with the
// source. Screenshots are saved as artefacts.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "ServiceRoad.h"
#include "Symbols.h"
#include "Theme.h"
#include "chat/ChatView.h"
#include "chat/Transcript.h"
#include "components/Chip.h"
#include "components/ComponentContext.h"
#include "components/ComponentShell.h"
#include "components/FillLayout.h"
#include "components/MiniTable.h"
#include "components/NoteAttributedText.h"
#include "components/NoteText.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "components/WidgetMark.h"
#include "components/WidgetText.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/Tabs.h"
#include "support/ScriptedServer.h"
#include "text/Accessibility.h"
#include "text/AttributedText.h"
#include "text/ElidedButton.h"
#include "text/SelectableText.h"
#include "text/SelectableTextAccessible.h"
#include "text/SelectionPresenter.h"

#include <QAccessible>
#include <QApplication>
#include <QGridLayout>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace vesk;

Q_DECLARE_METATYPE(vesk::AttributedText)
Q_DECLARE_METATYPE(vesk::TextRange)
Q_DECLARE_METATYPE(std::optional<vesk::TextRange>)

namespace vesk {
char* toString(const TextRange& range) {
    return QTest::toString(QStringLiteral("(%1, %2)").arg(range.start).arg(range.length));
}
char* toString(const std::optional<TextRange>& range) {
    return range ? toString(*range) : qstrdup("none");
}
} // namespace vesk

namespace {

QTextCharFormat plainFormat(double size = 15) {
    QTextCharFormat format;
    format.setFont(Theme::font(size));
    format.setForeground(Theme::nsInk());
    return format;
}

QTextCharFormat refFormat(const QString& key, double size = 15) {
    QTextCharFormat format = plainFormat(size);
    format.setForeground(Theme::kindTint(QStringLiteral("word")).ink);
    format.setFontUnderline(true);
    format.setProperty(cardRefProperty, key);
    return format;
}

CardRefs::Target bagged(const std::string& key) {
    CardSummary card;
    card.id = "c-" + key;
    card.lang = "de";
    card.kind = "word";
    card.key = key;
    return CardRefs::Target(card);
}

// "🙂 x" then a reference "Hund" with its badge, then the rest: the reference covers 4…8 with the badge at 8.
AttributedText dogText(const QString& rest = QStringLiteral(" bellt laut im Garten")) {
    AttributedText text;
    text.append(QStringLiteral("\U0001F642 x"), plainFormat());
    appendRef(text, QStringLiteral("Hund"), QStringLiteral("hund"), bagged("hund"), plainFormat());
    text.append(rest, plainFormat());
    return text;
}

class FakeRefs final : public TextRefs {
public:
    QStringList known{QStringLiteral("hund")};
    QStringList opened;
    int made = 0;

    std::optional<RefTarget> resolve(const QString& key) const override {
        if (!known.contains(key))
            return std::nullopt;
        return RefTarget{QStringLiteral("word"), key == QLatin1String("hund")};
    }
    void open(const QString& key) override { opened << key; }
    QWidget* makeQuickView(const QString& key) override {
        ++made;
        return new QLabel(QStringLiteral("card ") + key);
    }
};

// A window holding one text at a fixed width.
struct Shown {
    QWidget window;
    SelectableText* view;

    Shown(SelectionPresenter& presenter, const AttributedText& text, int width = 360) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        view = new SelectableText(presenter);
        view->setText(text);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(width, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// The point of the caret before `index` (after the last character when `index` is the length).
QPointF caretPoint(const SelectableText& view, int index) {
    if (index < view.text().length()) {
        const QRectF glyph = view.rangeRect({index, 1});
        return {glyph.left() + 0.5, glyph.center().y()};
    }
    const QRectF glyph = view.rangeRect({index - 1, 1});
    return {glyph.right() - 0.5, glyph.center().y()};
}

void mouse(QWidget* target, QEvent::Type type, const QPointF& at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void drag(SelectableText& view, int from, int to) {
    mouse(&view, QEvent::MouseButtonPress, caretPoint(view, from), Qt::LeftButton, Qt::LeftButton);
    mouse(&view, QEvent::MouseMove, caretPoint(view, to), Qt::NoButton, Qt::LeftButton);
    mouse(&view, QEvent::MouseButtonRelease, caretPoint(view, to), Qt::LeftButton, Qt::NoButton);
}

void click(SelectableText& view, const QPointF& at, Qt::MouseButton button = Qt::LeftButton) {
    mouse(&view, QEvent::MouseButtonPress, at, button, button);
    mouse(&view, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void hoverAt(SelectableText& view, const QPointF& at) {
    mouse(&view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

SelectionMenu someMenu() {
    SelectionMenu menu;
    menu.text = QStringLiteral("shown before");
    return menu;
}

QString documentText(const AttributedText& text) {
    QTextDocument document;
    fillDocument(document, text);
    QString out;
    for (int i = 0; i < document.characterCount() - 1; ++i)
        out += document.characterAt(i);
    return out;
}

} // namespace

// Audio that stands at the time it was set to.
class StillAudio final : public AudioBackend {
public:
    void setRate(double) override {}
    double currentTime() const override { return time_; }
    void setCurrentTime(double seconds) override { time_ = seconds; }
    bool playing() const override { return true; }
    void play() override {}
    void stop() override {}

private:
    double time_ = 0;
};

class NoSpeech final : public SpeechService {
public:
    SpeechResponse requestSpeech(const SpeechRequest&, std::stop_token) const override {
        throw std::runtime_error("no speech here");
    }
    std::filesystem::path audioFile(std::string_view, std::stop_token) const override {
        throw std::runtime_error("no audio here");
    }
};

using RecordingEngine = test::ScriptedTurns;

// Counts the events of one type that reach the object it filters.
class EventCounter final : public QObject {
public:
    EventCounter(QEvent::Type type, int& count) : type_(type), count_(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
        count_ += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
    int& count_;
};

CardOffer offered(const std::string& key) {
    return CardOffer{"de", "word", key, "der " + key, "the " + key, "", {}, {}};
}

class TextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void dragReportsOneSelectionWithoutBadges();
    void clicksAndBlankSelectionsReportNothing_data();
    void clicksAndBlankSelectionsReportNothing();
    void keyboardSelectionsAreNotReported();
    void keyboardSelectsAndTheMenuKeyReports();
    void rightClickRules();
    void rightClickWithoutHandlerShowsTheMenu();
    void measuresThroughTheSizeCache();
    void growingTextTellsChangedSizesOnly();
    void highlightPaintsWithoutRelayout();
    void referencesHoverAndClick();
    void documentKeepsSourceOffsets_data();
    void documentKeepsSourceOffsets();
    void plainAndShownOffsets_data();
    void plainAndShownOffsets();
    void badInputDrawsAndSelects();
    void widgetMarks_data();
    void widgetMarks();
    void symbolSheet();
    void ownersAndSlots();
    void noteRuns_data();
    void noteRuns();
    void tiles_data();
    void tiles();
    void elidedButtonTakesTextAsWritten();
    void spokenWordAfterReferences_data();
    void spokenWordAfterReferences();
    void sayTextFollowsItsSlot();
    void marksInOrder_data();
    void marksInOrder();
    void hoverPlayKeepsItsRoom();
    void miniTableSlots();
    void shellButtons();
    void saveSendsThePlainMainText();
    void noteSentence_data();
    void noteSentence();
    void streamedNoteRendersAsAWhole();
    void selectionHandsTheMenu();
    void shellsAndTiles();
    void referenceClickOpensTheBag();
    void transcriptTexts();
    void accessibleText();
    void accessibleUpdatesArePaced();

private:
    AppModel& app() { return *app_; }
    // The bag holds one card: "hund", id "c7".
    void bagTheDog();
    SilentSelectionPresenter& presenter() { return static_cast<SilentSelectionPresenter&>(app_->selection()); }

    test::ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    RecordingEngine engine_;
    std::unique_ptr<ChatModel> chat_;
};

void TextTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    test::writeDefaults(*folder_, "{}");
    test::setSession(std::string("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    engine_ = {};
    engine_.install(*app_);
    Material material;
    material.id = "m1";
    material.chat = "c1";
    material.languages = {"de"};
    chat_ = std::make_unique<ChatModel>(ChatSubject(material), *app_);
}

void TextTest::bagTheDog() {
    server_.route("GET", "/api/cards",
                  test::Reply::json(R"({"cards":[{"id":"c7","lang":"de","kind":"word","key":"hund",)"
                                    R"("front":"der Hund","back":"the dog","due":"2025-03-07T12:00:00Z",)"
                                    R"("state":"new","seen":0,"hard":false,"known":false}],)"
                                    R"("due":0,"hard":0,"all":1})"));
    bool loaded = false;
    app().refreshBag([&] { loaded = true; });
    QTRY_VERIFY(loaded);
}

void TextTest::cleanup() {
    chat_.reset();
    app_.reset();
}

void TextTest::dragReportsOneSelectionWithoutBadges() {
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText());
    QList<TextSelection> reports;
    shown.view->setOnSelect([&](const TextSelection& selection) { reports << selection; });

    drag(*shown.view, 4, 9);

    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].range, (TextRange{4, 5}));
    QCOMPARE(reports[0].text, QStringLiteral("Hund"));
    const QRect viewRect(shown.view->mapToGlobal(QPoint(0, 0)), shown.view->size());
    QVERIFY2(viewRect.contains(reports[0].bounds), "the bounds lie inside the view");
    QVERIFY(!reports[0].bounds.isEmpty());
    QCOMPARE(reports[0].area, QRect(shown.window.mapToGlobal(QPoint(0, 0)), shown.window.size()));
    QCOMPARE(shown.view->selection(), (TextRange{4, 5}));

    // A selection that ends in a space keeps it, and its range.
    reports.clear();
    drag(*shown.view, 9, 16);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].text, QStringLiteral(" bellt "));
    QCOMPARE(reports[0].range, (TextRange{9, 7}));
}

void TextTest::clicksAndBlankSelectionsReportNothing_data() {
    QTest::addColumn<QString>("spaces");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // dogText() with the rest " \u00A0\n  b": the badge sits at 8.
    QTest::newRow("click") << QStringLiteral(" bellt") << 10 << 10;
    QTest::newRow("white space and a line break") << QStringLiteral(" \u00A0\n  b") << 9 << 14;
    QTest::newRow("the badge alone") << QStringLiteral(" bellt") << 8 << 9;
    QTest::newRow("badge and space") << QStringLiteral(" bellt") << 8 << 10;
}

void TextTest::clicksAndBlankSelectionsReportNothing() {
    QFETCH(QString, spaces);
    QFETCH(int, from);
    QFETCH(int, to);
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText(spaces));
    int reports = 0;
    shown.view->setOnSelect([&](const TextSelection&) { ++reports; });
    presenter.show(someMenu(), {}, {});

    drag(*shown.view, from, to);

    QCOMPARE(reports, 0);
    QCOMPARE(shown.view->selection().length, to - from);
    // Pressing collapsed the selection, which closes the selection widget.
    QVERIFY(!presenter.shown());
    QCOMPARE(presenter.closes(), 1);
}

void TextTest::keyboardSelectionsAreNotReported() {
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText());
    int reports = 0;
    shown.view->setOnSelect([&](const TextSelection&) { ++reports; });
    shown.view->setFocus();
    QTest::keySequence(shown.view, QKeySequence::SelectAll);
    QCOMPARE(shown.view->selection(), (TextRange{0, shown.view->text().length()}));
    QCOMPARE(reports, 0);
    // A collapsed selection closes the widget whatever collapsed it.
    presenter.show(someMenu(), {}, {});
    shown.view->select({3, 0});
    QVERIFY(!presenter.shown());
}

// The keyboard reaches the text: Tab gives it the caret, Shift with the arrows selects (an emoji is one
// step), Ctrl+C copies, and nothing is reported until the context-menu key acts as a right click on it.
void TextTest::keyboardSelectsAndTheMenuKeyReports() {
    SilentSelectionPresenter presenter;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    column->addWidget(before);
    auto* view = new SelectableText(presenter);
    view->setText(dogText());
    column->addWidget(view);
    window.resize(360, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QList<TextSelection> reports;
    view->setOnSelect([&](const TextSelection& selection) { reports << selection; });
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view);
    QCOMPARE(view->caret(), 0);

    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selection(), (TextRange{0, 2}));
    // An arrow alone leaves the selection at its near end.
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(view->selection(), (TextRange{2, 0}));
    QCOMPARE(view->caret(), 2);
    view->select({10, 0});
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selection(), (TextRange{10, 5}));
    QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(view->selection(), (TextRange{10, 4}));
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bellt"));
    QVERIFY(reports.isEmpty());
    test::saveArtefact(&window, QStringLiteral("text-keyboard-selection"));

    // The Menu key comes as a context-menu event and then as the key itself (as X11 sends it): one report of
    // the selection, as a right click inside it gives.
    const QPoint middle = view->rect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, middle, view->mapToGlobal(middle));
    QApplication::sendEvent(view, &menuKey);
    QTest::keyClick(view, Qt::Key_Menu);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.last().range, (TextRange{10, 5}));
    QCOMPARE(reports.last().text, QStringLiteral("bellt"));
    QVERIFY(!reports.last().bounds.isEmpty());
    // Where the key comes alone, it acts by itself.
    QTest::keyClick(view, Qt::Key_Menu);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.last().range, (TextRange{10, 5}));

    // Shift+F10 on a caret inside a word takes the word, as a right click there does; after a word's end it
    // takes that word.
    view->select({17, 0});
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(reports.size(), 3);
    QCOMPARE(reports.last().range, (TextRange{16, 4}));
    QCOMPARE(reports.last().text, QStringLiteral("laut"));
    view->select({20, 0});
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(reports.size(), 4);
    QCOMPARE(reports.last().text, QStringLiteral("laut"));
}

void TextTest::rightClickRules() {
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText());
    QList<TextSelection> reports;
    shown.view->setOnSelect([&](const TextSelection& selection) { reports << selection; });
    auto middle = [&](int index) { return shown.view->rangeRect({index, 1}).center(); };

    // Outside any selection: the word under the pointer ("bellt" at 10…15).
    click(*shown.view, middle(12), Qt::RightButton);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.last().range, (TextRange{10, 5}));
    QCOMPARE(reports.last().text, QStringLiteral("bellt"));

    // Inside a selection: the selection stays and is reported.
    shown.view->select({10, 10});
    click(*shown.view, middle(17), Qt::RightButton);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.last().range, (TextRange{10, 10}));

    // Outside the selection, on another word: that word ("xHund", its badge not included).
    click(*shown.view, middle(5), Qt::RightButton);
    QCOMPARE(reports.size(), 3);
    QCOMPARE(reports.last().range, (TextRange{3, 5}));

    // Past the end of the text the word is empty: nothing is selected or reported.
    shown.view->select({0, 0});
    const QRectF last = shown.view->rangeRect({shown.view->text().length() - 1, 1});
    click(*shown.view, QPointF(last.right() + 30, last.center().y()), Qt::RightButton);
    QCOMPARE(reports.size(), 3);
    QCOMPARE(shown.view->selection().length, 0);

    // No context menu while the text reports selections.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, middle(12).toPoint(),
                                shown.view->mapToGlobal(middle(12).toPoint()));
    QApplication::sendEvent(shown.view, &menuEvent);
    QVERIFY(!shown.view->findChild<QMenu*>());
}

void TextTest::rightClickWithoutHandlerShowsTheMenu() {
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText());
    presenter.show(someMenu(), {}, {});
    const QPointF at = shown.view->rangeRect({12, 1}).center();
    click(*shown.view, at, Qt::RightButton);
    QCOMPARE(shown.view->selection().length, 0);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at.toPoint(), shown.view->mapToGlobal(at.toPoint()));
    QApplication::sendEvent(shown.view, &menuEvent);
    auto* menu = shown.view->findChild<QMenu*>();
    QVERIFY(menu);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Copy"));
    menu->close();
    // Without a handler a left click still collapses the selection and closes the widget.
    shown.view->select({4, 4});
    presenter.show(someMenu(), {}, {});
    click(*shown.view, at);
    QVERIFY(!presenter.shown());
}

void TextTest::measuresThroughTheSizeCache() {
    SilentSelectionPresenter presenter;
    SelectableText view(presenter);
    view.setText(dogText());

    view.heightForWidth(20);
    QCOMPARE(view.stats().lastMeasureWidth, 64.0);
    QVERIFY(view.measure(view.measureWidth(20)).width() <= 64);
    QVERIFY(view.measure(64).height() > view.measure(10000).height());

    const QSizeF oneLine = view.measure(10000);
    view.setWraps(false);
    QCOMPARE(view.measureWidth(20), 10000.0);
    QCOMPARE(view.measureWidth(std::nullopt), 10000.0);
    QCOMPARE(QSizeF(view.sizeHint()), oneLine);
    view.setWraps(true);
    QCOMPARE(view.measureWidth(std::numeric_limits<double>::infinity()), 10000.0);
    QCOMPARE(view.measureWidth(300), 300.0);

    // Eight widths fit; the same width again is a look-up; a ninth empties the cache first.
    SelectableText fresh(presenter);
    fresh.setText(dogText());
    for (int width = 100; width < 900; width += 100)
        fresh.measure(width);
    QCOMPARE(fresh.cachedSizes(), 8);
    QCOMPARE(fresh.stats().measures, 8);
    fresh.measure(300);
    QCOMPARE(fresh.stats().measures, 8);
    QCOMPARE(fresh.stats().cacheClears, 0);
    fresh.measure(950);
    QCOMPARE(fresh.stats().cacheClears, 1);
    QCOMPARE(fresh.cachedSizes(), 1);
    // A new text empties it too; the same text again keeps it.
    fresh.setText(dogText());
    QCOMPARE(fresh.cachedSizes(), 1);
    fresh.setText(dogText(QStringLiteral(" schläft")));
    QCOMPARE(fresh.cachedSizes(), 0);
    QCOMPARE(fresh.stats().cacheClears, 2);
}

// A text growing within its lines tells the layouts nothing; a new line, a new width or a size hint that was
// asked for (the one-line size grows with every word) do, and every answer is then that of a fresh view.
void TextTest::growingTextTellsChangedSizesOnly() {
    SilentSelectionPresenter presenter;
    QWidget window;
    // As a growing note holds its text: both keep their pixels when they grow.
    auto* holder = new QWidget(&window);
    holder->setAttribute(Qt::WA_StaticContents);
    auto* fill = new FillLayout(holder);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* view = new SelectableText(presenter);
    view->setAttribute(Qt::WA_StaticContents);
    fill->addWidget(view);
    int requests = 0;
    EventCounter counter(QEvent::LayoutRequest, requests);
    holder->installEventFilter(&counter);
    int width = 240;
    // The holder placed as a column places a row: at its width, as high as it wants there.
    const auto place = [&] {
        QApplication::processEvents();
        holder->setGeometry(0, 0, width, holder->heightForWidth(width));
        QApplication::processEvents();
    };
    const auto onScreen = [&] {
        QApplication::processEvents();
        const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        return shot.copy(QRect(view->mapTo(&window, QPoint()), view->size())).convertToFormat(QImage::Format_RGB32);
    };
    const auto fresh = [&](const AttributedText& text) {
        auto copy = std::make_unique<SelectableText>(presenter);
        copy->setText(text);
        return copy;
    };
    QString prose = QStringLiteral("Der Hund bellt im Garten, weil die Katze auf dem Dach sitzt");
    view->setText(AttributedText(prose, plainFormat()));
    window.resize(600, 400);
    // Placed before it is shown, the holder is not sized to its hint.
    place();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    place();
    QVERIFY(view->height() > fresh(view->text())->measure(10000).height()); // it wraps

    int lines = 0;
    for (int i = 0; i < 40; ++i) {
        const int height = view->height();
        const int before = requests;
        prose += i % 10 == 9 ? QStringLiteral("\nund") : QStringLiteral(" wort");
        const AttributedText grown(prose, plainFormat());
        view->setText(grown);
        place();
        const int wanted = fresh(grown)->heightForWidth(width);
        QCOMPARE(view->height(), wanted);
        QCOMPARE(requests > before, wanted != height);
        lines += wanted != height;
        if (i % 8 == 7)
            QCOMPARE(onScreen(), view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
    QVERIFY(lines >= 4 && lines < 30);

    // Asked for its size hint, the text tells of the next word, and then hints as a fresh view does.
    QCOMPARE(view->sizeHint(), fresh(view->text())->sizeHint());
    int before = requests;
    prose += QStringLiteral(" x");
    view->setText(AttributedText(prose, plainFormat()));
    QApplication::processEvents();
    QVERIFY(requests > before);
    QCOMPARE(view->sizeHint(), fresh(view->text())->sizeHint());
    QCOMPARE(view->minimumSizeHint(), fresh(view->text())->minimumSizeHint());

    // A new width: every answer is that of a fresh view, and the whole text is painted again.
    for (const int next : {180, 420}) {
        width = next;
        place();
        QCOMPARE(view->height(), fresh(view->text())->heightForWidth(width));
        QCOMPARE(view->measure(width), fresh(view->text())->measure(width));
    }
    const QImage wide = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto shown = fresh(view->text());
    shown->resize(view->size());
    QCOMPARE(wide, shown->grab().toImage().convertToFormat(QImage::Format_RGB32));
    // What the window shows is what the text paints now: no stale line from before a growth or a width.
    QCOMPARE(onScreen(), wide);
}

void TextTest::highlightPaintsWithoutRelayout() {
    SilentSelectionPresenter presenter;
    Shown shown(presenter, dogText());
    shown.view->setHighlight(TextRange{10, 5});
    shown.view->grab();
    const int layouts = shown.view->stats().layouts;
    QCOMPARE(shown.view->paintedHighlight(), (TextRange{10, 5}));

    shown.view->setHighlight(TextRange{20, 50});
    QCOMPARE(shown.view->paintedHighlight(), std::nullopt);
    shown.view->setHighlight(TextRange{-1, 2});
    QCOMPARE(shown.view->paintedHighlight(), std::nullopt);
    shown.view->setHighlight(TextRange{16, 4});
    shown.view->setHighlight(std::nullopt);
    shown.view->grab();
    QCOMPARE(shown.view->stats().layouts, layouts);

    // The look: a selection and a highlight over a text with struck words, both as backgrounds only.
    AttributedText text = dogText(QStringLiteral(" bellt "));
    QTextCharFormat struck = plainFormat();
    struck.setFontStrikeOut(true);
    struck.setForeground(Theme::nsBad());
    text.append(QStringLiteral("leise laut"), struck);
    text.append(QStringLiteral(" im Garten, und die Katze schläft auf dem Dach in der Sonne."), plainFormat());
    Shown look(presenter, text, 300);
    look.view->select({10, 5});
    look.view->setHighlight(TextRange{37, 6});
    look.window.setPalette(QPalette(Theme::card()));
    test::saveArtefact(&look.window, QStringLiteral("selectable-text"));
}

void TextTest::referencesHoverAndClick() {
    SilentSelectionPresenter presenter;
    AttributedText text = dogText(QStringLiteral(" und "));
    text.append(QStringLiteral("Katze"), refFormat(QStringLiteral("katze")));
    text.append(QStringLiteral(" und "), plainFormat());
    text.append(QStringLiteral("Maus"), refFormat(QStringLiteral("maus")));
    Shown shown(presenter, text, 500);
    FakeRefs refs;
    refs.known << QStringLiteral("katze");
    shown.view->setRefs(&refs);
    int reports = 0;
    shown.view->setOnSelect([&](const TextSelection&) { ++reports; });
    QVERIFY(shown.view->hasMouseTracking());

    const QRectF hund = shown.view->rangeRect({4, 5});
    hoverAt(*shown.view, hund.center());
    QWidget* first = shown.view->quickView();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(first->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(first->testAttribute(Qt::WA_ShowWithoutActivating));
    hoverAt(*shown.view, hund.center() + QPointF(3, 0));
    QCOMPARE(shown.view->quickView(), first);
    QCOMPARE(refs.made, 1);

    // Another reference replaces it; plain text and an unknown key close it.
    const QRectF katze = shown.view->rangeRect({14, 5});
    hoverAt(*shown.view, katze.center());
    QVERIFY(shown.view->quickView() && shown.view->quickView() != first);
    QCOMPARE(refs.made, 2);
    hoverAt(*shown.view, shown.view->rangeRect({11, 1}).center());
    QVERIFY(!shown.view->quickView());
    const QRectF maus = shown.view->rangeRect({24, 4});
    hoverAt(*shown.view, maus.center());
    QVERIFY(!shown.view->quickView());

    // A click on a known reference opens it and neither selects nor reports; on an unknown key it is text.
    hoverAt(*shown.view, katze.center());
    click(*shown.view, katze.center());
    QCOMPARE(refs.opened, QStringList{QStringLiteral("katze")});
    QVERIFY(!shown.view->quickView());
    click(*shown.view, maus.center());
    QCOMPARE(refs.opened.size(), 1);
    // Just right of the last reference's glyphs (more than a point away) is no reference.
    click(*shown.view, QPointF(maus.right() + 4, maus.center().y()));
    QCOMPARE(refs.opened.size(), 1);
    QCOMPARE(reports, 0);

    // Leaving the view closes the quick view; a text without references tracks nothing.
    hoverAt(*shown.view, hund.center());
    QVERIFY(shown.view->quickView());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(shown.view, &leave);
    QVERIFY(!shown.view->quickView());
    shown.view->setText(AttributedText(QStringLiteral("nothing to hover"), plainFormat()));
    QVERIFY(!shown.view->hasMouseTracking());
}

void TextTest::documentKeepsSourceOffsets_data() {
    QTest::addColumn<AttributedText>("text");
    QTest::addColumn<QString>("expected");
    const QChar zeroWidth(0x200B), paragraph(QChar::ParagraphSeparator);
    QTest::newRow("CR LF") << AttributedText(QStringLiteral("ab\r\ncd"), plainFormat())
                           << QStringLiteral("ab") + zeroWidth + paragraph + QStringLiteral("cd");
    QTest::newRow("CR alone") << AttributedText(QStringLiteral("\U0001F642\rx"), plainFormat())
                              << QStringLiteral("\U0001F642") + zeroWidth + QStringLiteral("x");
    QTest::newRow("surrogate pairs") << AttributedText(QStringLiteral("\U0001F642\U0001F436 a"), plainFormat())
                                     << QStringLiteral("\U0001F642\U0001F436 a");
    QTest::newRow("line separator and empty line")
        << AttributedText(QStringLiteral("a\u2028b\n\nc"), plainFormat())
        << QStringLiteral("a\u2028b") + paragraph + paragraph + QStringLiteral("c");
    const QString dog = dogText().text();
    QTest::newRow("badges") << dogText() << dog;
    QString lone = QStringLiteral("a_b");
    lone[1] = QChar(0xD800);
    QTest::newRow("lone surrogate") << AttributedText(lone, plainFormat()) << lone;
}

void TextTest::documentKeepsSourceOffsets() {
    QFETCH(AttributedText, text);
    QFETCH(QString, expected);
    QCOMPARE(documentText(text), expected);
    QCOMPARE(documentText(text).size(), text.text().size());
}

void TextTest::plainAndShownOffsets_data() {
    QTest::addColumn<TextRange>("plain");
    QTest::addColumn<std::optional<TextRange>>("shown");
    // dogText(): "🙂 x" 0…4, "Hund" 4…8, the badge at 8, " bellt laut im Garten" from 9 (plain 8).
    QTest::newRow("before the badge") << TextRange{4, 4} << std::optional<TextRange>(TextRange{4, 4});
    QTest::newRow("after the badge") << TextRange{9, 4} << std::optional<TextRange>(TextRange{10, 4});
    QTest::newRow("starting at the badge") << TextRange{8, 2} << std::optional<TextRange>(TextRange{9, 2});
    QTest::newRow("across the badge") << TextRange{6, 4} << std::optional<TextRange>(TextRange{6, 5});
    QTest::newRow("empty at the end") << TextRange{29, 0} << std::optional<TextRange>(TextRange{30, 0});
    QTest::newRow("past the end") << TextRange{27, 5} << std::optional<TextRange>();
    QTest::newRow("negative") << TextRange{-1, 2} << std::optional<TextRange>();
}

void TextTest::plainAndShownOffsets() {
    QFETCH(TextRange, plain);
    QFETCH(std::optional<TextRange>, shown);
    const AttributedText text = dogText();
    QCOMPARE(text.plainText(), QStringLiteral("\U0001F642 xHund bellt laut im Garten"));
    QCOMPARE(text.shownRange(plain), shown);
    if (shown && shown->length > 0) {
        QCOMPARE(text.plainOffset(shown->start), plain.start);
        QCOMPARE(text.text().mid(shown->start, shown->length).remove(badgeCharacter),
                 text.plainText().mid(plain.start, plain.length));
    }
}

void TextTest::badInputDrawsAndSelects() {
    SilentSelectionPresenter presenter;
    QString lone = QStringLiteral("x\rs\U0001F642");
    lone[2] = QChar(0xDC00);
    AttributedText manyRefs;
    for (int i = 0; i < 3000; ++i) {
        appendRef(manyRefs, QStringLiteral("Wort"), QString::number(i), bagged(std::to_string(i)), plainFormat());
        manyRefs.append(QStringLiteral(" "), plainFormat());
    }
    const QList<AttributedText> texts{AttributedText(lone.repeated(50), plainFormat()), manyRefs,
                                      AttributedText(QStringLiteral("lang ").repeated(40000), plainFormat())};
    for (const AttributedText& text : texts) {
        Shown shown(presenter, text, 600);
        QList<TextSelection> reports;
        shown.view->setOnSelect([&](const TextSelection& selection) { reports << selection; });
        shown.view->grab();
        drag(*shown.view, 0, 7);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].range.start, 0);
        QVERIFY(reports[0].range.length >= 6);
        QVERIFY(shown.view->heightForWidth(600) > 0);
        shown.view->setHighlight(TextRange{text.length() - 2, 5});
        QCOMPARE(shown.view->paintedHighlight(), std::nullopt);
    }
}

void TextTest::widgetMarks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("kind");
    const char* rows[][3] = {{"alternatives", "arrow.triangle.branch", "phrase"},
                             {"contrast", "arrow.left.arrow.right", "concept"},
                             {"correction", "pencil.line", "exception"},
                             {"custom", "square.grid.2x2", "other"},
                             {"dialogue", "bubble.left.and.bubble.right", "exception"},
                             {"exam-task", "checklist", "tip"},
                             {"examples", "text.quote", "phrase"},
                             {"explain", "lightbulb", "rule"},
                             {"forms", "tablecells", "pattern"},
                             {"gloss-chunks", "square.split.2x1", "word"},
                             {"next", "", ""},
                             {"pattern", "square.dashed", "pattern"},
                             {"picture", "photo", "phrase"},
                             {"register", "person.2", "rule"},
                             {"scene", "photo", "phrase"},
                             {"sentence-frame", "rectangle.split.3x1", "pattern"},
                             {"quiz", "questionmark.circle", "tip"},
                             {"shadow", "waveform", "concept"}};
    for (const auto& row : rows)
        QTest::newRow(row[0]) << row[0] << row[1] << row[2];
}

void TextTest::widgetMarks() {
    QFETCH(QString, name);
    QFETCH(QString, symbol);
    QFETCH(QString, kind);
    const auto at = std::find(widgetNames.begin(), widgetNames.end(), name.toStdString());
    QVERIFY(at != widgetNames.end());
    const auto mark = WidgetMark::forKind(static_cast<std::size_t>(at - widgetNames.begin()));
    if (symbol.isEmpty()) {
        QCOMPARE(mark, std::nullopt);
        return;
    }
    QVERIFY(mark);
    QCOMPARE(mark->symbol, symbol);
    QVERIFY(mark->tint == Theme::kindTint(kind));
    QVERIFY2(Symbols::has(symbol), qPrintable(symbol));
}

void TextTest::symbolSheet() {
    const QStringList names{
        "arrow.triangle.branch", "arrow.left.arrow.right", "pencil.line", "square.grid.2x2",
        "bubble.left.and.bubble.right", "checklist", "text.quote", "lightbulb", "tablecells",
        "square.split.2x1", "square.dashed", "photo", "person.2", "rectangle.split.3x1",
        "questionmark.circle", "waveform", "play.fill", "pause.fill", "plus.circle", "chevron.down",
        "arrow.right", "chevron.compact.right", "checkmark", "return", "magnifyingglass", "ellipsis", "repeat"};
    QCOMPARE(names.size(), 27);
    QWidget sheet;
    auto* grid = new QGridLayout(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY2(Symbols::has(names[i]), qPrintable(names[i]));
        const QImage image = Symbols::pixmap(names[i], Theme::accent(), 24).toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        QVERIFY2(drawn, qPrintable(names[i] + QStringLiteral(" draws nothing")));
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::pixmap(names[i], Theme::ink(), 24, 2));
        auto* label = new QLabel(names[i]);
        label->setFont(Theme::font(11));
        grid->addWidget(icon, i / 3, (i % 3) * 2);
        grid->addWidget(label, i / 3, (i % 3) * 2 + 1);
    }
    sheet.setPalette(QPalette(Theme::card()));
    sheet.setAutoFillBackground(true);
    sheet.adjustSize();
    test::saveArtefact(&sheet, QStringLiteral("symbols"));
}

void TextTest::ownersAndSlots() {
    const auto first = ComponentContext::forBlock(nullptr, QStringLiteral("m7"), 0);
    const auto second = ComponentContext::forBlock(nullptr, QStringLiteral("m7"), 3);
    QCOMPARE(first.owner, QStringLiteral("m7:0"));
    QCOMPARE(second.slotKey(QStringLiteral("main")), QStringLiteral("m7:3:main"));
    QVERIFY(first.slotKey(QStringLiteral("main")) != second.slotKey(QStringLiteral("main")));
}

void TextTest::noteRuns_data() {
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<TextRange>>("spans");
    using Spans = QList<TextRange>;
    QTest::newRow("prose, a run, prose") << QStringLiteral("\U0001F642 Say «guten Tag» now.")
                                         << QStringLiteral("\U0001F642 Say guten Tag now.") << Spans{{7, 9}};
    QTest::newRow("two runs in order") << QStringLiteral("«ja» or «nein»") << QStringLiteral("ja or nein")
                                       << Spans{{0, 2}, {6, 4}};
    QTest::newRow("no guillemets") << QStringLiteral("plain prose") << QStringLiteral("plain prose") << Spans{};
    QTest::newRow("an unclosed run stays prose")
        << QStringLiteral("a «b» c «d e") << QStringLiteral("a b c «d e") << Spans{{2, 1}};
    QTest::newRow("a closing mark alone") << QStringLiteral("x » y") << QStringLiteral("x » y") << Spans{};
    QTest::newRow("a reference that is a run")
        << QStringLiteral("See [«der Hund»](card: Hund ) here") << QStringLiteral("See der Hund here")
        << Spans{{4, 8}};
    QTest::newRow("a reference of two guillemets is no run")
        << QStringLiteral("[«»](card:x) y") << QStringLiteral("«» y") << Spans{};
}

void TextTest::noteRuns() {
    QFETCH(QString, note);
    QFETCH(QString, shown);
    QFETCH(QList<TextRange>, spans);
    const NoteAttributed made = noteAttributedText(note, Theme::nsInkSecondary(), nullptr);
    QCOMPARE(made.text.text(), shown);
    QCOMPARE(QList<TextRange>(made.spans.begin(), made.spans.end()), spans);
    const QFont reading = Theme::readingFont(15);
    for (const auto& run : made.text.runs()) {
        const bool inSpan = std::any_of(spans.begin(), spans.end(), [&](const TextRange& span) {
            return run.start >= span.start && run.start + run.length <= span.end();
        });
        QCOMPARE(run.format.font().family(), inSpan ? reading.family() : Theme::font(13.5).family());
        QCOMPARE(run.format.foreground().color(), inSpan ? Theme::nsInk() : Theme::nsInkSecondary());
    }
    QCOMPARE(made.text.paragraph().bottomMargin(), 8.0);
}

void TextTest::tiles_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("letter");
    QTest::addColumn<bool>("hovers");
    QTest::newRow("plain") << int(TileState::plain) << QColor() << Theme::inkMuted() << true;
    QTest::newRow("picked") << int(TileState::picked) << Theme::accentSoft() << Theme::inkMuted() << false;
    QTest::newRow("slot") << int(TileState::slot) << QColor() << Theme::inkMuted() << true;
    QTest::newRow("ok") << int(TileState::ok) << Theme::goodSoft() << Theme::good() << false;
    QTest::newRow("no") << int(TileState::no) << Theme::badSoft() << Theme::bad() << false;
}

void TextTest::tiles() {
    QFETCH(int, state);
    QFETCH(QColor, fill);
    QFETCH(QColor, letter);
    QFETCH(bool, hovers);
    const auto tileState = static_cast<TileState>(state);
    QCOMPARE(tile::fill(tileState).value_or(QColor()), fill);
    QCOMPARE(tile::letterColor(tileState), letter);

    OptionRow row(1, tileState, new QLabel(QStringLiteral("option")));
    QCOMPARE(row.letterLabel()->text(), QStringLiteral("B"));
    QCOMPARE(row.letterLabel()->palette().color(QPalette::WindowText), letter);
    // The pressable tile, drawn whole, takes the hover fill while it can be answered and is named by its letter
    // and option.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    OptionButton button(1, QStringLiteral("option"));
    button.setState(tileState);
    button.setInteractive(true);
    button.resize(200, 36);
    button.show();
    QApplication::sendEvent(&button, &enter);
    QCOMPARE(button.showsHoverFill(), hovers);
    button.setInteractive(false);
    QVERIFY(!button.showsHoverFill());
    QCOMPARE(button.accessibleName(), QStringLiteral("B option"));

    const std::pair<int, char> letters[] = {{0, 'A'}, {1, 'B'}, {25, 'Z'}, {26, 'A'}, {27, 'B'}, {-1, 'Z'}};
    for (auto [index, expected] : letters)
        QCOMPARE(OptionRow::letter(index), QChar(expected));
}

// A title drawn on one line keeps its whole text for a screen reader, and an "&" in it grabs no key.
void TextTest::elidedButtonTakesTextAsWritten() {
    ElidedButton button;
    button.setText(QStringLiteral("Tom & Jerry\nzwei"), QStringLiteral("Open this text"));
    QCOMPARE(button.text(), QStringLiteral("Tom & Jerry zwei"));
    QVERIFY(button.shortcut().isEmpty());
    QCOMPARE(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name),
             QStringLiteral("Tom & Jerry\nzwei"));
}

void TextTest::spokenWordAfterReferences_data() {
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("base");
    QTest::addColumn<std::optional<TextRange>>("word");
    QTest::addColumn<std::optional<TextRange>>("shown");
    // "Hund￼ und Katze￼ schlafen": plain "Hund und Katze schlafen", "schlafen" at 15 plain, 17 shown.
    const QString own = QStringLiteral("m1:0:line0");
    using Range = std::optional<TextRange>;
    QTest::newRow("the last word") << own << 0 << Range({15, 8}) << Range({17, 8});
    QTest::newRow("between the references") << own << 0 << Range({9, 5}) << Range({10, 5});
    QTest::newRow("from a base") << own << 9 << Range({6, 8}) << Range({17, 8});
    QTest::newRow("the first reference") << own << 0 << Range({0, 4}) << Range({0, 4});
    QTest::newRow("between words") << own << 0 << Range() << Range();
    QTest::newRow("another slot") << QStringLiteral("m1:0:line1") << 0 << Range({15, 8}) << Range();
    QTest::newRow("past the text") << own << 9 << Range({10, 8}) << Range();
}

void TextTest::spokenWordAfterReferences() {
    QFETCH(QString, owner);
    QFETCH(int, base);
    QFETCH(std::optional<TextRange>, word);
    QFETCH(std::optional<TextRange>, shown);
    const RefResolver resolver(app(), nullptr, "m1", {offered("hund"), offered("katze")});
    const AttributedText text = SayText::attributed(
        QStringLiteral("[Hund](card:hund) und [Katze](card:Katze) schlafen"), SayText::Style{}, &resolver);
    QCOMPARE(text.text(), QStringLiteral("Hund\uFFFC und Katze\uFFFC schlafen"));
    std::optional<Player::Now> now = Player::Now{owner, base, std::nullopt};
    if (word)
        now->word = Player::WordRange{word->start, word->length};
    QCOMPARE(spokenRange(now, QStringLiteral("m1:0:line0"), text), shown);
    if (shown)
        QCOMPARE(text.text().mid(shown->start, shown->length),
                 text.plainText().mid(base + word->start, word->length));
}

void TextTest::sayTextFollowsItsSlot() {
    // The view follows the player: a word of its own slot only, mapped past the badges.
    Player player(std::make_shared<NoSpeech>(), [](const std::filesystem::path&) {
        return std::make_unique<StillAudio>();
    }, clock_);
    const RefResolver resolver(app(), nullptr, "m1", {offered("hund"), offered("katze")});
    SelectableText view(presenter());
    view.setText(SayText::attributed(QStringLiteral("[Hund](card:hund) und [Katze](card:katze) schlafen"),
                                     SayText::Style{}, &resolver));
    followSpeech(&view, player, QStringLiteral("m1:0:main"));
    const std::vector<SpokenWord> words{{0, 4, 0, 1}, {5, 8, 1, 2}, {9, 14, 2, 3}, {15, 23, 3, 4}};
    auto speak = [&](const QString& owner, double at) {
        player.beginRequest(owner, 0);
        player.startTrack(Player::Track{words, "still.wav", 4}, at, {}, 1);
        player.tick();
    };
    speak(QStringLiteral("m1:0:main"), 3.5);
    QCOMPARE(view.highlight(), (std::optional<TextRange>(TextRange{17, 8})));
    speak(QStringLiteral("m1:0:main"), 2.5);
    QCOMPARE(view.highlight(), (std::optional<TextRange>(TextRange{10, 5})));
    speak(QStringLiteral("m1:1:main"), 3.5);
    QCOMPARE(view.highlight(), std::nullopt);
    player.stop();
    QCOMPARE(view.highlight(), std::nullopt);

    // A SayText reads the application's player: loading its own slot shows no word yet.
    SayText say(app(), ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 0), nullptr,
                QStringLiteral("Der Hund"), QStringLiteral("main"), SayText::Style{});
    QCOMPARE(say.slotKey(), QStringLiteral("m1:0:main"));
    app().player().beginRequest(say.slotKey(), 0);
    QCOMPARE(say.text()->highlight(), std::nullopt);
    app().player().stop();
}

void TextTest::marksInOrder_data() {
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QList<TextRange>>("marked");
    using Ranges = QList<TextRange>;
    // "der Hund und der Hund"
    QTest::newRow("a repeated word") << QStringList{"der", "der"} << Ranges{{0, 3}, {13, 3}};
    QTest::newRow("found in order") << QStringList{"Hund", "der"} << Ranges{{4, 4}, {13, 3}};
    QTest::newRow("the later word first") << QStringList{"und", "Hund"} << Ranges{{5, 3}, {17, 4}};
    QTest::newRow("an empty and a missing mark") << QStringList{"", "Katze", "Hund"} << Ranges{{4, 4}};
    QTest::newRow("case counts") << QStringList{"hund"} << Ranges{};
}

void TextTest::marksInOrder() {
    QFETCH(QStringList, marks);
    QFETCH(QList<TextRange>, marked);
    SayText::Style style;
    style.marks = marks;
    const AttributedText text = SayText::attributed(QStringLiteral("der Hund und der Hund"), style, nullptr);
    QList<TextRange> found;
    for (const auto& run : text.runs())
        if (run.format.background().color() == style.markColor && run.format.background().style() != Qt::NoBrush)
            found << TextRange{run.start, run.length};
    QCOMPARE(found, marked);
}

void TextTest::hoverPlayKeepsItsRoom() {
    SayText::Style style;
    style.hoverPlay = true;
    SayText say(app(), ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 2), nullptr,
                QStringLiteral("den Hund"), MiniTable::cellSlot(0, 1), style);
    say.show();
    const QSize room = say.sizeHint();
    QVERIFY(!say.playButton()->isVisible());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&say, &enter);
    QVERIFY(say.playButton()->isVisible());
    QCOMPARE(say.sizeHint(), room);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&say, &leave);
    QVERIFY(!say.playButton()->isVisible());
    // While its slot plays the button shows without the pointer, in the playing state.
    app().player().beginRequest(say.slotKey(), 0);
    QVERIFY(say.playButton()->isVisible());
    QVERIFY(say.playButton()->playing());
    app().player().beginRequest(QStringLiteral("other"), 0);
    QVERIFY(!say.playButton()->isVisible());
    // Its own playback ends when it is hidden (not another slot's).
    app().player().beginRequest(say.slotKey(), 0);
    say.hide();
    QVERIFY(!app().player().now());
    app().player().beginRequest(QStringLiteral("other"), 0);
    say.show();
    say.hide();
    QVERIFY(app().player().now());
    app().player().stop();
}

void TextTest::miniTableSlots() {
    const auto context = ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 4);
    const std::vector<QStringList> rows{{"Nom", "der Hund", "die Hunde"}, {"Akk", "den Hund", "die Hunde"}};
    MiniTable labelled(app(), context, nullptr, QStringLiteral("Forms"), {"", "sg", "pl"}, rows, true);
    QCOMPARE(MiniTable::cellSlot(2, 1), QStringLiteral("cell2.1"));
    QVERIFY(!labelled.cell(0, 0));
    QVERIFY(labelled.cell(1, 1));
    QCOMPARE(labelled.cell(1, 1)->slotKey(), QStringLiteral("m1:4:cell1.1"));
    QVERIFY(labelled.cell(1, 1)->playButton());
    MiniTable plain(app(), context, nullptr, QStringLiteral("Numbers"), {"a", "b"}, {{"eins", "zwei"}}, false);
    QVERIFY(plain.cell(0, 0));
    QCOMPARE(plain.cell(0, 0)->slotKey(), QStringLiteral("m1:4:cell0.0"));
    // An empty table shows its titles only.
    MiniTable empty(app(), context, nullptr, QStringLiteral("Nothing"), {"a"}, {}, false);
    QVERIFY(!empty.cell(0, 0));
}

void TextTest::shellButtons() {
    const auto context = ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 1);
    ComponentShell bare(app(), std::nullopt, context, std::nullopt,
                        new ComponentHeader(app(), nullptr, QStringLiteral("Title")), new QLabel("body"));
    QVERIFY(!bare.playButton() && !bare.saveButton() && !bare.markView());
    ComponentHeader plainHeader(app(), nullptr, QStringLiteral("Title"));
    QVERIFY(!plainHeader.separator());
    ComponentHeader detailed(app(), nullptr, QStringLiteral("Title"), new QLabel(QStringLiteral("B1")));
    QCOMPARE(detailed.separator()->text(), QStringLiteral("\u00B7"));

    ComponentShell first(app(), WidgetMark::forKind(6), context, ComponentShell::Main{QStringLiteral("Der Hund")},
                         nullptr, nullptr);
    ComponentShell second(app(), WidgetMark::forKind(6), ComponentContext::forBlock(chat_.get(), "m1", 2),
                          ComponentShell::Main{QStringLiteral("Die Katze")}, nullptr, nullptr);
    QVERIFY(first.markView() && first.saveButton());
    QCOMPARE(first.saveButton()->toolTip(), QStringLiteral("Save to your bag"));
    first.playButton()->click();
    QCOMPARE(app().player().now()->owner, QStringLiteral("m1:1:main"));
    QVERIFY(first.playButton()->playing());
    second.playButton()->click();
    QVERIFY(!first.playButton()->playing());
    QVERIFY(second.playButton()->playing());
    second.playButton()->click();
    QVERIFY(!app().player().now());
    QVERIFY(!second.playButton()->playing());

    // A widget's own play action and state.
    int own = 0;
    ComponentShell sequence(app(), std::nullopt, context,
                            ComponentShell::Main{QStringLiteral("x"), 1, [&] { ++own; }, true}, nullptr, nullptr);
    QVERIFY(sequence.playButton()->playing());
    sequence.playButton()->click();
    QCOMPARE(own, 1);
    QVERIFY(!app().player().now());
    sequence.setPlaying(false);
    QVERIFY(!sequence.playButton()->playing());

    // Its own playback ends with the widget.
    {
        ComponentShell gone(app(), std::nullopt, context, ComponentShell::Main{QStringLiteral("weg")}, nullptr,
                            nullptr);
        gone.playButton()->click();
        QVERIFY(app().player().now());
    }
    QVERIFY(!app().player().now());
    // A cell inside a shell still speaking when the shell goes: it stops, and the shell hears nothing.
    {
        auto* table = new MiniTable(app(), context, nullptr, QStringLiteral("Numbers"), {"a"}, {{"eins"}}, false);
        ComponentShell holder(app(), std::nullopt, context, ComponentShell::Main{QStringLiteral("x")}, nullptr,
                              table);
        app().player().beginRequest(table->cell(0, 0)->slotKey(), 0);
    }
    QVERIFY(!app().player().now());
}

void TextTest::saveSendsThePlainMainText() {
    ComponentShell shell(app(), std::nullopt, ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 1),
                         ComponentShell::Main{QStringLiteral("Der [Hund](card:hund) schläft.")}, nullptr, nullptr);
    shell.saveButton()->click();
    QTRY_COMPARE(engine_.starts.size(), std::size_t(1));
    const MessageAnchor quote{"m1", "Der Hund schläft.", "Der Hund schläft."};
    QCOMPARE(engine_.starts[0], (TurnStart{.action = std::string("save"), .anchors = std::vector<Anchor>{quote}}));
}

void TextTest::noteSentence_data() {
    QTest::addColumn<TextRange>("selected");
    QTest::addColumn<QString>("sentence");
    // "See der Hund￼ and say Guten Tag now." with runs "der Hund" (4…12) and "Guten Tag" (22…31).
    QTest::newRow("inside a run") << TextRange{8, 4} << QStringLiteral("der Hund");
    QTest::newRow("a whole run with its badge") << TextRange{4, 9} << QStringLiteral("der Hund");
    QTest::newRow("in the prose") << TextRange{14, 3} << QStringLiteral("and");
    QTest::newRow("across two runs") << TextRange{8, 19} << QStringLiteral("Hund and say Guten");
    QTest::newRow("the second run") << TextRange{22, 5} << QStringLiteral("Guten Tag");
}

void TextTest::noteSentence() {
    QFETCH(TextRange, selected);
    QFETCH(QString, sentence);
    const RefResolver resolver(app(), nullptr, "m1", {offered("hund")});
    const NoteAttributed note = noteAttributedText(
        QStringLiteral("See [«der Hund»](card:hund) and say «Guten Tag» now."), Theme::nsInk(), &resolver);
    QCOMPARE(note.text.text(), QStringLiteral("See der Hund\uFFFC and say Guten Tag now."));
    QCOMPARE(NoteText::sentence(note, selected), sentence);
}

// A note that grows a character at a time shows what the whole prose renders to at every step, although it
// renders only its last line again.
void TextTest::streamedNoteRendersAsAWhole() {
    const RefResolver resolver(app(), chat_.get(), "m1", {offered("hund")});
    ResolverRefs refs(resolver);
    const auto formats = [](const AttributedText& text) {
        std::vector<QTextCharFormat> out(static_cast<std::size_t>(text.length()));
        for (const auto& run : text.runs())
            for (int i = run.start; i < run.start + run.length; ++i)
                out[static_cast<std::size_t>(i)] = run.format;
        return out;
    };
    NoteText note(app(), ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 0), &refs, QString(),
                  QStringLiteral("text"), Theme::nsInk());
    const auto check = [&](const QString& shown) {
        note.setNote(shown);
        const NoteAttributed whole = noteAttributedText(shown, Theme::nsInk(), &resolver);
        QCOMPARE(note.note().text.text(), whole.text.text());
        QVERIFY2(note.note().spans == whole.spans, qPrintable(shown));
        QVERIFY2(note.note().text.badges() == whole.text.badges(), qPrintable(shown));
        QVERIFY2(formats(note.note().text) == formats(whole.text), qPrintable(shown));
        QCOMPARE(note.text()->text().text(), whole.text.text());
    };
    const QString prose = QStringLiteral(
        "# Der **Hund**\n\n- [«der Hund»](card:hund) *bellt*\n- «ein Satz» und `code`\n\nEin «offener Lauf\n"
        "über zwei Zeilen» und __fett__ mit [Katze](card:katze).\n\n«Schluss» ende «");
    for (int end = 1; end <= prose.size(); ++end)
        check(prose.left(end).trimmed());
    // A note that does not continue the last one renders again from its start.
    check(QStringLiteral("- **neu**\nund «anders»"));
    check(QStringLiteral("- **neu**\nund «anders» weiter"));
    check(QStringLiteral("ganz neu"));

    // Asked at a width where every line fits, the text answers from its one-line size without laying out.
    auto* text = note.text();
    const QSizeF oneLine = text->measure(10000);
    const int layouts = text->stats().layouts;
    QCOMPARE(text->measure(5000), oneLine);
    QCOMPARE(text->stats().layouts, layouts);

    // The note's hints and heights are its text's.
    note.setNote(QStringLiteral("Der [Hund](card:hund) bellt, weil die Katze auf dem Dach sitzt.\n\nKurz."));
    QCOMPARE(note.sizeHint(), text->sizeHint());
    QCOMPARE(note.minimumSizeHint(), text->minimumSizeHint());
    QVERIFY(note.hasHeightForWidth());
    for (const int width : {40, 120, 300, 2000})
        QCOMPARE(note.heightForWidth(width), text->heightForWidth(width));
}

void TextTest::selectionHandsTheMenu() {
    const RefResolver resolver(app(), chat_.get(), "m1", {offered("hund")});
    ResolverRefs refs(resolver);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* note = new NoteText(app(), ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 0), &refs,
                              QStringLiteral("\U0001F642 [«Hund»](card:hund) und «die Katze» schlafen."),
                              QStringLiteral("text"), Theme::nsInk());
    column->addWidget(note);
    window.resize(400, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // "🙂 Hund￼ und die Katze schlafen.": "Katze" at 17 shown, 16 plain.
    drag(*note->text(), 17, 22);
    QVERIFY(presenter().shown());
    const SelectionMenu& menu = presenter().shown()->menu;
    QCOMPARE(menu.owner, QStringLiteral("m1:0:text"));
    QCOMPARE(menu.text, QStringLiteral("Katze"));
    QCOMPARE(menu.base, 16);
    QVERIFY(!menu.own);
    QCOMPARE(menu.app, &app());
    // Reading the selection aloud from that base highlights it in this view.
    app().player().beginRequest(menu.owner, menu.base);
    QCOMPARE(spokenRange(Player::Now{menu.owner, menu.base, Player::WordRange{0, 5}}, menu.owner,
                         note->text()->text()),
             (std::optional<TextRange>(TextRange{17, 5})));
    app().player().stop();
    // The menu's run starts a turn with the quote and its run as the sentence.
    menu.run(QStringLiteral("explain"));
    QTRY_COMPARE(engine_.starts.size(), std::size_t(1));
    const MessageAnchor quote{"m1", "Katze", "die Katze"};
    QCOMPARE(engine_.starts[0], (TurnStart{.action = std::string("explain"), .anchors = std::vector<Anchor>{quote}}));
}

void TextTest::shellsAndTiles() {
    const RefResolver resolver(app(), chat_.get(), "m1", {offered("hund")});
    ResolverRefs refs(resolver);
    const auto context = ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 1);
    QWidget page;
    page.setPalette(QPalette(Theme::canvas()));
    page.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&page);
    column->setSpacing(16);
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new NoteText(app(), context, &refs,
                                  QStringLiteral("The [«Hund»](card:hund) takes «der»; say «Guten Tag» before noon."),
                                  QStringLiteral("text"), Theme::nsInk()));
    inner->addWidget(new MiniTable(app(), context, &refs, QStringLiteral("Forms of Hund"),
                                   {"", "singular", "plural"},
                                   {{"Nom", "der Hund", "die Hunde"}, {"Akk", "den Hund", "die Hunde"}}, true));
    column->addWidget(new ComponentShell(app(), WidgetMark::forKind(8), context,
                                         ComponentShell::Main{QStringLiteral("der Hund")},
                                         new ComponentHeader(app(), &refs, QStringLiteral("Hund"),
                                                             new QLabel(QStringLiteral("noun"))),
                                         body));
    column->addWidget(new ComponentShell(app(), WidgetMark::forKind(7), context, std::nullopt,
                                         new ComponentHeader(app(), &refs, QStringLiteral("Word order")),
                                         new QLabel(QStringLiteral("A shell without a main text."))));
    const TileState states[] = {TileState::plain, TileState::picked, TileState::slot, TileState::ok, TileState::no};
    for (int i = 0; i < 5; ++i)
        column->addWidget(new OptionRow(i, states[i], new QLabel(QStringLiteral("Option %1").arg(i + 1))));
    column->addWidget(new Chip(app().selection(), QStringLiteral("[Hund](card:hund) · noun"), &refs));
    page.resize(420, page.heightForWidth(420) > 0 ? page.heightForWidth(420) : 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    test::saveArtefact(&page, QStringLiteral("shells-and-tiles"));
    // Each tile keeps its state, and every piece reads whole inside the page.
    const auto rows = page.findChildren<OptionRow*>();
    QCOMPARE(rows.size(), qsizetype(5));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rows[i]->state(), states[i]);
    QVERIFY2(test::cutTexts(&page).isEmpty(), qPrintable(test::cutTexts(&page).join(u'\n')));
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* piece = column->itemAt(i)->widget())
            QVERIFY2(page.rect().contains(piece->geometry()), piece->metaObject()->className());
    QCOMPARE(page.findChildren<ComponentShell*>().size(), qsizetype(2));
}

void TextTest::referenceClickOpensTheBag() {
    bagTheDog();
    QCOMPARE(app().bag().size(), std::size_t(1));
    const RefResolver resolver(app(), chat_.get(), "m1", {});
    ResolverRefs refs(resolver);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* note = new NoteText(app(), ComponentContext::forBlock(chat_.get(), QStringLiteral("m1"), 0), &refs,
                              QStringLiteral("Your [Hund](card:hund) sleeps."), QStringLiteral("text"),
                              Theme::nsInk());
    column->addWidget(note);
    window.resize(360, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(note->text()->text().badges().size(), std::size_t(1));
    click(*note->text(), note->text()->rangeRect({5, 4}).center());
    QCOMPARE(app().cardToOpen(), std::optional<QString>(QStringLiteral("c7")));
    QVERIFY(app().tabs().current() == Place(Pane::bag));
    QVERIFY(!presenter().shown());
}

void TextTest::transcriptTexts() {
    // Against vesk-server, its gateway on the scripted model server: a streamed reply shows prose whose
    // bagged reference opens the card in the bag; a selection in the learner's bubble hands the presenter
    // its menu.
    test::ServiceRoad road(
        R"({"replies":[
      {"steps":[{"tool":{"id":"t1","name":"suggest_cards","input":{"cards":[{"op":"add","lang":"de","kind":"word",
         "key":"hund","front":"der Hund","back":"the dog","example":"Der Hund schläft."}]}}}]},
      {"steps":[{"text":"Gemerkt."}]},
      {"steps":[{"text":["Dein ","[Hund](card:hund) ","schläft."]}]}]})",
        *folder_, clock_);
    QTRY_VERIFY(road.app.profile());
    AppModel& app = road.app;
    auto* chat = new ChatModel(road.paste("Der Hund", "Der Hund schläft im Garten."), app);
    bool done = false;
    chat->load([&] { done = true; });
    QTRY_VERIFY(done);
    ChatView view(app, *chat);
    view.resize(600, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    chat->setDraft(QStringLiteral("Merk dir den Hund."));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(chat->entries().size() == 2 && !chat->running(), 20000);
    const auto card = app.cardForKey("hund", {"de"});
    QVERIFY(card);

    chat->setDraft(QStringLiteral("\U0001F642 Was macht der Hund?"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(chat->entries().size() == 4 && !chat->running(), 20000);
    const std::string replyID = chat->entries().back().id;
    auto* reply = qobject_cast<TutorTurnView*>(view.row(replyID));
    QVERIFY(reply && !reply->blockViews().empty());
    auto* note = qobject_cast<NoteText*>(reply->blockViews()[0]);
    QVERIFY(note);
    QCOMPARE(note->text()->text().plainText(), QStringLiteral("Dein Hund schläft."));
    QCOMPARE(note->slotKey(), QString::fromStdString(replyID) + QStringLiteral(":0:text"));
    QCOMPARE(note->text()->text().badges().size(), std::size_t(1));
    QApplication::processEvents();
    click(*note->text(), note->text()->rangeRect({5, 4}).center());
    QCOMPARE(app.cardToOpen(), std::optional<QString>(QString::fromStdString(card->id)));
    QVERIFY(app.tabs().current() == Place(Pane::bag));

    const std::string learnerID = chat->entries()[2].id;
    auto* learner = qobject_cast<LearnerMessageView*>(view.row(learnerID));
    QVERIFY(learner);
    auto* part = learner->findChild<SelectableText*>();
    QVERIFY(part);
    QCOMPARE(learner->partTexts(), QStringList{QStringLiteral("\U0001F642 Was macht der Hund?")});
    // "🙂 Was macht der Hund?": "macht" at 7…12.
    QTRY_VERIFY(part->isVisible() && part->width() > 100);
    drag(*part, 7, 12);
    auto& presenter = static_cast<SilentSelectionPresenter&>(app.selection());
    QVERIFY(presenter.shown());
    const SelectionMenu& menu = presenter.shown()->menu;
    QCOMPARE(menu.owner, QString::fromStdString(learnerID) + QStringLiteral(":text"));
    QCOMPARE(menu.base, 7);
    QCOMPARE(menu.text, QStringLiteral("macht"));
    QVERIFY(menu.own);
    chat->release();
}

// Through the accessibility interface: the text without its badges, offsets in that text both ways, words
// and drawn lines, glyph rectangles, and each card reference as a link named after its card.
void TextTest::accessibleText() {
    TestClock clock;
    Accessibility::install(clock);
    SilentSelectionPresenter presenter;
    AttributedText text = dogText(QStringLiteral(" bellt laut im Garten, und die "));
    text.append(QStringLiteral("Katze"), refFormat(QStringLiteral("katze")));
    text.append(QStringLiteral(" schläft auf dem Dach in der warmen Sonne."), plainFormat());
    Shown shown(presenter, text, 220);
    FakeRefs refs;
    refs.known << QStringLiteral("katze");
    shown.view->setRefs(&refs);
    const QString plain = text.plainText();

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(shown.view);
    QVERIFY(node && node->textInterface());
    QAccessibleTextInterface* read = node->textInterface();
    QCOMPARE(node->role(), QAccessible::StaticText);
    QCOMPARE(node->text(QAccessible::Name), plain);
    QVERIFY(node->state().selectableText && node->state().readOnly);
    QCOMPARE(read->characterCount(), plain.size());
    QCOMPARE(read->text(0, -1), plain);
    QCOMPARE(read->text(0, read->characterCount()), plain);

    // "bellt" is shown at 10 (after the badge) and read at 9.
    const int bellt = static_cast<int>(plain.indexOf(QStringLiteral("bellt")));
    QCOMPARE(bellt, 9);
    shown.view->select({10, 5});
    int start = -1;
    int end = -1;
    read->selection(0, &start, &end);
    QCOMPARE(read->text(start, end), QStringLiteral("bellt"));
    QCOMPARE(read->cursorPosition(), end);
    read->setSelection(0, 4, 8);
    QCOMPARE(shown.view->selection(), (TextRange{4, 4}));
    QCOMPARE(read->textAtOffset(bellt + 2, QAccessible::WordBoundary, &start, &end).trimmed(),
             QStringLiteral("bellt"));
    QCOMPARE(start, bellt);

    // The drawn lines, one after the other, make the whole text; each stands below the one before.
    QString joined;
    int lines = 0;
    int lastTop = -1;
    for (int at = 0; at < read->characterCount(); at = end) {
        const QString line = read->textAtOffset(at, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(start, at);
        QVERIFY(end > start);
        QCOMPARE(line, plain.mid(start, end - start));
        const QRect first = read->characterRect(start);
        QVERIFY(first.top() > lastTop);
        lastTop = first.top();
        joined += line;
        ++lines;
    }
    QCOMPARE(joined, plain);
    QVERIFY(lines >= 3);

    const QRect glyph = read->characterRect(bellt);
    QVERIFY(!glyph.isEmpty());
    QVERIFY(QRect(shown.view->mapToGlobal(QPoint(0, 0)), shown.view->size()).contains(glyph));
    QCOMPARE(read->offsetAtPoint(glyph.center() - QPoint(glyph.width() / 4, 0)), bellt);

    QCOMPARE(node->childCount(), 2);
    QAccessibleInterface* dog = node->child(0);
    QCOMPARE(dog->role(), QAccessible::Link);
    QCOMPARE(dog->text(QAccessible::Name), QStringLiteral("Hund: in your bag"));
    QCOMPARE(node->child(1)->text(QAccessible::Name), QStringLiteral("Katze: offered, click to add"));
    QCOMPARE(node->indexOfChild(node->child(1)), 1);
    QCOMPARE(dog->parent(), node);
    QVERIFY(shown.view->rect().translated(shown.view->mapToGlobal(QPoint(0, 0))).contains(dog->rect()));
    dog->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(refs.opened, QStringList{"hund"});

    // A long text is named by its start, cut at a word.
    AttributedText longText(QString(QStringLiteral("lang ")).repeated(100), plainFormat());
    shown.view->setText(longText);
    QCOMPARE(node->childCount(), 0);
    const QString name = node->text(QAccessible::Name);
    QVERIFY(name.size() <= SelectableTextAccessible::longestName + 1);
    QVERIFY(name.endsWith(QStringLiteral("lang\u2026")));
    QCOMPARE(read->characterCount(), 500);
}

namespace {
std::vector<std::pair<QAccessible::Event, QString>> heard;
QObject* listenedTo = nullptr;

void listen(QAccessibleEvent* event) {
    if (event->object() != listenedTo)
        return;
    QString what;
    if (event->type() == QAccessible::TextUpdated) {
        auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        what = QStringLiteral("%1:%2>%3")
                   .arg(update->changePosition())
                   .arg(update->textRemoved(), update->textInserted());
    }
    heard.emplace_back(event->type(), what);
}
} // namespace

// A streaming text is told as one update from what was told last, a quarter second after its first change.
void TextTest::accessibleUpdatesArePaced() {
    TestClock clock;
    Accessibility::install(clock);
    SilentSelectionPresenter presenter;
    Shown shown(presenter, AttributedText(QStringLiteral("Die "), plainFormat()));
    QAccessible::queryAccessibleInterface(shown.view);
    heard.clear();
    listenedTo = shown.view;
    Accessibility::setSink(listen);
    auto restore = qScopeGuard([] {
        Accessibility::setSink(nullptr);
        listenedTo = nullptr;
    });
    auto textUpdates = [] {
        QStringList out;
        for (const auto& [type, what] : heard)
            if (type == QAccessible::TextUpdated)
                out << what;
        return out;
    };

    QString streamed = QStringLiteral("Die ");
    for (const char* delta : {"Katze ", "spielt ", "mit ", "dem ", "Ball."}) {
        streamed += QLatin1String(delta);
        shown.view->setText(AttributedText(streamed, plainFormat()));
    }
    QCOMPARE(textUpdates(), QStringList());
    clock.advance(std::chrono::milliseconds(250));
    QCOMPARE(textUpdates(), QStringList{"4:>Katze spielt mit dem Ball."});
    QVERIFY(std::any_of(heard.begin(), heard.end(),
                        [](const auto& event) { return event.first == QAccessible::NameChanged; }));

    // A text replaced by another is told from where they differ; nothing more comes without a change.
    heard.clear();
    shown.view->setText(AttributedText(QStringLiteral("Die Maus."), plainFormat()));
    clock.advance(std::chrono::seconds(1));
    QCOMPARE(textUpdates(), QStringList{"4:Katze spielt mit dem Ball.>Maus."});
    heard.clear();
    clock.advance(std::chrono::seconds(1));
    QVERIFY(heard.empty());

    shown.view->select({4, 4});
    QVERIFY(std::any_of(heard.begin(), heard.end(),
                        [](const auto& event) { return event.first == QAccessible::TextSelectionChanged; }));
}

QTEST_MAIN(TextTest)
#include "TextTest.moc"
