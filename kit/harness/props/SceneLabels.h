#pragma once

#include "service/Coding.h"

#include <string>
#include <vector>

namespace vesk {

// Props of "scene": a picture with labelled words.
struct SceneLabels {
    struct Word {
        std::string say;
        std::string means;

        static constexpr auto coding() {
            return record("Word", field("say", &Word::say), field("means", &Word::means));
        }
        bool operator==(const Word&) const = default;
    };

    std::string image;
    std::string title;
    std::string means;
    std::vector<Word> words;

    static constexpr auto coding() {
        return record("SceneLabels", field("image", &SceneLabels::image), field("title", &SceneLabels::title),
                      field("means", &SceneLabels::means), field("words", &SceneLabels::words));
    }
    bool operator==(const SceneLabels&) const = default;
};

} // namespace vesk
