// The web sign-in end to end: the browser is a URL handler that records the page, the test fills in the
// page's form at vesk-server, and the callback comes back through the instance socket, from the built
// `vesk` as a second process or from the test itself.

#include "AppFixture.h"
#include "Async.h"
#include "platform/HandOff.h"
#include "settings/SignInView.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/RootWindow.h"

#include "platform/Http.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vesk;

namespace {

// The system browser of the test: it records every page it is asked to open.
class Browser final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

QString item(const QUrl& url, const char* name) {
    return QUrlQuery(url).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QString keyringToken() {
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("app.vesk"),
                  QStringLiteral("account"), QStringLiteral("session-token")});
    lookup.waitForFinished();
    return QString::fromUtf8(lookup.readAllStandardOutput()).trimmed();
}

// Rewrites the callback's query: `code` and `state` replaced ("-" drops the item, "" leaves it as it is).
QString variant(const QString& location, const QString& query) {
    QUrl url(location);
    const QUrlQuery original(url);
    QString text = query;
    text.replace(QStringLiteral("CODE"), original.queryItemValue(QStringLiteral("code")));
    text.replace(QStringLiteral("STATE"), original.queryItemValue(QStringLiteral("state")));
    return url.toString(QUrl::RemoveQuery) + QLatin1Char('?') + text;
}

// A second `vesk`'s hand-off, sent from another thread while this one's event loop answers it.
HandOff::Delivery sendAside(const QString& address) {
    auto sent = std::async(std::launch::async, [address] { return HandOff::sendToRunning(address); });
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return sent.get();
}

// A raw connection to the instance's socket, or -1.
int connectRaw() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(HandOff::socketPath());
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class SignInTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signsInThroughTheBrowser();
    void callbacks_data();
    void callbacks();
    void signsInWithoutABrowser();
    void handOffDropsBadInput();
    void handOffClosedWithoutAByteRaisesNothing();
    void handOffDropsSilentAndSurplusConnections();
    void handOffListensOnce();
    void handOffGetsThroughAFullCap();
    void handOffWaitsOutOfDescriptors();
    void handOffWithoutRuntimeFolder();

private:
    SignInView* view() const { return root_->signInView(); }
    void deliver(const QString& address);

    Browser browser_;
    std::unique_ptr<test::LocalService> service_;
    std::unique_ptr<QTemporaryDir> folder_;
    TestClock clock_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
    std::unique_ptr<RootWindow> root_;
    std::unique_ptr<HandOff> handOff_;
};

void SignInTest::initTestCase() {
    service_ = std::make_unique<test::LocalService>(VESK_SERVER_PATH);
}

