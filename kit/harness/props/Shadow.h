#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "shadow": lines to repeat after the speech.
struct Shadow {
    struct Line {
        std::string say;
        std::string mean;

        static constexpr auto coding() {
            return record("Line", field("say", &Line::say), field("mean", &Line::mean));
        }
        bool operator==(const Line&) const = default;
    };

    std::vector<Line> lines;
    std::optional<double> speed; // playback rate; absent plays at 1

    static constexpr auto coding() {
        return record("Shadow", field("lines", &Shadow::lines), field("speed", &Shadow::speed));
    }
    bool operator==(const Shadow&) const = default;
};

} // namespace vesk
