#pragma once

#include "service/Coding.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Props of "dialogue": a role-play between the roles "a" and "b".
struct Dialogue {
    struct Line {
        enum class By { a, b };
        friend constexpr auto enumCases(By) {
            return std::array{std::pair{By::a, std::string_view("a")},
                              std::pair{By::b, std::string_view("b")}};
        }

        By by = By::a;
        std::string say;
        std::string mean;

        static constexpr auto coding() {
            return record("Line", field("by", &Line::by), field("say", &Line::say),
                          field("mean", &Line::mean));
        }
        bool operator==(const Line&) const = default;
    };

    std::string situation;
    std::string a;
    std::string b;
    std::vector<Line> lines;

    static constexpr auto coding() {
        return record("Dialogue", field("situation", &Dialogue::situation), field("a", &Dialogue::a),
                      field("b", &Dialogue::b), field("lines", &Dialogue::lines));
    }
    bool operator==(const Dialogue&) const = default;
};

} // namespace vesk
