// The chat's views offscreen: the flow layout, relative due times, the composer, the materials list, the
// panel and its controller, the transcript and the card quick view. Screenshots are saved as artefacts;
// the checks are on texts, geometry and state.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "ServiceRoad.h"
#include "Symbols.h"
#include "Theme.h"
#include "bag/BagView.h"
#include "capture/FnTap.h"
#include "chat/CardQuickView.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "chat/MaterialsList.h"
#include "chat/Transcript.h"
#include "components/AppIcon.h"
#include "components/ComponentShell.h"
#include "components/FittedScrollArea.h"
#include "components/FlowLayout.h"
#include "components/FocusMark.h"
#include "components/KindTag.h"
#include "components/MiniTable.h"
#include "components/NoteText.h"
#include "components/RelativeDue.h"
#include "components/RowsLayout.h"
#include "components/SayText.h"
#include "components/ScrollEdgeFade.h"
#include "components/Toast.h"
#include "library/LibraryView.h"
#include "settings/IgnoreSection.h"
#include "settings/LanguagePicker.h"
#include "settings/ModelSection.h"
#include "settings/ProfileSection.h"
#include "settings/SettingsView.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/NewTextPage.h"
#include "shell/RootWindow.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"
#include "text/ElidedLabel.h"
#include "text/SelectableText.h"
#include "widgets/CorrectionView.h"
#include "widgets/CustomView.h"
#include "widgets/ExplainView.h"
#include "widgets/FoldingComponent.h"
#include "widgets/FormsView.h"

#include "service/Coding.h"
#include "support/ScriptedServer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVariantAnimation>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <cstring>
#include <map>
#include <set>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;
using test::ScriptedTurns;

namespace {

const char* profileJSON = R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})";

using Widths = std::vector<std::vector<int>>;

// The widths of the rows' items for fixed item sizes (an item proposed a width takes it when it may
// shrink to it, else keeps its least width).
Widths rowWidths(const std::vector<QSize>& sizes, std::optional<int> width, int spacing,
                 const std::vector<int>& least = {}) {
    const auto rows = FlowLayout::rows(
        static_cast<int>(sizes.size()),
        [&](int index, std::optional<int> proposed) {
            if (!proposed)
                return sizes[index];
            const int floor = index < static_cast<int>(least.size()) ? least[index] : 0;
            return QSize(std::max(*proposed, floor), sizes[index].height());
        },
        width, spacing);
    Widths out;
    for (const auto& row : rows) {
        out.emplace_back();
        for (const auto& item : row.items)
            out.back().push_back(item.size.width());
    }
    return out;
}

std::chrono::system_clock::time_point at(const char* iso) {
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

Material material(const std::string& id, const std::string& title = "Der Hund") {
    Material m;
    m.id = id;
    m.chat = "c-" + id;
    m.title = title;
    m.languages = {"de"};
    return m;
}

std::string materialJSON(const std::string& id, const std::string& title = "Der Hund") {
    return encodeJSON(material(id, title));
}

Message learner(const std::string& id, std::optional<std::string> text) {
    Message m;
    m.id = id;
    m.role = Message::Role::learner;
    m.text = std::move(text);
    m.at = "2025-03-07T14:05:09Z";
    return m;
}

Message tutor(const std::string& id, const std::string& text,
              Message::Status status = Message::Status::done) {
    Message m;
    m.id = id;
    m.role = Message::Role::tutor;
    m.content = TurnContent{"", {ReplyPart(TextPart{text})}};
    m.status = status;
    m.at = "2025-03-07T14:05:09Z";
    return m;
}

// A history of `pairs` questions with their replies: q0, t0, q1, t1, ...
std::vector<Message> pairs(int count) {
    std::vector<Message> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(learner("q" + std::to_string(i), "Frage " + std::to_string(i)));
        out.push_back(tutor("t" + std::to_string(i), "Antwort " + std::to_string(i)));
    }
    return out;
}

WidgetTag explainTag(std::int64_t index) {
    Explain explain;
    explain.title = "Der Dativ";
    explain.kind = "grammar";
    explain.points = {"after mit"};
    return WidgetTag{index, ComponentProps(explain), false};
}

TurnUpdate started(const std::string& learnerID, const std::string& tutorID, std::string text = "Frage") {
    TurnStarted s;
    s.learner = learner(learnerID, std::move(text));
    Message t;
    t.id = tutorID;
    t.role = Message::Role::tutor;
    t.status = Message::Status::streaming;
    s.tutor = t;
    return TurnUpdate::Started{s};
}

TurnUpdate textDelta(std::string text) {
    return TurnUpdate::Wire{WireEvent(ReplyText{std::move(text)})};
}

// A right click on the word at `index`, which selects and reports it.
void rightClick(SelectableText& view, int index) {
    const QPointF at = view.rangeRect({index, 1}).center();
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    }
}

} // namespace

class ChatViewsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void flowRows();
    void flowPlacement();
    void fittedColumn();
    void relativeDueTable();
    void kindTag();
    void firstFrameTopLeft();
    void widening();
    void appIcon();
    void materialsList();
    void materialsListFailure();
    void hostileTexts_data();
    void hostileTexts();
    void everyPageIsReadable();
    void noticeIsAnAlertThatWraps();
    void noticeBreaksAWordWiderThanALine_data();
    void noticeBreaksAWordWiderThanALine();
    void panelHint();
    void composerKeysAndDraft();
    void composerHeights();
    void composerChips();
    void composerFocus();
    void transcriptWindow();
    void transcriptGrowthAndScrolling();
    void transcriptLook();
    void transcriptHints();
    void transcriptKeepsViews();
    void whatAScreenReaderHears_data();
    void whatAScreenReaderHears();
    void referencesFollowTheBag_data();
    void referencesFollowTheBag();
    void learnerBubbles();
    void quickViewStatus();
    void panelContent();
    void attachAndDetach();
    void panelRelease();
    void openMaterialShared();
    void openMaterialSuperseded();
    void openMaterialFailures();
    void chatScreenshot();

private:
    void makeApp(const std::string& defaults = "{}");
    // A material's chat whose history the server gives.
    ChatModel* loadedChat(const std::string& id, const std::vector<Message>& history);
    void routeMaterial(const std::string& id, const std::string& title = "Der Hund");

    ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
};

void ChatViewsTest::initTestCase() {
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server_.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
}

void ChatViewsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
}

void ChatViewsTest::cleanup() {
    parts_.reset();
    app_.reset();
}

void ChatViewsTest::makeApp(const std::string& defaults) {
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, defaults);
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
}

void ChatViewsTest::routeMaterial(const std::string& id, const std::string& title) {
    server_.route("GET", "/api/materials/" + id, Reply::json(materialJSON(id, title)));
}

ChatModel* ChatViewsTest::loadedChat(const std::string& id, const std::vector<Message>& history) {
    server_.route("GET", "/api/chats/c-" + id + "/messages", Reply::json(encodeJSON(History{history})));
    routeMaterial(id);
    auto* chat = new ChatModel(ChatSubject(material(id)), *app_);
    bool loaded = false;
    chat->load([&] { loaded = true; });
    if (!QTest::qWaitFor([&] { return loaded; }))
        return nullptr;
    return chat;
}

void ChatViewsTest::flowRows() {
    const std::vector<QSize> three{{40, 10}, {50, 10}, {30, 10}};
    QCOMPARE(rowWidths(three, 100, 8), (Widths{{40, 50}, {30}}));
    QCOMPARE(rowWidths(three, 98, 8), (Widths{{40, 50}, {30}}));
    QCOMPARE(rowWidths(three, 97, 8), (Widths{{40}, {50, 30}}));
    QCOMPARE(rowWidths(three, std::nullopt, 8), (Widths{{40, 50, 30}}));
    QCOMPARE(rowWidths({}, 100, 8), Widths{});
    // Wider than the width: measured again at the width; one that cannot shrink stands alone.
    QCOMPARE(rowWidths({{20, 10}, {150, 10}, {20, 10}}, 100, 8), (Widths{{20}, {100}, {20}}));
    QCOMPARE(rowWidths({{20, 10}, {150, 10}, {20, 10}}, 100, 8, {0, 120}), (Widths{{20}, {120}, {20}}));

    const auto rows = FlowLayout::rows(
        3, [](int index, std::optional<int>) { return QSize(40, 10 + 10 * index); }, 100, 8);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0].width, 88);
    QCOMPARE(rows[0].height, 20);
    QCOMPARE(FlowLayout::size(rows, 100, 4), QSize(88, 20 + 4 + 30));
    QCOMPARE(FlowLayout::size(rows, 60, 4), QSize(60, 54));
    QCOMPARE(FlowLayout::size({}, 100, 4), QSize(0, 0));
}

void ChatViewsTest::flowPlacement() {
    QWidget holder;
    auto* flow = new FlowLayout(8, 2, &holder);
    std::vector<QWidget*> items;
    for (QSize size : {QSize(40, 20), QSize(50, 30), QSize(30, 10)}) {
        auto* item = new QWidget(&holder);
        item->setFixedSize(size);
        flow->addWidget(item);
        items.push_back(item);
    }
    QCOMPARE(flow->heightForWidth(100), 30 + 2 + 10);
    holder.resize(100, flow->heightForWidth(100));
    holder.show();
    flow->activate();
    // Top-aligned within the row, the second row below the tallest item plus the line spacing.
    QCOMPARE(items[0]->geometry(), QRect(0, 0, 40, 20));
    QCOMPARE(items[1]->geometry(), QRect(48, 0, 50, 30));
    QCOMPARE(items[2]->geometry(), QRect(0, 32, 30, 10));
    QCOMPARE(flow->sizeHint(), QSize(40 + 8 + 50 + 8 + 30, 30));
}

