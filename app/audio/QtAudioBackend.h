#pragma once

// The real audio: Qt Multimedia (GStreamer) with an audio output always attached, so that it plays
// silently where no sound device exists. Qt 6.4 drops a rate set before the media is buffered, so the rate
// is applied once it is; the current time moves between the player's position reports (about every
// 100 ms) with the monotonic clock, so a 30 Hz reader sees it advance.

#include "state/AudioBackend.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>

#include <chrono>
#include <optional>

namespace vesk {

class QtAudioBackend final : public QObject, public AudioBackend {
    Q_OBJECT
public:
    // Throws when the file does not exist.
    explicit QtAudioBackend(const std::filesystem::path& file);
    ~QtAudioBackend() override;

    // The factory the application's player uses.
    static AudioFactory factory();

    void setRate(double rate) override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    bool playing() const override;
    void play() override;
    void stop() override;

    // For tests: whether the media has been buffered, and the rate the media player was given.
    bool buffered() const { return buffered_; }
    double appliedRate() const { return player_.playbackRate(); }

private:
    using Instant = std::chrono::steady_clock::time_point;

    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void positionReported(qint64 milliseconds);
    void anchor(double seconds);
    bool advancing() const;

    QAudioOutput output_;
    QMediaPlayer player_;
    double rate_ = 1.0;
    bool buffered_ = false;
    bool wantsPlay_ = false;
    bool ended_ = false;
    bool failed_ = false;
    // A position set before the media could take it.
    std::optional<double> pendingTime_;
    // The last known time and when it held.
    double anchorTime_ = 0;
    Instant anchorAt_;
};

} // namespace vesk
