// The views offscreen: the main window with its sidebar and rules, the toast over both roots, the theme.
// Screenshots are saved as artefacts; the checks are on texts, geometry and state.

#include "AppFixture.h"
#include "MainView.h"
#include "RootWindow.h"
#include "Symbols.h"
#include "Theme.h"
#include "Toast.h"
#include "chat/ChatWindow.h"
#include "settings/SignInView.h"

#include "support/ScriptedServer.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

const char* profileJSON = R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})";

QStringList rowTitles(const Sidebar& sidebar) {
    QStringList out;
    for (auto* row : sidebar.tabRows())
        out << row->title();
    if (sidebar.newTextRow())
        out << QStringLiteral("+") + sidebar.newTextRow()->title();
    return out;
}

} // namespace

class ViewsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sidebarWidthAndStoredChoice();
    void readerStartsCollapsed();
    void dueCountAndDot();
    void profileLessLearnerGoesToSettings();
    void tabRows();
    void newPagePerSwitch();
    void toastOverBothRoots();
    void theme();

private:
    void makeApp(const std::string& defaults, bool signedIn = true);
    MainView* main() const { return root_->mainView(); }

    ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<RootWindow> root_;
};

void ViewsTest::initTestCase() {
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":3,"hard":0,"all":0})"));
    server_.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
}

void ViewsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
}

void ViewsTest::cleanup() {
    root_.reset();
    app_.reset();
}

void ViewsTest::makeApp(const std::string& defaults, bool signedIn) {
    test::setSession(signedIn ? std::optional<std::string>("t") : std::nullopt);
    test::writeDefaults(*folder_, defaults);
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    root_ = std::make_unique<RootWindow>(*app_);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
}

void ViewsTest::sidebarWidthAndStoredChoice() {
    makeApp("{}"); // no stored choice: expanded
    QCOMPARE(root_->size(), QSize(1280, 800));
    QCOMPARE(root_->minimumSize(), QSize(720, 560));
    QCOMPARE(root_->windowTitle(), QStringLiteral("Vesk"));
    QCOMPARE(main()->sidebar()->width(), 200);
    QCOMPARE(main()->sidebarButton()->toolTip(), QStringLiteral("Collapse the sidebar"));
    for (auto* row : main()->sidebar()->paneRows())
        QVERIFY(row->toolTip().isEmpty());
    QTRY_VERIFY(app_->profileLoaded());
    test::saveArtefact(root_.get(), QStringLiteral("main-expanded"));

    QTest::mouseClick(main()->sidebarButton(), Qt::LeftButton);
    QCOMPARE(main()->sidebar()->width(), 56);
    QCOMPARE(main()->sidebarButton()->accessibleName(), QStringLiteral("Expand the sidebar"));
    QStringList helps;
    for (auto* row : main()->sidebar()->paneRows())
        helps << row->toolTip();
    QCOMPARE(helps, (QStringList{"Library", "Bag", "Settings"}));
    QCOMPARE(main()->sidebar()->newTextRow()->toolTip(),
             QStringLiteral("A new text: paste one to learn from it"));
    test::saveArtefact(root_.get(), QStringLiteral("main-collapsed"));
    app_->defaults().flush();
    QCOMPARE(*Defaults(app_->defaults().file()).value("sidebarExpanded")->boolValue(), false);

    // A new main view (after a relaunch) reads the stored choice.
    cleanup();
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    root_ = std::make_unique<RootWindow>(*app_);
    QCOMPARE(main()->sidebar()->width(), 56);
}

void ViewsTest::readerStartsCollapsed() {
    makeApp(R"({"sidebarExpanded":true})");
    ChatModel chat(QStringLiteral("c1")), other(QStringLiteral("c2"));
    ChatWindowState& state = app_->chats().state();
    state.setReader(&chat);
    QCOMPARE(main()->sidebar()->width(), 56);
    main()->toggleSidebar();
    QCOMPARE(main()->sidebar()->width(), 200);
    state.setReader(nullptr);
    QCOMPARE(main()->sidebar()->width(), 200);
    main()->toggleSidebar(); // outside the reader: stored
    QCOMPARE(main()->sidebar()->width(), 56);
    main()->toggleSidebar();
    state.setReader(&other);
    QCOMPARE(main()->sidebar()->width(), 56); // each reading starts collapsed
    main()->toggleSidebar();
    state.setReader(nullptr);
    app_->defaults().flush();
    QCOMPARE(app_->defaults().writes("sidebarExpanded"), 2); // only the two toggles outside the reader
    QCOMPARE(*Defaults(app_->defaults().file()).value("sidebarExpanded")->boolValue(), true);
}

