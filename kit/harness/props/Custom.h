#pragma once

#include "harness/ContentBlocks.h"
#include "service/Coding.h"

#include <string>
#include <vector>

namespace vesk {

// Props of "custom": a widget the tutor composes from a title and free blocks.
struct Custom {
    std::string title;
    std::vector<Block> blocks;

    static constexpr auto coding() {
        return record("Custom", field("title", &Custom::title), field("blocks", &Custom::blocks));
    }
    bool operator==(const Custom&) const = default;
};

} // namespace vesk