// The column takes the viewport's width up to its cap and the height its rows want there; the scroll bar
// shows only while the rows do not fit, and the column narrows by the bar's width then.
void ChatViewsTest::fittedColumn() {
    FittedScrollArea area(300);
    area.setFrameShape(QFrame::NoFrame);
    auto* rows = new QVBoxLayout(area.column());
    const auto addRow = [&] {
        auto* label = new QLabel(QStringLiteral("Ein Satz, der bei schmaler Spalte auf mehrere Zeilen umbricht."));
        label->setWordWrap(true);
        rows->addWidget(label);
        return label;
    };
    addRow();
    area.resize(500, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.fit();
    QCOMPARE(area.column()->width(), 300);
    QCOMPARE(area.column()->x(), 100);
    QCOMPARE(area.column()->height(), 200);
    QVERIFY(!area.verticalScrollBar()->isVisible());

    area.resize(250, 200);
    area.fit();
    QCOMPARE(area.column()->width(), 250);
    std::vector<QLabel*> added;
    for (int i = 0; i < 8; ++i)
        added.push_back(addRow());
    QTRY_VERIFY(area.verticalScrollBar()->isVisible());
    const int bar = area.verticalScrollBar()->sizeHint().width();
    QCOMPARE(area.column()->width(), 250 - bar);
    QCOMPARE(area.column()->height(), rows->totalHeightForWidth(250 - bar));
    QCOMPARE(area.verticalScrollBar()->maximum(), area.column()->height() - area.viewport()->height());

    for (QLabel* label : added)
        delete label;
    QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
    QCOMPARE(area.column()->width(), 250);

    // A column of rows: each as wide as the column and as high as it wants there, one under the other; a
    // hidden row takes no place, a row that grows moves the rows below it, and no row is asked for its size
    // hint (which would measure it at a width never shown).
    struct Row final : QLabel {
        mutable int hints = 0;
        QSize sizeHint() const override {
            ++hints;
            return QLabel::sizeHint();
        }
    };
    FittedScrollArea rowsArea(300);
    rowsArea.setFrameShape(QFrame::NoFrame);
    auto* column = new RowsLayout(10, rowsArea.column());
    column->setContentsMargins(0, 0, 0, 0);
    std::vector<Row*> lines;
    for (int i = 0; i < 3; ++i) {
        lines.push_back(new Row);
        lines.back()->setText(QStringLiteral("Zeile"));
        lines.back()->setWordWrap(true);
        column->addWidget(lines.back());
    }
    rowsArea.resize(300, 400);
    rowsArea.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rowsArea));
    rowsArea.fit();
    const int line = lines[0]->heightForWidth(300);
    QCOMPARE(lines[0]->geometry(), QRect(0, 0, 300, line));
    QCOMPARE(lines[1]->geometry(), QRect(0, line + 10, 300, line));
    QCOMPARE(lines[2]->geometry(), QRect(0, 2 * (line + 10), 300, line));
    QCOMPARE(column->heightForWidth(300), 3 * line + 20);
    lines[1]->hide();
    QTRY_COMPARE(lines[2]->y(), line + 10);
    lines[1]->show();
    QTRY_COMPARE(lines[2]->y(), 2 * (line + 10));
    lines[1]->setText(
        QStringLiteral("Eine Zeile, die bei dieser Breite auf mehrere Zeilen umbricht, weil sie lang ist."));
    QTRY_VERIFY(lines[1]->height() > line);
    QCOMPARE(lines[0]->geometry(), QRect(0, 0, 300, line));
    QCOMPARE(lines[2]->y(), lines[1]->geometry().bottom() + 1 + 10);
    // A row put in between moves the rows below it.
    auto* inserted = new Row;
    inserted->setText(QStringLiteral("Neu"));
    inserted->setWordWrap(true);
    column->insertWidget(1, inserted);
    QCOMPARE(column->itemAt(1)->widget(), inserted);
    QTRY_COMPARE(inserted->y(), line + 10);
    QCOMPARE(lines[1]->y(), inserted->geometry().bottom() + 1 + 10);
    QCOMPARE(column->itemAt(3)->widget(), lines[2]);
    lines.push_back(inserted);
    for (const Row* row : lines)
        QCOMPARE(row->hints, 0);
}

void ChatViewsTest::relativeDueTable() {
    TestClock clock;
    clock.setDate(at("2025-03-07T12:00:00Z"));
    const struct {
        const char* due;
        const char* shown;
    } cases[] = {
        {"2025-03-07T12:00:30Z", "1m"},  // under a minute shows 1m
        {"2025-03-06T12:00:00Z", "1m"},  // the past counts as now
        {"2025-03-07T12:01:30Z", "2m"},  // 1.5 rounds away from zero
        {"2025-03-07T12:59:40Z", "60m"}, // the unit follows the time before rounding
        {"2025-03-07T13:00:00Z", "1h"},
        {"2025-03-09T00:00:00Z", "2d"},     // 36 h
        {"2025-04-21T12:00:00Z", "2mo"},    // 45 d
        {"2026-04-11T12:00:00Z", "1y"},     // 400 d
        {"2025-03-07T12:01:30.400Z", "2m"}, // fractional seconds
        {"2025-03-07T12:01:29.600Z", "1m"},
        {"2025-03-07T13:00:00+0100", "1m"}, // a zone without a separator
        {"2025-03-07T14:00:00+01:00", "1h"},
        {"2025-03-08", ""},
        {"tomorrow", ""},
        {"", ""},
        {"2025-13-07T12:00:00Z", ""},
    };
    for (const auto& c : cases)
        QCOMPARE(relativeDue(QString::fromLatin1(c.due), clock), QString::fromLatin1(c.shown));
    clock.advance(std::chrono::hours(2));
    QCOMPARE(relativeDue(QStringLiteral("2025-03-07T16:00:00Z"), clock), QStringLiteral("2h"));
}

void ChatViewsTest::kindTag() {
    KindTag tag(QStringLiteral("word"));
    QCOMPARE(tag.sizeHint().height(), 18);
    QVERIFY(tag.sizeHint().width() > 16);
    QCOMPARE(tag.accessibleName(), QStringLiteral("word"));
}

void ChatViewsTest::firstFrameTopLeft() {
    const QSize size(640, 800);
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        std::optional<QRect> anchor;
        std::optional<QRect> bounds;
        QRect frame;
    } cases[] = {
        // Room on the right: 8 px beside it, tops level.
        {QRect(100, 100, 900, 900), screen, QRect(1008, 100, 640, 800)},
        // Near the right edge: 8 px to its left.
        {QRect(1000, 100, 900, 900), screen, QRect(352, 100, 640, 800)},
        // No room on either side: clamped into the bounds' left edge.
        {QRect(200, 100, 1500, 900), screen, QRect(0, 100, 640, 800)},
        // Too low for the panel: its bottom stays inside the bounds.
        {QRect(100, 500, 900, 500), screen, QRect(1008, 280, 640, 800)},
        // Taller than the bounds: the top edge wins.
        {QRect(100, 50, 900, 500), QRect(0, 30, 1920, 600), QRect(1008, 30, 640, 800)},
        // No main window and no screen: the panel's own rectangle at (0, 0) is anchor and bounds.
        {std::nullopt, std::nullopt, QRect(0, 0, 640, 800)},
    };
    for (const auto& c : cases)
        QCOMPARE(ChatWindow::initialPanelFrame(size, c.anchor, c.bounds), c.frame);
}

void ChatViewsTest::widening() {
    const QRect screen(0, 0, 1920, 1080);
    QCOMPARE(ChatWindow::widened(QRect(100, 50, 900, 700), 1280, screen), QRect(100, 50, 1280, 700));
    // Near the right edge it moves left; the top edge stays.
    QCOMPARE(ChatWindow::widened(QRect(1000, 50, 900, 700), 1280, screen), QRect(640, 50, 1280, 700));
    // A narrower screen limits the width.
    QCOMPARE(ChatWindow::widened(QRect(10, 50, 900, 700), 1280, QRect(0, 0, 1024, 768)),
             QRect(0, 50, 1024, 700));
    QCOMPARE(ChatWindow::widened(QRect(10, 50, 1300, 700), 1280, screen), std::nullopt);
}

void ChatViewsTest::appIcon() {
    // A desktop entry under the data home names an icon file.
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QVERIFY(QDir().mkpath(applications));
    const QString png = QDir(folder_->path()).filePath(QStringLiteral("reader.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(png));
    QFile entry(applications + QStringLiteral("/org.example.Reader.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Action New]\nIcon=wrong\n[Desktop Entry]\nName=Reader\nIcon=" + png.toUtf8() +
                "\n");
    entry.close();
    QVERIFY(!AppIcon::forApp(QStringLiteral("org.example.Reader")).isNull());
    QVERIFY(!AppIcon(QStringLiteral("org.example.Reader.desktop"), 20).showsMark());
    for (const auto& app : {std::optional<QString>(), std::optional(QStringLiteral("org.example.Missing")),
                            std::optional(QStringLiteral("../evil")), std::optional(QString())})
        QVERIFY(AppIcon(app, 20).showsMark());
    QFile::remove(entry.fileName());
}

void ChatViewsTest::materialsList() {
    makeApp();
    server_.route(
        "GET", "/api/materials",
        Reply::json(
            R"({"materials":[)"
            R"({"id":"m1","title":"Der Hund","kind":"text","path":["A","B"],"source":"Zeitung","starter":false,)"
            R"("languages":["de"],"cards":0,"known":0,"touched":0,"sentences":0,"progress":0},)"
            R"({"id":"m2","title":"Die Katze","kind":"text","path":[],"starter":false,)"
            R"("languages":["de"],"cards":0,"known":0,"touched":0,"sentences":0,"progress":0},)"
            R"({"id":"m3","title":"Das Haus am See, in dem die Familie seit drei Generationen wohnt",)"
            R"("kind":"text","path":["Eins","Zwei","Drei"],"starter":false,)"
            R"("languages":["de"],"cards":0,"known":0,"touched":0,"sentences":0,"progress":0})"
            R"(]})"));
    QStringList picked;
    MaterialsList list(*app_, QStringLiteral("m2"), [&](QString id) { picked << id; });
    QVERIFY(list.progress());
    QVERIFY(list.rows().empty());
    list.resize(380, 400);
    list.show();
    QSignalSpy loaded(&list, &MaterialsList::loaded);
    QVERIFY(loaded.wait());
    QCOMPARE(list.failure(), std::nullopt);
    const auto rows = list.rows();
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0]->titleLabel()->text(), QStringLiteral("Der Hund"));
    QCOMPARE(rows[0]->detailLabel()->text(), QStringLiteral("Zeitung")); // the source before the path
    QVERIFY(!rows[1]->detailLabel());
    QCOMPARE(rows[2]->detailLabel()->text(), QStringLiteral("Eins › Zwei › Drei"));
    // A long title is one line cut at its tail; its text stays whole.
    auto* longTitle = qobject_cast<ElidedLabel*>(rows[2]->titleLabel());
    QVERIFY(longTitle);
    test::grabShown(&list);
    QVERIFY(longTitle->text().endsWith(QStringLiteral("wohnt")));

    QVERIFY2(longTitle->shownText().endsWith(QChar(0x2026)), qPrintable(longTitle->shownText()));
    QVERIFY(longTitle->height() < 2 * longTitle->fontMetrics().lineSpacing());
    QVERIFY(longTitle->geometry().right() < rows[2]->width() - 12);
    QCOMPARE(rows[0]->titleLabel()->font().weight(), QFont::Normal);
    QCOMPARE(rows[1]->titleLabel()->font().weight(), QFont::DemiBold);
    QVERIFY(rows[1]->current() && !rows[0]->current() && !rows[2]->current());
    test::saveArtefact(&list, QStringLiteral("materials-list"));
    QTest::mouseClick(rows[2], Qt::LeftButton);
    QCOMPARE(picked, QStringList{"m3"});

    // Without a current material no row is marked.
    MaterialsList plain(*app_, std::nullopt, {});
    plain.show();
    QSignalSpy plainLoaded(&plain, &MaterialsList::loaded);
    QVERIFY(plainLoaded.wait());
    for (auto* row : plain.rows())
        QVERIFY(!row->current() && row->titleLabel()->font().weight() == QFont::Normal);
    QVERIFY(plain.rows().front()->isVisible());
}

void ChatViewsTest::materialsListFailure() {
    makeApp();
    server_.route("GET", "/api/materials",
                  Reply::json(R"({"error":"unavailable","detail":"The library is resting."})", 503));
    MaterialsList list(*app_, std::nullopt, {});
    list.show();
    QSignalSpy loaded(&list, &MaterialsList::loaded);
    QVERIFY(loaded.wait());
    QVERIFY(!list.progress());
    QCOMPARE(list.failureLabel()->text(), QStringLiteral("The library is resting."));
    QVERIFY(list.rows().empty());
}

void ChatViewsTest::hostileTexts_data() {
    QTest::addColumn<QString>("sent");
    for (const char* text : {"<b>", "<img src=x>", "a &lt; b", "<a href=\"https://x\">x</a>", "&amp;", "<",
                             "Unknown field <b>level</b> in the profile"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

// What the notice and the library's failure line show is what was sent (the line after the service's error),
// however much it looks like markup.
void ChatViewsTest::hostileTexts() {
    QFETCH(QString, sent);
    // Shown as a plain label of the same look shows the text: same size, some width.
    auto shows = [&](QLabel* label, const QString& prefix = QString()) {
        QVERIFY(label);
        QCOMPARE(label->text(), prefix + sent);
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setFont(label->font());
        plain.setWordWrap(label->wordWrap());
        plain.setContentsMargins(label->contentsMargins());
        plain.setText(prefix + sent);
        QCOMPARE(label->sizeHint(), plain.sizeHint());
        const QMargins margins = label->contentsMargins();
        QVERIFY(label->sizeHint().width() - margins.left() - margins.right() > 0);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), prefix + sent);
    };

    // Tooltips of such texts too.
    const QString tip = plainToolTip(sent);
    QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip, sent);

    QWidget window;
    window.resize(600, 400);
    Toast toast(&window);
    toast.setText(sent);
    shows(toast.findChild<QLabel*>());

    makeApp();
    // A card kind the service sent, in a reply's card chip.
    CardChip chip(*app_, SuggestedCard{"k1", sent.toStdString(), "der Hund", "dog", std::nullopt});
    const QString chipTip = chip.toolTip();
    QCOMPARE(Qt::mightBeRichText(chipTip) ? QTextDocumentFragment::fromHtml(chipTip).toPlainText() : chipTip,
             QStringLiteral("A %1 card: open it in the Bag").arg(sent));
    server_.route("GET", "/api/materials",
                  Reply::json(QJsonDocument(QJsonObject{{"error", "unavailable"}, {"detail", sent}})
                                  .toJson(QJsonDocument::Compact)
                                  .toStdString(),
                              503));
    MaterialsList list(*app_, std::nullopt, {});
    list.show();
    QSignalSpy loaded(&list, &MaterialsList::loaded);
    QVERIFY(loaded.wait());
    shows(list.failureLabel());
}

namespace {
std::vector<QAccessible::Event> toldOfNotice;
QObject* noticeHeard = nullptr;

void hearNotice(QAccessibleEvent* event) {
    if (event->object() == noticeHeard)
        toldOfNotice.push_back(event->type());
}
} // namespace

// A notice is an alert that a screen reader is told of each time one comes, also when it replaces another in
// place; a long one wraps to the window, whose narrowest is 720 px, and shows whole.
void ChatViewsTest::noticeIsAnAlertThatWraps() {
    Accessibility::install(clock_);
    QWidget window;
    window.resize(720, 560);
    Toast toast(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&toast);
    QCOMPARE(node->role(), QAccessible::AlertMessage);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Notice"));

    toldOfNotice.clear();
    noticeHeard = &toast;
    Accessibility::setSink(hearNotice);
    auto restore = qScopeGuard([] {
        Accessibility::setSink(nullptr);
        noticeHeard = nullptr;
    });
    auto told = [](QAccessible::Event type) {
        return std::count(toldOfNotice.begin(), toldOfNotice.end(), type);
    };
    toast.setText(QStringLiteral("Profile saved"));
    QCOMPARE(told(QAccessible::Alert), 1);
    const QString long145 = QStringLiteral(
        "The service could not store the replies because the connection to the model was closed before "
        "its last part arrived; try again in a little while.");
    QCOMPARE(long145.size(), 145);
    toldOfNotice.clear();
    toast.setText(long145);
    QCOMPARE(told(QAccessible::Alert), 1);
    QCOMPARE(told(QAccessible::ObjectShow), 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(toast.findChild<QLabel*>())->text(QAccessible::Name),
             long145);

    QApplication::processEvents();
    test::saveArtefact(&window, QStringLiteral("notice-wrapped"));
    // Inside the window with room at the sides, on more than one line, its text all shown.
    // (The toast's own rectangle holds a 10 px margin for the shadow around the visible box.)
    QVERIFY2(toast.x() + 10 >= 24 && window.width() - toast.geometry().right() - 1 + 10 >= 24,
             qPrintable(QString::number(toast.width())));
    auto* label = toast.findChild<QLabel*>();
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(label->height() > 2 * label->fontMetrics().height() - 2);
    QCOMPARE(toast.geometry().bottom() + 1, window.height() - 24 + 10);

    // A short one stays one line, as wide as its words.
    toast.setText(QStringLiteral("Profile saved"));
    QApplication::processEvents();
    QVERIFY(label->height() < 2 * label->fontMetrics().height());
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(QStringLiteral("Profile saved")));
    QVERIFY(toast.width() < 300);

    // Narrowing the window wraps it again.
    toast.setText(long145);
    window.resize(900, 560);
    QApplication::processEvents();
    QVERIFY(toast.geometry().right() < 900);
    const int wide = label->height();
    window.resize(720, 560);
    QApplication::processEvents();
    QVERIFY(toast.geometry().right() < 720);
    QVERIFY(label->height() >= wide);
}