void ViewsTest::dueCountAndDot() {
    makeApp(R"({"sidebarExpanded":true})");
    PaneRow* bag = main()->sidebar()->paneRows()[1];
    QVERIFY(!bag->badge()->isVisible());
    QVERIFY(!bag->dot()->isVisibleTo(bag));
    QTRY_COMPARE(app_->dueCount(), 3);
    QVERIFY(bag->badge()->isVisible());
    QCOMPARE(bag->badge()->text(), QStringLiteral("3"));
    QCOMPARE(bag->badge()->height(), 18);
    QVERIFY(!bag->dot()->isVisibleTo(bag));
    main()->toggleSidebar();
    QVERIFY(!bag->badge()->isVisibleTo(bag));
    QVERIFY(bag->dot()->isVisibleTo(bag));
    QCOMPARE(bag->dot()->size(), QSize(8, 8));
    // Centred on the 15 px symbol's top-trailing corner in its 20 px frame, 2 px out and 2 px up.
    QCOMPARE(bag->icon()->size(), QSize(20, 20));
    QCOMPARE(PaneRow::dotCentre(QSizeF(20, 20)), QPointF(19.5, 0.5));
    const QPointF centre = QRectF(bag->dot()->geometry()).center(); // whole pixels: within half a pixel
    QVERIFY(qAbs(centre.x() - 19.5) <= 0.5 && qAbs(centre.y() - 0.5) <= 0.5);
}

void ViewsTest::profileLessLearnerGoesToSettings() {
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(R"({"error":"not_found"})", 404));
    server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
    test::setSession(std::string("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server.url("/"), *folder_), clock_);
    app_->start();
    QTRY_VERIFY(app_->profileLoaded()); // loaded before the main view exists
    root_ = std::make_unique<RootWindow>(*app_);
    QVERIFY(app_->tabs().current() == Place(Pane::settings));

    // With a profile the place stays.
    cleanup();
    makeApp("{}");
    QTRY_VERIFY(app_->profileLoaded());
    QVERIFY(app_->tabs().current() == Place(Pane::library));
}

void ViewsTest::tabRows() {
    makeApp(R"({"openTabs":["m1","m2"]})");
    Sidebar* sidebar = main()->sidebar();
    QCOMPARE(rowTitles(*sidebar), (QStringList{"Text", "Text", "+New text"}));
    Material material;
    material.id = "m1";
    material.title = "Der Hund";
    app_->tabs().setInfo(material);
    app_->tabs().openDraft();
    QCOMPARE(rowTitles(*sidebar),
             (QStringList{"Der Hund", "Text", "New text"})); // no "New text" row beside a draft
    QCOMPARE(sidebar->tabRows()[0]->closeButton()->accessibleName(), QStringLiteral("Close Der Hund"));

    // Closing by the button (shown on hover) and by the menu; the kept chat goes with the tab.
    app_->chats().kept()[QStringLiteral("m1")] = nullptr;
    QApplication::processEvents(); // new rows show on the next turn of the loop
    TabRow* first = sidebar->tabRows()[0];
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(first, &enter);
    QVERIFY(first->closeButton()->isVisible());
    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{"Text", "New text"}));
    QVERIFY(app_->chats().kept().empty());
    sidebar->tabRows()[1]->menu()->actions().front()->trigger(); // "Close" on the draft
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{"Text", "+New text"}));
    QCOMPARE(sidebar->tabRows()[0]->menu()->actions().front()->text(), QStringLiteral("Close"));
}