void SignInTest::init() {
    test::setSession(std::nullopt);
    browser_.opened.clear();
    folder_ = std::make_unique<QTemporaryDir>();
    app_ = std::make_unique<AppModel>(test::configFor(*service_, *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    handOff_ = std::make_unique<HandOff>();
    QVERIFY(handOff_->listen());
    connect(handOff_.get(), &HandOff::received, root_.get(), &RootWindow::handleAddress);
    view()->web().setOpener([this](const QUrl& page, auto) { browser_.open(page); });
    root_->show();
}

void SignInTest::cleanup() {
    handOff_.reset();
    root_.reset();
    parts_.reset();
    app_.reset();
}

void SignInTest::deliver(const QString& address) {
    QSignalSpy received(handOff_.get(), &HandOff::received);
    QCOMPARE(sendAside(address), HandOff::Delivery::taken);
    QVERIFY(received.count() == 1 || received.wait());
}

void SignInTest::signsInThroughTheBrowser() {
    QSignalSpy started(app_.get(), &AppModel::started);
    test::saveArtefact(root_.get(), QStringLiteral("sign-in"));
    QTest::mouseClick(view()->button(), Qt::LeftButton);
    QCOMPARE(browser_.opened.size(), 1);
    const QUrl page = browser_.opened.front();
    QCOMPARE(page.toString(QUrl::RemoveQuery), QString::fromStdString(service_->url() + "signin"));
    QCOMPARE(item(page, "challenge").size(), 43);
    QCOMPARE(item(page, "state").size(), 43);
    QCOMPARE(view()->button()->text(), QStringLiteral("Signing in…"));
    test::saveArtefact(root_.get(), QStringLiteral("signing-in"));

    const QString location = test::submitSignInForm(*service_, page, QStringLiteral("Ada"));
    QVERIFY(location.startsWith(QLatin1String("vesk://signin?code=")));
    QProcess second;
    second.start(QStringLiteral(VESK_APP_PATH), {location});
    // It waits for this instance's answer, so the event loop runs meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY(app_->signedIn());
    QTRY_VERIFY(root_->mainView());
    QVERIFY(!keyringToken().isEmpty());
    QCOMPARE(QString::fromStdString(app_->sessionToken().value_or("")), keyringToken());
    app_->defaults().flush();
    const auto account = Defaults(app_->defaults().file()).value("account");
    QVERIFY(account && account->isObject());
    QCOMPARE(QString::fromStdString(app_->account()->name.value_or("")), QStringLiteral("Ada"));
    QTRY_VERIFY(app_->profileLoaded());
    QCOMPARE(started.count(), 1);
    root_->hide();
    root_->show(); // a re-shown window starts nothing twice
    QCOMPARE(started.count(), 1);
}

void SignInTest::callbacks_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("pages");

    // Steps: "press", "cancel", "wait 10m", "form" (the page's answer), or a callback built from the
    // answer's query with CODE and STATE.
    QTest::newRow("two codes: the first counts")
        << QStringList{"press", "code=CODE&code=zzz&state=STATE"} << true << false << "" << 1;
    QTest::newRow("no code") << QStringList{"press", "state=STATE"} << false << false
                             << "The site sent no sign-in code." << 1;
    QTest::newRow("code without a value") << QStringList{"press", "code&state=STATE"} << false << false
                                          << "The site sent no sign-in code." << 1;
    QTest::newRow("a valueless first code") << QStringList{"press", "code&code=CODE&state=STATE"} << false
                                            << false << "The site sent no sign-in code." << 1;
    QTest::newRow("empty code: the service's detail")
        << QStringList{"press", "code=&state=STATE"} << false << false
        << "This sign-in code is unknown. Sign in again." << 1;
    QTest::newRow("missing state is dropped")
        << QStringList{"press", "code=CODE"} << false << true << "" << 1;
    QTest::newRow("wrong state is dropped")
        << QStringList{"press", "code=CODE&state=other"} << false << true << "" << 1;
    QTest::newRow("a second callback is dropped")
        << QStringList{"press", "code=&state=STATE", "code=CODE&state=STATE"} << false << false
        << "This sign-in code is unknown. Sign in again." << 1;
    QTest::newRow("nothing pending") << QStringList{"press", "cancel", "code=CODE&state=STATE"} << false
                                     << false << "" << 1;
    QTest::newRow("cancel is silent") << QStringList{"press", "cancel"} << false << false << "" << 1;
    QTest::newRow("the 10-minute limit") << QStringList{"press", "wait 10m", "code=CODE&state=STATE"} << false
                                         << false << "Sign-in ended without an answer." << 1;
    QTest::newRow("just under the limit still counts")
        << QStringList{"press", "wait 9m", "code=CODE&state=STATE"} << true << false << "" << 1;
    QTest::newRow("a second press while busy") << QStringList{"press", "press"} << false << true << "" << 1;
    QTest::newRow("each attempt a fresh challenge")
        << QStringList{"press", "cancel", "press", "code=CODE&state=STATE"} << true << false << "" << 2;
}

void SignInTest::callbacks() {
    QFETCH(QStringList, steps);
    QString location;
    for (const QString& step : steps) {
        if (step == QLatin1String("press")) {
            if (view()->button()->isEnabled())
                QTest::mouseClick(view()->button(), Qt::LeftButton);
            else
                view()->signIn(); // the disabled button cannot be pressed; the flow refuses too
            location = test::submitSignInForm(*service_, browser_.opened.back(), QStringLiteral("Ada"));
            QVERIFY(!location.isEmpty());
        } else if (step == QLatin1String("cancel")) {
            QVERIFY(view()->cancelLink()->isVisibleTo(view()));
            QTest::mouseClick(view()->cancelLink(), Qt::LeftButton);
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock_.advance(std::chrono::minutes(step.mid(5).chopped(1).toInt()));
        } else {
            deliver(variant(location, step));
            if (view() && view()->busy())
                QTRY_VERIFY(!view()->busy() || !app_->signedIn()); // an exchange may still run
            QTest::qWait(0);
        }
    }
    QFETCH(bool, signedIn);
    QTRY_COMPARE(app_->signedIn(), signedIn);
    if (!signedIn) {
        QTRY_VERIFY(view());
        QFETCH(bool, busy);
        QTRY_COMPARE(view()->busy(), busy);
        QTEST(view()->failure().value_or(QString()), "failure");
        QCOMPARE(view()->button()->isEnabled(), !busy);
    }
    QTEST(int(browser_.opened.size()), "pages");
    if (browser_.opened.size() == 2) {
        QVERIFY(item(browser_.opened[0], "challenge") != item(browser_.opened[1], "challenge"));
        QVERIFY(item(browser_.opened[0], "state") != item(browser_.opened[1], "state"));
    }
}

// xdg-open finds no browser: the screen says so at once and shows the address to open by hand, and the
// sign-in still completes through the hand-off.
void SignInTest::signsInWithoutABrowser() {
    QTemporaryDir bin;
    QFile tool(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nexit 3\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    view()->web().setOpener(WebSignIn::openWithXdgOpen);

    QVERIFY(!view()->byHand()->isVisibleTo(view()));
    QTest::mouseClick(view()->button(), Qt::LeftButton);
    QTRY_VERIFY(view()->byHand()->isVisibleTo(view()));
    test::saveArtefact(root_.get(), QStringLiteral("sign-in-without-browser"));
    QVERIFY(view()->busy());
    QCOMPARE(view()->button()->text(), QStringLiteral("Signing in…"));
    QVERIFY(view()->byHandNote()->text().startsWith(QLatin1String("No browser could be opened")));
    QVERIFY(view()->byHandNote()->text().contains(QLatin1String("found no browser")));
    QVERIFY(!view()->failure());

    const QUrl page(view()->addressField()->text());
    QCOMPARE(page.toString(QUrl::RemoveQuery), QString::fromStdString(service_->url() + "signin"));
    QCOMPARE(item(page, "challenge").size(), 43);
    QVERIFY(view()->addressField()->isReadOnly());
    view()->addressField()->selectAll();
    QCOMPARE(view()->addressField()->selectedText(), view()->addressField()->text());
    QVERIFY(!view()->copyButton()->accessibleName().isEmpty());
    QTest::mouseClick(view()->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), view()->addressField()->text());

    // The learner opens the address by hand; the hand-off still completes the sign-in.
    const QString location = test::submitSignInForm(*service_, page, QStringLiteral("Ada"));
    QVERIFY(!location.isEmpty());
    deliver(location);
    QTRY_VERIFY(app_->signedIn());
}

void SignInTest::handOffDropsBadInput() {
    QSignalSpy received(handOff_.get(), &HandOff::received);
    QSignalSpy raised(handOff_.get(), &HandOff::raiseRequested);
    const QList<QByteArray> bad{QByteArray("https://example.org/\n"),
                                QByteArray("vesk:") + QByteArray(9000, 'a') + "\n",
                                QByteArray("vesk:\x01\x02 not a url%%\n"), QByteArray("garbage")};
    for (const QByteArray& line : bad) {
        QLocalSocket socket;
        socket.connectToServer(HandOff::socketPath());
        QVERIFY(socket.waitForConnected());
        socket.write(line);
        socket.waitForBytesWritten();
        if (line.endsWith('\n')) { // the sender learns that its line was refused
            QTRY_VERIFY(socket.bytesAvailable() > 0);
            QCOMPARE(socket.read(1), QByteArray(1, HandOff::refused));
        }
        socket.disconnectFromServer();
    }
    QCOMPARE(sendAside(QStringLiteral("https://example.org/")), HandOff::Delivery::refused);
    QCOMPARE(sendAside(QString()), HandOff::Delivery::taken); // a plain start asks to raise the window
    QTRY_COMPARE(raised.count(), 1);
    QCOMPARE(sendAside(QStringLiteral("vesk://signin?code=x")), HandOff::Delivery::taken);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.front().front().toUrl(), QUrl(QStringLiteral("vesk://signin?code=x")));
}