void ChatViewsTest::noticeBreaksAWordWiderThanALine_data() {
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("word"); // the longest word
    const QString address = QStringLiteral("https://example.org/") + QString(160, QLatin1Char('x'));
    const QString path =
        QStringLiteral("/home/ada/") + QString(150, QLatin1Char('y')) + QStringLiteral(".txt");
    QTest::newRow("an address alone") << address << address;
    QTest::newRow("a path among words")
        << QStringLiteral("Could not read ") + path + QStringLiteral(" now.") << path;
}

// A word wider than the widest notice breaks inside itself: the notice is as many lines high as its
// characters need, inside the window at its narrowest.
void ChatViewsTest::noticeBreaksAWordWiderThanALine() {
    QFETCH(QString, notice);
    QFETCH(QString, word);
    QWidget window;
    window.resize(720, 560);
    Toast toast(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    toast.setText(notice);
    QApplication::processEvents();
    test::saveArtefact(&window, QStringLiteral("notice-long-word"));
    auto* label = toast.findChild<QLabel*>();
    QVERIFY(toast.x() >= 0 && toast.geometry().right() < window.width());
    const QFontMetrics metrics(label->font());
    const int lines = (metrics.horizontalAdvance(word) + label->width() - 1) / label->width();
    QVERIFY(lines >= 2);
    QVERIFY2(label->height() >= lines * metrics.lineSpacing() - 1,
             qPrintable(QStringLiteral("%1 px high for %2 lines").arg(label->height()).arg(lines)));
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), notice);
}

// The steps of a reply that shows every widget kind once, with the harness's own sample inputs.
std::string everyWidgetSteps() {
    QFile file(QStringLiteral(VESK_SOURCE_DIR "/resources/harness/tools.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("tools.json is missing");
    const JSONValue tools = JSONValue::parse(file.readAll().toStdString());
    std::string steps;
    int count = 0;
    for (const JSONValue& tool : *tools.arrayValue()) {
        const JSONObject& spec = *tool.objectValue();
        if (!spec.find("widget"))
            continue;
        steps += R"(,{"tool":{"id":"k)" + std::to_string(count++) + R"(","name":")" +
                 *spec.find("name")->stringValue() + R"(","input":)" + spec.find("sample")->write() + "}}";
    }
    if (count != 18)
        qFatal("tools.json has %d widget tools", count);
    return steps;
}

// Each page walked as a screen reader walks it, with a reply holding a card and every widget kind in the
// chat, the chat in its own window, and a notice: every node the learner can focus or press has a name that
// is words (not a symbol's), controls that read alike are told apart, every text view offers its text, and
// the windows, the notice, the kind marks, the pickers, the tables, the progress rings and the correction have
// the role and name a screen reader expects.
void ChatViewsTest::everyPageIsReadable() {
    Accessibility::install(clock_);
    test::ServiceRoad road(R"({"replies":[
      {"steps":[{"text":"Die [Katze](card:katze) spielt. "},
                {"tool":{"id":"w1","name":"show_quiz","input":{"kind":"choice","ask":"Wer spielt?",
                  "options":["Der Hund","Die Katze"],"answer":1,"explain":"Die Katze spielt."}}},
                {"tool":{"id":"w2","name":"show_gloss_chunks","input":{"text":"Die Katze spielt",
                  "chunks":[{"words":[["Die Katze","the cat"],["spielt","plays"]]}],"translation":"The cat plays"}}},
                {"tool":{"id":"c1","name":"suggest_cards","input":{"cards":[{"op":"add","lang":"de",
                  "kind":"word","key":"katze","front":"die Katze","back":"the cat",
                  "example":"Die Katze spielt mit einem Ball."}]}}})" +
                               everyWidgetSteps() + R"(]},
      {"steps":[{"text":"Gut."}]}]})",
                           *folder_, clock_);
    AppModel& app = road.app;
    AppRoot parts(app);
    QTRY_VERIFY(app.profile());
    const Material text =
        road.paste("Der Hund", "Der Hund schläft im Garten. Die Katze spielt mit einem Ball.");
    RootWindow root(app, parts);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QStringList unreadable, cut;
    auto walkWindow = [&](QWidget* window, const QString& page) {
        test::saveArtefact(window, QStringLiteral("readable-") + page);
        for (const QString& node : test::unreadableNodes(window))
            unreadable << page + QStringLiteral(": ") + node;
        // At the window's least size for this page, every text still reads whole.
        const QSize size = window->size();
        for (int round = 0; round < 3; ++round) {
            window->resize(window->minimumSize());
            QApplication::processEvents();
        }
        test::saveArtefact(window, QStringLiteral("least-") + page);
        for (const QString& text : test::cutTexts(window))
            cut << page + QStringLiteral(" at ") + QString::number(window->width()) + QLatin1Char('x') +
                       QString::number(window->height()) + QStringLiteral(": ") + text;
        window->resize(size);
        QApplication::processEvents();
    };
    auto walk = [&](const QString& page) { walkWindow(&root, page); };
    auto showsText = [&](const QString& words) {
        const auto views = root.findChildren<SelectableText*>();
        return std::any_of(views.begin(), views.end(), [&](SelectableText* view) {
            return view->isVisible() && view->text().plainText().contains(words);
        });
    };
    // Widget → the role and name a screen reader is given.
    auto reads = [&](const QString& what, QWidget* widget, QAccessible::Role role, const QString& name) {
        if (!widget) {
            unreadable << what + QStringLiteral(" is missing");
            return;
        }
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (node->role() != role || node->text(QAccessible::Name) != name)
            unreadable << QStringLiteral("%1 reads as role %2 \"%3\", not role %4 \"%5\"")
                              .arg(what)
                              .arg(node->role())
                              .arg(node->text(QAccessible::Name))
                              .arg(role)
                              .arg(name);
    };

    app.tabs().setCurrent(Tab::of(QString::fromStdString(text.id)));
    QTRY_VERIFY_WITH_TIMEOUT(parts.chats().state().chat(), 20000);
    ChatModel* chat = parts.chats().state().chat();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running(), 20000);
    chat->setDraft(QStringLiteral("Was macht die Katze?"));
    chat->send();
    QTRY_VERIFY_WITH_TIMEOUT(!chat->running() && showsText(QStringLiteral("The cat plays")), 20000);
    walk(QStringLiteral("reader"));
    reads(QStringLiteral("main window"), &root, QAccessible::Window, QStringLiteral("Vesk"));
    // The correction's text reads by its kind (its two sentences are its parts), each table by what it
    // holds, and the progress ring as a named progress bar.
    auto* correction = root.findChild<CorrectionView*>();
    reads(QStringLiteral("correction"), correction ? correction->diffView() : nullptr, QAccessible::StaticText,
          QStringLiteral("Correction"));
    const auto tableOf = [](QWidget* view) -> QWidget* { return view ? view->findChild<MiniTable*>() : nullptr; };
    reads(QStringLiteral("forms table"), tableOf(root.findChild<FormsView*>()), QAccessible::Table,
          QStringLiteral("Forms of lopen"));
    reads(QStringLiteral("explanation table"), tableOf(root.findChild<ExplainView*>()), QAccessible::Table,
          QStringLiteral("Verb second"));
    reads(QStringLiteral("custom table"), root.findChild<BlockTable*>(), QAccessible::Table,
          QStringLiteral("The family of werk"));
    reads(QStringLiteral("reader's progress ring"), root.findChild<Theme::ProgressRing*>(),
          QAccessible::ProgressBar, QStringLiteral("Learning progress"));
    const auto shownMarks = [&] {
        QStringList marks;
        for (ComponentShell* shell : root.findChildren<ComponentShell*>())
            if (shell->markView())
                marks << QAccessible::queryAccessibleInterface(shell->markView())->text(QAccessible::Name);
        for (FoldedRow* row : root.findChildren<FoldedRow*>()) // the sample explanation starts folded
            if (row->markView())
                marks << QAccessible::queryAccessibleInterface(row->markView())->text(QAccessible::Name);
        marks.removeDuplicates();
        marks.sort();
        return marks;
    };
    // Every kind but "next", which has no mark, by its title, once the reload after the turn has settled.
    // (Picture and scene, whose pictures this service never draws, show no shell here.)
    const QStringList titles{"Alternatives", "Contrast", "Correction", "Custom",         "Dialogue",
                             "Exam task",    "Examples", "Explain",    "Forms",          "Gloss chunks",
                             "Pattern",      "Quiz",     "Register",   "Sentence frame", "Shadow"};
    QTRY_VERIFY2_WITH_TIMEOUT(shownMarks() == titles, qPrintable(shownMarks().join(QStringLiteral(", "))),
                              10000);

    // The reader's chat in a window of its own.
    parts.chats().detach();
    ChatPanel* panel = parts.chats().panel();
    QVERIFY(panel && panel->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    walkWindow(panel, QStringLiteral("chat-window"));
    reads(QStringLiteral("chat window"), panel, QAccessible::Window, panel->windowTitle());
    parts.chats().attach();

    app.tabs().setCurrent(Pane::library);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LibraryView*>(root.mainView()->page()) &&
                                 !qobject_cast<LibraryView*>(root.mainView()->page())->rows().empty(),
                             20000);
    walk(QStringLiteral("library"));
    reads(QStringLiteral("library's progress ring"), root.mainView()->page()->findChild<Theme::ProgressRing*>(),
          QAccessible::ProgressBar, QStringLiteral("Learning progress"));
    app.tabs().setCurrent(Pane::bag);
    QTRY_VERIFY_WITH_TIMEOUT(showsText(QStringLiteral("Die Katze spielt mit einem Ball.")), 20000);
    walk(QStringLiteral("bag"));
    auto* bag = root.findChild<BagView*>();
    QVERIFY(bag);
    reads(QStringLiteral("bag's language picker"), bag->picker(), QAccessible::ComboBox,
          QStringLiteral("Language"));
    app.tabs().setCurrent(Pane::settings);
    QTRY_VERIFY(qobject_cast<SettingsView*>(root.mainView()->page()));
    walk(QStringLiteral("settings"));
    auto* profile = root.findChild<ProfileSection*>();
    auto* model = root.findChild<ModelSection*>();
    auto* ignore = root.findChild<IgnoreSection*>();
    QVERIFY(profile && model && ignore);
    reads(QStringLiteral("support language"), profile->findChild<LanguagePicker*>(), QAccessible::ComboBox,
          QStringLiteral("You speak"));
    reads(QStringLiteral("model mode"), model->modePicker(), QAccessible::ComboBox, QStringLiteral("Mode"));
    reads(QStringLiteral("ignore field"), ignore->findChild<QLineEdit*>(), QAccessible::EditableText,
          QStringLiteral("App or site to ignore"));
    app.tabs().openDraft();
    QTRY_VERIFY(qobject_cast<NewTextPage*>(root.mainView()->page()));
    walk(QStringLiteral("new-text"));

    app.showNotice(QStringLiteral("Profile saved"));
    QTRY_VERIFY(root.toast()->isVisible());
    reads(QStringLiteral("notice"), root.toast(), QAccessible::AlertMessage, QStringLiteral("Notice"));

    for (const QString& node : unreadable) // each in full: a failure message is cut short
        qWarning("%s", qPrintable(node));
    for (const QString& text : cut)
        qWarning("%s", qPrintable(text));
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void ChatViewsTest::panelHint() {
    makeApp();
    QCOMPARE(vesk::panelHint(app_->defaults()),
             QStringLiteral("Open a text in the library, or select words in any app and hold Right Ctrl."));
    app_->defaults().set("holdKey", JSONValue(std::string("Super_L")));
    QCOMPARE(vesk::panelHint(app_->defaults()),
             QStringLiteral("Open a text in the library, or select words in any app and hold Left Super."));
    QCOMPARE(holdKeyName(QStringLiteral("F13")), QStringLiteral("F13"));
    app_->defaults().set("holdKey", JSONValue(std::string("NotAKey")));
    QCOMPARE(vesk::panelHint(app_->defaults()),
             QStringLiteral("Open a text in the library, or select words in any app and hold Right Ctrl."));
}

