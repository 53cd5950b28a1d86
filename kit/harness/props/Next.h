#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "next": the tutor's offers of what to do next.
struct Next {
    struct Item {
        std::string label;
        std::optional<std::string> action; // a harness action id
        std::optional<std::string> ask;    // sent as the learner's next message; wins over `action`
        std::optional<std::string> on;     // the text the item is about

        static constexpr auto coding() {
            return record("Item", field("label", &Item::label), field("action", &Item::action),
                          field("ask", &Item::ask), field("on", &Item::on));
        }
        bool operator==(const Item&) const = default;
    };

    std::vector<Item> items;

    static constexpr auto coding() { return record("Next", field("items", &Next::items)); }
    bool operator==(const Next&) const = default;
};

} // namespace vesk