// A connection that ends without a byte asked for nothing: it is not answered and raises no window; only a
// line (an empty one) asks to raise.
void SignInTest::handOffClosedWithoutAByteRaisesNothing() {
    QSignalSpy received(handOff_.get(), &HandOff::received);
    QSignalSpy raised(handOff_.get(), &HandOff::raiseRequested);
    for (int i = 0; i < 3; ++i) {
        const int fd = connectRaw();
        QVERIFY(fd >= 0);
        ::shutdown(fd, SHUT_WR); // the listener reads its end
        // What comes back before the listener closes the connection: an answer, or nothing.
        const auto answeredOrClosed = [fd] {
            pollfd ready{fd, POLLIN, 0};
            return ::poll(&ready, 1, 0) == 1;
        };
        QTRY_VERIFY(answeredOrClosed());
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
        ::close(fd);
        QCOMPARE(n, ssize_t(0));
    }
    QCOMPARE(raised.count(), 0);
    QCOMPARE(sendAside(QString()), HandOff::Delivery::taken);
    QTRY_COMPARE(raised.count(), 1);
    QCOMPARE(received.count(), 0);
}

void SignInTest::handOffDropsSilentAndSurplusConnections() {
    QSignalSpy received(handOff_.get(), &HandOff::received);
    QSignalSpy raised(handOff_.get(), &HandOff::raiseRequested);
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < HandOff::maxConnections + 4; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(HandOff::socketPath());
        QVERIFY(silent.back()->waitForConnected());
        QTest::qWait(0); // let the server take it
    }
    // The oldest go at once to make room, the others once they have been silent for too long.
    const auto openCount = [&] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
    };
    QTRY_COMPARE(openCount(), qsizetype(HandOff::maxConnections));
    QCOMPARE(silent.back()->state(), QLocalSocket::ConnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(openCount(), qsizetype(0), 4 * HandOff::idleTimeoutMs);
    QCOMPARE(raised.count(), 0);
    QCOMPARE(sendAside(QStringLiteral("vesk://signin?code=y")), HandOff::Delivery::taken);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.front().front().toUrl(), QUrl(QStringLiteral("vesk://signin?code=y")));
}

