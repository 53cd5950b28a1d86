// A capture from a GTK window with 5,000 text elements, and the time from the hold key's press to the hold.
//
//   build/bench/capture/capture_bench [runs]
//
// It starts its own X11 session (Xvfb, openbox, the AT-SPI bus) and runs itself inside it.

#include "Clock.h"
#include "capture/AtSpiCalls.h"
#include "capture/Capture.h"
#include "capture/FnTap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
        std::printf("%-28s no samples\n", what);
        return;
    }
    std::printf("%-28s n=%zu min %.1f ms  median %.1f ms  max %.1f ms\n", what, samples.size(),
                samples.front(), samples[samples.size() / 2], samples.back());
}

std::vector<double> captures(int runs) {
    QProcess fixture;
    fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fixture.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VESK_GTK_FIXTURE), QStringLiteral("many"), QStringLiteral("CaptureFixture"),
                   QStringLiteral("5000")});
    if (!fixture.waitForStarted() || !waitFor([&] { return fixture.canReadLine(); }, 60000))
        return {};
    const auto pid = static_cast<pid_t>(fixture.processId());
    auto reader = AtSpi::open();
    SystemClock clock;
    Capture capture(reader, clock);
    std::vector<double> samples;
    for (int i = 0; i < runs + 1; ++i) {
        bool done = false;
        std::optional<Captured> result;
        const auto start = Steady::now();
        Steady::time_point end;
        capture.capture(pid, [&](std::optional<Captured> value) {
            end = Steady::now();
            result = std::move(value);
            done = true;
        });
        waitFor([&] { return done; }, 30000);
        if (i == 0) // the first waits for the toolkit to build its tree
            continue;
        if (!result) {
            std::fprintf(stderr, "capture %d: nothing (%.0f ms)\n", i, ms(end - start));
            continue;
        }
        const bool full = result->text.contains(QStringLiteral("line 4999 of the page"));
        std::printf("capture %d: %.0f ms, %lld of the page's UTF-16 units%s\n", i, ms(end - start),
                    static_cast<long long>(result->text.size()), full ? " (all)" : " (the deadline cut it)");
        samples.push_back(ms(end - start));
    }
    fixture.kill();
    fixture.waitForFinished();
    return samples;
}

std::vector<double> holds(int runs) {
    auto* display = static_cast<Display*>(openDisplay());
    if (!display)
        return {};
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(FnTap::defaultKey));
    SystemClock clock;
    Steady::time_point held;
    FnTap tap(clock, QString::fromLatin1(FnTap::defaultKey), [&] { held = Steady::now(); });
    tap.start();
    std::vector<double> samples;
    for (int i = 0; i < runs && tap.listening(); ++i) {
        held = {};
        const auto pressed = Steady::now();
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XFlush(display);
        waitFor([&] { return held != Steady::time_point{}; }, 2000);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        if (held != Steady::time_point{})
            samples.push_back(ms(held - pressed));
        waitFor([] { return false; }, 50);
    }
    XCloseDisplay(display);
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VESK_CAPTURE_BENCH_SESSION")) {
        std::string command = std::string("VESK_CAPTURE_BENCH_SESSION=1 QT_QPA_PLATFORM=offscreen ") +
                              VESK_SESSION + " " + argv[0] +
                              (argc > 1 ? std::string(" ") + argv[1] : std::string());
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    report("capture, 5,000 elements", captures(runs));
    report("hold key press to hold", holds(runs));
    return 0;
}
