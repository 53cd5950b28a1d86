#include "state/Player.h"

#include "state/AudioModule.h"
#include "state/CardRefs.h"

#include "service/VeskAPI.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vesk {

namespace {

struct SoundFile {
    const AudioModule& calls = audioModule();
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    explicit SoundFile(const std::filesystem::path& file) {
        handle = calls.openSound(file.c_str(), SFM_READ, &info);
    }
    ~SoundFile() {
        if (handle)
            calls.closeSound(handle);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
};

[[noreturn]] void cannotRead(const std::filesystem::path& file, SNDFILE* handle) {
    throw std::runtime_error("The audio file " + file.filename().string() +
                             " cannot be read: " + audioModule().soundError(handle));
}

} // namespace

SpeechResponse APISpeech::requestSpeech(const SpeechRequest& request, std::stop_token stop) const {
    return api_->requestSpeech(request, stop);
}

std::filesystem::path APISpeech::audioFile(std::string_view address, std::stop_token stop) const {
    return api_->audioFile(address, stop);
}

Player::Player(std::shared_ptr<const SpeechService> speech, AudioFactory audio, Clock& clock, QObject* parent)
    : QObject(parent), speech_(std::move(speech)), makeAudio_(std::move(audio)), clock_(clock) {}

Player::~Player() {
    lifetime_.request_stop();
}

Player::Track Player::fetchTrack(const SpeechService& speech, const std::string& text, std::stop_token stop) {
    auto reply = speech.requestSpeech(SpeechRequest{text}, stop);
    auto file = speech.audioFile(reply.audioUrl, stop);
    SoundFile sound(file);
    if (!sound.handle)
        cannotRead(file, nullptr);
    if (sound.info.samplerate <= 0)
        throw std::runtime_error("The audio file " + file.filename().string() + " has no sample rate");
    return {std::move(reply.words), std::move(file),
            static_cast<double>(sound.info.frames) / static_cast<double>(sound.info.samplerate)};
}

void Player::loadTrack(const QString& text, std::function<void(Track)> loaded, Failed failed) {
    async::start(
        this, lifetime_.get_token(), {},
        [speech = speech_, text = text.toStdString(), length = text.size()](std::stop_token stop) {
            auto track = fetchTrack(*speech, text, stop);
            // A word outside the text is never highlighted.
            std::erase_if(track.words, [length](const SpokenWord& word) {
                return word.start < 0 || word.end > length || word.start >= word.end;
            });
            return track;
        },
        std::move(loaded), std::move(failed));
}

void Player::play(const QString& text, const QString& owner, qsizetype base, float rate, Played played,
                  Failed failed) {
    // The word offsets of the track refer to the text as read: card references by their shown words.
    const QString spoken = CardRefs::plainText(text);
    const auto ticket = beginRequest(owner, base);
    loadTrack(
        spoken,
        [this, ticket, rate, played, failed](Track track) {
            if (!current(ticket)) {
                if (played)
                    played(0);
                return;
            }
            try {
                startTrack(track, 0, {}, rate);
            } catch (...) {
                endRequest(ticket);
                if (failed)
                    failed(std::current_exception());
                return;
            }
            if (played)
                played(track.duration / rate);
        },
        [this, ticket, failed](std::exception_ptr error) {
            endRequest(ticket);
            if (failed)
                failed(error);
        });
}

std::uint64_t Player::beginRequest(const QString& owner, qsizetype base) {
    stop();
    const auto ticket = ++request_;
    setNow(Now{owner, base, std::nullopt});
    return ticket;
}

void Player::endRequest(std::uint64_t ticket) {
    if (current(ticket))
        setNow(std::nullopt);
}

void Player::startTrack(const Track& track, double from, Bounds bounds, float rate) {
    auto audio = makeAudio_(track.file);
    audio->setRate(rate);
    audio->setCurrentTime(from);
    words_ = track.words;
    duration_ = track.duration;
    bounds_ = std::move(bounds);
    audio_ = std::move(audio);
    setTime(from);
    audio_->play();
    schedule();
}

void Player::schedule() {
    timer_ = clock_.after(tickPeriod, this, [this] {
        // The timer that fires is kept until the next tick, so it is never destroyed while it fires.
        firing_ = std::move(timer_);
        schedule();
        tick();
    });
}

void Player::stop() {
    if (now_ && audio_)
        setStopped(Stopped{now_->owner, audio_->currentTime()});
    halt();
}

void Player::halt() {
    ++request_;
    timer_.reset();
    if (audio_) {
        audio_->stop();
        audio_.reset();
    }
    words_.clear();
    setNow(std::nullopt);
}

double Player::position(const QString& owner) const {
    if (now_ && now_->owner == owner && audio_)
        return time_;
    if (stopped_ && stopped_->owner == owner)
        return stopped_->time;
    return 0;
}

void Player::seek(const QString& owner, double seconds) {
    if (now_ && now_->owner == owner && audio_) {
        audio_->setCurrentTime(seconds);
        setTime(seconds);
        highlight(seconds);
    } else {
        setStopped(Stopped{owner, seconds});
    }
}

void Player::setBounds(Bounds bounds) {
    bounds_ = std::move(bounds);
}

void Player::setRate(float rate) {
    if (audio_)
        audio_->setRate(rate);
}

void Player::tick() {
    if (!audio_ || !now_)
        return;
    const double end = bounds_.span ? bounds_.span->upper : duration_;
    const double start = bounds_.span ? bounds_.span->lower : 0;
    const double current = audio_->currentTime();
    if (audio_->playing() && current < end) {
        setTime(current);
        highlight(current);
    } else if (bounds_.repeats) {
        audio_->setCurrentTime(start);
        audio_->play();
        setTime(start);
        highlight(start);
    } else {
        const QString owner = now_->owner;
        halt();
        setStopped(Stopped{owner, start});
    }
}

void Player::highlight(double seconds) {
    std::optional<WordRange> candidate;
    for (const auto& word : words_)
        if (word.t0 <= seconds && seconds < word.t1) {
            candidate =
                WordRange{static_cast<qsizetype>(word.start), static_cast<qsizetype>(word.end - word.start)};
            break;
        }
    if (!now_ || now_->word == candidate)
        return;
    Now next = *now_;
    next.word = candidate;
    setNow(std::move(next));
}

void Player::setNow(std::optional<Now> value) {
    if (now_ == value)
        return;
    now_ = std::move(value);
    Q_EMIT nowChanged();
}

void Player::setTime(double value) {
    if (time_ == value)
        return;
    time_ = value;
    Q_EMIT timeChanged();
}

void Player::setStopped(std::optional<Stopped> value) {
    stopped_ = std::move(value);
    Q_EMIT stoppedChanged();
}

std::vector<float> Player::computePeaks(const std::filesystem::path& file) {
    SoundFile sound(file);
    if (!sound.handle)
        cannotRead(file, nullptr);
    const sf_count_t length = sound.info.frames;
    const int channels = sound.info.channels;
    if (length <= 0 || channels <= 0)
        return {};
    constexpr sf_count_t capacity = 8192;
    std::vector<float> buffer(static_cast<std::size_t>(capacity * channels));
    std::vector<float> buckets(peakBuckets, 0.0F);
    const sf_count_t perBucket = std::max<sf_count_t>(1, (length + peakBuckets - 1) / peakBuckets);
    sf_count_t position = 0;
    while (position < length) {
        const sf_count_t read = sound.calls.readFrames(sound.handle, buffer.data(), capacity);
        if (read < 0 || sound.calls.soundErrorCode(sound.handle) != SF_ERR_NO_ERROR)
            cannotRead(file, sound.handle);
        if (read == 0)
            break;
        // One bucket's run of frames at a time, so the inner loop is a plain maximum.
        for (sf_count_t j = 0; j < read;) {
            const sf_count_t index = std::min<sf_count_t>((position + j) / perBucket, peakBuckets - 1);
            const sf_count_t end =
                index == peakBuckets - 1 ? read : std::min(read, (index + 1) * perBucket - position);
            float loudest = buckets[static_cast<std::size_t>(index)];
            for (auto k = static_cast<std::size_t>(j * channels);
                 k < static_cast<std::size_t>(end * channels); ++k)
                loudest = std::max(loudest, std::fabs(buffer[k]));
            buckets[static_cast<std::size_t>(index)] = loudest;
            j = end;
        }
        position += read;
    }
    const float loudest = *std::max_element(buckets.begin(), buckets.end());
    if (!(loudest > 0))
        return buckets;
    for (auto& value : buckets)
        value /= loudest;
    return buckets;
}

void Player::loadPeaks(const Track& track, std::function<void(std::vector<float>)> loaded) {
    const std::string key = track.file.filename().string();
    auto found =
        std::find_if(peaks_.begin(), peaks_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != peaks_.end()) {
        peaks_.splice(peaks_.begin(), peaks_, found);
        loaded(peaks_.front().second);
        return;
    }
    async::start(
        this, lifetime_.get_token(), {},
        [file = track.file](std::stop_token) {
            try {
                return computePeaks(file);
            } catch (const std::exception&) {
                return std::vector<float>{};
            }
        },
        [this, key, loaded](std::vector<float> peaks) {
            if (!peaks.empty())
                keepPeaks(key, peaks);
            loaded(std::move(peaks));
        },
        {});
}

void Player::keepPeaks(const std::string& key, std::vector<float> peaks) {
    peaks_.remove_if([&](const auto& entry) { return entry.first == key; });
    peaks_.emplace_front(key, std::move(peaks));
    while (peaks_.size() > peaksKept)
        peaks_.pop_back();
}

} // namespace vesk
