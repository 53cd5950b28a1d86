#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "examples": sentences that show one target in use.
struct Examples {
    struct Item {
        std::string say;
        std::string mean;
        std::string mark; // the part of say that is highlighted
        std::optional<std::string> image;

        static constexpr auto coding() {
            return record("Item", field("say", &Item::say), field("mean", &Item::mean),
                          field("mark", &Item::mark), field("image", &Item::image));
        }
        bool operator==(const Item&) const = default;
    };

    std::string target;
    std::vector<Item> items;
    std::optional<std::string> note;

    static constexpr auto coding() {
        return record("Examples", field("target", &Examples::target), field("items", &Examples::items),
                      field("note", &Examples::note));
    }
    bool operator==(const Examples&) const = default;
};

} // namespace vesk
