// Reading other applications on an X11 session (capture-x11.sh): the selection and window text through
// AT-SPI from a GTK and a Qt fixture, place facts, and the hold key driven with xdotool.

#include "capture/Capture.h"
#include "Clock.h"
#include "GtkFixture.h"
#include "capture/FnTap.h"
#include "capture/PlaceFacts.h"
#include "platform/AtSpiCalls.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <X11/Xlib.h>

using namespace vesk;
using vesk::test::Fixture;
using vesk::test::xdotool;
using namespace std::chrono_literals;

namespace {

// AddressSanitizer with full stacks on every allocation makes each AT-SPI read several times slower: reads
// whose result a test checks get more time than the application's own budget there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int slowdown = 4;
#else
constexpr int slowdown = 1;
#endif
#else
constexpr int slowdown = 1;
#endif

// Runs `work` on the reader thread and waits for its value.
template <class Work> auto onReader(AtSpi& reader, Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    reader.post([promise, work] { promise->set_value(work()); });
    future.wait();
    return future.get();
}

int keycodeOf(const char* keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const int code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    XCloseDisplay(display);
    return code;
}

QString describe(const QSignalSpy& raw) {
    QStringList events;
    for (const auto& arguments : raw) {
        const auto event = arguments.at(0).value<RawEvent>();
        events << QStringLiteral("%1:%2:%3").arg(int(event.kind)).arg(event.code).arg(event.keysym, 0, 16);
    }
    return events.join(QLatin1Char(' '));
}

// The sources attached to GLib's default main context, which no thread of the application runs.
int defaultContextSources() {
    GMainContext* context = g_main_context_default();
    GSource* probe = g_idle_source_new();
    const guint next = g_source_attach(probe, context);
    int count = 0;
    for (guint id = 1; id < next; ++id)
        if (g_main_context_find_source_by_id(context, id))
            ++count;
    g_source_destroy(probe);
    g_source_unref(probe);
    return count;
}

// The active window of process `pid`, or null.
atspi::Object windowOf(pid_t pid, const Deadline& deadline) {
    atspi::Object app = atspi::application(pid, deadline);
    return app ? atspi::activeWindow(app.get(), deadline) : nullptr;
}

bool accessible(AtSpi& reader, pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (onReader(reader, [pid] { return atspi::application(pid, Deadline(2s)) != nullptr; }))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// True once a widget in the window of `pid` says it has the focus, which a capture looks for: the fixture
// gives its text the focus before it shows, but the widget only says so some time after the window manager
// makes the window active.
bool focused(AtSpi& reader, pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (onReader(reader, [pid] {
                const Deadline deadline(2s);
                std::vector<atspi::Object> queue;
                queue.push_back(windowOf(pid, deadline));
                for (std::size_t next = 0; next < queue.size() && next < 200 && queue[next]; ++next) {
                    if (atspi::hasState(queue[next].get(), ATSPI_STATE_FOCUSED))
                        return true;
                    for (auto& child : atspi::children(queue[next].get(), deadline, 200))
                        queue.push_back(std::move(child));
                }
                return false;
            }))
            return true;
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class CaptureTest : public QObject {
    Q_OBJECT

    std::shared_ptr<AtSpi> reader_ = AtSpi::open();
    TestClock clock_;

    // Captures from `pid`, giving the retry its 0.6 s on the test clock when the first read is empty.
    std::optional<Captured> captureFrom(Capture& capture, pid_t pid) {
        bool done = false;
        std::optional<Captured> result;
        if (!capture.capture(pid, [&](std::optional<Captured> value) {
                done = true;
                result = std::move(value);
            }))
            return std::nullopt;
        if (!QTest::qWaitFor([&] { return done || clock_.pending() > 0; }, 15000))
            qWarning("capture: no answer");
        if (!done)
            clock_.advance(Capture::retryDelay);
        if (!QTest::qWaitFor([&] { return done; }, 15000))
            qWarning("capture: no answer after the retry");
        return result;
    }

    std::optional<Captured> captureScene(const QStringList& arguments) {
        auto fixture = Fixture::gtk(arguments);
        // The answer to a command shows the fixture's main loop free again after its first layout.
        if (!fixture.ok() || !accessible(*reader_, fixture.pid()) || !focused(*reader_, fixture.pid()) ||
            !fixture.send(QStringLiteral("sync")))
            return std::nullopt;
        Capture capture(reader_, clock_);
        return captureFrom(capture, fixture.pid());
    }

private Q_SLOTS:
    void selectionFromGtk() {
        auto fixture = Fixture::gtk({QStringLiteral("text")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(focused(*reader_, fixture.pid()));
        Capture capture(reader_, clock_);
        const auto captured = captureFrom(capture, fixture.pid());
        QVERIFY(captured);
        QCOMPARE(captured->selection, QStringLiteral("the phrase "));
        QCOMPARE(captured->text, QStringLiteral("Mornings \U0001F600 notes, then: the phrase here."));
        // UTF-16 units: the emoji counts two.
        QCOMPARE(captured->start, std::optional(25));
        QVERIFY(captured->bounds && captured->window);
        QVERIFY2(captured->window->contains(*captured->bounds),
                 qPrintable(QStringLiteral("bounds %1,%2 %3x%4 outside the window")
                                .arg(captured->bounds->x())
                                .arg(captured->bounds->y())
                                .arg(captured->bounds->width())
                                .arg(captured->bounds->height())));
        QCOMPARE(capture.reads(), 1);
    }

    void windowText_data() {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("text");
        QTest::newRow("found twice: no start") << "twice"
                                               << "one" << -1 << "one and one again";
        QTest::newRow("labels on lines, a link inline")
            << "lines"
            << "pick" << 46 << "First label\nSecond label\nRead the guide today\npick me";
        QTest::newRow("a password field is never read") << "password"
                                                        << "visible" << 8 << "Sign in\nvisible words";
        QTest::newRow("blank selection: nothing") << "blank" << QString() << -1 << QString();
    }
    void windowText() {
        QFETCH(QString, scene);
        QFETCH(QString, selection);
        QFETCH(int, start);
        QFETCH(QString, text);
        const auto captured = captureScene({scene});
        if (selection.isEmpty()) {
            QVERIFY(!captured);
            return;
        }
        QVERIFY(captured);
        QCOMPARE(captured->selection, selection);
        QCOMPARE(captured->text, text);
        QCOMPARE(captured->start.value_or(-1), start);
    }

    void focusedPasswordGivesNothing() {
        auto fixture = Fixture::gtk({QStringLiteral("password")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(fixture.send(QStringLiteral("focus-secret")));
        QTest::qWait(300);
        Capture capture(reader_, clock_);
        QVERIFY(!captureFrom(capture, fixture.pid()));
    }

    void selectionFromQt() {
        const QString text = QStringLiteral("Mornings \U0001F600 notes, then: the phrase here.");
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        Fixture fixture(QStringLiteral(VESK_QT_FIXTURE), {text, QStringLiteral("the phrase")}, env);
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        Capture capture(reader_, clock_);
        const auto captured = captureFrom(capture, fixture.pid());
        QVERIFY(captured);
        QCOMPARE(captured->selection, QStringLiteral("the phrase"));
        QVERIFY2(captured->text.contains(text), qPrintable(captured->text.toUtf8().toHex(' ')));
        QVERIFY(captured->start);
        QCOMPARE(captured->text.mid(*captured->start, 10), QStringLiteral("the phrase"));
        QVERIFY(captured->bounds && captured->window);
        QVERIFY(captured->window->contains(*captured->bounds));
    }

    void hugeTextIsCut() {
        const auto captured = captureScene({QStringLiteral("huge")});
        QVERIFY(captured);
        QCOMPARE(captured->text.size(), 200000);
        QVERIFY(captured->text.startsWith(QStringLiteral("start xxx")));
        QCOMPARE(captured->text.right(3), QStringLiteral("xxx"));
        QCOMPARE(captured->start, std::optional(0));
    }

    void walkStopsAtTheElementCap() {
        auto fixture =
            Fixture::gtk({QStringLiteral("big"), QStringLiteral("CaptureFixture"), QStringLiteral("35000")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        const pid_t pid = fixture.pid();
        // A deadline long enough for the cap, not the deadline, to end the walk.
        const auto walk = [this, pid] {
            return onReader(*reader_, [pid]() -> std::optional<QString> {
                const Deadline deadline(300s);
                atspi::Object window = windowOf(pid, deadline);
                if (!window)
                    return std::nullopt;
                // The tree walk, which counts the containers it goes through.
                return Capture::treeText(window.get(), deadline);
            });
        };
        // The table's accessible rows come a moment after the window shows.
        std::optional<QString> text;
        for (int i = 0; i < 20 && !(text && text->startsWith(QStringLiteral("r0\n"))); ++i, QTest::qWait(500))
            text = walk();
        QVERIFY(text);
        const std::optional<Captured> captured = Captured{*text, {}, {}, {}, {}};
        QVERIFY(captured);
        const auto rows = captured->text.count(
            QRegularExpression(QStringLiteral("^r\\d+$"), QRegularExpression::MultilineOption));
        // GTK's table shows about two elements per row: the walk ends about 30,000 rows in, never at the
        // table's end or the text field after it.
        QVERIFY2(rows > 29900 && rows < 30200, qPrintable(QString::number(rows)));
        QVERIFY(captured->text.contains(QStringLiteral("\nr29000\n")));
        QVERIFY(captured->text.startsWith(QStringLiteral("r0\nr1\n")));
        QVERIFY(!captured->text.contains(QStringLiteral("pick me")));
    }

    // The walk over the tree read ahead gives what the walk over the live tree gives.
    void walksAgree_data() {
        QTest::addColumn<QStringList>("scene");
        QTest::addColumn<int>("elements");
        QTest::addColumn<int>("units");
        QTest::addColumn<QString>("part");
        QTest::newRow("emoji") << QStringList{"text"} << 60000 << 200000 << "the phrase here.";
        QTest::newRow("labels and a link")
            << QStringList{"lines"} << 60000 << 200000 << "Read the guide today\npick me";
        QTest::newRow("password") << QStringList{"password"} << 60000 << 200000 << "Sign in\nvisible words";
        QTest::newRow("label inside a text view")
            << QStringList{"nested"} << 60000 << 200000 << "after\npick me";
        QTest::newRow("many labels") << QStringList{"many", "CaptureFixture", "150"} << 60000 << 200000
                                     << "line 149 of the page\npick me";
        QTest::newRow("many labels, cut")
            << QStringList{"many", "CaptureFixture", "150"} << 60000 << 500 << "line 20 of the page";
        // The window, four containers and 36 labels: the text field after them is never reached.
        QTest::newRow("many labels, element cap")
            << QStringList{"many", "CaptureFixture", "150"} << 41 << 200000 << "line 35 of the page";
    }
    void walksAgree() {
        QFETCH(QStringList, scene);
        QFETCH(int, elements);
        QFETCH(int, units);
        QFETCH(QString, part);
        auto fixture = Fixture::gtk(scene);
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(fixture.send(QStringLiteral("sync")));
        const pid_t pid = fixture.pid();
        const auto walks = onReader(*reader_, [pid, elements, units] {
            const Deadline deadline(300s);
            std::pair<QString, QString> result;
            if (atspi::Object window = windowOf(pid, deadline)) {
                result.first = Capture::windowText(window.get(), deadline, {elements, units});
                result.second = Capture::treeText(window.get(), deadline, {elements, units});
            }
            return result;
        });
        const auto& [read, tree] = walks;
        QCOMPARE(read, tree);
        QVERIFY2(read.contains(part), qPrintable(read));
        QVERIFY(read.size() <= units);
        if (elements < 60000)
            QVERIFY2(read.endsWith(part), qPrintable(read));
        QVERIFY(!read.contains(QStringLiteral("hunter2")));
        QVERIFY(read.count(QStringLiteral("inner words")) <= 1);
    }

    void slowApplicationKeepsTheDeadline() {
        auto fixture = Fixture::gtk({QStringLiteral("text")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(fixture.send(QStringLiteral("stall 40"), "stalling"));
        Capture capture(reader_, clock_);
        bool done = false;
        QVERIFY(capture.capture(fixture.pid(), [&](std::optional<Captured>) { done = true; }));
        // At most one capture in flight.
        QVERIFY(
            !capture.capture(fixture.pid(), [](std::optional<Captured>) { QFAIL("a second capture ran"); }));
        // The fixture answers nothing for 40 s; the capture ends long before.
        QTRY_VERIFY_WITH_TIMEOUT(done || clock_.pending() > 0, 12000);
        if (!done) {
            clock_.advance(Capture::retryDelay);
            QTRY_VERIFY_WITH_TIMEOUT(done, 12000);
        }
        QVERIFY(!capture.running());
    }

    void oneRetryAfterAnEmptyRead() {
        auto fixture = Fixture::gtk({QStringLiteral("late")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(focused(*reader_, fixture.pid()));
        Capture capture(reader_, clock_);
        bool done = false;
        std::optional<Captured> result;
        QVERIFY(capture.capture(fixture.pid(), [&](std::optional<Captured> value) {
            done = true;
            result = std::move(value);
        }));
        QTRY_COMPARE_WITH_TIMEOUT(clock_.pending(), 1, 15000);
        QCOMPARE(capture.reads(), 1);
        QVERIFY(fixture.send(QStringLiteral("fill")));
        QTest::qWait(200);
        clock_.advance(Capture::retryDelay - 1ms);
        QCOMPARE(capture.reads(), 1);
        clock_.advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(capture.reads(), 2);
        QVERIFY(result);
        QCOMPARE(result->selection, QStringLiteral("pick"));

        // The same process is not given a second retry.
        QVERIFY(fixture.send(QStringLiteral("unselect")));
        QTest::qWait(200);
        done = false;
        QVERIFY(capture.capture(fixture.pid(), [&](std::optional<Captured> value) {
            done = true;
            result = std::move(value);
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QVERIFY(!result);
        QCOMPARE(capture.reads(), 3);
        QCOMPARE(clock_.pending(), 0);
    }

    void uniqueStart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("start");
        QTest::newRow("once") << "a b c"
                              << "b" << 2;
        QTest::newRow("twice") << "b a b"
                               << "b" << -1;
        QTest::newRow("overlapping counts once") << "aaa"
                                                 << "aa" << 0;
        QTest::newRow("with its spaces") << "x  y xy"
                                         << " y" << 2;
        QTest::newRow("case-sensitive") << "Word word"
                                        << "word" << 5;
        QTest::newRow("absent") << "abc"
                                << "d" << -1;
    }
    void uniqueStart() {
        QFETCH(QString, text);
        QFETCH(QString, selection);
        QFETCH(int, start);
        QCOMPARE(Capture::uniqueStart(text, selection).value_or(-1), start);
    }

    void toScreenDividesByThePixelRatio() {
        Captured captured{QStringLiteral("t"), QStringLiteral("s"), 0, QRectF(200, 100, 40, 20),
                          QRectF(0, 0, 800, 600)};
        const auto scaled = Capture::toScreen(captured, 2.0);
        QCOMPARE(*scaled.bounds, QRectF(100, 50, 20, 10));
        QCOMPARE(*scaled.window, QRectF(0, 0, 400, 300));
        QCOMPARE(*Capture::toScreen(captured, 1.0).bounds, *captured.bounds);
    }

    // Extents come from another application: nonsense gives no rectangle, never an overflow.
    void rectangles_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << 10 << 20 << 30 << 40 << true;
        QTest::newRow("a caret: no width") << 10 << 20 << 0 << 16 << true;
        QTest::newRow("no size") << 10 << 20 << 0 << 0 << false;
        QTest::newRow("right edge past int") << INT_MAX - 5 << 0 << 10 << 10 << false;
        QTest::newRow("bottom edge below int") << 0 << -1911557120 << 10 << -1914318354 << false;
        QTest::newRow("at the least int, no width") << INT_MIN << 0 << 0 << 10 << false;
    }
    void rectangles() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, found);
        auto* given = g_new(AtspiRect, 1);
        *given = AtspiRect{x, y, width, height};
        const auto rect = atspi::rect(given);
        QCOMPARE(bool(rect), found);
        if (found)
            QCOMPARE(*rect, QRect(x, y, width, height));
    }

    // Place facts

    void titlesAreFollowed() {
        auto fixture = Fixture::gtk({QStringLiteral("text")});
        QVERIFY(fixture.ok());
        auto window = windowOfProcess(fixture.pid());
        QVERIFY(window);
        QCOMPARE(window->title, QStringLiteral("Fixture text"));
        xdotool({QStringLiteral("set_window"), QStringLiteral("--name"), QStringLiteral("Brief – Größe 😀"),
                 QString::number(window->window)});
        QTRY_COMPARE(windowOfProcess(fixture.pid())->title, QStringLiteral("Brief – Größe 😀"));
        const auto facts = PlaceFactsReader::gatherFacts(fixture.pid(), QStringLiteral("capturefixture"),
                                                         false, Deadline(2500ms));
        QVERIFY(facts);
        QCOMPARE(facts->title, std::string("Brief – Größe 😀"));
        QCOMPARE(facts->app, std::string("capturefixture"));
        QVERIFY(!facts->url && !facts->file && !facts->chat);
    }

    void factsFromFixtureApplications_data() {
        QTest::addColumn<QStringList>("fixture");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("chat");
        QTest::newRow("browser toolbar entry")
            << QStringList{"toolbar", "FixtureBrowser", "example.org/page"} << QString() << "fixture-browser"
            << "https://example.org/page" << QString();
        QTest::newRow("entry with a scheme")
            << QStringList{"toolbar", "FixtureBrowser", "http://example.org/a?b=1"} << QString()
            << "fixture-browser"
            << "http://example.org/a?b=1" << QString();
        QTest::newRow("entry with a space") << QStringList{"toolbar", "FixtureBrowser", "example.org/a b"}
                                            << QString() << "fixture-browser" << QString() << QString();
        QTest::newRow("host without a dot") << QStringList{"toolbar", "FixtureBrowser", "localhost/page"}
                                            << QString() << "fixture-browser" << QString() << QString();
        QTest::newRow("not a browser: no address")
            << QStringList{"toolbar", "EditorClass", "example.org/page"} << QString() << "org.example.Editor"
            << QString() << QString();
        QTest::newRow("slack conversation")
            << QStringList{"text", "Slack"} << "* general (Channel) - Acme - Slack"
            << "slack" << QString() << "general · Acme";
        QTest::newRow("no desktop entry: the class")
            << QStringList{"text", "SomeTool"} << QString() << "sometool" << QString() << QString();
    }
    void factsFromFixtureApplications() {
        QFETCH(QStringList, fixture);
        QFETCH(QString, title);
        QFETCH(QString, app);
        QFETCH(QString, url);
        QFETCH(QString, chat);
        QTemporaryDir data;
        QDir(data.path()).mkpath(QStringLiteral("applications/fixture"));
        const auto entry = [&](const QString& path, const QString& body) {
            QFile file(data.filePath(QStringLiteral("applications/") + path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(body.toUtf8());
        };
        entry(QStringLiteral("fixture/browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=fixture-browser %u\n"
              "StartupWMClass=FixtureBrowser\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/"
              "https;\n");
        entry(QStringLiteral("org.example.Editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\nStartupWMClass=EditorClass\n");
        entry(QStringLiteral("slack.desktop"),
              "[Desktop Entry]\nType=Application\nName=Slack\nExec=slack\n"
              "StartupWMClass=Slack\n[Desktop Action x]\nStartupWMClass=Other\n");
        const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", data.path().toUtf8());
        auto entries = std::make_shared<const DesktopEntries>(DesktopEntries::load());
        qputenv("XDG_DATA_DIRS", dirs);

        Fixture process = Fixture::gtk(fixture);
        QVERIFY(process.ok());
        QVERIFY(accessible(*reader_, process.pid()));
        if (!title.isEmpty()) {
            const auto window = windowOfProcess(process.pid());
            QVERIFY(window);
            xdotool({QStringLiteral("set_window"), QStringLiteral("--name"), title,
                     QString::number(window->window)});
            QTRY_COMPARE(windowOfProcess(process.pid())->title, title);
        }
        PlaceFactsReader reader(reader_, entries, PlaceFactsReader::deadline * slowdown);
        std::optional<PlaceFacts> facts;
        bool done = false;
        reader.read(process.pid(), [&](std::optional<PlaceFacts> value) {
            facts = std::move(value);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000 * slowdown);
        QVERIFY(facts);
        QCOMPARE(QString::fromStdString(facts->app), app);
        QCOMPARE(QString::fromStdString(facts->url.value_or("")), url);
        QCOMPARE(QString::fromStdString(facts->chat.value_or("")), chat);
        QVERIFY(!facts->file);
    }

    void addressField_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("address");
        QTest::newRow("scheme added") << "example.org/page"
                                      << "https://example.org/page";
        QTest::newRow("http kept") << "http://example.org"
                                   << "http://example.org";
        QTest::newRow("tabs and spaces trimmed") << "\t example.org \t"
                                                 << "https://example.org";
        QTest::newRow("inner space") << "example .org" << QString();
        QTest::newRow("search words") << "two words" << QString();
        QTest::newRow("host without a dot") << "localhost:8080/x" << QString();
        QTest::newRow("empty") << " \t" << QString();
        QTest::newRow("other scheme gets https in front") << "ftp://example.org" << QString();
    }
    void addressField() {
        QFETCH(QString, value);
        QFETCH(QString, address);
        QCOMPARE(addressFieldURL(value).value_or(QString()), address);
    }

    void slackTitles_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("chat");
        QTest::newRow("channel") << "general - Acme - Slack"
                                 << "general · Acme";
        QTest::newRow("unread mark and kind") << "! random (Channel) - Acme Inc - Slack"
                                              << "random · Acme Inc";
        QTest::newRow("count part dropped") << "Anna - Acme - 3 new items - Slack"
                                            << "Anna · Acme";
        QTest::newRow("not slack") << "general - Acme" << QString();
    }
    void slackTitles() {
        QFETCH(QString, title);
        QFETCH(QString, chat);
        const ChatRule* rule = ChatRule::forApp(QStringLiteral("slack"));
        QVERIFY(rule);
        QVERIFY(!ChatRule::forApp(QStringLiteral("Slack")));
        QCOMPARE(rule->chatName(title).value_or(QString()), chat);
    }

    void groupsExpand() {
        const QRegularExpression pattern(QStringLiteral("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)"));
        const auto match = pattern.match(QStringLiteral("abcdefghijk"));
        QCOMPARE(expandGroups(match, QStringLiteral("$1-$11-$2x \\$1 $")), QStringLiteral("a-k-bx $1 $"));
        const auto two = QRegularExpression(QStringLiteral("(x)(y)")).match(QStringLiteral("xy"));
        QCOMPARE(expandGroups(two, QStringLiteral("$21$3")), QStringLiteral("y1"));
    }

    // The hold key

    void holdKey_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("holds");
        // "x N …": an xdotool command and the N raw events it makes; "t N": N ms pass; "= N": holds so far.
        // xdotool presses a modifier named by keysym together with its first key, so the hold key goes by
        // its key code (%hold). A modifier's release comes twice.
        QTest::newRow("released before 200 ms")
            << QStringList{"x 1 keydown %hold", "t 199", "x 1 keyup %hold", "t 300"} << 0;
        QTest::newRow("held: exactly one")
            << QStringList{"x 1 keydown %hold", "t 199",    "= 0", "t 1", "= 1", "t 2000",
                           "x 1 keyup %hold",   "x 2 key a"}
            << 1;
        QTest::newRow("left click cancels")
            << QStringList{"x 1 keydown %hold", "t 100", "x 2 click 1", "t 300", "x 1 keyup %hold"} << 0;
        QTest::newRow("right click cancels")
            << QStringList{"x 1 keydown %hold", "t 100", "x 2 click 3", "t 300", "x 1 keyup %hold"} << 0;
        QTest::newRow("another key cancels")
            << QStringList{"x 1 keydown %hold", "t 100", "x 2 key a", "t 300", "x 1 keyup %hold"} << 0;
        QTest::newRow("a modifier cancels")
            << QStringList{"x 1 keydown %hold", "t 100", "x 1 keydown Shift_L",
                           "x 2 keyup Shift_L", "t 300", "x 1 keyup %hold"}
            << 0;
        QTest::newRow("wheel and middle click do not")
            << QStringList{"x 1 keydown %hold", "t 100", "x 2 click 4", "x 2 click 5",
                           "x 2 click 2",       "t 100", "= 1",         "x 1 keyup %hold"}
            << 1;
        QTest::newRow("a second press restarts") << QStringList{"x 1 keydown %hold",
                                                                "t 150",
                                                                "x 1 keyup %hold",
                                                                "x 1 keydown %hold",
                                                                "t 150",
                                                                "= 0",
                                                                "t 50",
                                                                "= 1",
                                                                "x 1 keyup %hold"}
                                                 << 1;
        QTest::newRow("another key held first")
            << QStringList{"x 1 keydown a", "x 1 keydown %hold", "t 300", "x 1 keyup %hold", "x 1 keyup a"}
            << 0;
    }
    void holdKey() {
        QFETCH(QStringList, steps);
        QFETCH(int, holds);
        const QString hold = QString::number(keycodeOf("Control_R"));
        int held = 0;
        FnTap tap(clock_, QStringLiteral("Control_R"), [&] { ++held; });
        QSignalSpy raw(&tap, &FnTap::rawEvent);
        tap.start();
        tap.start();
        QVERIFY(tap.listening());
        QCOMPARE(tap.keyName(), QStringLiteral("Right Ctrl"));
        for (QString step : steps) {
            step.replace(QStringLiteral("%hold"), hold);
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("t")) {
                clock_.advance(std::chrono::milliseconds(words[1].toInt()));
            } else if (words[0] == QLatin1String("=")) {
                QCOMPARE(held, words[1].toInt());
            } else {
                // A tap started twice listens once: every event comes exactly once.
                const auto expected = raw.count() + words[1].toInt();
                xdotool(words.mid(2));
                QTRY_VERIFY2(raw.count() >= expected, qPrintable(describe(raw)));
                QTest::qWait(30);
                QVERIFY2(raw.count() == expected, qPrintable(describe(raw)));
            }
        }
        clock_.advance(1s);
        QCOMPARE(held, holds);
    }

    void holdKeyRetriesWithoutADisplay() {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4242");
        FnTap tap(clock_, QStringLiteral("Control_R"), {});
        QStringList said;
        FnNotice notice(tap, [&](const QString& text) { said << text; });
        tap.start();
        QVERIFY(!tap.listening());
        QVERIFY(tap.problem());
        QCOMPARE(said, QStringList{FnNotice::text()});
        clock_.advance(FnTap::retryTime);
        QVERIFY(!tap.listening());
        qputenv("DISPLAY", display);
        clock_.advance(FnTap::retryTime - 1ms);
        QVERIFY(!tap.listening());
        clock_.advance(1ms);
        QVERIFY(tap.listening());
        QVERIFY(!tap.problem());
        QCOMPARE(clock_.pending(), 0);
        notice.show();
        QCOMPARE(said.size(), 1);
        tap.stop();
        QVERIFY(!tap.listening());
    }

    void holdKeyIsOffOnWayland() {
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        FnTap tap(clock_, QStringLiteral("Control_R"), {});
        QStringList said;
        FnNotice notice(tap, [&](const QString& text) { said << text; });
        tap.start();
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!tap.listening());
        QCOMPARE(clock_.pending(), 0);
        notice.show();
        tap.start();
        QCOMPARE(said, QStringList{QStringLiteral(
                           "Vesk cannot see the hold key in this session; capture needs an X11 session.")});
    }

    // A hold key setting that names no key: a notice names it, once, and Right Ctrl is held in its place.
    // The session's clicks and Escape are heard all the same: the selection widget closes on them.
    void unknownKeyName() {
        int held = 0;
        FnTap tap(clock_, QStringLiteral("NoSuchKey"), [&] { ++held; });
        QStringList said;
        FnNotice notice(tap, [&](const QString& text) { said << text; });
        QSignalSpy raw(&tap, &FnTap::rawEvent);
        tap.start();
        QVERIFY(tap.listening());
        QVERIFY(!tap.problem());
        QCOMPARE(tap.keyName(), QStringLiteral("Right Ctrl"));
        QCOMPARE(said, QStringList{QStringLiteral(
                           "The hold key setting “NoSuchKey” is not a key name; hold Right Ctrl instead.")});

        const auto heard = [&](RawEvent::Kind kind, unsigned long keysym, int code) {
            for (const auto& arguments : raw) {
                const auto event = arguments.at(0).value<RawEvent>();
                if (event.kind == kind && (keysym ? event.keysym == keysym : event.code == code))
                    return true;
            }
            return false;
        };
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY2(heard(RawEvent::Kind::ButtonDown, 0, 1), qPrintable(describe(raw)));
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY2(heard(RawEvent::Kind::KeyDown, keysymFromName(QStringLiteral("Escape")), 0),
                     qPrintable(describe(raw)));

        raw.clear();
        const QString hold = QString::number(keycodeOf("Control_R"));
        xdotool({QStringLiteral("keydown"), hold});
        QTRY_VERIFY(raw.count() >= 1);
        clock_.advance(FnTap::holdTime);
        xdotool({QStringLiteral("keyup"), hold});
        QCOMPARE(held, 1);

        // Said again only for another such name.
        tap.stop();
        tap.start();
        QCOMPARE(said.size(), 1);
        tap.setKey(QStringLiteral("NorThis"));
        QVERIFY(tap.listening());
        QCOMPARE(said.size(), 2);
        QVERIFY(said.back().contains(QStringLiteral("“NorThis”")));
    }

    // Every call into libatspi stays on the reader thread. A GTK application offers a direct connection,
    // which libatspi opens on GLib's default main context: the reader takes it over, so that what arrives
    // on it is handled there.
    void atspiStaysOnItsThread() {
        const int before = defaultContextSources();
        auto fixture = Fixture::gtk({QStringLiteral("text")});
        QVERIFY(fixture.ok());
        QVERIFY(accessible(*reader_, fixture.pid()));
        QVERIFY(focused(*reader_, fixture.pid()));
        Capture capture(reader_, clock_);
        QVERIFY(captureFrom(capture, fixture.pid()));
        QTest::qWait(300);
        QCOMPARE(defaultContextSources(), before);
    }
};

QTEST_MAIN(CaptureTest)
#include "CaptureTest.moc"
