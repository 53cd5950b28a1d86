#pragma once

// The read-aloud model of one selected text: plays it through the player under its own slot, keeps the
// synthesized track so that replays ask the service nothing, fetches the waveform envelope once, and holds
// the learner's choices for the text: a marked span, repeating, and slow speed. Lives on the GUI thread;
// `track` notifies on every write, the other fields only when they change.

#include "state/Player.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class Listening final : public QObject {
    Q_OBJECT
public:
    // Fetches the track of the selected text (the selection widget asks Player::loadTrack).
    using Loader = std::function<void(std::function<void(Player::Track)> loaded, Player::Failed failed)>;
    // Shows one line to the learner.
    using Notice = std::function<void(const QString& text)>;

    static constexpr float slowRate = 0.75F;

    Listening(QString owner, qsizetype base, Player& player, Notice notice, Loader load,
              QObject* parent = nullptr);

    const QString& owner() const { return owner_; }
    qsizetype base() const { return base_; }
    bool shown() const { return shown_; }
    const std::optional<Player::Track>& track() const { return track_; }
    const std::vector<float>& peaks() const { return peaks_; }
    const std::optional<Player::Span>& span() const { return span_; }
    bool repeats() const { return repeats_; }
    bool slow() const { return slow_; }
    Player& player() const { return player_; }

    // Each assignment hands the bounds to the player while this text speaks, changed or not.
    void setRepeats(bool value);
    void setSlow(bool value);
    // The player learns of a new span only through applyBounds.
    void setSpan(std::optional<Player::Span> value);

    // The player's `now` is this text's slot, loading included.
    bool speaks() const;
    float rate() const { return slow_ ? slowRate : 1.0F; }

    // Play or stop; shows the panel for good.
    void toggle();
    // Starts the track at `from` (the span's start when `from` is at its end or before it); returns at once.
    void play(double from);
    void seek(double seconds);
    // Marks a span, repeats it, and plays it from its start.
    void repeatSpan(double lower, double upper);
    // Removes the span and stops repeating; playback runs on to the end of the track.
    void clearSpan();
    // Stops the player if it speaks for this text and the panel was shown.
    void stop();
    void applyBounds();

Q_SIGNALS:
    void shownChanged();
    void trackChanged();
    void peaksChanged();
    void spanChanged();
    void repeatsChanged();
    void slowChanged();

private:
    void ensureTrack(std::function<void(const Player::Track&)> ready, Player::Failed failed);

    QString owner_;
    qsizetype base_;
    Player& player_;
    Notice notice_;
    Loader load_;

    bool shown_ = false;
    std::optional<Player::Track> track_;
    std::vector<float> peaks_;
    std::optional<Player::Span> span_;
    bool repeats_ = false;
    bool slow_ = false;
};

} // namespace vesk
