#include "state/AudioModule.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vesk {

namespace {

// Found through the program's run path (the build folder, or lib/vesk beside an installed bin).
constexpr const char* moduleName = "libvesk-audio.so";

const AudioModule& load() {
    void* handle = dlopen(moduleName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw std::runtime_error(std::string("Audio cannot be played: its module did not load (") +
                                 (reason ? reason : moduleName) + ")");
    }
    using Entry = const AudioModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "vesk_audio_module"));
    const AudioModule* module = entry ? entry() : nullptr;
    if (!module)
        throw std::runtime_error(std::string("Audio cannot be played: ") + moduleName +
                                 " is not the audio module");
    // Kept loaded for the rest of the run: its objects outlive any one caller.
    return *module;
}

} // namespace

const AudioModule& audioModule() {
    static const AudioModule& module = load();
    return module;
}

AudioFactory moduleAudio() {
    return [](const std::filesystem::path& file) { return audioModule().makeAudio(file); };
}

} // namespace vesk
