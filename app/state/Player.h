#pragma once

// The application's one speech player: reads any text aloud with speech from the service, one text at a
// time, and tells every view which word of which playback slot is being spoken. A view plays under its own
// slot key (the owner) and, while `now().owner` is that key and a word is set, highlights the UTF-16 range
// (base + word.location, word.length) of its own text. A newer play always wins over an older one.
//
// Lives on the GUI thread. `nowChanged` and `timeChanged` fire only when the value changes;
// `stoppedChanged` fires on every write.

#include "Async.h"
#include "Clock.h"
#include "state/AudioBackend.h"

#include "service/Image.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class VeskAPI;

// What the player asks of the service: speech for a text, and the local copy of its audio file. Blocking
// calls, run off the GUI thread.
class SpeechService {
public:
    virtual ~SpeechService() = default;
    virtual SpeechResponse requestSpeech(const SpeechRequest& request, std::stop_token stop) const = 0;
    virtual std::filesystem::path audioFile(std::string_view address, std::stop_token stop) const = 0;
};

// The service client as the player's speech service.
class APISpeech final : public SpeechService {
public:
    explicit APISpeech(std::shared_ptr<const VeskAPI> api) : api_(std::move(api)) {}
    SpeechResponse requestSpeech(const SpeechRequest& request, std::stop_token stop) const override;
    std::filesystem::path audioFile(std::string_view address, std::stop_token stop) const override;

private:
    std::shared_ptr<const VeskAPI> api_;
};

class Player final : public QObject {
    Q_OBJECT
public:
    // A range of UTF-16 offsets into the spoken text.
    struct WordRange {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const WordRange&) const = default;
    };

    // What is being spoken: the slot, where the spoken text starts in the slot's own text, and the word
    // (none while loading and between words).
    struct Now {
        QString owner;
        qsizetype base = 0;
        std::optional<WordRange> word;
        bool operator==(const Now&) const = default;
    };

    // A closed range of seconds.
    struct Span {
        double lower = 0;
        double upper = 0;
        bool operator==(const Span&) const = default;
    };

    // The part of the track to play (none: all of it) and whether its end starts it again.
    struct Bounds {
        std::optional<Span> span;
        bool repeats = false;
        bool operator==(const Bounds&) const = default;
    };

    // A synthesized text: its word timings, its audio file in the local cache, and its length in seconds.
    struct Track {
        std::vector<SpokenWord> words;
        std::filesystem::path file;
        double duration = 0;
        bool operator==(const Track&) const = default;
    };

    // The one remembered stopping position.
    struct Stopped {
        QString owner;
        double time = 0;
        bool operator==(const Stopped&) const = default;
    };

    using Played = std::function<void(double seconds)>;
    using Failed = async::Failure;

    // The tick's period: 1/30 s.
    static constexpr Clock::Duration tickPeriod{33};
    // Envelopes kept in memory, the least recently used dropped first.
    static constexpr std::size_t peaksKept = 64;
    static constexpr int peakBuckets = 240;

    Player(std::shared_ptr<const SpeechService> speech, AudioFactory audio, Clock& clock,
           QObject* parent = nullptr);
    ~Player() override;

    const std::optional<Now>& now() const { return now_; }
    double time() const { return time_; }
    const std::optional<Stopped>& stopped() const { return stopped_; }
    const Bounds& bounds() const { return bounds_; }
    double duration() const { return duration_; }
    bool hasAudio() const { return audio_ != nullptr; }
    bool ticking() const { return timer_ != nullptr; }

    // Speaks `text` (card references read as their shown text) for `owner`. Once the audio has started,
    // `played` gets its playing time (duration / rate); it gets 0, with nothing sounding, when a newer play
    // or a stop came while the speech was fetched. A failure goes to `failed`; the player shows nothing.
    void play(const QString& text, const QString& owner, qsizetype base, float rate, Played played = {},
              Failed failed = {});
    // Stops whatever plays or loads, remembering the position of what was playing.
    void stop();
    // Where `owner` stands: the current time while it speaks with audio, else its remembered time, else 0.
    double position(const QString& owner) const;
    // Moves `owner` to `seconds`: at once while it speaks with audio, else as its remembered position.
    void seek(const QString& owner, double seconds);

    // The track of `text` (synthesis, download, duration) without playing it; words that do not lie
    // inside the text are dropped.
    void loadTrack(const QString& text, std::function<void(Track)> loaded, Failed failed);
    // The waveform envelope of the track's file, from memory when there; computed off the GUI thread
    // otherwise. Never fails: any error gives an empty list, which is not kept.
    void loadPeaks(const Track& track, std::function<void(std::vector<float>)> loaded);
    // The envelope itself: 240 buckets of the loudest sample over all channels, scaled so the loudest is
    // 1 (all zero for silence). Throws when the file cannot be read.
    static std::vector<float> computePeaks(const std::filesystem::path& file);
    // The blocking work of loadTrack, for any thread.
    static Track fetchTrack(const SpeechService& speech, const std::string& text, std::stop_token stop);

    // Playing a loaded track from a chosen time (the read-aloud model): beginRequest stops what plays,
    // takes a new ticket and marks `owner` as speaking; once the track is there and the ticket still
    // current(), startTrack starts it; after a failure, endRequest clears `now` if the ticket is current.
    std::uint64_t beginRequest(const QString& owner, qsizetype base);
    bool current(std::uint64_t ticket) const { return request_ == ticket; }
    // Throws when the audio cannot be made.
    void startTrack(const Track& track, double from, Bounds bounds, float rate);
    void endRequest(std::uint64_t ticket);
    // While audio plays: the span and repeat, and the rate; they take effect at the next tick.
    void setBounds(Bounds bounds);
    void setRate(float rate);

    // The 1/30 s step while audio plays: follows the audio's time, highlights, repeats or ends.
    void tick();

Q_SIGNALS:
    void nowChanged();
    void timeChanged();
    void stoppedChanged();

private:
    void highlight(double seconds);
    void halt();
    void setNow(std::optional<Now> value);
    void setTime(double value);
    void setStopped(std::optional<Stopped> value);
    void schedule();
    void keepPeaks(const std::string& key, std::vector<float> peaks);

    std::shared_ptr<const SpeechService> speech_;
    AudioFactory makeAudio_;
    Clock& clock_;

    std::optional<Now> now_;
    double time_ = 0;
    std::optional<Stopped> stopped_;
    std::unique_ptr<AudioBackend> audio_;
    std::vector<SpokenWord> words_;
    Bounds bounds_;
    double duration_ = 0;
    std::unique_ptr<ClockTimer> timer_;
    std::unique_ptr<ClockTimer> firing_;
    std::uint64_t request_ = 0;
    // Most recently used first.
    std::list<std::pair<std::string, std::vector<float>>> peaks_;
    std::stop_source lifetime_;
};

} // namespace vesk
