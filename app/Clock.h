#pragma once

// The one monotonic clock behind every timed behaviour of the application. Views and models take a Clock&;
// the program uses SystemClock, tests a TestClock they advance by hand.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace vesk {

// A pending single-shot timer; destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

class Clock {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;
    virtual Duration now() const = 0;
    // Runs `fire` on the GUI thread once `delay` has passed, unless the returned timer or `context` is
    // destroyed first.
    virtual std::unique_ptr<ClockTimer> after(Duration delay, QObject* context,
                                              std::function<void()> fire) = 0;
    // The calendar date and time, for the service's due dates.
    virtual std::chrono::system_clock::time_point date() const = 0;
};

class SystemClock final : public Clock {
public:
    Duration now() const override;
    std::unique_ptr<ClockTimer> after(Duration delay, QObject* context, std::function<void()> fire) override;
    std::chrono::system_clock::time_point date() const override;
};

// Time stands still until advance(); due timers then fire in deadline order.
class TestClock final : public Clock {
public:
    Duration now() const override { return now_; }
    std::unique_ptr<ClockTimer> after(Duration delay, QObject* context, std::function<void()> fire) override;
    void advance(Duration step);
    int pending() const { return static_cast<int>(entries_.size()); }
    // The date at now() == 0; advance() moves the date along.
    void setDate(std::chrono::system_clock::time_point start) { start_ = start; }
    std::chrono::system_clock::time_point date() const override { return start_ + now_; }

private:
    struct Entry {
        Duration deadline;
        QPointer<QObject> context;
        std::function<void()> fire;
        int id;
    };
    class Timer;

    Duration now_{0};
    std::chrono::system_clock::time_point start_{};
    int nextId_ = 0;
    std::list<Entry> entries_;
};

} // namespace vesk
