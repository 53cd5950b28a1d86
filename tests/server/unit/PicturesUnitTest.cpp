// Key words of a prompt and the placeholder picture.

#include "pictures/Pictures.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

TEST(KeyWords, LongWordsWithoutStopWordsOrRepeats) {
    struct Case {
        const char* prompt;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"A small red house with a garden and a tree, drawing style", {"small", "house", "garden", "tree"}},
        {"House HOUSE houses", {"house", "houses"}},
        {"Picture showing THEIR photo of that image", {}},
        {"Ёлка, Straße und Fußgänger über alles, mehr Wörter hier",
         {"ёлка", "straße", "fußgänger", "über", "alles"}},
        {"one two six", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyWords(c.prompt), c.words) << c.prompt;
}

TEST(Placeholder, SameInputSameBytes) {
    std::string png = drawPlaceholder("huis", {"small", "house"});
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png, drawPlaceholder("huis", {"small", "house"}));
    EXPECT_NE(png, drawPlaceholder("boom", {"small", "house"}));
    // A long concept in any script still draws.
    EXPECT_GT(drawPlaceholder(std::string(300, 'x') + " Москва 東京 مرحبا", {}).size(), 24u);
}

} // namespace
} // namespace vesk::server