void ChatViewsTest::composerKeysAndDraft() {
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    Composer composer(*chat);
    composer.resize(600, 200);
    composer.show();
    ComposerField* field = composer.field();
    field->setFocus();
    QVERIFY(!composer.sendButton()->isEnabled());
    QCOMPARE(composer.sendButton()->toolTip(), QStringLiteral("Send (↩)"));

    // Return with a blank draft sends nothing.
    QTest::keyClicks(field, QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(turns.starts.empty());
    QVERIFY(!composer.sendButton()->isEnabled());
    chat->setDraft(QString());

    // Non-ASCII text arrives as typed; Shift+Return breaks the line, Return sends.
    for (const QString& ch : {QStringLiteral("G"), QStringLiteral("r"), QStringLiteral("ö"),
                              QStringLiteral("ß"), QStringLiteral("e")})
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, ch, Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("日"), Qt::NoModifier);
    QCOMPARE(chat->draft(), QStringLiteral("Größe\n日"));
    QVERIFY(composer.sendButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(turns.starts.size(), std::size_t(1));
    QCOMPARE(turns.starts[0].text, std::optional<std::string>("Größe\n日"));
    // The chat cleared its draft, and so the field.
    QCOMPARE(field->toPlainText(), QString());
    QVERIFY(chat->running());

    // While the tutor runs the button is off, but Return still lets the chat post its notice.
    chat->setDraft(QStringLiteral("Noch eine"));
    QCOMPARE(field->toPlainText(), QStringLiteral("Noch eine"));
    QVERIFY(!composer.sendButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Enter);
    QCOMPARE(turns.starts.size(), std::size_t(1));
    QCOMPARE(app_->notice(), std::optional(ChatModel::busyNotice));
    turns.last().send(started("l1", "t1", "Größe\n日"));
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    QVERIFY(composer.sendButton()->isEnabled());
    QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
    QCOMPARE(turns.starts.size(), std::size_t(2));
    turns.last().send(started("l2", "t2", "Noch eine"));
    turns.last().finish();
    QTRY_VERIFY(!chat->running());

    // Tab from the field reaches Send while there is something to send, and Space presses it.
    composer.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&composer));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    QVERIFY(field->hasFocus()); // nothing to send: Send is passed by
    chat->setDraft(QStringLiteral("Und jetzt?"));
    QTest::keyClick(field, Qt::Key_Tab);
    QVERIFY(composer.sendButton()->hasFocus());
    QTest::keyClick(composer.sendButton(), Qt::Key_Space);
    QCOMPARE(turns.starts.size(), std::size_t(3));
    QCOMPARE(turns.starts[2].text, std::optional<std::string>("Und jetzt?"));
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    chat->release();
}

void ChatViewsTest::composerHeights() {
    makeApp();
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    Composer composer(*chat);
    composer.resize(400, 300);
    composer.show();
    ComposerField* field = composer.field();
    const double line = field->lineHeight();
    const auto lines = [&](int n) { return static_cast<int>(std::ceil(n * line + 8)); };
    QCOMPARE(field->heightFor(300), lines(2)); // empty: two lines
    chat->setDraft(QStringLiteral("a\nb\nc"));
    QCOMPARE(field->heightFor(300), lines(3));
    chat->setDraft(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    QCOMPARE(field->heightFor(300), lines(6)); // stops at six and scrolls
    QCOMPARE(field->height(), lines(6));
    // A long line wraps into more lines at a narrower width.
    chat->setDraft(QString(60, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("wort ")));
    QVERIFY(field->heightFor(120) > field->heightFor(2000));
    QCOMPARE(field->heightFor(2000), lines(2));
    chat->release();
}

void ChatViewsTest::composerChips() {
    const QString emoji = QStringLiteral("👍🏽"); // one cluster, four UTF-16 units
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(48, QLatin1Char('a')), QString(48, QLatin1Char('a'))},
        {QString(49, QLatin1Char('a')), QString(47, QLatin1Char('a')) + QStringLiteral("…")},
        {QStringLiteral("eins\nzwei"), QStringLiteral("eins zwei")},
        {emoji.repeated(48), emoji.repeated(48)},
        {emoji.repeated(49), emoji.repeated(47) + QStringLiteral("…")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        QCOMPARE(Composer::chipText(c.text), c.shown);

    makeApp();
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    Composer composer(*chat);
    composer.resize(600, 200);
    composer.show();
    QVERIFY(composer.chips()->isHidden());
    QCOMPARE(composer.field()->placeholderText(), QStringLiteral("Ask the tutor anything"));
    QCOMPARE(QAccessible::queryAccessibleInterface(composer.field())->text(QAccessible::Description),
             QStringLiteral("Ask the tutor anything"));
    chat->addBubble(ContextBubble{QStringLiteral("der Hund\nbellt"), std::nullopt});
    chat->addBubble(ContextBubble{QString(49, QLatin1Char('b')), std::nullopt});
    QVERIFY(!composer.chips()->isHidden());
    QCOMPARE(composer.field()->placeholderText(), QStringLiteral("Ask about these"));
    QCOMPARE(QAccessible::queryAccessibleInterface(composer.field())->text(QAccessible::Description),
             QStringLiteral("Ask about these"));
    QStringList shown;
    for (auto* label : composer.chipLabels())
        shown << label->text();
    QCOMPARE(shown, (QStringList{"der Hund bellt", QString(47, QLatin1Char('b')) + QStringLiteral("…")}));
    test::saveArtefact(&composer, QStringLiteral("composer-chips"));
    // A chip's button shows the focus mark when the keys bring the keyboard there.
    {
        QAbstractButton* remove = composer.chips()->findChildren<QAbstractButton*>().front();
        composer.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&composer));
        remove->setFocus(Qt::TabFocusReason);
        QCOMPARE(FocusMark::shownOn(), remove);
        test::saveArtefact(&composer, QStringLiteral("focus-composer-chip"));
    }
    // Removing the chips through their buttons; the last one brings the plain placeholder back.
    for (int i = 0; i < 2; ++i) {
        auto buttons = composer.chips()->findChildren<QAbstractButton*>();
        QVERIFY(!buttons.isEmpty());
        QCOMPARE(buttons.front()->toolTip(), QStringLiteral("Remove"));
        QTest::mouseClick(buttons.front(), Qt::LeftButton);
    }
    QVERIFY(chat->bubbles().empty());
    QVERIFY(composer.chips()->isHidden());
    QCOMPARE(composer.field()->placeholderText(), QStringLiteral("Ask the tutor anything"));
    chat->release();
}

void ChatViewsTest::composerFocus() {
    makeApp();
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    chat->requestFocus(); // before the composer exists: not served by a new one
    QWidget other;
    auto* elsewhere = new QPlainTextEdit(&other);
    other.show();
    QWidget window;
    auto* composer = new Composer(*chat, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    other.activateWindow();
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());
    QVERIFY(!composer->field()->hasFocus());
    chat->requestFocus();
    QTRY_VERIFY(composer->field()->hasFocus());
    QCOMPARE(QApplication::activeWindow(), &window);
    chat->release();
}

