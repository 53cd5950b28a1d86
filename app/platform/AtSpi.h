#pragma once

// The one thread that speaks AT-SPI. libatspi is not thread-safe, so every read and every event listener
// runs here, on a GLib main context of this thread's own; results reach the GUI thread queued. libatspi
// opens its direct connections to applications on GLib's default main context: this thread moves them to
// its own, and the GUI thread never runs the default one (QT_NO_GLIB).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace vesk {

// The time a capture or a facts read may take in all; each AT-SPI call is also held to at most 1 s.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds budget) : end_(Clock::now() + budget) {}
    bool passed() const { return Clock::now() >= end_; }
    // Sets the timeout of the next AT-SPI calls to what is left, at most 1 s; false once nothing is left.
    bool arm() const;
    // What is left in milliseconds, at most 1 s: the timeout of a call sent now; 0 once nothing is left.
    int callTimeout() const;
    // What is left in milliseconds, 0 once nothing is.
    int left() const;

private:
    Clock::time_point end_;
};

// Where a read waited, for the benchmark: for lists of objects, and for their roles and texts.
struct ReadTimes {
    std::chrono::steady_clock::duration listing{};
    std::chrono::steady_clock::duration reads{};
};

class AtSpi {
public:
    // The process's reader thread, started on first use and stopped when the last holder lets it go.
    static std::shared_ptr<AtSpi> open();
    ~AtSpi();
    AtSpi(const AtSpi&) = delete;
    AtSpi& operator=(const AtSpi&) = delete;

    // Runs `work` on the reader thread, in order.
    void post(std::function<void()> work);

    // On the reader thread: the object that last gained the focus in process `pid`, with a new reference
    // (an AtspiAccessible*), or null.
    void* trackedFocus(pid_t pid) const;

    struct State;

private:
    AtSpi();
    void run();

    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace vesk
