#include "base/Text.h"
#include "base/Log.h"

#include <gtest/gtest.h>

using namespace vesk::server;

namespace {

std::vector<std::vector<Span>> sentencesOfPage(const std::string& page) {
    std::vector<std::vector<Span>> out;
    for (const auto& passage : splitPassages(normalizeLineEnds(page)))
        out.push_back(splitSentences(toUnicode(passage)));
    return out;
}

TEST(Splitting, PassagesAndSentences) {
    struct Case {
        std::string page;
        std::vector<std::vector<Span>> sentences;
    };
    const Case cases[] = {
        {"Hallo wereld. Dit is een test.\n\nTweede alinea! Nog één zin?",
         {{{0, 13}, {14, 30}}, {{0, 14}, {15, 27}}}},
        {"😀 Ja. Nee.", {{{0, 6}, {7, 11}}}},
        {"Eins.\nZwei.", {{{0, 5}, {6, 11}}}},
        {"Eins.\r\nZwei.\r\n\r\nDrei.", {{{0, 5}, {6, 11}}, {{0, 5}}}},
        {"Eins.\rZwei.", {{{0, 5}, {6, 11}}}},
        {"Gisteren kwam Dr. Smit. Hij bleef.", {{{0, 23}, {24, 34}}}},
        {"Das ist z.B. gut. Und bzw. auch.", {{{0, 17}, {18, 32}}}},
        // After a line feed the abbreviation rule does not join.
        {"Groet van Dr.\nSmit kwam.", {{{0, 13}, {14, 24}}}},
        // Only whole tokens count: "PhDr." is not "Dr.".
        {"Zie PhDr. Daarna verder.", {{{0, 9}, {10, 24}}}},
        {"Een regel\n \t \nTweede blok", {{{0, 9}}, {{0, 11}}}},
        {" \n\t\n ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentencesOfPage(c.page), c.sentences) << c.page;
}

TEST(Splitting, EveryVisibleCharacterInOneSentence) {
    std::string text = "Eén. Twee?! \"Drie.\" (Vier) 😀 vijf…\nZes";
    auto unicode = toUnicode(text);
    auto spans = splitSentences(unicode);
    std::vector<int> owners(static_cast<std::size_t>(unicode.length()), 0);
    for (const auto& span : spans)
        for (int i = span.start; i < span.end; ++i)
            ++owners[static_cast<std::size_t>(i)];
    for (int i = 0; i < unicode.length(); ++i) {
        bool space = unicode.charAt(i) == u' ' || unicode.charAt(i) == u'\n';
        if (!space) {
            EXPECT_EQ(owners[static_cast<std::size_t>(i)], 1) << "unit " << i;
        }
    }
}

TEST(Text, LengthsTrimAndKeys) {
    EXPECT_EQ(utf16Length("a😀é"), 4);
    EXPECT_EQ(trim(std::string_view("\u00a0\u2003 x y\n\t")), "x y");
    EXPECT_EQ(trimSpacesAndTabs("\t x \n"), "x \n");
    EXPECT_EQ(foldKey("Straße"), foldKey("STRASSE"));
    EXPECT_EQ(foldKey("Cafe\u0301"), foldKey("Café"));
    EXPECT_EQ(cardKey(" Huis "), "huis");
    EXPECT_EQ(cardKey("HUIS"), "huis");
    EXPECT_EQ(cardKey("cafe\u0301"), cardKey("café"));
    EXPECT_EQ(cardKey(" \t"), "");
    EXPECT_TRUE(hasControlCharacter("a\x01"));
    EXPECT_TRUE(hasControlCharacter("a\u0085"));
    EXPECT_FALSE(hasControlCharacter("Zoë"));
}

TEST(Text, LanguageCodes) {
    for (const char* code : {"nl", "pt-BR", "zh-Hant-TW", "ast", "de-1996", "EN"})
        EXPECT_TRUE(isLanguageCode(code)) << code;
    for (const char* code : {"", "n", "dutch", "nl-", "nl_BE", "nl-abcdefghi", "1a", " nl"})
        EXPECT_FALSE(isLanguageCode(code)) << code;
    EXPECT_TRUE(languageMatches("pt-BR", "pt"));
    EXPECT_TRUE(languageMatches("PT", "pt"));
    EXPECT_FALSE(languageMatches("ptx", "pt"));
    EXPECT_EQ(primaryLanguage("De-AT"), "de");
}

TEST(Text, Titles) {
    EXPECT_EQ(titleFromText("# Kop\nTekst."), "Kop");
    EXPECT_EQ(titleFromText(std::string(70, 'x')), std::string(60, 'x') + "…");
    EXPECT_EQ(titleFromText("##  "), "Untitled text");
    EXPECT_EQ(cutWithEllipsis("abcdef", 4), "abc…");
    EXPECT_EQ(cutWithEllipsis("ab😀d", 4), "ab…") << "a surrogate pair is never cut";
    EXPECT_EQ(cutWithEllipsis("abcd", 4), "abcd");
}

TEST(LogSafe, ClientBytesStayOneValidLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"/api/materials/m_1", "/api/materials/m_1"},
        {"/wörter/日本/😀", "/wörter/日本/😀"},
        {"/a\nGET /forged 200", "/a\\x0AGET /forged 200"},
        {"/a\r\t\x7F\x1B[31m", "/a\\x0D\\x09\\x7F\\x1B[31m"},
        {"/back\\x0A", "/back\\\\x0A"},
        {"/\xC2\x85next-line", "/\\xC2\\x85next-line"},
        {"/\xFF\xFE", "/\\xFF\\xFE"},
        {"/\xC3", "/\\xC3"},                            // cut short
        {"/\xC0\xAF", "/\\xC0\\xAF"},                   // overlong slash
        {"/\xED\xA0\x80", "/\\xED\\xA0\\x80"},          // a surrogate
        {"/\xF4\x90\x80\x80", "/\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"/\xE2\x82", "/\\xE2\\x82"},
        {"/\xE2\x82\xAC€", "/€€"},
    };
    for (const auto& [raw, logged] : cases)
        EXPECT_EQ(logSafe(raw), logged) << raw;
}

} // namespace
