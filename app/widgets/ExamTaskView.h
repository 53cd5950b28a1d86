#pragma once
// One exam-style task: a passage, a question, lettered options and, when the tutor set one, a countdown
// badge on the monotonic clock. The pick goes to the chat as an answer turn.

#include "Clock.h"
#include "components/ComponentContext.h"
#include "components/ComponentShell.h"
#include "harness/props/ExamTask.h"
#include "state/ChatEntry.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vesk::exam {

// The time allowed in whole seconds (halves away from zero); nothing when absent, not finite or beyond 64 bits.
std::optional<std::int64_t> allowedSeconds(std::optional<double> seconds);
// Seconds left after `elapsed`, counting only whole seconds gone.
std::int64_t secondsLeft(std::int64_t allowed, std::chrono::milliseconds elapsed);
// "m:ss" with unpadded minutes, or "Time's up" at 0 and below.
QString timerLabel(std::int64_t left);
// The warning colours show below 11 seconds.
inline bool warns(std::int64_t left) { return left < 11; }

} // namespace vesk::exam

class QLabel;

namespace vesk {

class AppModel;
class OptionButton;
class ResolverRefs;
class Section;

class ExamTaskView final : public QWidget {
    Q_OBJECT

public:
    // The countdown starts now, on the application's clock.
    ExamTaskView(AppModel& app, ExamTask props, ComponentContext context, QuizKey key, ResolverRefs* refs,
                 QWidget* parent = nullptr);
    // New props for the same widget; the countdown keeps its start, and every part whose content did not
    // change stays as it is.
    void setTask(ExamTask props);

    // The countdown badge; nullptr while hidden or without a time limit.
    QLabel* badge() const;
    ComponentShell* shell() const { return shell_; }
    void answer(int index);

private:
    // Follows the chat and the props: a new shell only for another right answer, everything else in place.
    void refresh();
    void buildShell(const std::optional<QString>& main);
    void showOptions(const GivenAnswer* stored, bool open);
    void showVerdict(const GivenAnswer* stored);
    void tick();

    AppModel& app_;
    ExamTask props_;
    ComponentContext context_;
    QuizKey key_;
    ResolverRefs* refs_;
    std::optional<std::int64_t> allowed_;
    std::optional<std::int64_t> right_;
    Clock::Duration shownAt_;
    QPointer<ComponentShell> shell_;
    std::optional<QString> shellMain_;
    Section* name_ = nullptr;
    Section* passage_ = nullptr;
    Section* ask_ = nullptr;
    Section* options_ = nullptr;
    Section* verdict_ = nullptr;
    QList<QPointer<OptionButton>> buttons_;
    QLabel* badge_ = nullptr;
    std::optional<bool> warning_;
    std::unique_ptr<ClockTimer> ticker_;
};

} // namespace vesk