void ChatViewsTest::transcriptWindow() {
    makeApp();
    const struct {
        int entries;
        std::vector<int> starts; // the start, then after each press of "Show earlier turns"
    } cases[] = {
        {30, {0}},
        {31, {1, 0}},
        {100, {70, 40, 10, 0}},
        {0, {0}},
    };
    for (const auto& c : cases) {
        std::vector<Message> history;
        for (int i = 0; i < c.entries; ++i)
            history.push_back(learner("e" + std::to_string(i), "Satz " + std::to_string(i)));
        ChatModel* chat = loadedChat("m1", history);
        QVERIFY(chat);
        ChatView view(*app_, *chat);
        for (std::size_t press = 0; press < c.starts.size(); ++press) {
            const int start = c.starts[press];
            QCOMPARE(view.start(), start);
            const auto ids = view.shownIDs();
            QCOMPARE(static_cast<int>(ids.size()), c.entries - start);
            if (!ids.empty())
                QCOMPARE(ids.front(), "e" + std::to_string(start));
            QCOMPARE(view.earlierButton()->isHidden(), start == 0);
            if (start > 0)
                QTest::mouseClick(view.earlierButton(), Qt::LeftButton);
        }
        chat->release();
    }
    QCOMPARE(ChatView::startFor(10, 20), 10); // a chosen start beyond the end is lowered to the count
}

// The transcript fades at an edge beyond which rows lie; "Show earlier turns" is in the secondary ink and
// takes the hover fill.
void ChatViewsTest::transcriptLook() {
    makeApp();
    ChatModel* chat = loadedChat("m1", pairs(20));
    QVERIFY(chat);
    ChatView view(*app_, *chat);
    view.resize(640, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    FittedScrollArea* area = view.scrollArea();
    auto* fade = area->findChild<ScrollEdgeFade*>();
    QVERIFY(fade);
    QScrollBar* bar = area->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    const auto edgePixel = [&](bool top) {
        const QImage drawn = test::grabShown(area).toImage();
        const QRect port = area->viewport()->geometry();
        return drawn.pixelColor(port.center().x(), top ? port.top() : port.bottom());
    };
    QVERIFY(fade->above() && !fade->below());
    QVERIFY(test::colourNear(edgePixel(true), Theme::canvas()));
    bar->setValue(0);
    QVERIFY(!fade->above() && fade->below());
    QVERIFY(test::colourNear(edgePixel(false), Theme::canvas()));

    QAbstractButton* earlier = view.earlierButton();
    QVERIFY(earlier->isVisible());
    QImage drawn = test::grabShown(earlier).toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = drawn.pixelColor(x, y);
    QVERIFY2(test::colourNear(darkest, Theme::inkSecondary(), 12), qPrintable(darkest.name()));
    QVERIFY(test::colourNear(drawn.pixelColor(3, earlier->height() / 2), Theme::canvas()));
    QTest::mouseMove(earlier, QPoint(3, earlier->height() / 2));
    QTRY_VERIFY(earlier->underMouse());
    drawn = test::grabShown(earlier).toImage();
    const QColor hover = Theme::hover();
    const QColor canvas = Theme::canvas();
    const auto mix = [&](int over, int under) {
        return qRound(over * hover.alphaF() + under * (1 - hover.alphaF()));
    };
    const QColor hovered(mix(hover.red(), canvas.red()), mix(hover.green(), canvas.green()),
                         mix(hover.blue(), canvas.blue()));
    QVERIFY2(test::colourNear(drawn.pixelColor(3, earlier->height() / 2), hovered),
             qPrintable(drawn.pixelColor(3, earlier->height() / 2).name()));
    QCOMPARE(earlier->height(), 28);
    chat->release();
}

void ChatViewsTest::transcriptGrowthAndScrolling() {
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    ChatModel* chat = loadedChat("m1", pairs(20));
    QVERIFY(chat);
    ChatView view(*app_, *chat);
    view.resize(640, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // A chat shows its end when it comes on screen.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(view.start(), 10);

    // Sending: the window keeps its start and grows; the new question goes to the top of the view.
    chat->setDraft(QStringLiteral("Was heißt das?"));
    chat->send();
    QCOMPARE(view.start(), 10);
    QCOMPARE(view.shownIDs().size(), std::size_t(32));
    const std::string sent = chat->entries()[40].id;
    QVERIFY(sent.starts_with("sent-"));
    TranscriptRow* question = view.row(sent);
    QVERIFY(question);
    // At the top of the visible area once the scroll has run (the last of 20 pairs stood at the bottom before),
    // top-left numbers.
    QWidget* viewport = view.scrollArea()->viewport();
    QTRY_COMPARE(question->mapTo(viewport, QPoint()).y(), 0);
    QTRY_VERIFY(view.findChildren<QVariantAnimation*>().isEmpty());
    QCOMPARE(question->mapTo(viewport, QPoint()).y(), 0);
    const int after = bar->value();
    // The reply starts below it in view, clear of the bottom fade, and grows without scrolling.
    turns.last().send(started("q20", "t20", "Was heißt das?"));
    turns.last().send(textDelta("Das heißt etwas. "));
    QTRY_VERIFY(view.row("t20") != nullptr);
    QApplication::processEvents();
    QCOMPARE(bar->value(), after);
    const QRect reply(view.row("t20")->mapTo(viewport, QPoint()), view.row("t20")->size());
    QVERIFY2(reply.top() >= question->height() && reply.bottom() < viewport->height() - ScrollEdgeFade::depth,
             qPrintable(QStringLiteral("reply %1..%2 in %3").arg(reply.top()).arg(reply.bottom()).arg(viewport->height())));
    for (int i = 0; i < 30; ++i)
        turns.last().send(textDelta(i % 7 == 6 ? "Absatz.\n\n" : "Das heißt etwas sehr Langes, Zeile für Zeile. "));
    for (int pass = 0; pass < 4; ++pass)
        QApplication::processEvents();
    QCOMPARE(bar->value(), after);
    QCOMPARE(question->mapTo(viewport, QPoint()).y(), 0);
    // Painted as it grows: what the window shows is what the transcript paints afresh (no stale line), under
    // the question and scrolled to the growing end.
    QTRY_VERIFY(view.findChildren<QVariantAnimation*>().isEmpty());
    for (int i = 0; i < 24; ++i) {
        if (i == 12)
            bar->setValue(bar->maximum());
        turns.last().send(textDelta(i % 5 == 4 ? "Absatz.\n\n" : "Noch etwas mehr, das die Zeile füllt. "));
        // A new line reaches the column a few posted layout requests later.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
        if (i % 4 == 3) {
            QWidget* shown = view.scrollArea()->viewport();
            const QImage screen = view.screen()->grabWindow(view.winId())
                                      .toImage()
                                      .copy(QRect(shown->mapTo(&view, QPoint()), shown->size()));
            // The edge fades lie over the viewport: compare what lies between them.
            const QRect between = shown->rect().adjusted(0, ScrollEdgeFade::depth, 0, -ScrollEdgeFade::depth);
            QCOMPARE(screen.copy(between).convertToFormat(QImage::Format_RGB32),
                     shown->grab().toImage().copy(between).convertToFormat(QImage::Format_RGB32));
        }
    }
    QCOMPARE(view.row("q20"), question); // renamed at started, the same view
    turns.last().finish();
    QTRY_VERIFY(!chat->running());

    // A tutor entry appended alone (cards added to an earlier reply) does not scroll.
    QTRY_VERIFY(view.findChildren<QVariantAnimation*>().isEmpty());
    QApplication::processEvents();
    const int before = bar->value();
    chat->appendCards({SuggestedCard{"k1", "word", "der Hund", "dog", std::nullopt}}, "missing-id");
    QApplication::processEvents();
    QCOMPARE(bar->value(), before);
    chat->release();
}

void ChatViewsTest::transcriptHints() {
    makeApp();
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    {
        ChatView view(*app_, *chat);
        QVERIFY(!view.emptyHint()->isHidden());
        QCOMPARE(view.emptyHint()->text(), QStringLiteral("Ask below, or select words in the text."));
        QVERIFY(view.loadErrorLabel()->isHidden());
    }
    CardDetail card;
    card.card.id = "k1";
    card.card.lang = "de";
    card.chat = "c-k1";
    server_.route("GET", "/api/chats/c-k1/messages",
                  Reply::json(R"({"error":"unavailable","detail":"History is resting."})", 503));
    auto* cardChat = new ChatModel(ChatSubject(card), *app_);
    ChatView cardView(*app_, *cardChat);
    QCOMPARE(cardView.emptyHint()->text(), QStringLiteral("Ask anything about this card below."));
    QVERIFY(!cardView.emptyHint()->isHidden());
    bool loaded = false;
    cardChat->load([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    // A failed load shows its text instead of the hint; the composer still works.
    QCOMPARE(cardView.loadErrorLabel()->text(), QStringLiteral("History is resting."));
    QVERIFY(!cardView.loadErrorLabel()->isHidden());
    QVERIFY(cardView.emptyHint()->isHidden());
    cardChat->setDraft(QStringLiteral("x"));
    QVERIFY(cardView.composer()->canSend());
    chat->release();
    cardChat->release();
}

void ChatViewsTest::transcriptKeepsViews() {
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    ChatModel* chat = loadedChat("m1", pairs(1));
    QVERIFY(chat);
    ChatView view(*app_, *chat);
    view.resize(700, 600);
    view.show();
    chat->setDraft(QStringLiteral("Frage"));
    chat->send();
    const std::string live = chat->entries()[3].id;
    QVERIFY(live.starts_with("live-"));
    auto* reply = qobject_cast<TutorTurnView*>(view.row(live));
    QVERIFY(reply);
    QVERIFY(reply->spinner()); // streaming without blocks: the spinner alone
    TranscriptRow* question = view.row(chat->entries()[2].id);
    QVERIFY(question);
    auto* asked = question->findChild<SelectableText*>();
    QVERIFY(asked);
    turns.last().send(started("q1", "t1"));
    turns.last().send(textDelta("Der [Hund](card:hund) "));
    QTRY_COMPARE(view.row("t1"), reply);
    QVERIFY(!reply->spinner());
    QTRY_COMPARE(reply->blockViews().size(), std::size_t(1));
    QWidget* text = reply->blockViews()[0];
    // The sent question took its stored id and kept its text view, which now selects under that id.
    QCOMPARE(view.row("q1"), question);
    QCOMPARE(question->findChild<SelectableText*>(), asked);
    rightClick(*asked, 1);
    auto& presenter = static_cast<SilentSelectionPresenter&>(app_->selection());
    QVERIFY(presenter.shown());
    QCOMPARE(presenter.shown()->menu.owner, QStringLiteral("q1:text"));
    presenter.close();

    // The reply growing and a widget's new props make no text outside them measure or lay out.
    const auto workOutside = [&](const QWidget* changing) {
        view.scrollArea()->fit();
        QApplication::processEvents();
        view.grab();
        std::map<const SelectableText*, int> work;
        for (const auto* shown : view.findChildren<SelectableText*>())
            if (!changing->isAncestorOf(shown))
                work[shown] = shown->stats().measures + shown->stats().layouts;
        return work;
    };
    auto before = workOutside(reply);
    turns.last().send(textDelta("bellt."));
    turns.last().send(TurnUpdate::Wire{WireEvent(WireTagOpen{"explain"})});
    QTRY_VERIFY(reply->openTagRow());
    QCOMPARE(workOutside(reply), before);
    {
        // The row of the widget being written is outlined in the line colour, not filled.
        QWidget* writing = reply->openTagRow();
        const QImage drawn = test::grabShown(writing).toImage();
        const int w = writing->width(), h = writing->height();
        for (const QPoint edge :
             {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)})
            QVERIFY2(test::colourNear(drawn.pixelColor(edge), Theme::line(), 8),
                     qPrintable(drawn.pixelColor(edge).name()));
        QVERIFY(test::colourNear(drawn.pixelColor(w - 4, h / 2), Theme::canvas()));
    }
    QCOMPARE(reply->blockViews()[0], text);
    QCOMPARE(qobject_cast<NoteText*>(text)->text()->text().plainText(), QStringLiteral("Der Hund bellt."));
    turns.last().send(TurnUpdate::Wire{WireEvent(explainTag(0))});
    QTRY_COMPARE(reply->blockViews().size(), std::size_t(2));
    QVERIFY(!reply->openTagRow());
    auto* widget = qobject_cast<FoldingComponent*>(reply->blockViews()[1]);
    QVERIFY(widget);
    QVERIFY(widget->isOpen());
    QCOMPARE(reply->blockViews()[0], text); // only the block that changed was touched
    before = workOutside(widget);
    WidgetTag retitled = explainTag(0);
    std::get<Explain>(retitled.props).title = "Der Dativ nach mit";
    turns.last().send(TurnUpdate::Wire{WireEvent(retitled)});
    QTRY_COMPARE(std::get<Explain>(widget->props()).title, std::string("Der Dativ nach mit"));
    QCOMPARE(workOutside(widget), before);
    QCOMPARE(reply->blockViews()[1], widget);

    // The stored reply and a reload keep every row and block view.
    Message stored = tutor("t1", "Der [Hund](card:hund) bellt.");
    stored.content->parts.push_back(ReplyPart(
        ToolPart{"w1", "show_explain", JSONValue::parse(encodeJSON(std::get<Explain>(explainTag(0).props))),
                 JSONValue(), std::nullopt}));
    turns.last().send(TurnUpdate::Finished{stored});
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{[&] {
                      auto history = pairs(1);
                      history.push_back(learner("q1", "Frage"));
                      history.push_back(stored);
                      return history;
                  }()})));
    bool loaded = false;
    chat->load([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    QCOMPARE(view.row("q1"), question);
    QCOMPARE(view.row("t1"), reply);
    QCOMPARE(reply->blockViews()[0], text);
    QCOMPARE(reply->blockViews()[1], widget);
    chat->release();
}
namespace {

// Holds a scripted reply until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    ScriptedServer::Handler hold(Reply reply) {
        return [this, reply](const test::RecordedRequest&) {
            std::unique_lock lock(mutex);
            opened.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
            return reply;
        };
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

std::size_t requestsTo(const ScriptedServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : server.requests())
        count += request.path == path;
    return count;
}

} // namespace

namespace {

struct Heard {
    // The object told of, numbered in the order objects were first heard of (an address can come again).
    int object;
    QString what;
    QAccessible::Event type;
    // For a state change: the states that changed.
    quint64 states = 0;
};
std::vector<Heard> heardAll;
std::map<const QObject*, int> heardObjects;
int heardCount = 0;

void hearAll(QAccessibleEvent* event) {
    QObject* object = event->object();
    auto known = heardObjects.find(object);
    if (known == heardObjects.end()) {
        known = heardObjects.emplace(object, heardCount++).first;
        if (object)
            QObject::connect(object, &QObject::destroyed, [object] { heardObjects.erase(object); });
    }
    Heard heard{known->second, object ? QString::fromLatin1(object->metaObject()->className()) : QString(),
                event->type()};
    if (event->type() == QAccessible::StateChanged) {
        const QAccessible::State changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
        static_assert(sizeof(changed) <= sizeof(quint64));
        std::memcpy(&heard.states, &changed, sizeof(changed));
    } else if (event->type() == QAccessible::TextCaretMoved) {
        heard.states = static_cast<quint64>(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
    }
    heardAll.push_back(heard);
}

} // namespace

void ChatViewsTest::whatAScreenReaderHears_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("a streamed reply") << false;
    QTest::newRow("a failed send") << true;
}

// What a reply tells the screen reader, from the send to its end: each row and part shown once (not shown,
// hidden and shown again), no caret told again where it was, and a failure line as an alert once it shows.
// Qt tells its own changes only to a bridge: run under X11 with the AT-SPI bus and
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (capture-x11.sh) to hear them all.
void ChatViewsTest::whatAScreenReaderHears() {
    QFETCH(bool, fails);
    Accessibility::install(clock_);
    makeApp();
    ScriptedTurns turns;
    turns.install(*app_);
    ChatModel* chat = loadedChat("m1", pairs(3));
    QVERIFY(chat);
    auto release = qScopeGuard([chat] { chat->release(); });
    ChatView view(*app_, *chat);
    view.resize(640, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();

    heardAll.clear();
    heardObjects.clear();
    // Under a bridge (xcb and the AT-SPI bus), once it is on.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    QAccessible::installUpdateHandler(hearAll);
    Accessibility::setSink(hearAll);
    auto restore = qScopeGuard([] {
        QAccessible::installUpdateHandler(nullptr);
        Accessibility::setSink(nullptr);
    });
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            clock_.advance(std::chrono::milliseconds(300));
            QApplication::processEvents();
        }
    };
    chat->setDraft(QStringLiteral("Was heißt das?"));
    chat->send();
    settle();
    turns.last().send(started("q9", "t9", "Was heißt das?"));
    QTRY_VERIFY(view.row("t9"));
    std::string said;
    if (fails) {
        turns.last().send(TurnUpdate::Failed{"model answered 503: busy"});
    } else {
        for (const char* piece : {"Das ", "heißt ", "etwas ", "Neues. ", "Und ", "noch ", "mehr."}) {
            said += piece;
            turns.last().send(textDelta(piece));
            QTRY_VERIFY(!chat->entries().empty() && view.row("t9"));
            settle();
        }
        turns.last().send(TurnUpdate::Wire{WireEvent(WireTagOpen{"explain"})});
        settle();
        turns.last().send(TurnUpdate::Wire{WireEvent(explainTag(0))});
        settle();
        Message stored = tutor("t9", said);
        stored.content->parts.push_back(ReplyPart(
            ToolPart{"w1", "show_explain", JSONValue::parse(encodeJSON(std::get<Explain>(explainTag(0).props))),
                     JSONValue(), std::nullopt}));
        auto history = pairs(3);
        history.push_back(learner("q9", "Was heißt das?"));
        history.push_back(stored);
        server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{history})));
        turns.last().send(TurnUpdate::Finished{stored});
    }
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    settle();
    QTest::qWait(200);
    settle();
    restore.dismiss();
    QAccessible::installUpdateHandler(nullptr);
    Accessibility::setSink(nullptr);

    std::map<QAccessible::Event, int> byType;
    std::map<int, QStringList> sequences;
    for (const Heard& heard : heardAll) {
        ++byType[heard.type];
        sequences[heard.object] << QString::number(heard.type, 16) +
                                       (heard.states ? QStringLiteral("/%1").arg(heard.states, 0, 16) : QString());
    }
    QStringList counts;
    for (const auto& [type, count] : byType)
        counts << QStringLiteral("0x%1: %2").arg(int(type), 0, 16).arg(count);
    qInfo("%s: %d events (%s)", QTest::currentDataTag(), int(heardAll.size()), qPrintable(counts.join(", ")));
    const auto told = [&](int object) {
        return (QStringLiteral("#%1: ").arg(object) + sequences[object].join(QLatin1Char(' '))).toUtf8();
    };

    // The failure line is an alert, told once, once it shows.
    if (fails) {
        auto* row = qobject_cast<TutorTurnView*>(view.row("t9"));
        QVERIFY(row && row->failureLabel());
        QCOMPARE(QAccessible::queryAccessibleInterface(row->failureLabel())->role(), QAccessible::AlertMessage);
        QCOMPARE(byType[QAccessible::Alert], 1);
    }
    // Qt tells its own changes (shown, hidden, caret) only while a bridge listens.
    if (!QAccessible::isActive())
        return;
    std::map<int, QAccessible::Event> last;
    std::map<int, quint64> lastDetail;
    std::set<int> shown;
    for (const Heard& heard : heardAll) {
        if (heard.type == QAccessible::ObjectShow)
            QVERIFY2(shown.insert(heard.object).second, told(heard.object).constData());
        if (heard.type == QAccessible::Alert)
            QVERIFY2(shown.contains(heard.object), told(heard.object).constData());
        // The caret told again where it was, with no change of the text between.
        if (heard.type == QAccessible::TextCaretMoved && last.contains(heard.object))
            QVERIFY2(last[heard.object] != QAccessible::TextCaretMoved || lastDetail[heard.object] != heard.states,
                     told(heard.object).constData());
        last[heard.object] = heard.type;
        lastDetail[heard.object] = heard.states;
    }
}

