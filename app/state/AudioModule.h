#pragma once

// Playback and sound files live in a module of their own (Qt Multimedia, PulseAudio, libsndfile and its
// codecs), loaded on the first use of audio so that a session that plays nothing never maps them.

#include "state/AudioBackend.h"

#include <sndfile.h>

namespace vesk {

struct AudioModule {
    AudioFactory makeAudio;
    // libsndfile's calls.
    SNDFILE* (*openSound)(const char* path, int mode, SF_INFO* info);
    int (*closeSound)(SNDFILE* sound);
    const char* (*soundError)(SNDFILE* sound);
    int (*soundErrorCode)(SNDFILE* sound);
    sf_count_t (*readFrames)(SNDFILE* sound, float* frames, sf_count_t count);
};

// The module, loaded on the first call from any thread; throws with one line for the learner when it
// cannot be loaded.
const AudioModule& audioModule();
// Makes audio through the module, loading it then.
AudioFactory moduleAudio();

} // namespace vesk

// The module's one entry point.
extern "C" const vesk::AudioModule* vesk_audio_module();
