#include "audio/QtAudioBackend.h"
#include "state/AudioModule.h"

extern "C" const vesk::AudioModule* vesk_audio_module() {
    static const vesk::AudioModule module{
        vesk::QtAudioBackend::factory(), sf_open, sf_close, sf_strerror, sf_error, sf_readf_float};
    return &module;
}