void ChatViewsTest::referencesFollowTheBag_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("bagged"); // whether the reference stands for a bag card afterwards
    QTest::newRow("saved to the bag") << "save" << true;
    QTest::newRow("deleted from the bag") << "delete" << false;
    QTest::newRow("the text's language changes") << "language" << true;
}

// A reply on screen draws its references anew when what they stand for changes: in its prose, a widget's
// note and a widget's spoken text, in the same views, with the selection kept.
void ChatViewsTest::referencesFollowTheBag() {
    QFETCH(QString, change);
    QFETCH(bool, bagged);
    const std::string fox = R"({"cards":[{"id":"k1","lang":"de","kind":"word","key":"fuchs","front":"der Fuchs",)"
                            R"("back":"fox","due":"2026-01-01T00:00:00Z","state":"new","seen":0,"hard":false,)"
                            R"("known":false}],"due":0,"hard":0,"all":1})";
    const std::string none = R"({"cards":[],"due":0,"hard":0,"all":0})";
    server_.route("GET", "/api/cards", Reply::json(change == QLatin1String("save") ? none : fox));
    makeApp();
    bool done = false;
    app_->refreshBag([&] { done = true; });
    QTRY_VERIFY(done);
    Message reply = tutor("t1", "Der [Fuchs](card:fuchs) schläft.");
    reply.content->parts.push_back(
        ToolPart{"w1", "show_quiz",
                 JSONValue::parse(R"({"kind":"cloze","ask":"Wo ist der [Fuchs](card:fuchs)?",)"
                                  R"("prompt":"Der [Fuchs](card:fuchs) ___ hier.","answer":"schläft","explain":"-"})"),
                 JSONValue::parse(R"("shown")"), std::nullopt});
    ChatModel* chat = loadedChat("m1", {learner("q1", "Wer?"), reply});
    QVERIFY(chat);
    Material french = material("m1");
    french.languages = {"fr"};
    if (change == QLatin1String("language"))
        chat->setSubject(french);
    server_.route("GET", "/api/cards", Reply::json(change == QLatin1String("delete") ? none : fox));

    ChatView view(*app_, *chat);
    view.resize(640, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* row = qobject_cast<TutorTurnView*>(view.row("t1"));
    QVERIFY(row);
    QPointer<NoteText> prose = qobject_cast<NoteText*>(row->blockViews().front());
    QVERIFY(prose);
    QList<QPointer<SelectableText>> texts{prose->text()};
    for (NoteText* note : row->findChildren<NoteText*>())
        if (note != prose && note->note().text.text().contains(QStringLiteral("Fuchs")))
            texts << note->text();
    for (SayText* say : row->findChildren<SayText*>())
        if (say->text()->text().text().contains(QStringLiteral("Fuchs")))
            texts << say->text();
    QCOMPARE(texts.size(), 3);
    // How a text draws the reference: "bag" (its key, a solid underline), "offer", or "plain".
    const auto drawn = [](const SelectableText& text) {
        const int at = static_cast<int>(text.text().text().indexOf(QStringLiteral("Fuchs")));
        for (const auto& run : text.text().runs())
            if (run.start <= at && at < run.start + run.length) {
                if (run.format.property(CardRefs::keyProperty).toString() != QStringLiteral("fuchs"))
                    return QStringLiteral("plain");
                return run.format.underlineStyle() == QTextCharFormat::SingleUnderline ? QStringLiteral("bag")
                                                                                        : QStringLiteral("offer");
            }
        return QStringLiteral("none");
    };
    for (const auto& text : texts)
        QCOMPARE(drawn(*text), bagged ? QStringLiteral("plain") : QStringLiteral("bag"));
    // The learner has "schläft" selected in the prose.
    const int word = static_cast<int>(prose->text()->text().text().indexOf(QStringLiteral("schläft")));
    prose->text()->select({word, 7});

    if (change == QLatin1String("language")) {
        chat->setSubject(material("m1"));
    } else {
        done = false;
        app_->refreshBag([&] { done = true; });
        QTRY_VERIFY(done);
    }
    for (const auto& text : texts) {
        QVERIFY(text);
        QTRY_COMPARE(drawn(*text), bagged ? QStringLiteral("bag") : QStringLiteral("plain"));
    }
    QCOMPARE(qobject_cast<NoteText*>(row->blockViews().front()), prose.data());
    const TextRange selected = prose->text()->selection();
    QCOMPARE(prose->text()->text().text().mid(selected.start, selected.length), QStringLiteral("schläft"));
    chat->release();
}

void ChatViewsTest::learnerBubbles() {
    makeApp();
    ChatModel* chat = loadedChat("m1", {});
    QVERIFY(chat);
    // Action labels: the harness's label, " Save" after the save action's; unknown ids in words.
    const std::string known = app_->harness()->actions.front().id;
    QCOMPARE(LearnerMessageView::actionLabel(*app_, known),
             QString::fromStdString(app_->harness()->actions.front().label));
    QCOMPARE(LearnerMessageView::actionLabel(*app_, "say-it-again"), QStringLiteral("Say it again"));

    const MessageAnchor first{"t0", "der Hund", "der Hund bellt"};
    const MessageAnchor second{"t0", "die Katze", "die Katze"};
    const struct {
        std::vector<Anchor> anchors;
        std::optional<std::string> text;
        std::optional<std::string> action;
        QStringList parts;
        bool label;
    } cases[] = {
        {{first, second}, "Was ist das?", std::nullopt, {"der Hund", "die Katze", "Was ist das?"}, false},
        {{first}, std::nullopt, std::nullopt, {"der Hund"}, false},
        {{PassageAnchor{"gone", 0, 4}}, "Nur Text", std::nullopt, {"Nur Text"}, false},
        {{}, std::nullopt, "say-it-again", {}, true},
        {{first}, "Und?", "say-it-again", {"der Hund", "Und?"}, true},
    };
    for (const auto& c : cases) {
        Message message = learner("q", c.text);
        message.anchors = c.anchors;
        message.action = c.action;
        LearnerMessageView view(*app_, *chat, message);
        QCOMPARE(view.partTexts(), c.parts);
        QCOMPARE(view.actionLabel() != nullptr, c.label);
    }
    chat->release();
}

void ChatViewsTest::quickViewStatus() {
    TestClock clock;
    clock.setDate(at("2025-03-07T12:00:00Z"));
    CardSummary card;
    card.id = "k1";
    card.kind = "word";
    card.state = CardSummary::State::review;
    card.due = "2025-03-09T12:00:00Z";
    const CardOffer offer{"de",         "word",      "hund", "der Hund", "dog", "Der Hund bellt.",
                          std::nullopt, std::nullopt};
    CardSummary hard = card;
    hard.hard = true;
    hard.due = "bald";
    CardSummary known = card;
    known.known = true;
    const struct {
        CardRefs::Target target;
        QString status;
    } cases[] = {
        {CardRefs::Target(offer), "Click to add to your bag"},
        {CardRefs::Target(card), "In your bag · review · review in 2d"},
        {CardRefs::Target(hard), "In your bag · review · hard · review in "},
        {CardRefs::Target(known), "In your bag · known"},
    };
    for (const auto& c : cases)
        QCOMPARE(CardQuickView::status(c.target, clock), c.status);

    makeApp();
    CardQuickView view(*app_, CardRefs::Target(offer));
    QCOMPARE(view.width(), CardQuickView::fixedWidth);
    QVERIFY(view.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(view.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(view.exampleLabel()->text(), QStringLiteral("Der Hund bellt."));
}

void ChatViewsTest::panelContent() {
    makeApp();
    routeMaterial("m1", "Der Hund");
    ChatWindow& chats = parts_->chats();
    ChatPanel& panel = chats.makePanel();
    ChatWindowView* view = panel.view();
    panel.show();
    QCOMPARE(view->content(), ChatWindowView::Content::hint);
    QCOMPARE(view->line()->text(),
             QStringLiteral("Open a text in the library, or select words in any app and hold Right Ctrl."));
    QCOMPARE(view->titleButton()->title(), QStringLiteral("Chat"));
    QCOMPARE(panel.minimumSize(), QSize(380, 420));
    panel.resize(panel.minimumSize());
    QApplication::processEvents();
    test::saveArtefact(&panel, QStringLiteral("panel-hint"));
    QVERIFY2(test::cutTexts(&panel).isEmpty(), qPrintable(test::cutTexts(&panel).join(u'\n')));
    chats.state().setFailure(QStringLiteral("This text could not open."));
    QCOMPARE(view->content(), ChatWindowView::Content::failure);
    QCOMPARE(view->line()->text(), QStringLiteral("This text could not open."));

    ChatModel* chat = loadedChat("m1", pairs(1));
    QVERIFY(chat);
    chats.switchTo(*chat);
    QCOMPARE(view->content(), ChatWindowView::Content::chat);
    QCOMPARE(&view->chatView()->chat(), chat);
    QCOMPARE(view->titleButton()->title(), QStringLiteral("Der Hund"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Der Hund"));
    QCOMPARE(chats.state().failure(), std::nullopt);
    QPointer<ChatView> transcript = view->chatView();
    // The title button opens the list in place of the transcript; picking closes it.
    QTest::mouseClick(view->titleButton(), Qt::LeftButton);
    QVERIFY(chats.state().listing());
    QCOMPARE(view->content(), ChatWindowView::Content::list);
    QVERIFY(view->titleButton()->on());
    QCOMPARE(view->materialsList()->failure(), std::nullopt);
    // The chips: card when off, fill when on, a hairline border either way, and the shadow below them.
    {
        RaisedButton* on = view->titleButton();
        RaisedButton* off = view->attachButtons()->attachButton()->on()
                                ? view->attachButtons()->detachButton()
                                : view->attachButtons()->attachButton();
        QVERIFY(!off->on());
        for (RaisedButton* chip : {on, off}) {
            const QImage drawn = test::grabShown(chip).toImage();
            QVERIFY(test::colourNear(drawn.pixelColor(chip->width() / 2, 3),
                                     chip->on() ? Theme::fill() : Theme::card()));
            QVERIFY(test::colourNear(drawn.pixelColor(chip->width() / 2, 0), Theme::line(), 8));
            QVERIFY(test::colourNear(drawn.pixelColor(0, chip->height() / 2), Theme::line(), 8));
        }
        const QImage drawn = test::grabShown(off).toImage();
        const QColor shade = drawn.pixelColor(off->width() / 2, off->height() - 1);
        QVERIFY2(shade.lightness() < Theme::canvas().lightness() &&
                     shade.lightness() > Theme::line().lightness(),
                 qPrintable(shade.name()));
    }
    chats.state().setListing(false);
    QCOMPARE(view->content(), ChatWindowView::Content::chat);
    // The list took the transcript's place; closing it shows the same chat again, in a view of its own.
    QVERIFY(!transcript);
    QVERIFY(view->chatView());
    QCOMPARE(&view->chatView()->chat(), chat);

    CardDetail card;
    card.card.id = "k1";
    card.chat = "c-k1";
    auto* cardChat = new ChatModel(ChatSubject(card), *app_);
    chats.switchTo(*cardChat);
    QCOMPARE(view->titleButton()->title(), QStringLiteral("Chat"));
    chats.close();
    QCOMPARE(view->content(), ChatWindowView::Content::hint);
    cardChat->release();
}

void ChatViewsTest::attachAndDetach() {
    for (const auto& [defaults, attached] :
         {std::pair{"{}", true}, std::pair{R"({"chatAttached":false})", false},
          std::pair{R"({"chatAttached":"no"})", true}}) {
        makeApp(defaults);
        QCOMPARE(parts_->chats().state().attached(), attached);
        cleanup();
    }
    makeApp();
    ChatWindow& chats = parts_->chats();
    QWidget main;
    main.setObjectName(QStringLiteral("main"));
    main.setGeometry(20, 30, 1000, 700);
    main.show();
    QCOMPARE(ChatWindow::mainWindow(), &main);
    ChatModel* reader = loadedChat("m1", {});
    QVERIFY(reader);
    chats.state().setReader(reader);

    // Detaching puts the reader's chat into the panel and narrows the main window to 880.
    chats.detach();
    QVERIFY(!chats.state().attached());
    app_->defaults().flush();
    QCOMPARE(app_->defaults().boolean("chatAttached"), std::optional(false));
    QCOMPARE(chats.state().chat(), reader);
    QVERIFY(chats.panel() && chats.panel()->isVisible());
    QCOMPARE(main.width(), 880);
    auto* buttons = chats.panel()->view()->attachButtons();
    QVERIFY(buttons->detachButton()->on() && buttons->detachButton()->isChecked());
    QVERIFY(!buttons->attachButton()->on() && !buttons->attachButton()->isChecked());
    test::saveArtefact(chats.panel(), QStringLiteral("panel-detached"));

    // Attaching from the panel's button: the reader shows it beside the text, the panel hides.
    QTest::mouseClick(buttons->attachButton(), Qt::LeftButton);
    QVERIFY(chats.state().attached());
    QCOMPARE(app_->defaults().boolean("chatAttached"), std::optional(true));
    QVERIFY(!chats.panel() || !chats.panel()->isVisible());
    const int screenWidth = main.screen()->availableGeometry().width();
    QCOMPARE(main.width(), std::min(1280, screenWidth));
    // Showing the reader's own chat while attached hides the panel instead.
    chats.showPanel(false);
    QVERIFY(!chats.panel() || !chats.panel()->isVisible());
    // Floating, it stays on top, in place.
    chats.showPanel(true);
    QVERIFY(chats.panel()->isVisible());
    QVERIFY(chats.panel()->floats());
    QVERIFY(chats.panel()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    chats.setFloating(false);
    QVERIFY(!chats.panel()->isVisible());

    // A card's chat cannot be attached: the flag is set and nothing else happens.
    chats.detach();
    chats.state().setReader(nullptr);
    CardDetail card;
    card.card.id = "k1";
    card.chat = "c-k1";
    auto* cardChat = new ChatModel(ChatSubject(card), *app_);
    chats.showChat(*cardChat);
    const QRect before = main.geometry();
    chats.attach();
    QVERIFY(chats.state().attached());
    QVERIFY(chats.panel()->isVisible());
    QCOMPARE(main.geometry(), before);

    // A captured material not open in the main window: its tab opens and the panel hides.
    chats.detach();
    ChatModel* captured = loadedChat("m2", {});
    QVERIFY(captured);
    chats.showChat(*captured);
    chats.attach();
    QCOMPARE(app_->tabs().items().back(), Tab::of(QStringLiteral("m2")));
    QVERIFY(!chats.panel()->isVisible());
    reader->release();
    cardChat->release();
}

void ChatViewsTest::panelRelease() {
    makeApp();
    ChatWindow& chats = parts_->chats();
    chats.showPanel(false);
    QPointer<ChatPanel> panel = chats.panel();
    QVERIFY(panel && panel->isVisible());
    const QRect frame = panel->geometry();
    QCOMPARE(frame.size(), QSize(640, 800).boundedTo(frame.size()));
    // Hidden and shown again within one turn: kept.
    chats.hidePanel();
    chats.showPanel(false);
    QApplication::processEvents();
    QCOMPARE(chats.panel(), panel.data());
    // Hidden: released on the next turn, and retired.
    chats.hidePanel();
    QVERIFY(panel);
    QApplication::processEvents();
    QVERIFY(!chats.panel());
    QTRY_VERIFY(!panel);

    // The frame survives in "chatFrame".
    chats.showPanel(false);
    chats.panel()->setGeometry(50, 60, 500, 600);
    clock_.advance(std::chrono::seconds(1));
    app_->defaults().flush();
    const auto saved = app_->defaults().value("chatFrame");
    QVERIFY(saved && saved->isObject());
    chats.hidePanel();
    QApplication::processEvents();
    chats.showPanel(false);
    QCOMPARE(chats.panel()->geometry().size(), QSize(500, 600));
}

void ChatViewsTest::openMaterialShared() {
    makeApp();
    Gate gate;
    server_.route("GET", "/api/materials/m1", gate.hold(Reply::json(materialJSON("m1"))));
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(encodeJSON(History{pairs(1)})));
    server_.clearRequests();
    app_->tabs().open(QStringLiteral("m1"));
    ChatWindow& chats = parts_->chats();
    std::vector<ChatModel*> got;
    chats.openMaterial(QStringLiteral("m1"), false, [&](ChatModel* chat) { got.push_back(chat); });
    chats.openMaterial(QStringLiteral("m1"), false, [&](ChatModel* chat) { got.push_back(chat); });
    gate.release();
    QTRY_COMPARE(got.size(), std::size_t(2));
    QVERIFY(got[0] && got[0] == got[1]);
    QCOMPARE(requestsTo(server_, "/api/materials/m1"), std::size_t(1));
    QCOMPARE(got[0]->entries().size(), std::size_t(2)); // its history loaded
    QCOMPARE(chats.state().chat(), got[0]);
    QCOMPARE(chats.kept()[QStringLiteral("m1")].data(), got[0]);
    // Found again without a fetch.
    ChatModel* again = nullptr;
    chats.openMaterial(QStringLiteral("m1"), false, [&](ChatModel* chat) { again = chat; });
    QCOMPARE(again, got[0]);
    QCOMPARE(requestsTo(server_, "/api/materials/m1"), std::size_t(1));

    // A chat the reader made while the fetch ran is the one returned; none is made.
    ChatModel* reader = loadedChat("m2", {});
    Gate second;
    server_.route("GET", "/api/materials/m2", second.hold(Reply::json(materialJSON("m2"))));
    ChatModel* result = nullptr;
    bool done = false;
    chats.openMaterial(QStringLiteral("m2"), false, [&](ChatModel* chat) {
        result = chat;
        done = true;
    });
    QVERIFY(server_.waitForRequests(server_.requestCount()));
    chats.state().setReader(reader);
    second.release();
    QTRY_VERIFY(done);
    QCOMPARE(result, reader);
    QCOMPARE(chats.state().chat(), reader);
    reader->release();
}

void ChatViewsTest::openMaterialSuperseded() {
    makeApp();
    Gate slow;
    server_.route("GET", "/api/materials/m1", slow.hold(Reply::json(materialJSON("m1", "Langsam"))));
    server_.route("GET", "/api/chats/c-m1/messages", Reply::json(R"({"messages":[]})"));
    routeMaterial("m2", "Schnell");
    server_.route("GET", "/api/chats/c-m2/messages", Reply::json(R"({"messages":[]})"));
    app_->tabs().open(QStringLiteral("m1"));
    ChatWindow& chats = parts_->chats();
    ChatModel* first = nullptr;
    ChatModel* later = nullptr;
    bool firstDone = false;
    chats.openMaterial(QStringLiteral("m1"), false, [&](ChatModel* chat) {
        first = chat;
        firstDone = true;
    });
    chats.openMaterial(QStringLiteral("m2"), false, [&](ChatModel* chat) { later = chat; });
    QTRY_VERIFY(later);
    QCOMPARE(chats.state().chat(), later);
    slow.release();
    QTRY_VERIFY(firstDone);
    // The overtaken request still makes, keeps and returns its chat; the panel stays with the later one.
    QVERIFY(first);
    QCOMPARE(materialOf(first), std::optional(QStringLiteral("m1")));
    QCOMPARE(chats.kept()[QStringLiteral("m1")].data(), first);
    QCOMPARE(chats.state().chat(), later);
    QCOMPARE(chats.state().failure(), std::nullopt);
}

void ChatViewsTest::openMaterialFailures() {
    makeApp();
    ChatWindow& chats = parts_->chats();
    const struct {
        int status;
        bool tabCloses;
    } cases[] = {{404, true}, {503, false}};
    for (const auto& c : cases) {
        server_.route("GET", "/api/materials/gone",
                      Reply::json(R"({"error":"nope","detail":"That text is not here."})", c.status));
        app_->tabs().open(QStringLiteral("gone"));
        chats.kept()[QStringLiteral("gone")] = nullptr;
        bool done = false;
        ChatModel* result = nullptr;
        chats.openMaterial(QStringLiteral("gone"), false, [&](ChatModel* chat) {
            result = chat;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(!result);
        QCOMPARE(chats.state().failure(), std::optional(QStringLiteral("That text is not here.")));
        const auto& tabs = app_->tabs().items();
        QCOMPARE(std::find(tabs.begin(), tabs.end(), Tab::of(QStringLiteral("gone"))) == tabs.end(),
                 c.tabCloses);
        QCOMPARE(chats.kept().contains(QStringLiteral("gone")), !c.tabCloses);
        chats.state().setFailure(std::nullopt);
    }

    // A failed refresh keeps the chat and writes the failure.
    ChatModel* chat = loadedChat("m1", {});
    chats.switchTo(*chat);
    server_.route("GET", "/api/materials/m1", Reply::json(R"({"error":"busy"})", 500));
    bool done = false;
    ChatModel* refreshed = nullptr;
    chats.openMaterial(QStringLiteral("m1"), true, [&](ChatModel* got) {
        refreshed = got;
        done = true;
    });
    QTRY_VERIFY(done);
    QCOMPARE(refreshed, chat);
    QCOMPARE(chats.state().failure(), std::optional(QStringLiteral("busy")));

    // A fetch that ends after sign-out's close makes nothing and returns nothing.
    Gate gate;
    server_.route("GET", "/api/materials/m3", gate.hold(Reply::json(materialJSON("m3"))));
    done = false;
    ChatModel* late = chat;
    chats.openMaterial(QStringLiteral("m3"), false, [&](ChatModel* got) {
        late = got;
        done = true;
    });
    chats.close();
    QVERIFY(done);
    QVERIFY(!late);
    gate.release();
    QTest::qWait(100);
    QVERIFY(!chats.state().chat());
    QVERIFY(chats.kept().empty());
}

void ChatViewsTest::chatScreenshot() {
    // The bag holds the cards the replies refer to, so their references show resolved.
    Bag bag;
    for (const auto& [id, key, front] :
         {std::tuple{"k8", "hund", "Hund"}, std::tuple{"k9", "katze", "Katze"}}) {
        CardSummary card;
        card.id = id;
        card.lang = "de";
        card.key = key;
        card.kind = "word";
        card.front = front;
        bag.cards.push_back(card);
    }
    server_.route("GET", "/api/cards", Reply::json(encodeJSON(bag)));
    makeApp();
    bool loaded = false;
    app_->refreshBag([&] { loaded = true; });
    QTRY_VERIFY(loaded);
    QCOMPARE(app_->bag().size(), std::size_t(2));
    ScriptedTurns turns;
    turns.install(*app_);
    Message question = learner("q0", "Was heißt das?");
    question.anchors =
        std::vector<Anchor>{MessageAnchor{"t9", "Der Hund bellt laut.", "Der Hund bellt laut."}};
    ChatModel* chat = loadedChat("m1", {question, tutor("t0", "Der [Hund](card:hund) und die "
                                                              "[Katze](card:katze) sind im Bag.")});
    QVERIFY(chat);
    ChatPanel& panel = parts_->chats().makePanel();
    parts_->chats().switchTo(*chat);
    panel.resize(640, 800);
    panel.show();
    chat->setDraft(QStringLiteral("Und das Verb?"));
    chat->send();
    turns.last().send(started("q1", "t1", "Und das Verb?"));
    turns.last().send(textDelta("**bellen** ist regelmäßig."));
    turns.last().send(TurnUpdate::Wire{WireEvent(explainTag(0))});
    CardsApplied applied;
    applied.added = {SuggestedCard{"k1", "word", "bellen", "to bark", std::nullopt},
                     SuggestedCard{"k2", "phrase", "laut bellen", "to bark loudly", std::nullopt}};
    turns.last().send(TurnUpdate::Cards{SuggestCards{}, applied});
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    chat->setDraft(QStringLiteral("Noch etwas?"));
    chat->send();
    turns.last().send(started("q2", "t2", "Noch etwas?"));
    turns.last().send(TurnUpdate::Failed{"The model is unavailable."});
    turns.last().finish();
    QTRY_VERIFY(!chat->running());
    ChatView* view = panel.view()->chatView();
    auto* cards = qobject_cast<TutorTurnView*>(view->row("t1"));
    QVERIFY(cards && cards->cards());
    QCOMPARE(cards->cards()->chips().size(), std::size_t(2));
    QCOMPARE(cards->cards()->chips()[0]->toolTip(), QStringLiteral("A word card: open it in the Bag"));
    // Blocks, then the chips.
    QVERIFY(cards->cards()->y() > cards->blockViews()[1]->y());
    auto* failed = qobject_cast<TutorTurnView*>(view->row("t2"));
    QVERIFY(failed && failed->failureLabel());
    QCOMPARE(failed->failureLabel()->text(), QStringLiteral("The model is unavailable."));
    auto* prose = qobject_cast<TutorTurnView*>(view->row("t0"));
    QCOMPARE(qobject_cast<NoteText*>(prose->blockViews()[0])->text()->text().plainText(),
             QStringLiteral("Der Hund und die Katze sind im Bag."));
    QCOMPARE(qobject_cast<LearnerMessageView*>(view->row("q0"))->partTexts(),
             (QStringList{"Der Hund bellt laut.", "Was heißt das?"}));
    // A click on a chip opens the card in the bag.
    QTest::mouseClick(cards->cards()->chips()[0], Qt::LeftButton);
    QCOMPARE(app_->cardToOpen(), std::optional(QStringLiteral("k1")));
    QCOMPARE(app_->tabs().current(), Place(Pane::bag));
    view->scrollArea()->verticalScrollBar()->setValue(0);
    test::saveArtefact(&panel, QStringLiteral("chat"));
    parts_->chats().close();
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
}

std::unique_ptr<QObject> makeDispatchTest();
std::unique_ptr<QObject> makeFocusTest();

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Theme::apply(application);
    FocusMark::follow();
    ChatViewsTest views;
    int status = QTest::qExec(&views, argc, argv);
    auto dispatch = makeDispatchTest();
    status |= QTest::qExec(dispatch.get(), argc, argv);
    auto focus = makeFocusTest();
    status |= QTest::qExec(focus.get(), argc, argv);
    return status;
}

#include "ChatViewsTest.moc"
