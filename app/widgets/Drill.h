#pragma once
// A spoken drill over a list of lines: each line is played on the application's player, then the drill waits
// on the clock while it sounds and, when paced so, for the learner's turn. Another playback taking over ends
// it. Every run has a generation: a callback of an earlier run (a late playing time, a timer) does nothing,
// so a fast stop and start never loses the running drill.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

class AppModel;
class ClockTimer;

class Drill final : public QObject {
    Q_OBJECT

public:
    struct Line {
        QString say;
        // The playback slot key the line speaks under.
        QString slotKey;
    };

    struct Pacing {
        float rate = 1;
        // Waited after each line's playing time before checking that no other slot took over.
        double pause = 0;
        // The learner's turn after every line but the last, in playing times; nothing may speak after it.
        double turn = 0;
    };

    Drill(AppModel& app, std::vector<Line> lines, Pacing pacing, QObject* parent = nullptr);
    ~Drill() override;

    bool running() const { return running_; }
    // Counts the runs started so far.
    std::uint64_t generation() const { return generation_; }

    // The Play action: a running drill stops at once together with the player; otherwise a new run starts.
    void toggle();
    // Ends the run without touching the player (the widget left the screen).
    void cancel();

Q_SIGNALS:
    void runningChanged(bool running);

private:
    void start();
    void playLine(std::uint64_t run, std::size_t index);
    void played(std::uint64_t run, std::size_t index, double seconds);
    void afterLine(std::uint64_t run, std::size_t index, double seconds);
    void afterTurn(std::uint64_t run, std::size_t index);
    // Ends run `run` when it is still the current one.
    void end(std::uint64_t run);
    void setRunning(bool running);

    AppModel& app_;
    std::vector<Line> lines_;
    Pacing pacing_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
    std::unique_ptr<ClockTimer> wait_;
    // The timer whose callback runs, kept until the next one so it is not destroyed while it fires.
    std::unique_ptr<ClockTimer> firing_;
};

} // namespace vesk
