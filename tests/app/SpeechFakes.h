#pragma once

// Scripted stand-ins for the player's audio and the service's speech, and WAV files made on the spot.

#include "state/Player.h"

#include "service/VeskAPI.h"

#include <sndfile.h>

#include <QDir>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace vesk::test {

// Writes a 16-bit WAV of `frames` frames; `sample(frame, channel)` gives each value (silence by default).
inline std::filesystem::path writeWav(const std::filesystem::path& file, long frames, int channels = 1,
                                      std::function<float(long, int)> sample = {}, int rate = 22050) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!handle)
        throw std::runtime_error("cannot write " + file.string());
    std::vector<float> data(static_cast<std::size_t>(frames * channels), 0.0F);
    if (sample)
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                data[static_cast<std::size_t>(f * channels + c)] = sample(f, c);
    sf_writef_float(handle, data.data(), frames);
    sf_close(handle);
    return file;
}

// Audio whose time the test sets; it plays and stops when told and ends when the test says so.
class FakeAudio final : public AudioBackend {
public:
    struct State {
        std::filesystem::path file;
        double time = 0;
        double rate = 1;
        bool playing = false;
        bool gone = false;
        int plays = 0;
    };

    explicit FakeAudio(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~FakeAudio() override { state_->gone = true; }

    void setRate(double rate) override { state_->rate = rate; }
    double currentTime() const override { return state_->time; }
    void setCurrentTime(double seconds) override { state_->time = seconds; }
    bool playing() const override { return state_->playing; }
    void play() override {
        state_->playing = true;
        ++state_->plays;
    }
    void stop() override { state_->playing = false; }

private:
    std::shared_ptr<State> state_;
};

// Every audio made, in order; files named in `broken` cannot be played.
struct FakeAudios {
    std::vector<std::shared_ptr<FakeAudio::State>> made;
    std::set<std::filesystem::path> broken;

    AudioFactory factory() {
        return [this](const std::filesystem::path& file) -> std::unique_ptr<AudioBackend> {
            if (broken.contains(file))
                throw std::runtime_error("The audio cannot be played");
            auto state = std::make_shared<FakeAudio::State>();
            state->file = file;
            made.push_back(state);
            return std::make_unique<FakeAudio>(state);
        };
    }
    FakeAudio::State& last() { return *made.back(); }
};

// Speech from a script: per text, the words and the audio file, or a service error. Thread-safe: the
// player calls it from its pool.
class FakeSpeech final : public SpeechService {
public:
    struct Entry {
        std::vector<SpokenWord> words;
        std::filesystem::path file;
        std::optional<APIError> error;
    };

    void script(const QString& text, Entry entry) {
        std::lock_guard lock(mutex_);
        entries_[text.toStdString()] = std::move(entry);
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

    SpeechResponse requestSpeech(const SpeechRequest& request, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        ++requests_;
        texts_.push_back(request.text);
        auto found = entries_.find(request.text);
        if (found == entries_.end())
            throw APIError(404, "not_found", "No speech for this text");
        if (found->second.error)
            throw *found->second.error;
        return {found->second.file.string(), found->second.words};
    }
    std::filesystem::path audioFile(std::string_view address, std::stop_token) const override {
        return std::filesystem::path(address);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    mutable int requests_ = 0;
    mutable std::vector<std::string> texts_;
};

} // namespace vesk::test
