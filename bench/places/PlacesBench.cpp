// Places following two GTK windows in turn against a local vesk-server: the time from the switch to the
// resolve request and to the event, and the process's wake-ups while nothing changes.
//
//   build/bench/places/places_bench [switches]
//
// It starts its own X11 session (Xvfb, openbox, the AT-SPI bus) and runs itself inside it.

#include "Clock.h"
#include "capture/PlaceFacts.h"
#include "places/Places.h"
#include "platform/RawInput.h"
#include "support/LocalService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>

using namespace vesk;
using Steady = std::chrono::steady_clock;

namespace {

bool waitFor(const std::function<bool()>& ready, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::printf("%-34s n=%zu min %.1f ms  median %.1f ms  max %.1f ms\n", what, samples.size(),
                samples.front(), samples[samples.size() / 2], samples.back());
}

// Context switches of every thread of this process so far: each is a wake-up or a preemption.
long long switches() {
    long long total = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

struct Fixture {
    QProcess process;
    unsigned long id = 0;
};

bool open(Fixture& window, const QString& wmClass) {
    window.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.process.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(VESK_GTK_FIXTURE), QStringLiteral("text"), wmClass});
    if (!window.process.waitForStarted() || !waitFor([&] { return window.process.canReadLine(); }, 30000))
        return false;
    const auto pid = static_cast<pid_t>(window.process.processId());
    return waitFor(
        [&] {
            const auto facts = windowOfProcess(pid);
            window.id = facts ? facts->window : 0;
            return window.id != 0;
        },
        10000);
}

// Asks the window manager to bring `window` to the front, as a pager does.
void activate(Display* display, unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VESK_PLACES_BENCH_SESSION")) {
        std::string command = std::string("VESK_PLACES_BENCH_SESSION=1 QT_QPA_PLATFORM=offscreen ") +
                              VESK_SESSION + " " + argv[0] +
                              (argc > 1 ? std::string(" ") + argv[1] : std::string());
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    test::LocalService service(VESK_SERVER_PATH);
    const std::string token = service.mintToken("bench");
    auto api = std::make_shared<const VeskAPI>(service.apiBase(), [token] { return std::optional(token); });

    Fixture first, second;
    if (!open(first, QStringLiteral("BenchOne")) || !open(second, QStringLiteral("BenchTwo"))) {
        std::fprintf(stderr, "the fixture windows did not come\n");
        return 1;
    }
    auto* display = static_cast<Display*>(openDisplay());
    SystemClock clock;
    Places places(api, clock);
    Steady::time_point arrived;
    QObject::connect(&places, &Places::arrived, [&](const PlaceEvent&) { arrived = Steady::now(); });
    places.start();
    waitFor([&] { return places.ignore().has_value() && places.front().has_value(); }, 10000);

    std::vector<double> toRequest, toEvent;
    for (int i = 0; i < runs + 1; ++i) {
        const Fixture& to = i % 2 ? first : second;
        const int before = places.resolves();
        arrived = {};
        const auto start = Steady::now();
        activate(display, to.id);
        Steady::time_point requested;
        waitFor(
            [&] {
                if (requested == Steady::time_point{} && places.resolves() > before)
                    requested = Steady::now();
                return arrived != Steady::time_point{};
            },
            5000);
        if (i == 0) // the first read opens the AT-SPI connection
            continue;
        if (requested != Steady::time_point{})
            toRequest.push_back(ms(requested - start));
        if (arrived != Steady::time_point{})
            toEvent.push_back(ms(arrived - start));
    }
    report("switch to resolve request", toRequest);
    report("switch to resolved event", toEvent);

    // Idle: nothing changes on the desktop for 3 s.
    waitFor([] { return false; }, 500);
    const long long before = switches();
    const auto idleStart = Steady::now();
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
    const double seconds = ms(Steady::now() - idleStart) / 1000;
    std::printf("%-34s %.1f per second (the bench's one timer included)\n", "idle wake-ups, all threads",
                (switches() - before) / seconds);
    places.stop();
    XCloseDisplay(display);
    first.process.kill();
    second.process.kill();
    first.process.waitForFinished();
    second.process.waitForFinished();
    return 0;
}
