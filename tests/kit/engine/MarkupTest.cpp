#include "engine/Markup.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Markup, EscapesAmpersandFirstAndLeavesGreaterThan) {
    EXPECT_EQ(escapeMarkup("&lt;"), "&amp;lt;");
    EXPECT_EQ(escapeMarkup("a \"b\" <c> d's"), "a &quot;b&quot; &lt;c> d's");
    EXPECT_EQ(markupAttributes({{"id", "m1"}, {"title", "Tom & \"Jerry\""}}),
              "id=\"m1\" title=\"Tom &amp; &quot;Jerry&quot;\"");
    EXPECT_EQ(markupAttributes({}), "");
}

TEST(Markup, ElementShapes) {
    EXPECT_EQ(inlineElement("front", "", "der <Fuchs>"), "<front>der <Fuchs></front>\n");
    EXPECT_EQ(inlineElement("q", "n=\"2\"", ""), "<q n=\"2\"></q>\n");
    EXPECT_EQ(blockElement("goals", "", {"de: level B1", ""}), "<goals>\nde: level B1\n\n</goals>\n");
    EXPECT_EQ(blockElement("card", "id=\"c\"", {}, false), "<card id=\"c\">\n</card>");
    EXPECT_EQ(selfClosingElement("image", "id=\"i\""), "<image id=\"i\"/>\n");
}

TEST(Markup, OptionLettersAndLists) {
    EXPECT_EQ(optionLetter(0), "A");
    EXPECT_EQ(optionLetter(2), "C");
    EXPECT_EQ(optionLetter(26), "[");
    EXPECT_EQ(optionLetter(190), "\u00FF");
    EXPECT_EQ(optionList({}), "");
    EXPECT_EQ(optionList({"ja", "nein", "vielleicht"}), "A ja \u00B7 B nein \u00B7 C vielleicht");
    std::vector<std::string> many(27, "x");
    EXPECT_EQ(optionList(many).substr(optionList(many).size() - 3), "[ x");
}

TEST(Markup, FillsEveryOccurrenceLiterally) {
    const std::vector<std::pair<std::string, std::string>> values = {{"name", "{{Name}} & <b>"}};
    EXPECT_EQ(fillPlaceholders("{{name}}, {{name}}! {{Name}} {{other}}", values, "{{", "}}"),
              "{{Name}} & <b>, {{Name}} & <b>! {{Name}} {{other}}");
    EXPECT_EQ(fillPlaceholders("no placeholders {}", values, "{{", "}}"), "no placeholders {}");
    EXPECT_EQ(fillPlaceholders("{name}{{name}}", {{"name", "X"}}, "{", "}"), "X{X}");
}

TEST(Markup, EnglishLanguageNames) {
    struct Row {
        const char* code;
        const char* name;
    };
    const Row rows[] = {
        {"de", "German"}, {"fr", "French"}, {"ja", "Japanese"},          {"pt-BR", "Portuguese (Brazil)"},
        {"qx", "qx"},     {"", ""},         {"not a code", "not a code"}};
    for (const auto& row : rows)
        EXPECT_EQ(englishLanguageName(row.code), row.name) << row.code;
}

TEST(Markup, TrimsAndCountsByUnicodeWhitespace) {
    EXPECT_EQ(trimWhitespaceAndNewlines("\n\u3000 Hallo\u00A0Welt \u2029\t"), "Hallo\u00A0Welt");
    EXPECT_EQ(trimWhitespace(" \tline\n "), "line\n");
    EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(countWords(""), 0u);
    EXPECT_EQ(countWords("  one\ntwo\u2003three\u00A0four  "), 4u);
    EXPECT_EQ(countWords("\xF0\x9F\x98\x80 ok"), 2u);
}

} // namespace
} // namespace vesk
