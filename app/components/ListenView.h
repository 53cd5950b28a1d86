#pragma once

// The read-aloud panel of a selected text: the waveform of its speech with a playhead, its words along a
// time axis with the spoken word marked, and a row with the time, the repeat controls and slow speed.
// Click or drag in the waveform to move; Shift-drag marks a part to repeat; the marked part's edges drag;
// a click on a word jumps to it and a drag across words marks them. Every action goes to the Listening;
// the panel keeps only the gesture in progress.

#include "state/Listening.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QAbstractButton;

namespace vesk {

class TimedWords;

class ListenView final : public QWidget {
    Q_OBJECT
public:
    // One timed word of the panel.
    struct Word {
        QString text;
        double t0 = 0;
        double t1 = 0;
        bool operator==(const Word&) const = default;
    };

    // What a waveform drag does, fixed at its first movement: draw a new span from a time, move one edge
    // of the span (the value is the other edge, which stays), or move the playback position.
    struct SpanFrom {
        double time;
    };
    struct EdgeFrom {
        double time;
    };
    struct Scrub {};
    using Drag = std::variant<SpanFrom, EdgeFrom, Scrub>;

    static constexpr double minimumSpan = 0.08;
    static constexpr double edgeReach = 8;
    static constexpr double wordDragDistance = 4;

    ListenView(Listening& listening, QString text, QWidget* parent = nullptr);

    // "m:ss.t", never by the locale.
    static QString timeLabel(double seconds);
    // The range a..b snapped outward to whole words; none without words or when it is empty.
    static std::optional<Player::Span> wordSpan(const std::vector<Word>& words, double a, double b);
    // The words of the track that lie inside `text`, in order.
    static std::vector<Word> wordsOf(const std::optional<Player::Track>& track, const QString& text);

    const std::vector<Word>& words() const { return words_; }
    double duration() const;
    double position() const;
    // The draft while a drag marks, else the Listening's span.
    std::optional<Player::Span> shownSpan() const;
    const std::optional<Player::Span>& draft() const { return draft_; }
    // The last word whose t0 is at or before the position.
    std::optional<std::size_t> currentWord() const;
    bool inShownSpan(const Word& word) const;

    QWidget* waveform() const { return waveform_; }
    QWidget* wordFlow() const { return flow_; }
    QWidget* wordView(std::size_t index) const;
    QString timeText() const;
    QAbstractButton* clearButton() const { return clear_; }
    QAbstractButton* repeatButton() const { return repeat_; }
    QAbstractButton* speedButton() const { return speed_; }
    QLabel* hint() const { return hint_; }

private:
    friend class ListenWaveform;
    friend class ListenWordFlow;

    void rebuildWords();
    void refresh();
    void waveformChanged(double startX, double x, double width, bool marking);
    void waveformEnded(double x, double width);
    void wordDragChanged(double startX, double x);
    void wordDragEnded();
    double timeAt(double x, double width) const;

    Listening& listening_;
    QString text_;
    std::vector<Word> words_;
    std::optional<Player::Span> draft_;
    std::optional<Drag> drag_;

    QWidget* waveform_ = nullptr;
    QWidget* flow_ = nullptr;
    TimedWords* flowLayout_ = nullptr;
    std::vector<QWidget*> wordViews_;
    QLabel* time_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QAbstractButton* repeat_ = nullptr;
    QAbstractButton* speed_ = nullptr;
};

} // namespace vesk