void ViewsTest::newPagePerSwitch() {
    makeApp(R"({"openTabs":["m1","m2"]})");
    QPointer<QWidget> first = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    QPointer<QWidget> reader1 = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m2")));
    QPointer<QWidget> reader2 = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    QVERIFY(reader1 != first && reader2 != reader1 && main()->page() != reader1 && main()->page() != reader2);
    QCOMPARE(qobject_cast<PlaceholderPage*>(main()->page())->title(), QStringLiteral("Text"));
}

void ViewsTest::toastOverBothRoots() {
    makeApp("{}", false);
    QVERIFY(root_->signInView());
    app_->showNotice(QStringLiteral("Vesk could not open the sign-in page in your browser."));
    Toast* toast = root_->toast();
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->text(), *app_->notice());
    auto checkPlace = [&] {
        // The visible box (inside the shadow margin) ends 24 px above the bottom, centred.
        const QRect box = root_->toast()->geometry().adjusted(10, 10, -10, -10);
        QCOMPARE(root_->height() - 1 - box.bottom(), 24);
        QVERIFY(qAbs(box.center().x() - root_->width() / 2) <= 1);
    };
    checkPlace();
    test::saveArtefact(root_.get(), QStringLiteral("toast-sign-in"));
    root_->resize(900, 600);
    checkPlace();

    cleanup();
    makeApp("{}");
    app_->showNotice(QStringLiteral("Profile saved"));
    QVERIFY(root_->toast()->isVisible());
    checkPlace();
    test::saveArtefact(root_.get(), QStringLiteral("toast-main"));
    clock_.advance(std::chrono::seconds(4));
    QVERIFY(!root_->toast()->isVisible());
}

void ViewsTest::theme() {
    QCOMPARE(Theme::kindTint(QStringLiteral("Word")), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::kindTint(QStringLiteral("tip")), Theme::Tint::hex(0x2E8A57, 0xE7F4EC));
    QCOMPARE(Theme::levelTint(QStringLiteral("b2")), Theme::Tint::hex(0x3D62C4, 0xE9EEFB));
    QCOMPARE(Theme::levelTint(QString()), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::levelTint(QStringLiteral("B3")), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::progressHelp(0, 0, 0), QStringLiteral("0 of 0 cards known \u00B7 0%"));
    QCOMPARE(Theme::progressHelp(1.5, 1, 1), QStringLiteral("1 of 1 card known \u00B7 100%"));
    QCOMPARE(Theme::progressHelp(0.125, 1, 8), QStringLiteral("1 of 8 cards known \u00B7 13%"));
    QCOMPARE(Theme::ProgressRing(1.5, 1, 1, 20).shown(), 1.0);
    QCOMPARE(Theme::ProgressRing(-1, 0, 0, 20).shown(), 0.0);
    Theme::PlayButton play(true);
    QCOMPARE(play.size(), QSize(20, 20));
    QCOMPARE(play.circleColor(), Theme::fill());
    QCOMPARE(play.symbolColor(), Theme::inkSecondary());
    QCOMPARE(play.toolTip(), QStringLiteral("Play"));
    play.setPlaying(true);
    QCOMPARE(play.circleColor(), Theme::bad());
    QCOMPARE(play.symbolColor(), QColor(Qt::white));
    QCOMPARE(play.symbol(), QStringLiteral("pause.fill"));
    QCOMPARE(Theme::PlayButton(false).size(), QSize(28, 28));
    // Reading stays serif on Linux; the em is the asked pixel size.
    const QFont reading = Theme::readingFont(15);
    QVERIFY2(QFontInfo(reading).family().contains(QLatin1String("Serif")),
             qPrintable(QFontInfo(reading).family()));
    QCOMPARE(QFontInfo(Theme::font(20)).pixelSize(), 20);
    for (const char* name : {"books.vertical", "rectangle.stack", "gearshape", "sidebar.left",
                             "text.alignleft", "xmark", "plus", "play.fill", "pause.fill", "Mark"})
        QVERIFY2(Symbols::has(QLatin1String(name)), name);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Theme::apply(application);
    ViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ViewsTest.moc"
