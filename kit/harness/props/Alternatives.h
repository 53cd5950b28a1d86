#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "alternatives": other ways of saying the same thing.
struct Alternatives {
    struct Item {
        std::string say;
        std::string tag; // a short label, shown as a chip
        std::optional<std::string> mean;
        std::optional<std::string> note;

        static constexpr auto coding() {
            return record("Item", field("say", &Item::say), field("tag", &Item::tag),
                          field("mean", &Item::mean), field("note", &Item::note));
        }
        bool operator==(const Item&) const = default;
    };

    std::string original;
    std::vector<Item> items;

    static constexpr auto coding() {
        return record("Alternatives", field("original", &Alternatives::original),
                      field("items", &Alternatives::items));
    }
    bool operator==(const Alternatives&) const = default;
};

} // namespace vesk
