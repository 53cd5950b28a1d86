// The chat's views offscreen: the flow layout, relative due times, the composer, the materials list, the
// panel and its controller, the transcript and the card quick view. Screenshots are saved as artefacts;
// the checks are on texts, geometry and state.

#include "AppFixture.h"
#include "Symbols.h"
#include "bag/KindTag.h"
#include "bag/RelativeDue.h"
#include "chat/ChatWindow.h"
#include "chat/MaterialsList.h"
#include "components/FlowLayout.h"
#include "library/AppIcon.h"

#include "support/ScriptedServer.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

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

} // namespace

class ChatViewsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void flowRows();
    void flowPlacement();
    void relativeDueTable();
    void kindTag();
    void firstFrameTopLeft();
    void widening();
    void appIcon();
    void materialsList();
    void materialsListFailure();

private:
    void makeApp(const std::string& defaults = "{}");

    ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
};

void ChatViewsTest::initTestCase() {
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
}

void ChatViewsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
}

void ChatViewsTest::cleanup() {
    app_.reset();
}

void ChatViewsTest::makeApp(const std::string& defaults) {
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, defaults);
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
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

void ChatViewsTest::relativeDueTable() {
    TestClock clock;
    clock.setDate(at("2025-03-07T12:00:00Z"));
    const struct {
        const char* due;
        const char* shown;
    } cases[] = {
        {"2025-03-07T12:00:30Z", "1m"},          // under a minute shows 1m
        {"2025-03-06T12:00:00Z", "1m"},          // the past counts as now
        {"2025-03-07T12:01:30Z", "2m"},          // 1.5 rounds away from zero
        {"2025-03-07T12:59:40Z", "60m"},         // the unit follows the time before rounding
        {"2025-03-07T13:00:00Z", "1h"},
        {"2025-03-09T00:00:00Z", "2d"},          // 36 h
        {"2025-04-21T12:00:00Z", "2mo"},         // 45 d
        {"2026-04-11T12:00:00Z", "1y"},          // 400 d
        {"2025-03-07T12:01:30.400Z", "2m"},      // fractional seconds
        {"2025-03-07T12:01:29.600Z", "1m"},
        {"2025-03-07T13:00:00+0100", "1m"},      // a zone without a separator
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
    entry.write("[Desktop Action New]\nIcon=wrong\n[Desktop Entry]\nName=Reader\nIcon=" + png.toUtf8() + "\n");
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
    server_.route("GET", "/api/materials",
                  Reply::json(R"({"materials":[)"
                              R"({"id":"m1","title":"Der Hund","kind":"text","path":["A","B"],"source":"Zeitung","starter":false,)"
                              R"("languages":["de"],"cards":0,"known":0,"touched":0,"sentences":0,"progress":0},)"
                              R"({"id":"m2","title":"Die Katze","kind":"text","path":[],"starter":false,)"
                              R"("languages":["de"],"cards":0,"known":0,"touched":0,"sentences":0,"progress":0},)"
                              R"({"id":"m3","title":"Das Haus","kind":"text","path":["Eins","Zwei","Drei"],"starter":false,)"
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

QTEST_MAIN(ChatViewsTest)
#include "ChatViewsTest.moc"
