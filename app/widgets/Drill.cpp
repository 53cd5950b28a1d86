#include "widgets/Drill.h"

#include "Clock.h"
#include "state/AppModel.h"
#include "state/Player.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

// Seconds on the clock, whole milliseconds; saturated far beyond any real line so the deadline cannot wrap.
Clock::Duration clockTime(double seconds) {
    const double milliseconds = std::clamp(seconds * 1000, 0.0, 1e15);
    return Clock::Duration(std::llround(milliseconds));
}

} // namespace

Drill::Drill(AppModel& app, std::vector<Line> lines, Pacing pacing, QObject* parent)
    : QObject(parent), app_(app), lines_(std::move(lines)), pacing_(pacing) {}

Drill::~Drill() = default;

void Drill::toggle() {
    if (running_) {
        cancel();
        app_.player().stop();
        return;
    }
    start();
}

void Drill::cancel() {
    // A new generation orphans every callback of the run that was.
    ++generation_;
    wait_.reset();
    setRunning(false);
}

void Drill::start() {
    const std::uint64_t run = ++generation_;
    setRunning(true);
    playLine(run, 0);
}

void Drill::playLine(std::uint64_t run, std::size_t index) {
    if (index >= lines_.size()) {
        end(run);
        return;
    }
    const QPointer<Drill> self(this);
    app_.player().play(
        lines_[index].say, lines_[index].slotKey, 0, pacing_.rate,
        [self, run, index](double seconds) {
            if (self)
                self->played(run, index, seconds);
        },
        [self, run](std::exception_ptr error) {
            if (!self || run != self->generation_ || !self->running_)
                return;
            self->end(run);
            self->app_.showFailure(error);
        });
}

void Drill::played(std::uint64_t run, std::size_t index, double seconds) {
    if (run != generation_ || !running_)
        return;
    // Nothing sounds: a newer playback or a stop came while the line was fetched.
    if (!(seconds > 0)) {
        end(run);
        return;
    }
    wait_ = app_.clock().after(clockTime(seconds + pacing_.pause), this,
                               [this, run, index, seconds] { afterLine(run, index, seconds); });
}

void Drill::afterLine(std::uint64_t run, std::size_t index, double seconds) {
    firing_ = std::move(wait_);
    if (run != generation_)
        return;
    const auto& now = app_.player().now();
    if (now && now->owner != lines_[index].slotKey) {
        end(run);
        return;
    }
    if (pacing_.turn > 0 && index + 1 < lines_.size()) {
        wait_ = app_.clock().after(clockTime(seconds * pacing_.turn), this,
                                   [this, run, index] { afterTurn(run, index); });
        return;
    }
    playLine(run, index + 1);
}

void Drill::afterTurn(std::uint64_t run, std::size_t index) {
    firing_ = std::move(wait_);
    if (run != generation_)
        return;
    // Whatever speaks now was started during the learner's turn.
    if (app_.player().now()) {
        end(run);
        return;
    }
    playLine(run, index + 1);
}

void Drill::end(std::uint64_t run) {
    if (run != generation_)
        return;
    wait_.reset();
    setRunning(false);
}

void Drill::setRunning(bool running) {
    if (running_ == running)
        return;
    running_ = running;
    Q_EMIT runningChanged(running);
}

} // namespace vesk
