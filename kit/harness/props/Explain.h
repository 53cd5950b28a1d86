#pragma once

#include "harness/props/PropsTable.h"
#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "explain": a titled explanation in points, with an optional table.
struct Explain {
    using Table = PropsTable;

    std::string title;
    std::string kind; // free text that classes the explanation
    std::vector<std::string> points;
    std::optional<Table> table;

    static constexpr auto coding() {
        return record("Explain", field("title", &Explain::title), field("kind", &Explain::kind),
                      field("points", &Explain::points), field("table", &Explain::table));
    }
    bool operator==(const Explain&) const = default;
};

} // namespace vesk
