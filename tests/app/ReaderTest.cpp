// The reader: passages and questions, the title row, the actions menu, the material view's split, states
// and bookkeeping with a scripted service and engine, and the main road against vesk-server with its
// gateway on the scripted model server.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "TestClasses.h"
#include "Theme.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Transcript.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/ScrollEdgeFade.h"
#include "reader/AttachedLayout.h"
#include "reader/LanguageButton.h"
#include "reader/LibraryPath.h"
#include "reader/MaterialView.h"
#include "reader/PassageText.h"
#include "reader/QuestionView.h"
#include "reader/ReaderHeader.h"
#include "reader/ReaderView.h"
#include "reader/TitleRowLayout.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/NewTextPage.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/PreviewState.h"
#include "text/SelectableText.h"

#include "harness/Harness.h"
#include "support/ModelServer.h"
#include "support/ScriptedServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>
#include <fstream>

Q_DECLARE_METATYPE(vesk::TextRange)
Q_DECLARE_METATYPE(vesk::AnswerResult)
Q_DECLARE_METATYPE(std::vector<vesk::TileState>)
Q_DECLARE_METATYPE(std::vector<std::vector<std::int64_t>>)
Q_DECLARE_METATYPE(std::vector<vesk::TouchedSentence>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(vesk::TitleRowLayout::Geometry)

namespace vesk {
namespace {

using test::Reply;
using test::ScriptedServer;

using ScriptedEngine = test::ScriptedTurns;

// "😀ab" then a sentence with two leading spaces and a final line break at [4, 20), then another one.
const QString foxText = QStringLiteral("😀ab  Der Hund ist.\nEr schläft.");

Material material(std::string id = "m1", std::string title = "Der Hund") {
    Material m;
    m.id = id;
    m.chat = "c" + id;
    m.title = std::move(title);
    m.languages = {"de"};
    Passage p1;
    p1.id = "p1";
    p1.text = foxText.toStdString();
    p1.sentences = {{0, 4}, {4, 20}, {20, foxText.size()}};
    Passage p2;
    p2.id = "p2";
    p2.text = "Der Hund bellt laut im Garten.";
    p2.sentences = {{0, 30}};
    m.passages = {p1, p2};
    m.questions = {Question{"q1", 1, "Wer schläft?", {"der Hund", "die Katze", "das Huhn", "der Fuchs"}, {}}};
    m.digest.touched = {{"p1", 1}, {"p2", 0}};
    m.digest.progress = 0.5;
    return m;
}

const std::string profileJSON = R"({"support":"en","voice":"v","languages":[{"lang":"de","level":"B1"}]})";

void mouse(QWidget* target, QEvent::Type type, const QPointF& at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A right click on the word at `index`, which selects and reports it.
void rightClick(SelectableText& view, int index) {
    const QPointF at = view.rangeRect({index, 1}).center();
    mouse(&view, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    mouse(&view, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
}

QColor backgroundAt(const AttributedText& text, int offset) {
    for (const auto& run : text.runs())
        if (offset >= run.start && offset < run.start + run.length)
            return run.format.background().style() == Qt::NoBrush ? QColor() : run.format.background().color();
    return {};
}



// A one-second silent WAV, for speaking with the application's player.
std::filesystem::path silentWav(const QTemporaryDir& folder) {
    const std::filesystem::path file = QDir(folder.path()).filePath(QStringLiteral("still.wav")).toStdString();
    const std::uint32_t rate = 8000, samples = 8000;
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + samples * 2);
    out << "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    out << "data";
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
        u16(0);
    return file;
}

// What of the attached chat's transcript lies under its attach buttons: its rows, and "viewport" when any
// scrolled content could pass under them.
QStringList rowsUnderTheButtons(MaterialView& view) {
    QWidget* column = view.chatView()->parentWidget();
    QStringList covered;
    const QWidget* viewport = view.chatView()->scrollArea()->viewport();
    const QRect scrolled(viewport->mapTo(column, QPoint(0, 0)), viewport->size());
    for (QWidget* button : {static_cast<QWidget*>(view.attachButtons()->attachButton()),
                            static_cast<QWidget*>(view.attachButtons()->detachButton())})
        if (scrolled.intersects(QRect(button->mapTo(column, QPoint(0, 0)), button->size())))
            covered << QStringLiteral("viewport");
    for (const std::string& id : view.chatView()->shownIDs()) {
        TranscriptRow* row = view.chatView()->row(id);
        const QRect shown(row->mapTo(column, QPoint(0, 0)), row->size());
        for (QWidget* button : {static_cast<QWidget*>(view.attachButtons()->attachButton()),
                                static_cast<QWidget*>(view.attachButtons()->detachButton())})
            if (shown.intersects(QRect(button->mapTo(column, QPoint(0, 0)), button->size())))
                covered << QString::fromStdString(id);
    }
    return covered;
}

class ReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void touchedRanges_data();
    void touchedRanges();
    void passageWashAndSpokenWord();
    void questionTiles_data();
    void questionTiles();
    void answeringAQuestion();
    void questionsKeptThroughAReload();
    void questionSelectionsCarryText();
    void questionNumbersLineUp();
    void titleRow_data();
    void titleRow();
    void headerDropsALongTitle();
    void edgesFadeWhileContentLiesBeyond();
    void fadeLetsGoWithItsArea();
    void headerLinesUp();
    void longTextBuildsNearTheViewport();
    void actionsMenu();
    void attachedWidths_data();
    void attachedWidths();
    void openingAndFailing();
    void newIdDropsTheOlderOpening();
    void readerBookkeeping();
    void tabLabelFollowsTheSubject();
    void cutOffReplyShowsAsEnded();
    void badMaterials();
    void mainRoadAgainstTheService();

private:
    void makeApp();
    // A chat of the material, as the chat window would hand it out.
    ChatModel& chatOf(const Material& m);
    // A material view in a window of that width, shown; a window in the background is not activated.
    MaterialView& showView(const QString& id, int width = 1280, bool background = false);

    TestClock clock_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
    std::unique_ptr<QWidget> window_;
    ScriptedEngine engine_;
};

void ReaderTest::init() {
    server_ = std::make_unique<ScriptedServer>();
    server_->route("GET", "/api/profile", Reply::json(profileJSON));
    server_->route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server_->route("GET", "/api/materials/m1", Reply::json(toJSONString(material())));
    server_->route("GET", "/api/materials/m2", Reply::json(toJSONString(material("m2", "Die Katze"))));
    server_->route("GET", "/api/chats/*", Reply::json(R"({"messages":[]})"));
    folder_ = std::make_unique<QTemporaryDir>();
    engine_ = ScriptedEngine();
    makeApp();
}

void ReaderTest::cleanup() {
    window_.reset();
    if (app_)
        parts_->chats().close();
    engine_.finishAll();
    parts_.reset();
    app_.reset();
    server_.reset();
}

void ReaderTest::makeApp() {
    test::setSession(std::optional<std::string>("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server_->url("/"), *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    engine_.install(*app_);
}

ChatModel& ReaderTest::chatOf(const Material& m) {
    auto* chat = new ChatModel(ChatSubject(m), *app_);
    parts_->chats().switchTo(*chat);
    return *chat;
}

MaterialView& ReaderTest::showView(const QString& id, int width, bool background) {
    window_ = std::make_unique<QWidget>(nullptr, background ? Qt::ToolTip : Qt::Window);
    auto* box = new QVBoxLayout(window_.get());
    box->setContentsMargins(0, 0, 0, 0);
    auto* view = new MaterialView(*app_, parts_->chats(), id);
    box->addWidget(view);
    window_->resize(width, 700);
    window_->show();
    return *view;
}

void ReaderTest::touchedRanges_data() {
    QTest::addColumn<std::vector<std::vector<std::int64_t>>>("sentences");
    QTest::addColumn<std::vector<TouchedSentence>>("touched");
    QTest::addColumn<QList<TextRange>>("ranges");
    using S = std::vector<std::vector<std::int64_t>>;
    using T = std::vector<TouchedSentence>;
    using R = QList<TextRange>;
    const S three{{0, 4}, {4, 20}, {20, 31}};
    QTest::newRow("trimmed of spaces and the line break") << three << T{{"p1", 1}} << R{{6, 13}};
    QTest::newRow("digest order, the emoji kept") << three << T{{"p1", 2}, {"p1", 0}} << R{{20, 11}, {0, 4}};
    QTest::newRow("index beyond the sentences") << three << T{{"p1", 5}, {"p1", 3}, {"p1", -1}} << R{};
    QTest::newRow("another passage") << three << T{{"p2", 1}} << R{};
    QTest::newRow("reversed") << S{{20, 4}} << T{{"p1", 0}} << R{};
    QTest::newRow("empty span") << S{{4, 4}} << T{{"p1", 0}} << R{};
    QTest::newRow("one number") << S{{4}} << T{{"p1", 0}} << R{};
    QTest::newRow("three numbers") << S{{4, 20, 25}} << T{{"p1", 0}} << R{};
    QTest::newRow("beyond the text") << S{{20, 32}} << T{{"p1", 0}} << R{};
    QTest::newRow("negative start") << S{{-2, 4}} << T{{"p1", 0}} << R{};
    QTest::newRow("white space only") << S{{4, 6}, {19, 20}} << T{{"p1", 0}, {"p1", 1}} << R{};
    QTest::newRow("overlapping sentences each wash") << S{{4, 20}, {10, 25}} << T{{"p1", 0}, {"p1", 1}}
                                                     << R{{6, 13}, {10, 15}};
}

void ReaderTest::touchedRanges() {
    QFETCH(std::vector<std::vector<std::int64_t>>, sentences);
    QFETCH(std::vector<TouchedSentence>, touched);
    QFETCH(QList<TextRange>, ranges);
    Passage passage{"p1", 0, std::nullopt, foxText.toStdString(), sentences};
    QCOMPARE(foxText.size(), 31);
    const std::vector<TextRange> got = vesk::touchedRanges(passage, touched);
    QCOMPARE(QList<TextRange>(got.begin(), got.end()), ranges);
}

void ReaderTest::passageWashAndSpokenWord() {
    // The wash is a format of the document; a range past the end changes nothing.
    const AttributedText shown = PassageText::attributed(foxText, {{6, 13}, {25, 40}});
    QCOMPARE(backgroundAt(shown, 6), Theme::nsGoodWash());
    QCOMPARE(backgroundAt(shown, 18), Theme::nsGoodWash());
    QCOMPARE(backgroundAt(shown, 5), QColor());
    QCOMPARE(backgroundAt(shown, 19), QColor());
    QCOMPARE(backgroundAt(shown, 26), QColor());

    // The reader builds one text per passage with its own wash.
    ChatModel& chat = chatOf(material());
    ReaderView reader(*app_, chat);
    reader.resize(700, 800);
    reader.show();
    const auto passages = reader.passages();
    QCOMPARE(passages.size(), std::size_t(2));
    QCOMPARE(backgroundAt(passages[0]->text()->text(), 10), Theme::nsGoodWash());
    QCOMPARE(backgroundAt(passages[1]->text()->text(), 3), Theme::nsGoodWash());

    // Speaking p1 from base 10, word (3, 4): p1 highlights (13, 4), p2 nothing; a stop clears it.
    QTemporaryDir audio;
    Player& player = app_->player();
    player.beginRequest(QStringLiteral("passage:p1"), 10);
    QCOMPARE(passages[0]->text()->highlight(), std::nullopt);
    player.startTrack(Player::Track{{{3, 7, 0, 5}}, silentWav(audio), 1}, 0.5, {}, 1);
    player.tick();
    QCOMPARE(player.now()->word, (std::optional<Player::WordRange>(Player::WordRange{3, 4})));
    QCOMPARE(passages[0]->text()->highlight(), (std::optional<TextRange>(TextRange{13, 4})));
    QCOMPARE(passages[1]->text()->highlight(), std::nullopt);
    const int layouts = passages[0]->text()->stats().layouts;
    player.stop();
    QCOMPARE(passages[0]->text()->highlight(), std::nullopt);
    QCOMPARE(passages[0]->text()->stats().layouts, layouts); // the highlight never lays out again

    // A selection hands the presenter a menu whose actions carry a passage anchor.
    rightClick(*passages[1]->text(), 5); // "Hund" at 4…8
    auto& presenter = static_cast<SilentSelectionPresenter&>(app_->selection());
    QVERIFY(presenter.shown());
    SelectionMenu menu = presenter.shown()->menu;
    QCOMPARE(menu.text, QStringLiteral("Hund"));
    QCOMPARE(menu.owner, QStringLiteral("passage:p2"));
    QCOMPARE(menu.base, 4);
    // The preview glosses the words in their sentence.
    QVERIFY(menu.preview);
    QVERIFY(menu.preview->key().sentence.contains(QStringLiteral("Hund")));
    menu.pin(menu.text, std::nullopt);
    QCOMPARE(chat.bubbles().back().anchor, std::optional<Anchor>(PassageAnchor{"p2", 4, 8}));
    menu.pin(QStringLiteral("und"), TextRange{1, 3});
    QCOMPARE(chat.bubbles().back().text, QStringLiteral("und"));
    QCOMPARE(chat.bubbles().back().anchor, std::optional<Anchor>(PassageAnchor{"p2", 5, 8}));
    menu.run(QStringLiteral("explain"));
    QCOMPARE(engine_.starts.back().anchors, std::optional(std::vector<Anchor>{PassageAnchor{"p2", 4, 8}}));
    QCOMPARE(engine_.starts.back().action, std::optional<std::string>("explain"));
}

void ReaderTest::questionTiles_data() {
    QTest::addColumn<AnswerResult>("answered");
    QTest::addColumn<std::vector<TileState>>("tiles");
    QTest::addColumn<QString>("verdict");
    using enum TileState;
    using V = std::vector<TileState>;
    QTest::newRow("wrong") << AnswerResult{"2", false, 0} << V{ok, plain, no, plain}
                           << QStringLiteral("Not quite: the tutor explains it in the chat.");
    QTest::newRow("right") << AnswerResult{"1", true, 1} << V{plain, ok, plain, plain} << QStringLiteral("Right");
    QTest::newRow("no verdict") << AnswerResult{"3", std::nullopt, 0} << V{ok, plain, plain, plain} << QString();
    QTest::newRow("right option unknown") << AnswerResult{"3", false, std::nullopt} << V{plain, plain, plain, no}
                                          << QStringLiteral("Not quite: the tutor explains it in the chat.");
    QTest::newRow("indexes out of range") << AnswerResult{"9", false, 7} << V{plain, plain, plain, plain}
                                          << QStringLiteral("Not quite: the tutor explains it in the chat.");
    QTest::newRow("given not a number") << AnswerResult{"zwei", false, -1} << V{plain, plain, plain, plain}
                                        << QStringLiteral("Not quite: the tutor explains it in the chat.");
}

void ReaderTest::questionTiles() {
    QFETCH(AnswerResult, answered);
    QFETCH(std::vector<TileState>, tiles);
    QFETCH(QString, verdict);
    Question question = material().questions[0];
    question.answered = answered;
    ChatModel& chat = chatOf(material());
    QuestionView view(*app_, question, chat);
    view.resize(600, 400);
    view.show();
    QCOMPARE(view.tileStates(), tiles);
    QVERIFY(view.buttons().empty());
    QCOMPARE(view.verdict() ? view.verdict()->text() : QString(), verdict);
    if (QTest::currentDataTag() == QByteArray("wrong"))
        test::saveArtefact(&view, QStringLiteral("reader-question-answered"));
}

void ReaderTest::answeringAQuestion() {
    ChatModel& chat = chatOf(material());
    QuestionView view(*app_, material().questions[0], chat);
    view.resize(600, 400);
    view.show();
    QCOMPARE(view.buttons().size(), std::size_t(4));
    QCOMPARE(view.tileStates(), std::vector<TileState>(4, TileState::plain));
    QVERIFY(!view.verdict());

    QTest::mouseClick(view.buttons()[1], Qt::LeftButton);
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    const TurnStart& start = engine_.starts.back();
    QCOMPARE(start.action, std::optional<std::string>("answer"));
    QCOMPARE(start.given, std::optional<std::string>("1"));
    QCOMPARE(start.target, std::optional<AnswerTarget>(AnswerTarget(QuestionTarget{"q1"})));
    // While the turn runs every tile is off.
    QVERIFY(chat.running());
    for (auto* button : view.buttons())
        QVERIFY(!button->isEnabled());
    QTest::mouseClick(view.buttons()[2], Qt::LeftButton);
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat.running());
    for (auto* button : view.buttons())
        QVERIFY(button->isEnabled());
}

// A turn's end reloads the subject: a question that came back the same keeps its view, its focus and what
// it reads aloud; a changed one is built anew.
void ReaderTest::questionsKeptThroughAReload() {
    Material before = material();
    before.questions.push_back(Question{"q2", 2, "Wer bellt?", {"der Hund", "die Katze"}, {}});
    ChatModel& chat = chatOf(before);
    ReaderView reader(*app_, chat);
    reader.resize(700, 800);
    reader.show();
    reader.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&reader));
    QCOMPARE(reader.questions().size(), std::size_t(2));
    const QPointer<QuestionView> same = reader.questions()[0];
    const QPointer<QuestionView> changed = reader.questions()[1];
    QAbstractButton* tile = same->buttons()[1];
    tile->setFocus();
    QVERIFY(tile->hasFocus());
    Player& player = app_->player();
    player.beginRequest(QStringLiteral("question:q1:ask"), 0);

    Material after = before;
    after.title = "Der Hund im Garten";
    after.questions[1].answered = AnswerResult{"0", true, 0};
    chat.setSubject(after);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(same);
    QCOMPARE(reader.questions()[0], same.data());
    QVERIFY(tile->hasFocus());
    QVERIFY(player.now());
    QCOMPARE(player.now()->owner, QStringLiteral("question:q1:ask"));
    QVERIFY(!changed);
    QCOMPARE(reader.questions()[1]->question(), after.questions[1]);
    QCOMPARE(reader.questions()[1]->tileStates(), (std::vector<TileState>{TileState::ok, TileState::plain}));
    QCOMPARE(reader.questions()[1]->verdict()->text(), QStringLiteral("Right"));
    // Still in order below the passages.
    QTRY_VERIFY(reader.questions()[1]->y() > reader.questions()[0]->y());
    QVERIFY(reader.questions()[0]->y() > reader.passages().back()->y());
}

void ReaderTest::questionSelectionsCarryText() {
    Question question = material().questions[0];
    question.answered = AnswerResult{"0", true, 0};
    ChatModel& chat = chatOf(material());
    QuestionView view(*app_, question, chat);
    view.resize(600, 400);
    view.show();
    auto* option = view.tiles()[2]->findChild<SelectableText*>();
    QVERIFY(option);
    rightClick(*option, 5); // "Huhn" of "das Huhn"
    auto& presenter = static_cast<SilentSelectionPresenter&>(app_->selection());
    QVERIFY(presenter.shown());
    SelectionMenu menu = presenter.shown()->menu;
    QCOMPARE(menu.owner, QStringLiteral("question:q1:option2"));
    QCOMPARE(menu.text, QStringLiteral("Huhn"));
    QCOMPARE(menu.preview->key().sentence, QStringLiteral("das Huhn")); // the whole option
    menu.run(QStringLiteral("explain"));
    QCOMPARE(engine_.starts.back().text, std::optional<std::string>("Huhn"));
    QCOMPARE(engine_.starts.back().anchors, std::nullopt);
    menu.pin(menu.text, std::nullopt);
    QCOMPARE(chat.bubbles().back().anchor, std::nullopt);

    rightClick(*view.askText(), 1);
    QCOMPARE(presenter.shown()->menu.owner, QStringLiteral("question:q1:ask"));
}

// Numbers of one length take the same width whatever their digits, so the question texts line up.
void ReaderTest::questionNumbersLineUp() {
    const QFont font = Theme::font(12, QFont::DemiBold);
    const double cell = QuestionNumber::cellWidth(font);
    const QFontMetricsF metrics(font);
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        QVERIFY(metrics.horizontalAdvance(QChar(digit)) <= cell);
    QVERIFY(cell <= QuestionNumber::frameWidth);

    ChatModel& chat = chatOf(material());
    auto askAt = [&](std::int64_t n) {
        Question question = material().questions[0];
        question.n = n;
        QuestionView view(*app_, question, chat);
        view.resize(600, 400);
        view.show();
        auto* number = view.findChild<QuestionNumber*>();
        return std::pair{number->width(), view.askText()->mapTo(&view, QPoint(0, 0)).x()};
    };
    const auto one = askAt(1), eight = askAt(8), eleven = askAt(11), eightyEight = askAt(88), more = askAt(100);
    QCOMPARE(one.first, QuestionNumber::frameWidth);
    QCOMPARE(eight, one);
    QCOMPARE(eleven.first, static_cast<int>(std::ceil(2 * cell)));
    QCOMPARE(eightyEight, eleven);
    QCOMPARE(more.first, static_cast<int>(std::ceil(3 * cell)));
    QVERIFY(one.second < eleven.second && eleven.second < more.second);
}

void ReaderTest::titleRow_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("title");
    QTest::addColumn<QSize>("controls");
    QTest::addColumn<std::optional<int>>("width");
    QTest::addColumn<TitleRowLayout::Geometry>("expected");
    const QSize none, ring(80, 28), square(60, 56), line(100, 30);
    // The wrapped title is as high as 60 for any width.
    QTest::newRow("no picture") << none << line << ring << std::optional(300)
                                << TitleRowLayout::Geometry{true, {300, 30}, {0, 15, 0, 0}, {0, 0, 100, 30},
                                                            {220, 1, 80, 28}};
    QTest::newRow("exact fit") << square << line << ring << std::optional(264)
                               << TitleRowLayout::Geometry{true, {264, 56}, {0, 0, 60, 56}, {68, 13, 100, 30},
                                                           {184, 14, 80, 28}};
    QTest::newRow("one short: the title below")
        << square << line << ring << std::optional(263)
        << TitleRowLayout::Geometry{false, {263, 56 + 8 + 60}, {0, 0, 60, 56}, {0, 64, 263, 60},
                                    {183, 14, 80, 28}};
    QTest::newRow("unspecified width") << square << line << ring << std::optional<int>()
                                       << TitleRowLayout::Geometry{true, {264, 56}, {0, 0, 60, 56},
                                                                   {68, 13, 100, 30}, {184, 14, 80, 28}};
}

void ReaderTest::titleRow() {
    QFETCH(QSize, picture);
    QFETCH(QSize, title);
    QFETCH(QSize, controls);
    QFETCH(std::optional<int>, width);
    QFETCH(TitleRowLayout::Geometry, expected);
    const auto measure = [&](TitleRowLayout::Part part, std::optional<int> proposed) -> QSize {
        if (part == TitleRowLayout::title)
            return proposed ? QSize(std::min(*proposed, title.width()), 60) : title;
        return part == TitleRowLayout::picture ? picture : controls;
    };
    const TitleRowLayout::Geometry got = TitleRowLayout::arrange(8, 16, measure, width);
    QCOMPARE(got.fits, expected.fits);
    QCOMPARE(got.size, expected.size);
    QCOMPARE(got.title, expected.title);
    QCOMPARE(got.controls, expected.controls);
    if (!picture.isEmpty())
        QCOMPARE(got.picture, expected.picture);
}

void ReaderTest::headerDropsALongTitle() {
    ChatModel& chat = chatOf(material());
    Material long_ = material();
    long_.title = "Ein sehr langer Titel über einen Hund, der im Garten bellt und nicht schlafen will";
    for (const auto& [shown, width] : {std::pair{material(), 600}, std::pair{long_, 400}}) {
        ReaderHeader header(*app_, chat, shown);
        header.resize(width, header.heightForWidth(width));
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        const QRect title = header.title()->geometry(), controls = header.controls()->geometry();
        QCOMPARE(controls.right(), width - 1);
        QCOMPARE(title.left(), 0); // no picture: no spacing before the title
        if (shown.title == material().title) {
            QVERIFY(title.right() < controls.left());
            QCOMPARE(header.height(), std::max(title.height(), controls.height()));
        } else {
            QCOMPARE(title.top(), controls.height() + 8);
            QCOMPARE(title.width(), width);
            QCOMPARE(header.height(), controls.height() + 8 + title.height());
            QVERIFY(title.height() > 2 * QFontMetrics(header.title()->font()).height() - 1);
        }
    }
}

void ReaderTest::edgesFadeWhileContentLiesBeyond() {
    Material tall = material();
    for (int i = 0; i < 30; ++i) {
        Passage more = tall.passages[1];
        more.id = "t" + std::to_string(i);
        tall.passages.push_back(more);
    }
    ChatModel& chat = chatOf(tall);
    ReaderView reader(*app_, chat);
    reader.resize(700, 400);
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    const ScrollEdgeFade& fade = *reader.fade();
    QTRY_VERIFY(fade.below());
    QVERIFY(!fade.above());
    QVERIFY(fade.bottomStrip()->isVisible() && !fade.topStrip()->isVisible());
    const QRect port = reader.viewport()->geometry();
    QCOMPARE(fade.bottomStrip()->geometry(), QRect(port.x(), port.bottom() - 23, port.width(), 24));
    QCOMPARE(fade.topStrip()->geometry(), QRect(port.topLeft(), QSize(port.width(), 24)));
    // The strips lie over the text but leave it to the pointer.
    QWidget* under = reader.childAt(port.center().x(), port.bottom() - 4);
    QVERIFY(under && under != fade.bottomStrip());

    // Offsets of one pixel count as the edge itself.
    QScrollBar* bar = reader.verticalScrollBar();
    QSignalSpy changes(&fade, &ScrollEdgeFade::edgesChanged);
    const struct {
        int value;
        bool above, below;
    } rows[] = {{1, false, true}, {2, true, true}, {bar->maximum() / 2, true, true},
                {bar->maximum() - 1, true, false}, {bar->maximum(), true, false}, {0, false, true}};
    for (const auto& row : rows) {
        bar->setValue(row.value);
        QCOMPARE(fade.above(), row.above);
        QCOMPARE(fade.below(), row.below);
        QCOMPARE(fade.topStrip()->isVisibleTo(&reader), row.above);
        QCOMPARE(fade.bottomStrip()->isVisibleTo(&reader), row.below);
    }
    QCOMPARE(changes.count(), 3);
    bar->setValue(bar->maximum() / 2);
    test::saveArtefact(&reader, QStringLiteral("reader-edge-fade"));

    // Content that fits: no fade at either edge.
    chat.setSubject(material());
    reader.resize(700, 900);
    QTRY_VERIFY(bar->maximum() == 0);
    QVERIFY(!fade.below());
    QVERIFY(!fade.above() && !fade.topStrip()->isVisibleTo(&reader));
}

// An area says it is destroyed before it deletes its parts; from then on the fade follows none of them, so
// nothing reaches into the area while it is half gone (a bar moving then would).
void ReaderTest::fadeLetsGoWithItsArea() {
    auto area = std::make_unique<QScrollArea>();
    auto* content = new QWidget;
    content->setMinimumHeight(1000);
    area->setWidget(content);
    area->resize(200, 100);
    area->show();
    QVERIFY(QTest::qWaitForWindowExposed(area.get()));
    auto* fade = new ScrollEdgeFade(*area, Theme::paper());
    QVERIFY(fade->below() && !fade->above());
    QSignalSpy edges(fade, &ScrollEdgeFade::edgesChanged);
    QScrollBar* bar = area->verticalScrollBar();
    bool moved = false;
    QObject::connect(area.get(), &QObject::destroyed, bar, [bar, &moved] {
        bar->setValue(bar->maximum());
        moved = true;
    });
    area.reset();
    QVERIFY(moved);
    QCOMPARE(edges.count(), 0);

    // A whole reader goes the same way, with its fade, path bar and header.
    auto reader = std::make_unique<ReaderView>(*app_, chatOf(material()));
    reader->resize(600, 300);
    reader->show();
    QVERIFY(QTest::qWaitForWindowExposed(reader.get()));
    QVERIFY(reader->fade());
    reader.reset();
}

// The path bar's label starts where the title does; the progress ring is drawn in the middle of its frame, in
// line with the language chip and the actions beside it.
void ReaderTest::headerLinesUp() {
    Material placed = material();
    placed.path = {"Deutsch", "A2"};
    ReaderView reader(*app_, chatOf(placed));
    reader.resize(700, 500);
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    QWidget* content = reader.widget();
    MaterialPathBar* bar = reader.pathBar();
    QTRY_VERIFY(bar->isVisible() && reader.header());
    test::grabShown(&reader);
    const int label = bar->mapTo(content, QPoint(MaterialPathBar::leadingOutset, 0)).x();
    QCOMPARE(label, reader.header()->title()->mapTo(content, QPoint(0, 0)).x());
    QCOMPARE(label, reader.passages().front()->mapTo(content, QPoint(0, 0)).x());

    auto* ring = reader.header()->findChild<Theme::ProgressRing*>();
    QVERIFY(ring);
    const QImage drawn = test::grabShown(ring).toImage();
    const QColor back = drawn.pixelColor(drawn.width() - 1, drawn.height() - 1);
    QRect inked;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (!test::colourNear(drawn.pixelColor(x, y), back, 30))
                inked |= QRect(x, y, 1, 1);
    QVERIFY(!inked.isEmpty());
    const QPoint middle = QRect(QPoint(0, 0), ring->size()).center();
    QVERIFY2(
        std::abs(inked.center().x() - middle.x()) <= 1 && std::abs(inked.center().y() - middle.y()) <= 1,
        qPrintable(QStringLiteral("ring drawn at %1,%2").arg(inked.center().x()).arg(inked.center().y())));
    const auto centreY = [&](QWidget* widget) { return widget->mapTo(content, widget->rect().center()).y(); };
    QVERIFY(std::abs(centreY(ring) - centreY(reader.header()->language())) <= 1);
    QVERIFY(std::abs(centreY(ring) - centreY(reader.header()->actions())) <= 1);
}

// The first screen's passages come at once, the others as they come within a screen of the viewport, each
// in a slot of its estimated height until then; the scroll stays on what is shown while passages above it are
// built; a change of the material meanwhile is followed.
void ReaderTest::longTextBuildsNearTheViewport() {
    Material book = material();
    book.passages.clear();
    const std::string sentence = "Der Hund bellt laut im Garten. ";
    for (int i = 0; i < 100; ++i) {
        Passage passage{"b" + std::to_string(i), i + 1, std::nullopt, "", {}};
        while (passage.text.size() < 500)
            passage.text += sentence;
        passage.sentences = {{0, 31}};
        book.passages.push_back(passage);
    }
    // Passages are taken until their text reaches the first screen's share.
    const auto size = static_cast<qsizetype>(book.passages[0].text.size());
    const auto firstScreen = static_cast<std::size_t>((ReaderView::firstScreen + size - 1) / size);
    QVERIFY(firstScreen > 1 && firstScreen < 100);
    ChatModel& chat = chatOf(book);
    ReaderView reader(*app_, chat);
    QVERIFY(reader.building());
    QCOMPARE(reader.passages().size(), firstScreen);
    QCOMPARE(reader.unbuilt(), int(100 - firstScreen));
    QCOMPARE(reader.questions().size(), std::size_t(1));

    book.digest.touched = {{"b0", 0}, {"b99", 0}};
    chat.setSubject(book);
    QCOMPARE(reader.passages().size(), firstScreen);
    reader.resize(700, 800);
    reader.show();
    QTRY_VERIFY(!reader.building());
    const std::size_t near = reader.passages().size();
    QVERIFY2(near >= firstScreen && near < 50, qPrintable(QString::number(near)));

    // The slots' estimate, corrected by what was built, gives the whole text about its built height.
    const auto ids = [&] {
        std::vector<int> numbers;
        for (const PassageText* passage : reader.passages())
            numbers.push_back(std::stoi(passage->passage().id.substr(1)));
        return numbers;
    };
    QScrollBar* bar = reader.verticalScrollBar();
    const int estimated = bar->maximum();
    bar->setValue(bar->maximum());
    QTRY_VERIFY(!reader.building());
    QVERIFY(std::ranges::is_sorted(ids()));
    QCOMPARE(ids().back(), 99);
    // Each passage is named by where it stands in the text, those built late too.
    for (const PassageText* passage : reader.passages())
        QCOMPARE(passage->text()->accessibleName(),
                 QStringLiteral("Passage %1").arg(std::stoi(passage->passage().id.substr(1)) + 1));
    QCOMPARE(backgroundAt(reader.passages().back()->text()->text(), 3), Theme::nsGoodWash());
    QCOMPARE(backgroundAt(reader.passages().front()->text()->text(), 3), Theme::nsGoodWash());
    QVERIFY(reader.questions()[0]->y() > reader.passages().back()->y());
    QVERIFY(reader.unbuilt() > 20);

    // Scrolled up to just above the first passage built at the end: the passages above it are built, and it
    // stays where it stood in the viewport.
    PassageText* first = nullptr;
    for (PassageText* passage : reader.passages())
        if (std::stoi(passage->passage().id.substr(1)) > 50) {
            first = passage;
            break;
        }
    QVERIFY(first);
    const int unbuilt = reader.unbuilt();
    bar->setValue(first->y() - 10);
    QVERIFY(reader.unbuilt() < unbuilt);
    QCOMPARE(first->y() - bar->value(), 10);
    QVERIFY(std::ranges::is_sorted(ids()));
    QTRY_VERIFY(!reader.building());
    QVERIFY(std::abs(bar->maximum() - estimated) < estimated / 5);
}

void ReaderTest::actionsMenu() {
    // The filter: tutor actions only, no "{selection}" in the prompt, no opening action.
    Harness harness;
    auto action = [](std::string id, Action::Runs runs, std::optional<std::string> prompt,
                     std::optional<Action::First> first = std::nullopt) {
        Action a;
        a.id = id;
        a.label = id;
        a.runs = runs;
        a.prompt = std::move(prompt);
        a.first = first;
        return a;
    };
    using enum Action::Runs;
    harness.actions = {action("summary", tutor, "Summarise the text."), action("read", speech, std::nullopt),
                       action("bare", tutor, std::nullopt), action("explain", tutor, "Explain {selection}."),
                       action("start", tutor, std::nullopt, Action::First::material)};
    QStringList ids;
    for (const Action& listed : materialActions(harness))
        ids << QString::fromStdString(listed.id);
    QCOMPARE(ids, (QStringList{"summary", "bare"}));
    QVERIFY(materialActions(Harness{}).empty());

    // The shipped harness's items; a pick runs the action with nothing else set; off while it runs.
    ChatModel& chat = chatOf(material());
    ActionsMenu menu(*app_, chat);
    QStringList labels;
    for (QAction* item : menu.items()->actions())
        labels << item->text();
    QCOMPARE(labels, (QStringList{"Summarize", "Key words", "Quiz me on the text", "Exam practice", "Role-play"}));
    QCOMPARE(menu.toolTip(), QStringLiteral("Material actions"));
    QVERIFY(menu.isEnabled());
    // A click pops the menu up and returns: no loop of its own runs under the click.
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QTest::mouseClick(&menu, Qt::LeftButton);
    QVERIFY(menu.items()->isVisible());
    menu.items()->close();
    menu.items()->actions().at(1)->trigger();
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    TurnStart expected;
    expected.action = "key-words";
    QCOMPARE(engine_.starts.back(), expected);
    QVERIFY(!menu.isEnabled());
    engine_.streams.back()->finish();
    QTRY_VERIFY(menu.isEnabled());
}

void ReaderTest::attachedWidths_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("reader");
    QTest::addColumn<int>("chat");
    QTest::newRow("1280") << 1280 << 512 << 767;
    QTest::newRow("800, the least") << 800 << 420 << 379;
    QTest::newRow("1000, raised to 420") << 1000 << 420 << 579;
    QTest::newRow("1049, 0.4 W rounds down") << 1049 << 420 << 628;
    QTest::newRow("1054, 0.4 W rounds up") << 1054 << 422 << 631;
    QTest::newRow("2000") << 2000 << 800 << 1199;
}

void ReaderTest::attachedWidths() {
    QFETCH(int, width);
    QFETCH(int, reader);
    QFETCH(int, chat);
    QCOMPARE(AttachedLayout::widths(width), (AttachedLayout::Widths{reader, chat}));
}

void ReaderTest::openingAndFailing() {
    // Opening: a spinner until the material comes.
    Reply held = Reply::json(toJSONString(material()));
    held.stallBeforeHead = true;
    server_->route("GET", "/api/materials/m1", held);
    app_->loadProfile();
    QTRY_VERIFY(app_->profile());
    app_->tabs().open(QStringLiteral("m1"));
    MaterialView& view = showView(QStringLiteral("m1"));
    QCOMPARE(view.state(), MaterialView::State::opening);
    QVERIFY(view.spinner()->isVisible());
    server_->release();
    QTRY_COMPARE(view.state(), MaterialView::State::open);
    QVERIFY(!view.spinner()->isVisible());
    QVERIFY(view.reader()->isVisible());

    // Open and attached: reader 512, rule, chat 767 beside it, and the opening turn running.
    QTRY_COMPARE(view.reader()->geometry(), QRect(0, 0, 512, 700));
    QCOMPARE(view.chatView()->parentWidget()->geometry(), QRect(513, 0, 767, 700));
    QVERIFY(view.attachButtons()->attachButton()->on());
    QTRY_COMPARE(engine_.starts.size(), std::size_t(1));
    QCOMPARE(engine_.starts[0].action, std::optional<std::string>("start-material"));
    QCOMPARE(parts_->chats().state().reader(), view.chat());
    // The opening turn's "Start" stands clear of the attach buttons over the transcript's corner.
    QTRY_VERIFY(!view.chatView()->shownIDs().empty());
    QTRY_VERIFY(view.chatView()->row(view.chatView()->shownIDs()[0])->y() > 0);
    QCOMPARE(rowsUnderTheButtons(view), QStringList());
    test::saveArtefact(window_.get(), QStringLiteral("reader-1280"));
    window_->resize(800, 700);
    QTRY_COMPARE(view.reader()->width(), 420);
    QCOMPARE(view.chatView()->parentWidget()->width(), 379);
    QTRY_COMPARE(rowsUnderTheButtons(view), QStringList());
    test::saveArtefact(window_.get(), QStringLiteral("reader-800"));

    // Detached: the reader alone, and the chat goes to the panel.
    parts_->chats().detach();
    QVERIFY(!view.chatView());
    QTRY_COMPARE(view.reader()->width(), 800);
    parts_->chats().attach();
    QVERIFY(view.chatView());
    engine_.finishAll();

    // Failed: the controller's message, else the fixed line.
    server_->route("GET", "/api/materials/m9", Reply::json(R"({"error":"server_error","detail":"Disk full."})", 500));
    MaterialView& failed = showView(QStringLiteral("m9"));
    QTRY_COMPARE(failed.state(), MaterialView::State::failed);
    QCOMPARE(failed.failureLabel()->text(), *parts_->chats().state().failure());
    QVERIFY(failed.failureLabel()->text().contains(QStringLiteral("Disk full.")));
    QVERIFY(failed.failureLabel()->isVisible() && !failed.spinner()->isVisible());

    server_->route("GET", "/api/materials/m8", Reply::stalled());
    MaterialView& dropped = showView(QStringLiteral("m8"));
    parts_->chats().state().setFailure(std::nullopt);
    parts_->chats().close(); // sign-out: the open in flight returns nothing
    QCOMPARE(dropped.state(), MaterialView::State::failed);
    QCOMPARE(dropped.failureLabel()->text(), MaterialView::openFailure);
}

void ReaderTest::newIdDropsTheOlderOpening() {
    Reply held = Reply::json(toJSONString(material()));
    held.stallBeforeHead = true;
    server_->route("GET", "/api/materials/m1", held);
    MaterialView& view = showView(QStringLiteral("m1"));
    QVERIFY(server_->waitForRequests(1));
    view.setId(QStringLiteral("m2"));
    QTRY_COMPARE(view.state(), MaterialView::State::open);
    QCOMPARE(view.reader()->material().id, std::string("m2"));
    server_->release();
    // m1's answer comes later and changes nothing here.
    const auto m1History = [&] {
        for (const auto& request : server_->requests())
            if (request.path == "/api/chats/cm1/messages")
                return true;
        return false;
    };
    QTRY_VERIFY(m1History());
    QApplication::processEvents();
    QCOMPARE(view.reader()->material().id, std::string("m2"));
    QCOMPARE(parts_->chats().state().reader(), view.chat());
}

void ReaderTest::readerBookkeeping() {
    ChatWindow& chats = parts_->chats();
    ChatWindowState& state = chats.state();
    app_->tabs().open(QStringLiteral("m1"));
    app_->tabs().open(QStringLiteral("m2"));
    MaterialView& first = showView(QStringLiteral("m1"));
    QTRY_COMPARE(first.state(), MaterialView::State::open);
    QCOMPARE(state.reader(), first.chat());

    // Hidden, the view lets go of the record and the panel may show its chat; attached, the panel is
    // hidden again when the view reappears.
    window_->hide();
    QCOMPARE(state.reader(), nullptr);
    chats.showChat(*first.chat());
    QVERIFY(chats.panel() && chats.panel()->isVisible());
    window_->show();
    QCOMPARE(state.reader(), first.chat());
    QVERIFY(!chats.panel() || !chats.panel()->isVisible());

    // Detached, with the application in the background: the panel is not brought up for a new reader;
    // in front, the reader's chat goes to the panel.
    window_.reset();
    QCOMPARE(state.reader(), nullptr);
    chats.detach();
    chats.hidePanel();
    QTRY_VERIFY(!chats.panel());
    QTRY_VERIFY(!QGuiApplication::focusWindow());
    MaterialView& second = showView(QStringLiteral("m2"), 1280, true);
    QTRY_COMPARE(second.state(), MaterialView::State::open);
    QVERIFY(!second.chatView());
    QTRY_COMPARE(second.reader()->width(), 1280);
    QCOMPARE(state.reader(), second.chat());
    QVERIFY(!chats.panel());
    server_->route("GET", "/api/materials/m3", Reply::json(toJSONString(material("m3", "Der Fisch"))));
    MaterialView& front = showView(QStringLiteral("m3"));
    QTRY_VERIFY(QGuiApplication::focusWindow());
    QTRY_COMPARE(front.state(), MaterialView::State::open);
    QVERIFY(chats.panel() && chats.panel()->isVisible());
    QCOMPARE(state.chat(), front.chat());
    chats.attach();
    QVERIFY(front.chatView());

    // Another view took the record: the first one leaving leaves it alone.
    auto other = std::make_unique<MaterialView>(*app_, parts_->chats(), QStringLiteral("m2"));
    other->resize(900, 600);
    other->show();
    QTRY_COMPARE(other->state(), MaterialView::State::open);
    QCOMPARE(state.reader(), other->chat());
    window_.reset();
    QCOMPARE(state.reader(), other->chat());
    other->hide();
    QCOMPARE(state.reader(), nullptr);
}

void ReaderTest::tabLabelFollowsTheSubject() {
    app_->tabs().open(QStringLiteral("m1"));
    MaterialView& view = showView(QStringLiteral("m1"));
    QTRY_COMPARE(view.state(), MaterialView::State::open);
    QCOMPARE(app_->tabs().info().at(QStringLiteral("m1")).title, QStringLiteral("Der Hund"));
    QCOMPARE(view.title(), QStringLiteral("Der Hund"));
    QCOMPARE(view.windowTitle(), QStringLiteral("Der Hund"));
    QCOMPARE(view.accessibleName(), QStringLiteral("Der Hund"));
    QSignalSpy labels(&app_->tabs(), &Tabs::infoChanged);
    Material renamed = material();
    renamed.title = "Der kleine Hund";
    renamed.image = "pic1";
    view.chat()->setSubject(renamed);
    QCOMPARE(app_->tabs().info().at(QStringLiteral("m1")),
             (Tabs::TabInfo{QStringLiteral("Der kleine Hund"), QStringLiteral("pic1")}));
    QCOMPARE(view.reader()->header()->title()->text(), QStringLiteral("Der kleine Hund"));
    QCOMPARE(view.title(), QStringLiteral("Der kleine Hund"));
    QCOMPARE(view.windowTitle(), QStringLiteral("Der kleine Hund"));
    const int written = labels.count();
    renamed.digest.progress = 0.9; // no change of title or picture: no new label
    view.chat()->setSubject(renamed);
    QCOMPARE(labels.count(), written);
}

// A reply still streaming in the stored history, from an app that quit mid-reply, shows as ended; one
// that failed keeps its own text and a finished one stays finished.
void ReaderTest::cutOffReplyShowsAsEnded() {
    server_->route("GET", "/api/chats/cm1/messages", Reply::json(R"({"messages":[
      {"id":"l1","role":"learner","action":"start-material","anchors":[],"status":"done","at":"2026-01-01T10:00:00Z"},
      {"id":"t1","role":"tutor","status":"done","at":"2026-01-01T10:00:01Z",
       "content":{"ask":"","parts":[{"type":"text","text":"Willkommen."}]}},
      {"id":"l2","role":"learner","action":"summary","status":"done","at":"2026-01-01T10:01:00Z"},
      {"id":"t2","role":"tutor","status":"failed","error":"Overloaded.","at":"2026-01-01T10:01:01Z"},
      {"id":"l3","role":"learner","text":"Und?","status":"done","at":"2026-01-01T10:02:00Z"},
      {"id":"t3","role":"tutor","status":"streaming","at":"2026-01-01T10:02:01Z"}]})"));
    app_->tabs().open(QStringLiteral("m1"));
    MaterialView& view = showView(QStringLiteral("m1"));
    QTRY_COMPARE(view.state(), MaterialView::State::open);
    QTRY_COMPARE(view.chat()->entries().size(), std::size_t(6));
    auto turn = [&](const std::string& id) { return *view.chat()->entries()[view.chat()->indexOf(id)].tutor(); };
    QCOMPARE(turn("t1").status, Message::Status::done);
    QCOMPARE(turn("t2").error, std::optional<std::string>("Overloaded."));
    QCOMPARE(turn("t3").status, Message::Status::failed);
    QCOMPARE(turn("t3").error, std::optional<std::string>("The reply was interrupted."));
    QVERIFY(!view.chat()->running());
    QVERIFY(engine_.starts.empty()); // the chat has its opening already

    auto* row = qobject_cast<TutorTurnView*>(view.chatView()->row("t3"));
    QVERIFY(row);
    QVERIFY(!row->spinner() || !row->spinner()->isVisible());
    QVERIFY(row->failureLabel() && row->failureLabel()->isVisible());
    QCOMPARE(row->failureLabel()->text(), QStringLiteral("The reply was interrupted."));
}