// A flood of silent connections fills the cap; a sign-in's hand-off sent meanwhile still gets through,
// and its sender learns that it did.
void SignInTest::handOffGetsThroughAFullCap() {
    QSignalSpy received(handOff_.get(), &HandOff::received);
    std::vector<int> silent;
    for (int i = 0; i < 10 * HandOff::maxConnections; ++i) {
        const int fd = connectRaw();
        QVERIFY(fd >= 0);
        silent.push_back(fd);
    }
    QTest::qWait(50);
    auto sent = std::async(std::launch::async,
                           [] { return HandOff::sendToRunning(QStringLiteral("vesk://signin?code=flood")); });
    // More silent ones keep coming while the sender waits.
    for (int i = 0; i < 4 * HandOff::maxConnections; ++i) {
        const int fd = connectRaw();
        QVERIFY(fd >= 0);
        silent.push_back(fd);
        QTest::qWait(2);
    }
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    QCOMPARE(sent.get(), HandOff::Delivery::taken);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.front().front().toUrl(), QUrl(QStringLiteral("vesk://signin?code=flood")));
    for (int fd : silent)
        ::close(fd);
}

// Out of descriptors, the listener neither spins nor floods the log: it says so once, waits, and takes
// the queued hand-off once descriptors are free again.
void SignInTest::handOffWaitsOutOfDescriptors() {
    // Idle connections of the HTTP client, let go after 4 s, would free theirs too: they are waited out.
    QTest::qWait(5000);
    QSignalSpy received(handOff_.get(), &HandOff::received);
    const int client = connectRaw();
    QVERIFY(client >= 0);
    const QByteArray line("vesk://signin?code=late\n");
    QCOMPARE(::write(client, line.constData(), std::size_t(line.size())), ssize_t(line.size()));

    // An idle worker of the calls' pool that expires meanwhile would free its event descriptor for accept:
    // the pool lets its workers go first.
    QVERIFY(async::pool().waitForDone(10000));
    QTemporaryFile log;
    QVERIFY(log.open());
    std::fflush(stderr);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(log.handle(), STDERR_FILENO);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    const int lowestFree = ::dup(STDERR_FILENO);
    ::close(lowestFree);
    limit.rlim_cur = rlim_t(lowestFree); // no descriptor left for accept
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QTest::qWait(4 * HandOff::retryMs);
    const int receivedStarved = int(received.count());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QTRY_COMPARE(received.count(), 1);
    std::fflush(stderr);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);

    QCOMPARE(receivedStarved, 0);
    char answer = 0;
    QCOMPARE(::read(client, &answer, 1), ssize_t(1));
    QCOMPARE(answer, HandOff::taken);
    ::close(client);
    QFile written(log.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    const auto handOffLines = std::count_if(lines.begin(), lines.end(),
                                            [](const QByteArray& l) { return l.contains("[handoff]"); });
    QCOMPARE(handOffLines, qsizetype(1));
}

