#pragma once

// The harness's actions and goals: what the learner can ask for with one click or key, and the levels and
// exams a learner can aim at.

#include "service/Coding.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// One entry of the actions file.
struct Action {
    // tutor: runs a tutor turn; speech: reads the selection aloud without reaching the tutor.
    enum class Runs { tutor, speech };
    // Whether the reply may be stored and served again for the same sentence.
    enum class Cache { bySentence };
    // The kind of chat the action opens; the same raw texts as the chat subject kinds.
    enum class First { material, card };

    std::string id;
    std::string label;
    std::optional<std::string> key;
    Runs runs = Runs::tutor;
    std::optional<std::string> prompt;
    std::optional<std::vector<std::string>> expect;
    std::optional<Cache> cache;
    std::optional<First> first;

    static constexpr auto coding() {
        using A = Action;
        return record("Action", field("id", &A::id), field("label", &A::label), field("key", &A::key),
                      field("runs", &A::runs), field("prompt", &A::prompt), field("expect", &A::expect),
                      field("cache", &A::cache), field("first", &A::first));
    }
    bool operator==(const Action&) const = default;
};

constexpr auto enumCases(Action::Runs) {
    using enum Action::Runs;
    return std::array<std::pair<Action::Runs, std::string_view>, 2>{{{tutor, "tutor"}, {speech, "speech"}}};
}

constexpr auto enumCases(Action::Cache) {
    return std::array<std::pair<Action::Cache, std::string_view>, 1>{
        {{Action::Cache::bySentence, "by sentence"}}};
}

constexpr auto enumCases(Action::First) {
    using enum Action::First;
    return std::array<std::pair<Action::First, std::string_view>, 2>{
        {{material, "material"}, {card, "card"}}};
}

// An exam a learner can aim at, and the level it stands for.
struct ExamGoal {
    std::string name;
    std::string level;

    static constexpr auto coding() {
        return record("ExamGoal", field("name", &ExamGoal::name), field("level", &ExamGoal::level));
    }
    bool operator==(const ExamGoal&) const = default;
};

// The goals file: the levels offered, and the exams offered for each language code.
struct GoalChoices {
    std::vector<std::string> levels;
    std::map<std::string, std::vector<ExamGoal>> exams;

    static constexpr auto coding() {
        return record("GoalChoices", field("levels", &GoalChoices::levels),
                      field("exams", &GoalChoices::exams));
    }
    bool operator==(const GoalChoices&) const = default;
};

} // namespace vesk
