#pragma once

#include "service/Coding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// The right answer of a quiz: a number (an option's position), a string, or a list of strings. The first
// form that reads wins, so a quoted number stays a string.
struct QuizAnswer : std::variant<double, std::string, std::vector<std::string>> {
    using variant::variant;
    static constexpr std::string_view unionName = "Answer";
    bool operator==(const QuizAnswer&) const = default;
};

// Props of "quiz", the one widget the learner answers.
struct Quiz {
    enum class Kind { choice, cloze, order, translate };
    friend constexpr auto enumCases(Kind) {
        return std::array{std::pair{Kind::choice, std::string_view("choice")},
                          std::pair{Kind::cloze, std::string_view("cloze")},
                          std::pair{Kind::order, std::string_view("order")},
                          std::pair{Kind::translate, std::string_view("translate")}};
    }
    using Answer = QuizAnswer;

    Kind kind = Kind::choice;
    std::string ask;
    std::optional<std::string> prompt; // a cloze holds "___" where the missing words go
    std::optional<std::vector<std::string>> options;
    Answer answer;
    std::string explain;

    static constexpr auto coding() {
        return record("Quiz", field("kind", &Quiz::kind), field("ask", &Quiz::ask),
                      field("prompt", &Quiz::prompt), field("options", &Quiz::options),
                      field("answer", &Quiz::answer), field("explain", &Quiz::explain));
    }
    bool operator==(const Quiz&) const = default;
};

} // namespace vesk
