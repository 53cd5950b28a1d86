#pragma once

// The FSRS-6 spaced-repetition scheduler with its default parameters: desired retention 0.9, learning
// steps 1 and 10 minutes, relearning step 10 minutes, no fuzz. Values are rounded as the reference
// implementation rounds them, so that due times match it exactly.

#include "base/Clock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::server {

enum class CardState { fresh, learning, review, relearning }; // "new" on the wire

std::string_view stateName(CardState state);
// nullopt for text that names no state.
std::optional<CardState> stateFromName(std::string_view name);

// What the scheduler keeps per card.
struct Memory {
    CardState state = CardState::fresh;
    int step = 0;
    std::optional<double> stability; // absent while new
    std::optional<double> difficulty;
    Millis due = 0;
    std::optional<Millis> lastReview;
    std::int64_t seen = 0;
};

// Grades: 1 again, 2 hard, 3 good, 4 easy.
bool isGrade(std::int64_t grade);

// The card after a review with this grade at `now`.
Memory review(const Memory& card, int grade, Millis now);

struct NextDue {
    Millis again = 0, hard = 0, good = 0, easy = 0;
};
NextDue nextDue(const Memory& card, Millis now);

// In review with a stability of 21 days or more.
bool isKnown(const Memory& card);

} // namespace vesk::server
