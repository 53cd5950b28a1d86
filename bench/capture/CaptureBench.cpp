// A capture from a GTK window with 5,000 text elements (in one box, and in sections of 100), cold and warm,
// with where it waited; and the time from the hold key's press to the hold.
//
//   build/bench/capture/capture_bench [runs]
//
// It starts its own X11 session (Xvfb, openbox, the AT-SPI bus) and runs itself inside it.

#include "Clock.h"
#include "capture/Capture.h"
#include "capture/FnTap.h"
#include "platform/AtSpiCalls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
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

// Runs `work` on the reader thread and waits for its value.
template <class Work> auto onReader(AtSpi& reader, Work work) {
    using Result = decltype(work());
    std::promise<Result> promise;
    auto future = promise.get_future();
    reader.post([&promise, &work] { promise.set_value(work()); });
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

// Waits until the application of `pid` is on the desktop and answers a call within 20 ms three times in a
// row, 100 ms apart: no earlier query or work of its own is still keeping it busy.
bool waitQuiet(AtSpi& reader, pid_t pid) {
    int prompt = 0;
    return waitFor(
        [&] {
            const bool quick = onReader(reader, [pid] {
                const auto app = atspi::application(pid, Deadline(std::chrono::seconds(5)));
                if (!app)
                    return false;
                atspi_set_timeout(5000, 5000);
                const auto start = Steady::now();
                GError* error = nullptr;
                GHashTable* attributes = atspi_accessible_get_attributes(app.get(), &error);
                const bool answered = !error;
                g_clear_error(&error);
                if (attributes)
                    g_hash_table_unref(attributes);
                return answered && Steady::now() - start < std::chrono::milliseconds(20);
            });
            prompt = quick ? prompt + 1 : 0;
            if (prompt < 3)
                QThread::msleep(100);
            return prompt >= 3;
        },
        60000);
}

// The time the application takes to list the children of the window's largest container, the call no road
// to its text avoids, asked alone with no other call waiting; nothing when there is no such container.
std::optional<double> largestList(AtSpi& reader, pid_t pid) {
    return onReader(reader, [pid]() -> std::optional<double> {
        const Deadline deadline(std::chrono::seconds(30));
        const auto app = atspi::application(pid, deadline);
        auto window = app ? atspi::activeWindow(app.get(), deadline) : nullptr;
        if (!window)
            return std::nullopt;
        // Down the containers by their child counts, never listing the large one by libatspi.
        atspi_set_timeout(30000, 30000);
        std::vector<atspi::Object> queue;
        queue.push_back(std::move(window));
        atspi::Address largest;
        int most = 0;
        for (std::size_t next = 0; next < queue.size() && next < 200; ++next) {
            GError* error = nullptr;
            const int count = atspi_accessible_get_child_count(queue[next].get(), &error);
            g_clear_error(&error);
            if (count > most) {
                most = count;
                largest = atspi::address(queue[next].get());
            }
            if (count > 0 && count < 100)
                for (auto& child : atspi::children(queue[next].get(), deadline))
                    queue.push_back(std::move(child));
        }
        if (!largest.bus)
            return std::nullopt;
        DBusMessage* call = dbus_message_new_method_call(largest.name.c_str(), largest.path.c_str(),
                                                         "org.a11y.atspi.Accessible", "GetChildren");
        const auto start = Steady::now();
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(largest.bus, call, 30000, nullptr);
        const double took = ms(Steady::now() - start);
        dbus_message_unref(call);
        if (!reply)
            return std::nullopt;
        dbus_message_unref(reply);
        std::printf("  listing %d children alone: %.0f ms\n", most, took);
        return took;
    });
}

// One capture's total time and where it waited.
struct Sample {
    double total = 0;
    double listing = 0;
    double reads = 0;
};

void reportCaptures(const char* what, const std::vector<Sample>& samples) {
    const auto column = [&](double Sample::*part) {
        std::vector<double> values;
        for (const Sample& sample : samples)
            values.push_back(sample.*part);
        return values;
    };
    std::vector<double> rest;
    for (const Sample& sample : samples)
        rest.push_back(sample.total - sample.listing - sample.reads);
    std::printf("%s\n", what);
    report("  total", column(&Sample::total));
    report("  waiting for lists", column(&Sample::listing));
    report("  waiting for texts, roles", column(&Sample::reads));
    report("  the rest", rest);
}

// A fresh fixture per run: its first capture is cold (the toolkit makes the accessible objects then), the
// next ones warm; each starts once the fixture answers promptly again.
// `scene` "many" holds the 5,000 labels in one box, "sections" in fifty boxes of a hundred.
void captures(int runs, int warmPerRun, const QString& scene) {
    auto reader = AtSpi::open();
    std::vector<Sample> cold;
    std::vector<Sample> warm;
    std::vector<double> lists;
    for (int run = 0; run < runs; ++run) {
        QProcess fixture;
        fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fixture.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(VESK_GTK_FIXTURE), scene,
                       QStringLiteral("CaptureFixture"), QStringLiteral("5000")});
        if (!fixture.waitForStarted() || !waitFor([&] { return fixture.canReadLine(); }, 60000)) {
            std::fprintf(stderr, "run %d: the fixture did not start\n", run);
            continue;
        }
        const auto pid = static_cast<pid_t>(fixture.processId());
        for (int i = 0; i <= warmPerRun; ++i) {
            if (!waitQuiet(*reader, pid)) {
                std::fprintf(stderr, "run %d: the fixture stays busy\n", run);
                break;
            }
            ReadTimes times;
            const auto start = Steady::now();
            const auto result = onReader(*reader, [&] {
                return Capture::readFocused(*reader, pid, Deadline(Capture::deadline), &times);
            });
            Sample sample{ms(Steady::now() - start), ms(times.listing), ms(times.reads)};
            const char* kind = i == 0 ? "cold" : "warm";
            if (!result) {
                std::printf("run %d %s: nothing (%.0f ms)\n", run, kind, sample.total);
                continue;
            }
            const bool full = result->text.contains(QStringLiteral("line 4999 of the page"));
            std::printf("run %d %s: %.0f ms (lists %.0f, texts %.0f), %lld UTF-16 units%s\n", run, kind,
                        sample.total, sample.listing, sample.reads,
                        static_cast<long long>(result->text.size()),
                        full ? " (all)" : " (the deadline cut it)");
            (i == 0 ? cold : warm).push_back(sample);
        }
        if (waitQuiet(*reader, pid))
            if (const auto took = largestList(*reader, pid))
                lists.push_back(*took);
        fixture.kill();
        fixture.waitForFinished();
    }
    const QByteArray name = scene.toUtf8();
    std::printf("%s:\n", name.constData());
    reportCaptures("capture, 5,000 elements, cold", cold);
    reportCaptures("capture, 5,000 elements, warm", warm);
    report("listing the largest box alone", lists);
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
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    captures(runs, 2, QStringLiteral("many"));
    captures(runs, 2, QStringLiteral("sections"));
    report("hold key press to hold", holds(std::max(runs, 20)));
    return 0;
}
