#include "audio/QtAudioBackend.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk {

QtAudioBackend::QtAudioBackend(const std::filesystem::path& file)
    : anchorAt_(std::chrono::steady_clock::now()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        throw std::runtime_error("The audio file " + file.filename().string() +
                                 " cannot be played: it is missing");
    player_.setAudioOutput(&output_);
    connect(&player_, &QMediaPlayer::mediaStatusChanged, this, &QtAudioBackend::mediaStatusChanged);
    connect(&player_, &QMediaPlayer::positionChanged, this, &QtAudioBackend::positionReported);
    connect(&player_, &QMediaPlayer::errorOccurred, this, [this] {
        anchor(currentTime());
        failed_ = true;
    });
    player_.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

QtAudioBackend::~QtAudioBackend() {
    // Disconnect before the members go, so that the player's last status changes reach nothing.
    disconnect(&player_, nullptr, this, nullptr);
}

AudioFactory QtAudioBackend::factory() {
    return [](const std::filesystem::path& file) -> std::unique_ptr<AudioBackend> {
        return std::make_unique<QtAudioBackend>(file);
    };
}

void QtAudioBackend::mediaStatusChanged(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        if (pendingTime_) {
            player_.setPosition(std::llround(*pendingTime_ * 1000));
            anchor(*pendingTime_);
            pendingTime_.reset();
        }
        if (status == QMediaPlayer::BufferedMedia) {
            buffered_ = true;
            player_.setPlaybackRate(rate_);
            // Time moves from here on, not from the play call.
            anchor(anchorTime_);
        }
        break;
    case QMediaPlayer::EndOfMedia:
        anchor(static_cast<double>(player_.duration()) / 1000);
        ended_ = true;
        break;
    case QMediaPlayer::InvalidMedia:
        failed_ = true;
        break;
    default:
        break;
    }
}

void QtAudioBackend::positionReported(qint64 milliseconds) {
    if (pendingTime_ || ended_)
        return;
    anchor(static_cast<double>(milliseconds) / 1000);
}

void QtAudioBackend::anchor(double seconds) {
    anchorTime_ = seconds;
    anchorAt_ = std::chrono::steady_clock::now();
}

bool QtAudioBackend::advancing() const {
    return wantsPlay_ && buffered_ && !ended_ && !failed_ && !pendingTime_ &&
           player_.playbackState() == QMediaPlayer::PlayingState;
}

double QtAudioBackend::currentTime() const {
    if (pendingTime_)
        return *pendingTime_;
    if (!advancing())
        return anchorTime_;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - anchorAt_;
    return anchorTime_ + since.count() * rate_;
}

void QtAudioBackend::setRate(double rate) {
    anchor(currentTime());
    rate_ = rate;
    if (buffered_)
        player_.setPlaybackRate(rate);
}

void QtAudioBackend::setCurrentTime(double seconds) {
    seconds = std::max(seconds, 0.0);
    ended_ = false;
    if (player_.mediaStatus() == QMediaPlayer::LoadedMedia ||
        player_.mediaStatus() == QMediaPlayer::BufferedMedia ||
        player_.mediaStatus() == QMediaPlayer::EndOfMedia) {
        player_.setPosition(std::llround(seconds * 1000));
        pendingTime_.reset();
    } else {
        pendingTime_ = seconds;
    }
    anchor(seconds);
}

bool QtAudioBackend::playing() const {
    return wantsPlay_ && !ended_ && !failed_ && player_.playbackState() == QMediaPlayer::PlayingState;
}

void QtAudioBackend::play() {
    anchor(currentTime());
    wantsPlay_ = true;
    ended_ = false;
    player_.play();
}

void QtAudioBackend::stop() {
    anchor(currentTime());
    wantsPlay_ = false;
    player_.pause();
}

} // namespace vesk
