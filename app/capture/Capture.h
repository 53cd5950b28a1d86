#pragma once

// What the learner has selected in another application, read through AT-SPI: the selection, the visible
// text of its window around it, where the selection lies in that text, and the two rectangles on screen.

#include "Clock.h"
#include "platform/AtSpi.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <sys/types.h>

namespace vesk {

struct Captured {
    // The window's visible text, at most 200,000 UTF-16 units.
    QString text;
    // The selection exactly as the application reports it; never blank.
    QString selection;
    // Where `selection` starts in `text`, in UTF-16 units, when it occurs there exactly once.
    std::optional<int> start;
    std::optional<QRectF> bounds;
    std::optional<QRectF> window;
};

// Limits of the window text walk.
struct WalkLimits {
    int elements = 60000;
    int units = 200000;
};

class Capture final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds deadline{2500};
    static constexpr std::chrono::milliseconds retryDelay{600};

    Capture(std::shared_ptr<AtSpi> atspi, Clock& clock, QObject* parent = nullptr);

    // Reads the selection of process `pid` and hands the record, in screen coordinates, or nothing to `done`
    // on the GUI thread. A capture asked for while one runs is dropped: false, and `done` is never called.
    bool capture(pid_t pid, std::function<void(std::optional<Captured>)> done);
    bool running() const { return running_; }
    // Reads started so far (the retry after an empty first read counts).
    int reads() const { return reads_; }

    // One read on the AT-SPI thread, in X root pixels.
    static std::optional<Captured> readFocused(AtSpi& atspi, pid_t pid, const Deadline& deadline,
                                               ReadTimes* times = nullptr);
    // The visible text of a window (an AtspiAccessible*), blocks on lines of their own, from its tree read
    // ahead with many calls in flight; a web page's area alone where there is one.
    static QString windowText(void* window, const Deadline& deadline, WalkLimits limits = {},
                              ReadTimes* times = nullptr);
    // The same by walking the live tree one call at a time.
    static QString treeText(void* window, const Deadline& deadline, WalkLimits limits = {});
    // The offset of the one occurrence of `selection` in `text`; nothing for none or more than one.
    static std::optional<int> uniqueStart(const QString& text, const QString& selection);
    // From X root pixels to the screen's device-independent pixels.
    static Captured toScreen(Captured captured, qreal pixelRatio);

private:
    void read(pid_t pid, std::function<void(std::optional<Captured>)> then);
    void finish(std::optional<Captured> result);

    std::shared_ptr<AtSpi> atspi_;
    Clock& clock_;
    // Processes already given their one retry in this run, by pid and start time (pids are reused).
    std::set<std::pair<pid_t, unsigned long long>> retried_;
    std::function<void(std::optional<Captured>)> done_;
    std::unique_ptr<ClockTimer> retry_;
    bool running_ = false;
    int reads_ = 0;
};

// The start time of process `pid` in clock ticks since boot, or nothing when it does not exist.
std::optional<unsigned long long> processStartTime(pid_t pid);

} // namespace vesk
