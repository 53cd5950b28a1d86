#pragma once

// The audio of one track as the player drives it: a rate that can change while playing, a current time
// that can be read and set, a playing flag, play and stop. The program uses QtAudioBackend; tests script a
// fake one.

#include <filesystem>
#include <functional>
#include <memory>

namespace vesk {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // 1.0 is normal speed; takes effect at once while playing.
    virtual void setRate(double rate) = 0;
    // Seconds into the track.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    // False once the audio has stopped by itself at the end of the file.
    virtual bool playing() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// Makes the audio of a file; throws with one line for the learner when the file cannot be played.
using AudioFactory = std::function<std::unique_ptr<AudioBackend>(const std::filesystem::path& file)>;

} // namespace vesk