void ReaderTest::badMaterials() {
    // An empty material shows its path bar place and header only.
    Material empty = material();
    empty.passages.clear();
    empty.questions.clear();
    empty.digest.touched = {{"p1", 0}};
    ChatModel& chat = chatOf(empty);
    ReaderView reader(*app_, chat);
    reader.resize(700, 500);
    reader.show();
    QVERIFY(reader.passages().empty() && reader.questions().empty());
    QVERIFY(reader.header()->isVisible() && reader.header()->language()->isVisible());
    QCOMPARE(reader.pathBar()->parentWidget(), reader.column());
    QVERIFY(reader.pathBar()->y() < reader.header()->y());

    // Reversed, overlapping and out-of-range sentences, a repeated passage id and an answer index out of
    // range: what can show, shows.
    Material bad = material();
    bad.passages[0].sentences = {{20, 4}, {4, 25}, {10, 400}, {}};
    bad.passages[1].id = "p1";
    bad.digest.touched = {{"p1", 0}, {"p1", 1}, {"p1", 2}, {"p1", 3}, {"p1", 99}};
    bad.questions[0].answered = AnswerResult{"1", false, 12};
    bad.questions.push_back(Question{"q2", 2, "", {}, std::nullopt});
    chat.setSubject(bad);
    QCOMPARE(reader.passages().size(), std::size_t(1));
    QCOMPARE(backgroundAt(reader.passages()[0]->text()->text(), 6), Theme::nsGoodWash());
    QCOMPARE(reader.questions().size(), std::size_t(2));
    QCOMPARE(reader.questions()[0]->tileStates(),
             (std::vector<TileState>{TileState::plain, TileState::no, TileState::plain, TileState::plain}));
    QVERIFY(reader.questions()[1]->tiles().empty());
}

