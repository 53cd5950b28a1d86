// The scheduler against values computed by the reference FSRS-6 implementation.

#include "scheduler/Scheduler.h"

#include <gtest/gtest.h>

#include <array>

namespace vesk::server {
namespace {

constexpr Millis minute = 60 * 1000, day = 24 * 60 * minute;

Millis at(const char* iso) {
    return *parseIsoTime(iso);
}

struct Expected {
    CardState state;
    int step;
    double s, d;
    Millis due; // after the review time
};

void expectCard(const Memory& card, Millis now, const Expected& expected) {
    EXPECT_EQ(card.state, expected.state);
    EXPECT_EQ(card.step, expected.step);
    ASSERT_TRUE(card.stability && card.difficulty);
    EXPECT_NEAR(*card.stability, expected.s, 1e-4);
    EXPECT_NEAR(*card.difficulty, expected.d, 1e-4);
    EXPECT_EQ(card.due - now, expected.due);
    EXPECT_EQ(card.lastReview, now);
}

void expectNext(const Memory& card, Millis now, std::array<Millis, 4> offsets) {
    NextDue next = nextDue(card, now);
    EXPECT_EQ(next.again - now, offsets[0]);
    EXPECT_EQ(next.hard - now, offsets[1]);
    EXPECT_EQ(next.good - now, offsets[2]);
    EXPECT_EQ(next.easy - now, offsets[3]);
}

Memory newCard(Millis created) {
    return Memory{CardState::fresh, 0, {}, {}, created, {}, 0};
}

TEST(Scheduler, LearningThenReviewThenRelearning) {
    Millis t0 = at("2026-03-02T09:00:00Z");
    Memory card = newCard(t0);
    expectNext(card, t0, {minute, 6 * minute, 10 * minute, 8 * day});
    Memory before = card;
    nextDue(card, t0);
    EXPECT_EQ(card.state, before.state); // NextDue works on copies
    EXPECT_FALSE(card.stability);

    card = review(card, 3, t0);
    expectCard(card, t0, {CardState::learning, 1, 2.3065, 2.11810397, 10 * minute});
    EXPECT_EQ(card.seen, 1);
    Millis t1 = t0 + 10 * minute;
    expectNext(card, t1, {minute, 6 * minute, 2 * day, 4 * day});

    card = review(card, 3, t1);
    expectCard(card, t1, {CardState::review, 0, 2.3065, 2.11121424, 2 * day});
    Memory reviewCard = card;

    Millis t2 = t1 + minute;
    card = review(card, 1, t2);
    expectCard(card, t2, {CardState::relearning, 0, 0.77508398, 7.39223814, 10 * minute});
    expectNext(card, t2, {10 * minute, 15 * minute, day, day});

    Millis t3 = t2 + 10 * minute;
    card = review(card, 3, t3);
    expectCard(card, t3, {CardState::review, 0, 0.8281648, 7.38007427, day});
    EXPECT_EQ(card.seen, 4);

    // The review card four days later, and weeks later, for each grade.
    struct Row {
        const char* when;
        int grade;
        Expected expected;
    };
    const Row rows[] = {
        {"2026-03-06T09:10:00Z", 1, {CardState::relearning, 0, 0.66154885, 7.39223814, 10 * minute}},
        {"2026-03-06T09:10:00Z", 2, {CardState::review, 0, 10.65484778, 4.74828477, 11 * day}},
        {"2026-03-06T09:10:00Z", 3, {CardState::review, 0, 16.18802274, 2.1043314, 16 * day}},
        {"2026-03-06T09:10:00Z", 4, {CardState::review, 0, 28.30520394, 1, 28 * day}},
        {"2026-04-01T12:00:00Z", 1, {CardState::relearning, 0, 0.90552796, 7.39223814, 10 * minute}},
        {"2026-04-01T12:00:00Z", 2, {CardState::review, 0, 23.44052417, 4.74828477, 23 * day}},
        {"2026-04-01T12:00:00Z", 3, {CardState::review, 0, 37.44787707, 2.1043314, 37 * day}},
        {"2026-04-01T12:00:00Z", 4, {CardState::review, 0, 68.12278511, 1, 68 * day}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.when << " grade " << row.grade);
        Millis now = at(row.when);
        expectCard(review(reviewCard, row.grade, now), now, row.expected);
    }
    EXPECT_FALSE(isKnown(review(reviewCard, 2, at("2026-03-06T09:10:00Z"))));
    EXPECT_TRUE(isKnown(review(reviewCard, 4, at("2026-03-06T09:10:00Z"))));
}

TEST(Scheduler, FirstRatings) {
    Millis t0 = at("2026-03-02T09:00:00Z");
    struct Row {
        int grade;
        Expected expected;
    };
    const Row rows[] = {
        {1, {CardState::learning, 0, 0.212, 6.4133, minute}},
        {2, {CardState::learning, 0, 1.2931, 5.11217071, 6 * minute}},
        {3, {CardState::learning, 1, 2.3065, 2.11810397, 10 * minute}},
        {4, {CardState::review, 0, 8.2956, 1, 8 * day}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.grade);
        expectCard(review(newCard(t0), row.grade, t0), t0, row.expected);
    }
    Memory easy = review(newCard(t0), 4, t0);
    expectCard(review(easy, 4, t0 + minute), t0 + minute, {CardState::review, 0, 13.04606469, 1, 13 * day});
}

TEST(Scheduler, ElapsedDaysFollowCalendarDates) {
    // 23:59 to 00:01 is one day; the same day later is none.
    Millis late = at("2026-03-02T23:59:00Z");
    Memory card = review(newCard(late), 4, late);
    Millis next = at("2026-03-03T00:01:00Z");
    expectCard(review(card, 3, next), next, {CardState::review, 0, 13.48506225, 1, 13 * day});
}

TEST(Scheduler, StabilityStaysWithinBounds) {
    Millis now = at("2026-03-02T09:00:00Z");
    Memory strong{CardState::review, 0, 36000.0, 1.0, now, now - 3000 * day, 10};
    Memory next = review(strong, 4, now);
    EXPECT_LE(*next.stability, 36500);
    EXPECT_EQ(review(strong, 2, now).due - now, 36500 * day); // the longest interval
    Memory weak{CardState::relearning, 0, 0.001, 10.0, now, now - minute, 10};
    next = review(weak, 1, now);
    EXPECT_GE(*next.stability, 0.001);
    EXPECT_LE(*next.difficulty, 10);
    EXPECT_GE(*review(Memory{CardState::review, 0, 5.0, 1.0, now, now - day, 3}, 4, now).difficulty, 1);
}

} // namespace
} // namespace vesk::server
