// Word timings from espeak-ng's events: code-point positions to UTF-16 spans.

#include "speech/Speech.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

struct Expected {
    std::int32_t start, end;
    double t0, t1;
};

void expectWords(const std::vector<SpokenWord>& words, const std::vector<Expected>& expected) {
    ASSERT_EQ(words.size(), expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(words[i].start, expected[i].start);
        EXPECT_EQ(words[i].end, expected[i].end);
        EXPECT_DOUBLE_EQ(words[i].t0, expected[i].t0);
        EXPECT_DOUBLE_EQ(words[i].t1, expected[i].t1);
    }
}

TEST(SpokenWords, EventsBecomeUTF16Spans) {
    // "😀" is one code point and two UTF-16 units: "Bien" starts at code point 13 (from 1), unit 13.
    expectWords(spokenWords("¿Qué tal? 😀 Bien", "es", {{2, 10}, {6, 300}, {13, 700}}, 1000),
                {{1, 4, 0.01, 0.3}, {5, 8, 0.3, 0.7}, {13, 17, 0.7, 1.0}});
}

TEST(SpokenWords, SplitWordsMergeAndSilentWordsAreLeftOut) {
    // espeak may speak "L'eau" as two words: one word here, timed by its first event.
    expectWords(spokenWords("L'eau est là", "fr", {{1, 0}, {3, 0}, {7, 400}, {11, 650}}, 900),
                {{0, 5, 0, 0.4}, {6, 9, 0.4, 0.65}, {10, 12, 0.65, 0.9}});
    // Two words with one time: the second joins the first.
    expectWords(spokenWords("ab cd ef", "en", {{1, 100}, {4, 100}, {7, 300}}, 500),
                {{0, 5, 0.1, 0.3}, {6, 8, 0.3, 0.5}});
    // A word without an event is left out; the gap stays.
    expectWords(spokenWords("one two three", "en", {{1, 0}, {9, 500}}, 800),
                {{0, 3, 0, 0.5}, {8, 13, 0.5, 0.8}});
    // No events: no words.
    EXPECT_TRUE(spokenWords("one two", "en", {}, 500).empty());
    // A word that would start at the end of the audio joins the one before it.
    expectWords(spokenWords("a b", "en", {{1, 0}, {3, 500}}, 500), {{0, 3, 0, 0.5}});
}

} // namespace
} // namespace vesk::server