// With no runtime folder the socket goes into a folder of the user's own under the cache, never into the
// current folder.
void SignInTest::handOffWithoutRuntimeFolder() {
    handOff_.reset();
    QTemporaryDir scratch;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmp = qgetenv("TMPDIR"),
                     cache = qgetenv("XDG_CACHE_HOME");
    // Qt's own fallback, $TMPDIR/runtime-USER, is blocked by a file of that name.
    QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("tmp")));
    QFile blocker(scratch.filePath(QStringLiteral("tmp/runtime-")) +
                  QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_RUNTIME_DIR", "");
    qputenv("TMPDIR", QFile::encodeName(scratch.filePath(QStringLiteral("tmp"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);
        qputenv("XDG_CACHE_HOME", cache);
    });
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), QString());

    const QString path = HandOff::socketPath();
    QCOMPARE(path, scratch.filePath(QStringLiteral("cache/vesk-runtime/vesk.socket")));
    QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0077, QFile::Permissions());
    HandOff listener;
    QVERIFY2(listener.listen(), qPrintable(listener.errorString()));
    QVERIFY(!QFile::exists(QStringLiteral("vesk.socket")));
    QSignalSpy received(&listener, &HandOff::received);
    QCOMPARE(sendAside(QStringLiteral("vesk://signin?code=cache")), HandOff::Delivery::taken);
    QTRY_COMPARE(received.count(), 1);
}

// One instance listens, on a file only its user may open; the file goes with it, and one left by a crash
// (nobody answers on it) is taken over by the next instance.
void SignInTest::handOffListensOnce() {
    const QString path = HandOff::socketPath();
    HandOff second;
    QVERIFY(!second.listen());
    QVERIFY(second.errorString().contains(path));
    const QFileInfo file(path);
    QCOMPARE(file.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());

    handOff_.reset();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(HandOff::sendToRunning(QString()), HandOff::Delivery::noInstance);
    {
        // What a crash leaves: the file of a socket nobody listens on.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        ::close(fd);
    }
    QVERIFY(QFile::exists(path));
    handOff_ = std::make_unique<HandOff>();
    QVERIFY2(handOff_->listen(), qPrintable(handOff_->errorString()));
    QSignalSpy received(handOff_.get(), &HandOff::received);
    QCOMPARE(sendAside(QStringLiteral("vesk://signin?code=z")), HandOff::Delivery::taken);
    QTRY_COMPARE(received.count(), 1);
}

std::unique_ptr<QObject> makeSignInTest() {
    return std::make_unique<SignInTest>();
}

#include "SignInTest.moc"
