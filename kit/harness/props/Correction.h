#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "correction": the tutor's correction of what the learner wrote.
struct Correction {
    struct Fix {
        std::string from;
        std::string to;
        std::string why;

        static constexpr auto coding() {
            return record("Fix", field("from", &Fix::from), field("to", &Fix::to), field("why", &Fix::why));
        }
        bool operator==(const Fix&) const = default;
    };

    std::string wrote;
    std::string fixed;
    bool ok = false; // the text needed no fix
    std::vector<Fix> fixes;
    std::optional<std::string> natural;

    static constexpr auto coding() {
        return record("Correction", field("wrote", &Correction::wrote), field("fixed", &Correction::fixed),
                      field("ok", &Correction::ok), field("fixes", &Correction::fixes),
                      field("natural", &Correction::natural));
    }
    bool operator==(const Correction&) const = default;
};

} // namespace vesk
