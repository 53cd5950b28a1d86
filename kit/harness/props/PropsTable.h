#pragma once

#include "service/Coding.h"

#include <string>
#include <vector>

namespace vesk {

// The small table of "explain" and "forms": headings and rows of plain cells.
struct PropsTable {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> rows;

    static constexpr auto coding() {
        return record("Table", field("head", &PropsTable::head), field("rows", &PropsTable::rows));
    }
    bool operator==(const PropsTable&) const = default;
};

} // namespace vesk
