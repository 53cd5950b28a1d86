#include "scheduler/Scheduler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vesk::server {

namespace {

constexpr std::array<double, 21> w = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                      0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                      1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
constexpr double retention = 0.9;
constexpr double minStability = 0.001;
constexpr double maxInterval = 36500;
constexpr Millis minute = 60 * 1000;
constexpr Millis day = 24 * 60 * minute;
constexpr std::array<Millis, 2> learningSteps = {1 * minute, 10 * minute};
constexpr std::array<Millis, 1> relearningSteps = {10 * minute};

// The reference rounds with JavaScript's Math.round: half up, towards +infinity.
double roundHalfUp(double x) {
    return std::floor(x + 0.5);
}
double round8(double x) {
    return roundHalfUp(x * 1e8) / 1e8;
}

const double decay = -w[20];
const double factor = round8(std::pow(retention, 1 / decay) - 1);
const double intervalModifier = round8((std::pow(retention, 1 / decay) - 1) / factor);

double clampStability(double s) {
    return std::clamp(s, minStability, maxInterval);
}

double retrievability(double elapsedDays, double s) {
    return round8(std::pow(1 + factor * elapsedDays / s, decay));
}

std::int64_t interval(double s) {
    return static_cast<std::int64_t>(std::clamp(roundHalfUp(s * intervalModifier), 1.0, maxInterval));
}

double initialStability(int g) {
    return std::max(w[g - 1], 0.1);
}
double initialDifficulty(int g) {
    return round8(w[4] - std::exp(w[5] * (g - 1)) + 1);
}

double nextDifficulty(double d, int g) {
    double delta = -w[6] * (g - 3);
    double damped = d + round8(delta * (10 - d) / 9);
    return std::clamp(round8(w[7] * initialDifficulty(4) + (1 - w[7]) * damped), 1.0, 10.0);
}

double shortTermStability(double s, int g) {
    double k = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
    if (g >= 2)
        k = std::max(k, 1.0);
    return round8(clampStability(s * k));
}

double recallStability(double d, double s, double r, int g) {
    double hardPenalty = g == 2 ? w[15] : 1, easyBonus = g == 4 ? w[16] : 1;
    return round8(clampStability(s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) *
                                              (std::exp(w[10] * (1 - r)) - 1) * hardPenalty * easyBonus)));
}

double forgetStability(double d, double s, double r) {
    return round8(clampStability(w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) *
                                 std::exp(w[14] * (1 - r))));
}

// Days between the UTC calendar dates of two times.
std::int64_t elapsedDays(Millis from, Millis to) {
    auto date = [](Millis ms) { return ms >= 0 ? ms / day : (ms - day + 1) / day; };
    return std::max<std::int64_t>(0, date(to) - date(from));
}

struct Strength {
    double s, d;
};

// Stability and difficulty after grade g, `t` days after the last review.
Strength nextStrength(const Memory& card, std::int64_t t, int g) {
    if (!card.stability || !card.difficulty)
        return {initialStability(g), std::clamp(initialDifficulty(g), 1.0, 10.0)};
    double s = *card.stability, d = *card.difficulty;
    double next;
    if (t == 0) {
        next = shortTermStability(s, g);
    } else {
        double r = retrievability(static_cast<double>(t), s);
        if (g == 1)
            next = std::clamp(round8(s / std::exp(w[17] * w[18])), minStability, forgetStability(d, s, r));
        else
            next = recallStability(d, s, r, g);
    }
    return {next, nextDifficulty(d, g)};
}

} // namespace

std::string_view stateName(CardState state) {
    switch (state) {
    case CardState::fresh:
        return "new";
    case CardState::learning:
        return "learning";
    case CardState::review:
        return "review";
    case CardState::relearning:
        return "relearning";
    }
    return "new";
}

std::optional<CardState> stateFromName(std::string_view name) {
    for (auto state : {CardState::fresh, CardState::learning, CardState::review, CardState::relearning})
        if (stateName(state) == name)
            return state;
    return std::nullopt;
}

bool isGrade(std::int64_t grade) {
    return grade >= 1 && grade <= 4;
}

Memory review(const Memory& card, int g, Millis now) {
    if (!isGrade(g))
        throw std::invalid_argument("a grade is 1, 2, 3 or 4");
    Memory next = card;
    std::int64_t t = card.lastReview ? elapsedDays(*card.lastReview, now) : 0;
    Strength strength = nextStrength(card, t, g);
    next.stability = strength.s;
    next.difficulty = strength.d;
    next.lastReview = now;
    next.seen = card.seen + 1;

    if (card.state == CardState::review) {
        if (g == 1) {
            next.state = CardState::relearning;
            next.step = 0;
            next.due = now + relearningSteps[0];
            return next;
        }
        std::int64_t hard = interval(nextStrength(card, t, 2).s);
        std::int64_t good = interval(nextStrength(card, t, 3).s);
        std::int64_t easy = interval(nextStrength(card, t, 4).s);
        hard = std::min(hard, good);
        good = std::max(good, hard + 1);
        easy = std::max(easy, good + 1);
        next.step = 0;
        next.due = now + day * (g == 2 ? hard : g == 3 ? good : easy);
        return next;
    }

    bool relearning = card.state == CardState::relearning;
    const Millis* steps = relearning ? relearningSteps.data() : learningSteps.data();
    int stepCount =
        relearning ? static_cast<int>(relearningSteps.size()) : static_cast<int>(learningSteps.size());
    auto toReview = [&] {
        next.state = CardState::review;
        next.step = 0;
        next.due = now + day * interval(*next.stability);
    };
    switch (g) {
    case 1:
        next.step = 0;
        next.due = now + steps[0];
        next.state = relearning ? CardState::relearning : CardState::learning;
        break;
    case 2: {
        double minutes = stepCount == 1 ? 1.5 * static_cast<double>(steps[0] / minute)
                                        : static_cast<double>(steps[0] / minute + steps[1] / minute) / 2;
        next.due = now + static_cast<Millis>(roundHalfUp(minutes)) * minute;
        if (card.state == CardState::fresh)
            next.state = CardState::learning;
        break;
    }
    case 3:
        if (card.step + 1 < stepCount) {
            next.step = card.step + 1;
            next.due = now + steps[next.step];
            if (card.state == CardState::fresh)
                next.state = CardState::learning;
        } else {
            toReview();
        }
        break;
    default:
        toReview();
        break;
    }
    return next;
}

NextDue nextDue(const Memory& card, Millis now) {
    return {review(card, 1, now).due, review(card, 2, now).due, review(card, 3, now).due,
            review(card, 4, now).due};
}

bool isKnown(const Memory& card) {
    return card.state == CardState::review && card.stability && *card.stability >= 21;
}

} // namespace vesk::server
