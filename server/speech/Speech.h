#pragma once

// Reading aloud with espeak-ng: a WAV file named by the hash of what made it, and the spoken words with
// their UTF-16 spans and times.

#include "http/Router.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::server {

void addSpeechRoutes(Router& router);

// A word event of espeak-ng: the position in code points counted from 1, and the time in ms.
struct WordEvent {
    std::int32_t position = 0;
    std::int64_t ms = 0;
};

struct SpokenWord {
    std::int32_t start = 0, end = 0; // UTF-16, end exclusive
    double t0 = 0, t1 = 0;           // seconds
};

// The words of the text (ICU word breaks in `lang`) that an event starts in, in text order; a word whose
// time does not come after the previous word's is merged into it; the last word ends at the duration.
std::vector<SpokenWord> spokenWords(const std::string& text, const std::string& lang,
                                    const std::vector<WordEvent>& events, std::int64_t durationMs);

} // namespace vesk::server