// Paste a text, read it with its chat beside it, run a whole-text action; then answer a starter's question
// and get the service's verdict.
void ReaderTest::mainRoadAgainstTheService() {
    test::ModelServer models(JSONValue::parse(R"({"replies":[
      {"steps":[{"tool":{"id":"d1","name":"describe_material","input":{"title":"Der Hund","languages":["de"]}}}]},
      {"steps":[{"text":["Willkommen ","zum Text."]}]},
      {"steps":[{"text":["Der Text ","handelt ","von einem Hund."]}]},
      {"steps":[{"text":"Hallo zum Markt."}]},
      {"steps":[{"text":"Genau, um acht."}]}]})"));
    test::ScopedEnv upstream("VESK_UPSTREAM_URL", models.baseURL());
    test::ScopedEnv upstreamKey("VESK_UPSTREAM_KEY", "upstream-key");
    test::LocalService service(VESK_SERVER_PATH, {"--draw-delay-ms", "0"});
    test::setSession(service.mintToken("ada"));
    parts_.reset();
    app_.reset();
    app_ = std::make_unique<AppModel>(test::configFor(service, *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    bool done = false;
    app_->saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "A2", std::nullopt}}}, [&] { done = true; });
    QTRY_VERIFY(done);

    window_ = std::make_unique<MainView>(*app_, parts_->chats(), parts_->fn(), parts_->places());
    window_->resize(1400, 800);
    window_->show();
    auto* main = static_cast<MainView*>(window_.get());
    app_->tabs().openDraft();
    auto* page = qobject_cast<NewTextPage*>(main->page());
    QVERIFY(page);
    page->start(QStringLiteral("Der Hund schläft im Garten. Er träumt von einem Knochen."));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<MaterialView*>(main->page()), 10000);
    auto* view = qobject_cast<MaterialView*>(main->page());
    QTRY_COMPARE_WITH_TIMEOUT(view->state(), MaterialView::State::open, 10000);
    QVERIFY(view->chatView() && view->chatView()->isVisible());
    ChatModel* chat = view->chat();
    // The pasted text's language is unknown until the opening turn files it; then the chip names it.
    LanguageButton* language = view->reader()->header()->language();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->entries().empty() && !chat->running(), 20000);
    QCOMPARE(chat->entries().back().tutor()->status, Message::Status::done);
    QCOMPARE(language->chip()->texts(), (QStringList{"DE", "\u00B7", "A2"}));
    QCOMPARE(view->title(), QStringLiteral("Der Hund"));

    // A whole-text action streams its reply into the chat beside the text.
    ActionsMenu* actions = view->reader()->header()->actions();
    QSignalSpy changed(chat, &ChatModel::entryChanged);
    actions->items()->actions().at(0)->trigger(); // Summarize
    QVERIFY(!actions->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    QVERIFY(actions->isEnabled());
    QVERIFY(changed.count() > 2);
    QVERIFY(chat->entries().back().tutor());
    QCOMPARE(chat->entries().back().tutor()->status, Message::Status::done);

    // A starter text's question, answered in the reader, shows the service's verdict.
    const auto library = app_->api()->fetchLibrary();
    const auto starter = std::find_if(library.materials.begin(), library.materials.end(),
                                      [](const MaterialSummary& m) { return m.starter; });
    QVERIFY(starter != library.materials.end());
    app_->tabs().open(QString::fromStdString(starter->id));
    QTRY_VERIFY(qobject_cast<MaterialView*>(main->page()) && main->page() != view);
    view = qobject_cast<MaterialView*>(main->page());
    QTRY_COMPARE_WITH_TIMEOUT(view->state(), MaterialView::State::open, 10000);
    chat = view->chat();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->entries().empty() && !chat->running(), 20000);
    QVERIFY(!view->reader()->questions().empty());
    QuestionView* question = view->reader()->questions().front();
    QCOMPARE(question->question().ask, std::string("Wann öffnet der Markt?"));
    QTest::mouseClick(question->buttons().at(1), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    QTRY_VERIFY(view->reader()->questions().front()->verdict());
    question = view->reader()->questions().front();
    QCOMPARE(question->verdict()->text(), QStringLiteral("Right"));
    QCOMPARE(question->tileStates()[1], TileState::ok);
    test::saveArtefact(window_.get(), QStringLiteral("reader-answered"));
    window_.reset();
    parts_->chats().close();
}

VESK_TEST_CLASS(ReaderTest)

} // namespace
} // namespace vesk


#include "ReaderTest.moc"
