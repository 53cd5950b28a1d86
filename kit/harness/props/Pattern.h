#pragma once

#include "service/Coding.h"

#include <string>
#include <vector>

namespace vesk {

// Props of "pattern": a frame with "___" slots, the words that fill them and sentences built on it.
struct Pattern {
    struct Slot {
        std::string hint;
        std::vector<std::string> fill;

        static constexpr auto coding() {
            return record("Slot", field("hint", &Slot::hint), field("fill", &Slot::fill));
        }
        bool operator==(const Slot&) const = default;
    };

    struct BuiltItem {
        std::string say;
        std::string mean;

        static constexpr auto coding() {
            return record("BuiltItem", field("say", &BuiltItem::say), field("mean", &BuiltItem::mean));
        }
        bool operator==(const BuiltItem&) const = default;
    };

    std::string frame;
    std::string mean;
    std::vector<Slot> slots;
    std::vector<BuiltItem> built;

    static constexpr auto coding() {
        return record("Pattern", field("frame", &Pattern::frame), field("mean", &Pattern::mean),
                      field("slots", &Pattern::slots), field("built", &Pattern::built));
    }
    bool operator==(const Pattern&) const = default;
};

} // namespace vesk
