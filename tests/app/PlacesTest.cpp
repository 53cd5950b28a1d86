// Places, the pill and the overlay on an X11 session of their own (capture-x11.sh, Qt on xcb): the window
// in front and its title followed through X11, resolutions at a real vesk-server, the ignore list, and the
// capture and place roads through the overlay to the chat window.

#include "AppFixture.h"
#include "GtkFixture.h"
#include "ScriptedTurns.h"
#include "shell/AppRoot.h"

#include "Theme.h"
#include "capture/FnTap.h"
#include "capture/PlaceFacts.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "components/AppIcon.h"
#include "overlay/Overlay.h"
#include "overlay/Pill.h"
#include "places/Places.h"
#include "platform/FloatingPanel.h"
#include "platform/FrontWindow.h"
#include "selection/DesktopInput.h"
#include "selection/SelectionCard.h"
#include "selection/SelectionWidget.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/PreviewState.h"
#include "state/Previews.h"
#include "widgets/GlossChunksView.h"

#include "platform/Channel.h"

#include "service/Coding.h"
#include "service/VeskAPI.h"
#include "support/ScriptedServer.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <atomic>

#include <X11/Xlib.h>

#include <signal.h>
#include <unistd.h>

using namespace vesk;
using namespace std::chrono_literals;
using vesk::test::Fixture;
using vesk::test::xdotool;

namespace {

// What the program writes on stderr (the log) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        file_.open();
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QString text() {
        std::fflush(stderr);
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

unsigned long windowOf(pid_t pid) {
    for (int i = 0; i < 100; ++i, QTest::qWait(50))
        if (auto window = windowOfProcess(pid))
            return window->window;
    return 0;
}

void activate(unsigned long window) {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
}

void rename(unsigned long window, const QString& title) {
    xdotool({QStringLiteral("set_window"), QStringLiteral("--name"), title, QString::number(window)});
}

int count(const QSignalSpy& spy, PlaceEvent::Kind kind) {
    int n = 0;
    for (const auto& arguments : spy)
        n += arguments.at(0).value<PlaceEvent>().kind == kind;
    return n;
}

PlaceFacts factsOf(const std::string& app, std::optional<std::string> url = std::nullopt) {
    return PlaceFacts{app, "Some title example.com", std::move(url), std::nullopt, std::nullopt};
}

// The X server's idea of where a top-level widget stands (Qt's own can lag under the window manager).
QRect onScreen(QWidget* widget) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, widget->winId(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y, widget->width(), widget->height()};
}

QRect onScreen(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    XGetWindowAttributes(display, window, &attributes);
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y, attributes.width, attributes.height};
}

void clickAt(QPoint at) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// What the X server shows in `area`, other applications' windows included.
void saveScreen(const QRect& area, const QString& name) {
    QDir().mkpath(QStringLiteral(VESK_ARTEFACTS));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QStringLiteral(VESK_ARTEFACTS "/") + name + QStringLiteral(".png"));
}

// Paints the root window one colour: what shows through around the floating windows.
void paintDesktop(const QColor& colour) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, colour.rgb() & 0xffffff);
    XClearWindow(display, root);
    XCloseDisplay(display);
}

// What the X server shows where `widget` stands.
QImage shotOf(QWidget* widget) {
    const QRect at = onScreen(widget);
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
}

// A pixel of a screen shot, for a failure's message.
QString colourAt(const QImage& shot, QPoint at) {
    return QStringLiteral("%1,%2 is %3").arg(at.x()).arg(at.y()).arg(shot.pixelColor(at).name());
}

int requestsTo(const test::ScriptedServer& server, const std::string& method, const std::string& path) {
    const auto all = server.requests();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const test::RecordedRequest& request) {
        return request.method == method && request.path == path;
    }));
}

// The application id the place facts give process `pid`.
QString applicationIdOf(pid_t pid) {
    const auto window = windowOfProcess(pid);
    return window ? DesktopEntries::load().applicationId(*window) : QString();
}

unsigned long activeWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const auto window = activeWindowOf(display);
    XCloseDisplay(display);
    return window.value_or(0);
}

Material materialNamed(const std::string& title, std::optional<std::string> app) {
    Material material;
    material.id = "m1";
    material.title = title;
    material.app = std::move(app);
    return material;
}

} // namespace

class PlacesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LocalService> service_;
    std::string token_;
    // Worker threads read it: a wrong token makes every call fail.
    std::shared_ptr<std::atomic<bool>> refuse_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const VeskAPI> api_;
    TestClock clock_;

    // The GTK fixture with its selection, its window in front, and for the roads the application signed
    // in at the service.
    struct Desktop {
        Fixture fixture = Fixture::gtk({QStringLiteral("text")});
        unsigned long window = 0;
        QTemporaryDir folder;
        std::unique_ptr<AppModel> app;
        std::unique_ptr<AppRoot> parts;
    };
    std::unique_ptr<Desktop> withFixture(bool signedIn = false) {
        auto d = std::make_unique<Desktop>();
        if (!d->fixture.ok() || !(d->window = windowOf(d->fixture.pid())))
            return nullptr;
        activate(d->window);
        if (signedIn) {
            test::setSession(token_);
            d->app = std::make_unique<AppModel>(test::configFor(*service_, d->folder), clock_);
            d->parts = std::make_unique<AppRoot>(*d->app);
        }
        return d;
    }
    // Starts the application and waits until its places have their list and the fixture in front.
    void start(Desktop& d) {
        d.app->start();
        QTRY_VERIFY_WITH_TIMEOUT(d.parts->places().ignore().has_value(), 10000);
        QTRY_COMPARE(d.parts->places().front(), std::optional(d.fixture.pid()));
    }

    // A place tracker started at the service, with its list loaded and a GTK fixture in front.
    struct Tracked {
        std::unique_ptr<Places> places;
        std::unique_ptr<QSignalSpy> events;
        std::unique_ptr<QSignalSpy> observed;
    };
    Tracked track(PlacesTest* test) {
        Tracked t;
        t.places = std::make_unique<Places>(test->api_, test->clock_);
        t.events = std::make_unique<QSignalSpy>(t.places.get(), &Places::arrived);
        t.observed = std::make_unique<QSignalSpy>(t.places.get(), &Places::observed);
        t.places->start();
        return t;
    }

    // Renames the window in front and waits until `places` has heard of it.
    static void retitle(Places& places, unsigned long window, const QString& title) {
        QSignalSpy observed(&places, &Places::observed);
        rename(window, title);
        QTRY_COMPARE(observed.count(), 1);
    }

    // Lets the quiet time pass and waits for the facts read and the service's answer.
    void settle(Places& places, int resolves) {
        clock_.advance(Places::quietTime);
        QTRY_COMPARE_WITH_TIMEOUT(places.resolves(), resolves, 10000);
    }

    // The hold key held over the window in front, as the X server sees it.
    void hold(AppRoot& parts) {
        Display* display = XOpenDisplay(nullptr);
        const QString key = QString::number(XKeysymToKeycode(display, XStringToKeysym("Control_R")));
        XCloseDisplay(display);
        QSignalSpy raw(&parts.fn(), &FnTap::rawEvent);
        xdotool({QStringLiteral("keydown"), key});
        QTRY_VERIFY(raw.count() >= 1);
        clock_.advance(FnTap::holdTime);
        xdotool({QStringLiteral("keyup"), key});
    }

    // Waits for the capture to end in `done`; a first read that finds nothing is tried again after a while.
    void readOut(AppRoot& parts, const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            QTest::qWait(100);
            if (parts.overlay().capturing() && clock_.pending() > 0)
                clock_.advance(Capture::retryDelay);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        service_ = std::make_unique<test::LocalService>(VESK_SERVER_PATH);
        token_ = service_->mintToken("ada");
        api_ = std::make_shared<const VeskAPI>(service_->apiBase(), [token = token_, refuse = refuse_] {
            return std::optional<std::string>(*refuse ? std::string("not-a-session") : token);
        });
    }

    void ignoreList_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ignored");
        const QStringList list{"org.Example.Editor", "example.com", "News.test"};
        QTest::newRow("application, other case") << list << "ORG.example.editor" << QString() << true;
        QTest::newRow("other application") << list << "org.example.Viewer" << QString() << false;
        QTest::newRow("the domain") << list << "firefox" << "https://example.com/a" << true;
        QTest::newRow("a subdomain") << list << "firefox" << "https://www.EXAMPLE.com/a?b" << true;
        QTest::newRow("the same letters, no dot") << list << "firefox" << "https://badexample.com/" << false;
        QTest::newRow("a shorter entry is no parent") << QStringList{"xample.com"} << "firefox"
                                                      << "https://example.com/" << false;
        QTest::newRow("an entry in capitals") << list << "firefox" << "http://news.test:8080/x" << true;
        QTest::newRow("no host") << list << "firefox" << "file:///home/example.com" << false;
        QTest::newRow("title never matched") << QStringList{"some title example.com"} << "x" << QString()
                                             << false;
        QTest::newRow("empty list") << QStringList{} << "org.example.editor" << "https://example.com" << false;
    }
    void ignoreList() {
        QFETCH(QStringList, list);
        QFETCH(QString, app);
        QFETCH(QString, url);
        QFETCH(bool, ignored);
        Places places(api_, clock_);
        const auto facts =
            factsOf(app.toStdString(), url.isEmpty() ? std::nullopt : std::optional(url.toStdString()));
        // Before the list has loaded every place counts as ignored.
        QVERIFY(places.isIgnored(facts));
        Places::List entries;
        for (const QString& entry : list)
            entries.push_back(entry.toStdString());
        places.setIgnore(entries);
        QCOMPARE(places.isIgnored(facts), ignored);
    }

    void resolvesAfterQuiet() {
        const auto d = withFixture();
        QVERIFY(d);
        const Fixture& fixture = d->fixture;
        const unsigned long window = d->window;
        auto t = track(this);
        Places& places = *t.places;
        QTRY_COMPARE_WITH_TIMEOUT(places.front(), std::optional(fixture.pid()), 10000);
        QCOMPARE(clock_.pending(), 1);
        settle(places, 1);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 1);
        const auto first = t.events->last().at(0).value<PlaceEvent>();
        QVERIFY(first.answer && !first.answer->key.empty() && !first.answer->materialId);

        // Two changes within the quiet time: one reading.
        rename(window, QStringLiteral("Brief 1"));
        rename(window, QStringLiteral("Brief 2 – Größe 😀"));
        QTRY_COMPARE(t.observed->count(), 2);
        clock_.advance(Places::quietTime - 1ms);
        QCOMPARE(places.resolves(), 1);
        settle(places, 2);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 2);
        QCOMPARE(places.last()->title, std::string("Brief 2 – Größe 😀"));

        // A change that leaves the facts as they were (a chat application's focus): nothing.
        places.schedule();
        clock_.advance(Places::quietTime);
        QTest::qWait(500);
        QCOMPARE(places.resolves(), 2);


        // This application in front: `vesk`, and the waiting resolution is dropped.
        QWidget own;
        own.setWindowTitle(QStringLiteral("Vesk"));
        own.resize(300, 200);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        activate(window);
        QTRY_COMPARE(places.front(), std::optional(fixture.pid()));
        retitle(places, window, QStringLiteral("Brief 3"));
        QCOMPARE(clock_.pending(), 1);
        const int vesks = count(*t.events, PlaceEvent::Kind::vesk);
        activate(own.winId());
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::vesk), vesks + 1);
        QCOMPARE(clock_.pending(), 0);
        QVERIFY(!places.last());
        // Back to the same place: resolved again, for `last` was cleared.
        activate(window);
        QTRY_COMPARE(places.front(), std::optional(fixture.pid()));
        settle(places, 3);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 3);
        // Activating the window in front again changes nothing.
        activate(window);
        QTest::qWait(200);
        clock_.advance(Places::quietTime);
        QTest::qWait(300);
        QCOMPARE(places.resolves(), 3);

        // A title of 100,000 characters is a place like another.
        retitle(places, window, QString(100000, QLatin1Char('t')));
        settle(places, 4);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 4);

        // After stop nothing fires and every place counts as ignored.
        const int events = t.events->count();
        places.stop();
        rename(window, QStringLiteral("After stop"));
        activate(own.winId());
        QTest::qWait(300);
        QCOMPARE(clock_.pending(), 0);
        QCOMPARE(t.events->count(), events);
        QVERIFY(places.isIgnored(factsOf("capturefixture")));
        QVERIFY(!places.front());
    }

    void ignoredPlacesAndSettings() {
        const auto d = withFixture();
        QVERIFY(d);
        const Fixture& fixture = d->fixture;
        const unsigned long window = d->window;
        auto t = track(this);
        Places& places = *t.places;
        QTRY_COMPARE_WITH_TIMEOUT(places.front(), std::optional(fixture.pid()), 10000);
        QVERIFY(places.ignore());
        const QString fixtureId = applicationIdOf(fixture.pid());

        // The settings save a list naming the fixture: the place in front is taken up again.
        bool saved = false;
        places.changeIgnore([fixtureId](const Places::List&) { return Places::List{fixtureId.toUpper().toStdString()}; }, this,
                            [&](std::exception_ptr error) { saved = !error; });
        QTRY_VERIFY(saved);
        clock_.advance(Places::quietTime);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::ignored), 1);
        QCOMPARE(places.resolves(), 0);
        // The same facts again send nothing more.
        places.schedule();
        clock_.advance(Places::quietTime);
        QTest::qWait(500);
        QCOMPARE(count(*t.events, PlaceEvent::Kind::ignored), 1);

        // A save with an unchanged place in front resolves it again.
        saved = false;
        places.changeIgnore([](const Places::List&) { return Places::List{}; }, this,
                            [&](std::exception_ptr error) { saved = !error; });
        QTRY_VERIFY(saved);
        settle(places, 1);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 1);

        // A failing resolution is logged without the place's facts; the next change resolves.
        StderrCapture log;
        refuse_->store(true);
        retitle(places, window, QStringLiteral("Secret title"));
        settle(places, 2);
        QTRY_VERIFY(log.text().contains(QStringLiteral("resolve: ")));
        QVERIFY(!places.last());
        QVERIFY(!log.text().contains(QStringLiteral("Secret")));
        refuse_->store(false);
        retitle(places, window, QStringLiteral("Secret title 2"));
        settle(places, 3);
        QTRY_COMPARE(count(*t.events, PlaceEvent::Kind::resolved), 2);
        places.stop();
    }

    void nothingBeforeTheListLoads() {
        const auto d = withFixture();
        QVERIFY(d);
        const Fixture& fixture = d->fixture;
        const unsigned long window = d->window;
        StderrCapture log;
        refuse_->store(true);
        auto t = track(this);
        Places& places = *t.places;
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(QStringLiteral("settings: ")), 10000);
        refuse_->store(false);
        QTRY_COMPARE(places.front(), std::optional(fixture.pid()));
        rename(window, QStringLiteral("Changed"));
        QTRY_VERIFY(t.observed->count() >= 1);
        QCOMPARE(clock_.pending(), 0);
        QVERIFY(!places.ignore());
        QVERIFY(places.isIgnored(factsOf("capturefixture")));
        QCOMPARE(places.resolves(), 0);
        QCOMPARE(t.events->count(), 0);
    }

    void pillFollowsTheChat() {
        const auto d = withFixture();
        QVERIFY(d);
        const unsigned long window = d->window;
        // An application whose desktop entry names an icon file.
        const QString entries = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QDir().mkpath(entries);
        QFile entry(entries + QStringLiteral("/org.example.Reader.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Reader\nExec=reader\nIcon=" VESK_SOURCE_DIR
                    "/app/symbols/books.vertical.svg\n");
        entry.close();

        // A desktop of one colour: around the pill's rounded shape it shows, never black.
        const QColor desktopColour(48, 112, 192);
        paintDesktop(desktopColour);
        int opened = 0;
        Pill pill([&] { ++opened; });
        pill.update(std::nullopt, false, true);
        QVERIFY(!pill.panel());
        pill.update(materialNamed("Der Brief", "org.example.Reader"), false, true);
        QWidget* panel = pill.panel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(!pill.view()->icon()->showsMark());
        QVERIFY(!pill.view()->newPlace());
        QCOMPARE(pill.view()->title()->text(), QStringLiteral("Der Brief"));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QTRY_COMPARE(onScreen(panel).top(), available.top() + Pill::topMargin);
        QCOMPARE(onScreen(panel).right(), available.right() - Pill::rightMargin);
        QCOMPARE(panel->height(), 32);
        test::saveArtefact(panel, QStringLiteral("pill-icon"));
        // This X session runs no compositor: the pill is cut to its shape.
        QVERIFY(!FloatingPanel::composited());
        QVERIFY(pill.panel()->shaped() && !panel->mask().isEmpty());
        QImage shot;
        const auto painted = [&] {
            shot = shotOf(panel);
            return shot.pixelColor(shot.rect().center()) != desktopColour;
        };
        QTRY_VERIFY(painted());
        shot.save(QStringLiteral(VESK_ARTEFACTS "/pill-on-desktop.png"));
        const int w = shot.width(), h = shot.height();
        for (const QPoint at : {QPoint(0, 0), QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2),
                                QPoint(w - 1, h - 1), QPoint(w / 2, 0), QPoint(0, h / 2)})
            QVERIFY2(shot.pixelColor(at) == desktopColour, qPrintable(colourAt(shot, at)));
        // The outline stays.
        QVERIFY(shot.pixelColor(w / 2, 2) != desktopColour);
        const int shortWidth = panel->width();

        // A long title is cut to one line of 320 px; the same panel takes the new content.
        pill.update(materialNamed(std::string(400, 'w') + " tail", std::nullopt), true, true);
        QCOMPARE(pill.panel(), panel);
        QVERIFY(pill.view()->title()->width() <= PillView::titleWidth);
        QVERIFY(pill.view()->title()->text().endsWith(QChar(0x2026)));
        QVERIFY(pill.view()->icon()->showsMark());
        QVERIFY(pill.view()->newPlace() && pill.view()->newPlace()->isVisible());
        QCOMPARE(pill.view()->newPlace()->text(), QStringLiteral("new place"));
        QVERIFY(panel->width() > shortWidth);
        QTRY_COMPARE(onScreen(panel).right(), available.right() - Pill::rightMargin);
        test::saveArtefact(panel, QStringLiteral("pill-new-place"));
        pill.update(materialNamed("Notizen über Größe 😀", std::nullopt), false, true);
        QVERIFY(pill.view()->icon()->showsMark());
        test::saveArtefact(panel, QStringLiteral("pill-mark"));

        // A click runs the open action and leaves the application in front where it was.
        QTest::qWait(300);
        QCOMPARE(activeWindow(), window);
        const QRect at = onScreen(panel);
        xdotool({QStringLiteral("mousemove"), QString::number(at.center().x()), QString::number(at.center().y()),
                 QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE(opened, 1);
        QTest::qWait(200);
        QCOMPARE(activeWindow(), window);

        pill.update(materialNamed("Der Brief", std::nullopt), false, false);
        QCOMPARE(pill.panel(), panel);
        QVERIFY(!panel->isVisible());
    }

    // The selection widget itself over the fixture: opened by the hold beside the selection, it leaves the
    // fixture the active window while it shows and when a tool is clicked; a click in the fixture closes it.
    void widgetOverTheFixture() {
        const auto d = withFixture(true);
        QVERIFY(d);
        const unsigned long window = d->window;
        AppModel& app = *d->app;
        AppRoot& parts = *d->parts;
        RawDesktopInput desktop(parts.fn());
        auto* widget = new SelectionWidget(app, &desktop);
        app.setSelectionPresenter(std::unique_ptr<SelectionPresenter>(widget));
        app.previews().setMaker([]() -> Previews::Call {
            return [](const Previews::Key& key, const std::vector<std::string>&, std::stop_token) {
                GlossChunks gloss;
                gloss.text = key.text.toStdString();
                gloss.chunks = {{{{"the", "de"}, {"phrase", "zin"}}, std::string("de zin"), {}}};
                gloss.translation = "de zin";
                return gloss;
            };
        });
        int beeps = 0;
        parts.overlay().setBeep([&] { ++beeps; });
        QSignalSpy placed(widget, &SelectionWidget::placed);
        start(*d);
        if (QTest::currentTestFailed())
            return;

        hold(parts);
        readOut(parts, [&] { return widget->isOpen(); });
        QVERIFY(widget->isOpen());
        QCOMPARE(beeps, 0);
        QCOMPARE(widget->menu()->text, QStringLiteral("the phrase "));
        QTRY_VERIFY(widget->panel() && widget->panel()->isVisible());
        clock_.advance(PreviewState::delay);
        QTRY_VERIFY(qobject_cast<GlossChunksView*>(widget->card()->previewContent()));
        QTest::qWait(300);
        QCOMPARE(activeWindow(), window);

        // Where the window manager put the card: where it was placed, within the fixture's window.
        FloatingPanel* panel = widget->panel();
        const QRect fixtureFrame = onScreen(window);
        QTRY_COMPARE(onScreen(panel).topLeft(), panel->frame().topLeft());
        const int pad = SelectionWidget::padding;
        const QRect card = panel->frame().adjusted(pad, pad, -pad, -pad);
        QVERIFY2(fixtureFrame.contains(card), qPrintable(QStringLiteral("card %1,%2 %3x%4 fixture %5,%6 %7x%8")
                                                             .arg(card.x()).arg(card.y()).arg(card.width())
                                                             .arg(card.height()).arg(fixtureFrame.x())
                                                             .arg(fixtureFrame.y()).arg(fixtureFrame.width())
                                                             .arg(fixtureFrame.height())));
        saveScreen(fixtureFrame.united(panel->frame()), QStringLiteral("widget-over-fixture"));

        // A click on Play opens the read-aloud panel; the fixture stays in front with its selection.
        const int placings = placed.count();
        QWidget* play = widget->card()->playButton();
        clickAt(onScreen(panel).topLeft() + play->mapTo(panel, play->rect().center()));
        QTRY_VERIFY(widget->card()->listenSection()->isVisible());
        QTRY_VERIFY(placed.count() > placings);
        QTest::qWait(300);
        QVERIFY(widget->isOpen());
        QCOMPARE(activeWindow(), window);
        saveScreen(fixtureFrame.united(widget->panel()->frame()), QStringLiteral("widget-over-fixture-listening"));

        // A click in the fixture, outside the card, reaches the widget through the raw input and closes it.
        clickAt(QPoint(fixtureFrame.right() - 20, fixtureFrame.bottom() - 20));
        QTRY_VERIFY(!widget->isOpen());
        QCOMPARE(activeWindow(), window);
        QVERIFY(!app.player().now());
        parts.fn().stop();
        parts.places().stop();
    }

    // Answers that lead nowhere end quietly: a capture filed without an anchor opens its material's chat
    // but starts no turn and adds no bubble; a place naming a material the service does not know leaves
    // the chat window on the chat it holds.
    void answersThatLeadNowhere() {
        Material material = materialNamed("Der Brief", std::nullopt);
        material.chat = "c1";
        material.languages = {"de"};
        material.passages = {Passage{"p1", 0, std::nullopt, "Der Brief ist lang.", {}}};
        test::ScriptedServer server;
        server.route("POST", "/api/places/capture",
                     test::Reply::json(R"({"material_id":"m1","passage_id":"p1"})"));
        server.route("GET", "/api/materials/m1", test::Reply::json(toJSONString(material)));
        server.route("GET", "/api/chats/*", test::Reply::json(R"({"messages":[]})"));
        server.route("GET", "/api/materials/m404", test::Reply::json(R"({"error":"no such material"})", 404));
        QTemporaryDir folder;
        test::setSession(std::optional<std::string>("t"));
        AppModel app(test::configFor(server.url("/"), folder), clock_);
        AppRoot parts(app);
        test::ScriptedTurns engine;
        engine.install(app);

        CaptureRequest request;
        request.app = "org.example.Reader";
        request.title = "Der Brief";
        request.text = "Der Brief ist lang.";
        request.via = CaptureRequest::Via::ax;
        request.selection = CaptureSelection{"Brief", 4};
        parts.overlay().runCapture(request, QStringLiteral("explain"));
        QTRY_VERIFY_WITH_TIMEOUT(parts.chats().state().chat(), 10000);
        ChatModel* chat = parts.chats().state().chat();
        QCOMPARE(materialOf(chat), std::optional(QStringLiteral("m1")));
        parts.overlay().askCapture(request, QStringLiteral("Brief"));
        parts.overlay().pinCapture(request, QStringLiteral("Brief"), std::pair(0, 5));
        QTRY_COMPARE(requestsTo(server, "POST", "/api/places/capture"), 3);
        QTest::qWait(200);
        QVERIFY(engine.starts.empty());
        QVERIFY(chat->bubbles().empty());
        QCOMPARE(chat->focusRequests(), 0);
        QVERIFY(!parts.chats().state().failure());

        parts.overlay().handlePlace(PlaceEvent{PlaceEvent::Kind::resolved, ResolveResponse{"k", "m404"}});
        QTRY_COMPARE(requestsTo(server, "GET", "/api/materials/m404"), 1);
        QTest::qWait(200);
        QCOMPARE(parts.chats().state().chat(), chat);
        QVERIFY(app.tabs().current() == Place(Tab::of(QStringLiteral("m1"))));
        parts.chats().close();
    }

    // The place road opens a known place's chat and leaves an open one as it is: the same model, nothing
    // fetched again. The pill then names its text, and a click on the pill brings the chat window up.
    void placeRoadKeepsTheOpenChat() {
        Material material = materialNamed("Der Brief", std::nullopt);
        material.chat = "c1";
        test::ScriptedServer server;
        server.route("GET", "/api/materials/m1", test::Reply::json(toJSONString(material)));
        server.route("GET", "/api/chats/c1/messages", test::Reply::json(R"({"messages":[]})"));
        QTemporaryDir folder;
        test::setSession(std::optional<std::string>("t"));
        AppModel app(test::configFor(server.url("/"), folder), clock_);
        AppRoot parts(app);

        const PlaceEvent known{PlaceEvent::Kind::resolved, ResolveResponse{"k", "m1"}};
        parts.overlay().handlePlace(known);
        QTRY_VERIFY_WITH_TIMEOUT(parts.chats().state().chat(), 10000);
        ChatModel* chat = parts.chats().state().chat();
        QCOMPARE(materialOf(chat), std::optional(QStringLiteral("m1")));
        QTRY_COMPARE(requestsTo(server, "GET", "/api/chats/c1/messages"), 1);
        parts.overlay().handlePlace(known);
        QTest::qWait(300);
        QCOMPARE(parts.chats().state().chat(), chat);
        QCOMPARE(requestsTo(server, "GET", "/api/materials/m1"), 1);
        QCOMPARE(requestsTo(server, "GET", "/api/chats/c1/messages"), 1);

        Pill* pill = parts.overlay().pill();
        QTRY_VERIFY(pill && pill->panel() && pill->panel()->isVisible());
        QCOMPARE(pill->view()->title()->text(), QStringLiteral("Der Brief"));
        QVERIFY(!parts.chats().panel() || !parts.chats().panel()->isVisible());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QTRY_COMPARE(onScreen(pill->panel()).top(), available.top() + Pill::topMargin);
        clickAt(onScreen(pill->panel()).center());
        QTRY_VERIFY(parts.chats().panel() && parts.chats().panel()->isVisible());
        QVERIFY(parts.chats().floating());
        QCOMPARE(parts.chats().state().chat(), chat);
        QCOMPARE(requestsTo(server, "GET", "/api/chats/c1/messages"), 1);
        parts.chats().close();
    }

    // Where the hold key cannot be seen, starting says so; signing out takes the notice back.
    void signOutHidesTheHoldKeyNotice() {
        QTemporaryDir folder;
        // A session of its own: signing out ends it at the service.
        test::setSession(service_->mintToken("grace"));
        AppModel app(test::configFor(*service_, folder), clock_);
        AppRoot parts(app);
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        app.start();
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!parts.fn().listening());
        QCOMPARE(app.notice(), std::optional(FnNotice::text()));
        // Read as the sign-out ends: the start's loads still on their way fail once the token is gone.
        std::optional<std::optional<QString>> after;
        app.signOut([&] { after = app.notice(); });
        QTRY_VERIFY(after);
        QVERIFY(*after != std::optional(FnNotice::text()));
        // The start's loads that come back after it change nothing and say nothing.
        QTest::qWait(500);
        QVERIFY(!app.notice());
        QVERIFY(!app.profile() && !app.profileLoaded());
    }

    // A hold reads the window in front at that moment. Before the ignore list has loaded every place counts
    // as ignored: a beep. Later the place tracker hears of a newly activated window only when its report
    // comes round; the hold does not wait for it.
    void holdReadsTheWindowInFrontNow() {
        const auto d = withFixture(true);
        QVERIFY(d);
        AppRoot& parts = *d->parts;
        int beeps = 0;
        parts.overlay().setBeep([&] { ++beeps; });
        QSignalSpy presented(&parts.overlay(), &Overlay::presented);
        parts.overlay().captureSelection();
        QTRY_COMPARE(beeps, 1);
        QVERIFY(!parts.overlay().capturing());
        QCOMPARE(presented.count(), 0);

        start(*d);
        if (QTest::currentTestFailed())
            return;
        QWidget own;
        own.resize(300, 200);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        activate(own.winId());
        QTRY_VERIFY(parts.overlay().veskInFront());
        // The fixture in front again, and held over at once: no event of this thread has run meanwhile.
        activate(d->window);
        parts.overlay().captureSelection();
        readOut(parts, [&] { return presented.count() > 0; });
        QCOMPARE(presented.count(), 1);
        QCOMPARE(beeps, 1);
        parts.fn().stop();
        parts.places().stop();
    }

    // The widget of a capture closes with the window it was captured from; a widget opened since for a
    // selection inside the application stays.
    void widgetClosesWithItsWindow() {
        const auto d = withFixture(true);
        QVERIFY(d);
        AppModel& app = *d->app;
        AppRoot& parts = *d->parts;
        QSignalSpy presented(&parts.overlay(), &Overlay::presented);
        start(*d);
        if (QTest::currentTestFailed())
            return;
        auto& widget = static_cast<SilentSelectionPresenter&>(app.selection());

        parts.overlay().captureSelection();
        readOut(parts, [&] { return presented.count() == 1; });
        QCOMPARE(presented.count(), 1);
        SelectionMenu inside;
        inside.app = &app;
        inside.text = QStringLiteral("Wort");
        inside.owner = QStringLiteral("reader");
        app.selection().show(inside, QRect(10, 10, 40, 20), QRect(0, 0, 400, 300));
        xdotool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), QString::number(d->window)});
        QTest::qWait(300);
        QVERIFY(widget.shown());
        QCOMPARE(widget.shown()->menu.owner, QStringLiteral("reader"));

        Fixture other = Fixture::gtk({QStringLiteral("text")});
        QVERIFY(other.ok());
        const unsigned long window = windowOf(other.pid());
        QVERIFY(window);
        activate(window);
        parts.overlay().captureSelection();
        readOut(parts, [&] { return presented.count() == 2; });
        QCOMPARE(presented.count(), 2);
        QCOMPARE(widget.shown()->menu.owner, QStringLiteral("capture"));
        const int closes = widget.closes();
        ::kill(other.pid(), SIGTERM);
        QTRY_VERIFY(!widget.shown());
        QCOMPARE(widget.closes(), closes + 1);
        parts.fn().stop();
        parts.places().stop();
    }

    // The capture road from the hold key to the chat, the place road to the pill, and sign-out.
    void roads() {
        const auto d = withFixture(true);
        QVERIFY(d);
        Fixture& fixture = d->fixture;
        const unsigned long window = d->window;
        AppModel& app = *d->app;
        AppRoot& parts = *d->parts;
        std::vector<TurnStart> starts;
        std::vector<std::shared_ptr<Channel<TurnUpdate>>> streams;
        app.setTurnEngineMaker([&] {
            return [&](ChatSubject, TurnStart start) {
                starts.push_back(std::move(start));
                streams.push_back(std::make_shared<Channel<TurnUpdate>>());
                return Receiver<TurnUpdate>(streams.back());
            };
        });
        int beeps = 0;
        parts.overlay().setBeep([&] { ++beeps; });
        QSignalSpy presented(&parts.overlay(), &Overlay::presented);
        start(*d);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(parts.fn().listening());

        hold(parts);
        // A second hold while the first is read is dropped without a beep.
        parts.overlay().captureSelection();
        readOut(parts, [&] { return presented.count() > 0; });
        QCOMPARE(presented.count(), 1);
        QCOMPARE(beeps, 0);
        QCOMPARE(activeWindow(), window);
        const auto request = presented.at(0).at(0).value<CaptureRequest>();
        QCOMPARE(QString::fromStdString(request.app), applicationIdOf(fixture.pid()));
        QCOMPARE(request.via, CaptureRequest::Via::ax);
        QCOMPARE(request.selection->text, std::string("the phrase "));
        QCOMPARE(request.selection->start, std::optional<std::int64_t>(25));
        auto& widget = static_cast<SilentSelectionPresenter&>(app.selection());
        QVERIFY(widget.shown());
        const SelectionMenu& menu = widget.shown()->menu;
        QCOMPARE(menu.text, QStringLiteral("the phrase "));
        QCOMPARE(menu.owner, QStringLiteral("capture"));
        QVERIFY(!menu.own && menu.base == 0);
        QVERIFY(widget.shown()->area.contains(widget.shown()->bounds));
        QVERIFY(!widget.shown()->bounds.isEmpty());

        // An action files the capture, opens the tab and the floating chat, and runs the turn.
        menu.run(QStringLiteral("explain"));
        QTRY_COMPARE_WITH_TIMEOUT(starts.size(), std::size_t(1), 10000);
        QCOMPARE(starts[0].action, std::optional<std::string>("explain"));
        QVERIFY(starts[0].anchors && starts[0].anchors->size() == 1);
        const auto anchor = std::get<PassageAnchor>((*starts[0].anchors)[0]);
        QCOMPARE(anchor.start, std::int64_t(25));
        QCOMPARE(anchor.end, std::int64_t(36));
        ChatModel* chat = parts.chats().state().chat();
        QVERIFY(chat);
        const auto material = materialOf(chat);
        QVERIFY(material);
        QVERIFY(app.tabs().current() == Place(Tab::of(*material)));
        QVERIFY(parts.chats().floating() && parts.chats().panel() && parts.chats().panel()->isVisible());
        streams.back()->finish();

        // Ask adds the selection's bubble and asks for the composer; pin anchors its part.
        const int focus = chat->focusRequests();
        menu.ask();
        QTRY_COMPARE(chat->focusRequests(), focus + 1);
        QCOMPARE(app.bubbles().at(chat->chat()).back(), (ContextBubble{menu.text, Anchor(anchor)}));
        CaptureRequest far = request;
        far.text = std::string(120, 'x') + "the words here";
        far.selection = CaptureSelection{"the words", 120};
        parts.overlay().pinCapture(far, QStringLiteral("word"), std::pair(3, 4));
        QTRY_COMPARE(app.bubbles().at(chat->chat()).size(), std::size_t(2));
        const auto pinned = app.bubbles().at(chat->chat()).back();
        QCOMPARE(pinned.text, QStringLiteral("word"));
        QCOMPARE(std::get<PassageAnchor>(*pinned.anchor).start, std::int64_t(123));
        QCOMPARE(std::get<PassageAnchor>(*pinned.anchor).end, std::int64_t(127));
        QCOMPARE(chat->focusRequests(), focus + 1);

        // A failing service: the chat window says so, no turn follows.
        CaptureRequest blank = request;
        blank.text = " ";
        blank.selection = CaptureSelection{" ", std::nullopt};
        parts.overlay().runCapture(blank, QStringLiteral("explain"));
        QTRY_VERIFY(parts.chats().state().failure());
        QVERIFY(parts.chats().state().failure()->contains(QStringLiteral("empty")));
        QTest::qWait(200);
        QCOMPARE(starts.size(), std::size_t(1));

        // The place road: the captured place now names its material.
        // The chat panel may have been activated by the window manager when it was shown.
        activate(window);
        QTRY_COMPARE_WITH_TIMEOUT(parts.places().front(), std::optional(fixture.pid()), 10000);
        parts.places().setLast(std::nullopt);
        parts.places().schedule();
        const int resolves = parts.places().resolves();
        clock_.advance(Places::quietTime);
        QTRY_VERIFY_WITH_TIMEOUT(parts.places().resolves() > resolves, 10000);
        QTRY_VERIFY(parts.overlay().pill() && parts.overlay().pill()->panel() &&
                    parts.overlay().pill()->panel()->isVisible());
        QVERIFY(!parts.overlay().newPlace());
        QVERIFY(parts.chats().floating());
        // Another place, unknown to the service: "new place".
        retitle(parts.places(), window, QStringLiteral("Another page"));
        clock_.advance(Places::quietTime);
        QTRY_VERIFY(parts.overlay().newPlace());
        QVERIFY(parts.overlay().pill()->view()->newPlace());
        // This application in front: the pill goes and the chat window stops floating.
        QWidget own;
        own.resize(300, 200);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        activate(own.winId());
        QTRY_VERIFY(parts.overlay().veskInFront());
        QVERIFY(!parts.overlay().pill()->panel()->isVisible());
        QVERIFY(!parts.chats().floating());

        // No selection, or an ignored place: one beep each.
        activate(window);
        QTRY_COMPARE(parts.places().front(), std::optional(fixture.pid()));
        QVERIFY(fixture.send(QStringLiteral("unselect")));
        hold(parts);
        readOut(parts, [&] { return beeps > 0; });
        QCOMPARE(beeps, 1);
        parts.places().setIgnore(Places::List{applicationIdOf(fixture.pid()).toStdString()});
        hold(parts);
        QTRY_COMPARE(beeps, 2);
        QCOMPARE(presented.count(), 1);

        // Sign-out stops the detector and the tracker, hides the pill and closes the chat window.
        parts.overlay().updatePill();
        bool out = false;
        app.signOut([&] { out = true; });
        QTRY_VERIFY(out);
        QVERIFY(!parts.fn().listening());
        QVERIFY(!parts.places().started());
        QVERIFY(!parts.places().ignore());
        QVERIFY(!parts.overlay().newPlace());
        QVERIFY(!parts.overlay().pill()->panel()->isVisible());
        QVERIFY(!parts.chats().panel() || !parts.chats().panel()->isVisible());
        QVERIFY(!parts.chats().state().chat());
    }
};

QTEST_MAIN(PlacesTest)
#include "PlacesTest.moc"
