#include "Clock.h"

#include <QTimer>

namespace vesk {

namespace {

class SystemTimer final : public ClockTimer {
public:
    SystemTimer(Clock::Duration delay, QObject* context, std::function<void()> fire) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, context, std::move(fire));
        timer_.start(delay);
    }

private:
    QTimer timer_;
};

} // namespace

Clock::Duration SystemClock::now() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

std::chrono::system_clock::time_point SystemClock::date() const {
    return std::chrono::system_clock::now();
}

std::unique_ptr<ClockTimer> SystemClock::after(Duration delay, QObject* context, std::function<void()> fire) {
    return std::make_unique<SystemTimer>(delay, context, std::move(fire));
}

class TestClock::Timer final : public ClockTimer {
public:
    Timer(TestClock& clock, int id) : clock_(clock), id_(id) {}
    ~Timer() override {
        clock_.entries_.remove_if([this](const Entry& e) { return e.id == id_; });
    }

private:
    TestClock& clock_;
    int id_;
};

std::unique_ptr<ClockTimer> TestClock::after(Duration delay, QObject* context, std::function<void()> fire) {
    const int id = nextId_++;
    entries_.push_back({now_ + delay, context, std::move(fire), id});
    return std::make_unique<Timer>(*this, id);
}

void TestClock::advance(Duration step) {
    const Duration until = now_ + step;
    for (;;) {
        auto due = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->deadline <= until && (due == entries_.end() || it->deadline < due->deadline))
                due = it;
        if (due == entries_.end())
            break;
        now_ = due->deadline;
        Entry entry = std::move(*due);
        entries_.erase(due);
        if (entry.context)
            entry.fire();
    }
    now_ = until;
}

} // namespace vesk
