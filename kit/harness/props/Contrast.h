#pragma once

#include "service/Coding.h"

#include <string>
#include <vector>

namespace vesk {

// Props of "contrast": forms set side by side, and what tells them apart.
struct Contrast {
    struct Side {
        struct Example {
            std::string say;
            std::string mean;

            static constexpr auto coding() {
                return record("Example", field("say", &Example::say), field("mean", &Example::mean));
            }
            bool operator==(const Example&) const = default;
        };

        std::string say;
        std::string mean;
        std::string use;
        Example example;

        static constexpr auto coding() {
            return record("Side", field("say", &Side::say), field("mean", &Side::mean),
                          field("use", &Side::use), field("example", &Side::example));
        }
        bool operator==(const Side&) const = default;
    };

    std::vector<Side> sides;
    std::string key;

    static constexpr auto coding() {
        return record("Contrast", field("sides", &Contrast::sides), field("key", &Contrast::key));
    }
    bool operator==(const Contrast&) const = default;
};

} // namespace vesk
