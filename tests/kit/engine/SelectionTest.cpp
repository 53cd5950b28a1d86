#include "engine/Selection.h"
#include "EngineFixtures.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::makePassage;
using test::spanOf;

// Paragraphs [1-3] [4] [5-6] in the first passage (the gap before 4 holds two line feeds, the one after
// it U+2029, the one before 6 only spaces); the second passage is one paragraph [7-8].
Material foxMaterial() {
    return test::makeMaterial(
        {makePassage("p1", {"\xF0\x9F\x98\x80 Der Fuchs schl\xC3\xA4"
                            "ft.",
                            " ", "Er tr\xC3\xA4umt von M\xC3\xA4usen.", " ", "Dann wacht er auf.", "\n\n",
                            "Der Hund bellt.", "\u2029", "Die Katze \xF0\x9F\x90\x88 sieht zu.", "  ",
                            "Sie lacht."}),
         makePassage("p2", {"Zweiter Teil \xF0\x9F\x8E\x89 beginnt.", " ", "Ende."})});
}

// One paragraph of twenty sentences after an emoji.
Material longParagraph() {
    std::vector<std::string> pieces;
    for (int i = 1; i <= 20; ++i) {
        if (i > 1)
            pieces.push_back(" ");
        pieces.push_back((i == 1 ? "\xF0\x9F\x98\x80 Satz " : "Satz ") + std::to_string(i) + ".");
    }
    return test::makeMaterial({makePassage("long", pieces)});
}

std::string markup(const Selection& selection) {
    std::set<std::string> shown;
    return selectionMarkup(shown, selection);
}

std::string markupOf(const Material& material, const PassageAnchor& anchor) {
    auto selections = makeSelections({Anchor(anchor)}, &material, {}, test::testHarness());
    EXPECT_EQ(selections.size(), 1u);
    return selections.empty() ? std::string() : markup(selections[0]);
}

TEST(Selection, ParagraphsBreakAtLineAndParagraphSeparatorsOnly) {
    const auto material = foxMaterial();
    const std::vector<ClosedRange> expected = {{0, 2}, {3, 3}, {4, 5}};
    EXPECT_EQ(paragraphRanges(material.passages[0]), expected);
    EXPECT_EQ(paragraphRanges(makePassage("one", {"Allein."})), (std::vector<ClosedRange>{{0, 0}}));
    EXPECT_TRUE(paragraphRanges(Passage{}).empty());

    const auto sentences = materialSentences(material);
    ASSERT_EQ(sentences.size(), 8u);
    EXPECT_EQ(sentences[4].text, "Die Katze \xF0\x9F\x90\x88 sieht zu.");
    std::vector<bool> ends;
    for (const auto& sentence : sentences)
        ends.push_back(sentence.paragraphEnd);
    EXPECT_EQ(ends, (std::vector<bool>{false, false, true, true, false, true, false, true}));
}

TEST(Selection, PassageSpansAfterAnEmoji) {
    const auto material = foxMaterial();
    const auto& p1 = material.passages[0];
    test::GoldenFile golden("selections-passage.txt");
    golden.expect("inside one sentence in the middle of a paragraph",
                  markupOf(material, spanOf(p1, "tr\xC3\xA4umt")));
    golden.expect("a whole one-sentence paragraph", markupOf(material, spanOf(p1, "Der Hund bellt.")));
    const auto sie = spanOf(p1, "Sie");
    golden.expect("an empty span at the last sentence", markupOf(material, {"p1", sie.start, sie.start}));
    const auto fuchs = spanOf(p1, "Fuchs");
    golden.expect("a span across two sentences",
                  markupOf(material, {"p1", fuchs.start, spanOf(p1, "tr\xC3\xA4umt").end}));
    golden.expect("a span in the second passage",
                  markupOf(material, spanOf(material.passages[1], "beginnt")));
    const auto twenty = longParagraph();
    golden.expect("the fifteenth sentence of a paragraph of twenty",
                  markupOf(twenty, spanOf(twenty.passages[0], "Satz 15")));
    golden.expect("the third sentence of a paragraph of twenty",
                  markupOf(twenty, spanOf(twenty.passages[0], "Satz 3.")));
}

TEST(Selection, TwoSelectionsInOneParagraphShowItOnce) {
    const auto material = foxMaterial();
    const auto& p1 = material.passages[0];
    const auto selections = makeSelections({Anchor(spanOf(p1, "tr\xC3\xA4umt")), Anchor(spanOf(p1, "wacht"))},
                                           &material, {}, test::testHarness());
    ASSERT_EQ(selections.size(), 2u);
    std::set<std::string> shown;
    std::string both = selectionMarkup(shown, selections[0]);
    both += selectionMarkup(shown, selections[1]);
    EXPECT_EQ(shown, std::set<std::string>{"p1:0"});
    test::GoldenFile("selections-shared-paragraph.txt").expect("two selections, one set", both);
}

TEST(Selection, PassageAnchorsThatResolveToNothing) {
    const auto material = foxMaterial();
    const auto& p1 = material.passages[0];
    const auto hund = spanOf(p1, "Der Hund");
    const std::vector<Anchor> unresolved = {
        PassageAnchor{"nowhere", 0, 4},
        // Inside the two line feeds before "Der Hund": no sentence there.
        PassageAnchor{"p1", hund.start - 2, hund.start - 1},
        PassageAnchor{"p1", -9, -3},
    };
    EXPECT_TRUE(makeSelections(unresolved, &material, {}, test::testHarness()).empty());
    EXPECT_TRUE(makeSelections({Anchor(hund)}, nullptr, {}, test::testHarness()).empty());

    // A span that starts before the text and ends in the first word is cut at the text's start.
    const auto clipped =
        makeSelections({Anchor(PassageAnchor{"p1", -5, 2})}, &material, {}, test::testHarness());
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(std::get<Selection::MaterialPlace>(clipped[0].place),
              (Selection::MaterialPlace{{1, 1}, -5, 2}));
}

TEST(Selection, MalformedSentenceEntriesDoNotStopTheSystem) {
    auto material = foxMaterial();
    material.passages[0].sentences[1] = {};
    material.passages[0].sentences[2].push_back(99);
    const auto sentences = materialSentences(material);
    ASSERT_EQ(sentences.size(), 8u);
    EXPECT_EQ(sentences[1].text, "");
    const auto selections =
        makeSelections({Anchor(spanOf(material.passages[0], "Fuchs"))}, &material, {}, test::testHarness());
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].after, "");
}

// A reply with a text part, a data call, a failed widget call and a list widget.
Message tutorReply() {
    return test::tutorMessage(
        "t1", {TextPart{"Hier ist ein Satz.\n  Der Fuchs \xF0\x9F\x98\x80 ist rot.  \r\nEnde."},
               test::toolPart("read_material", R"({"from":1,"note":"Drei"})"),
               test::toolPart("show_quiz", R"({"ask":"Drei?"})", true),
               test::toolPart("show_examples",
                              R"({"title":"Zahlen / numbers","items":[{"say":"Eins","means":"one"},)"
                              R"({"say":"Zwei"},{"say":" Drei \u00e4 ","means":"three"},{"say":"Vier"}]})")});
}

TEST(Selection, QuotesOfMessages) {
    const auto material = foxMaterial();
    const auto hund = spanOf(material.passages[0], "Hund");
    const std::vector<Message> messages = {
        test::learnerMessage("l1", {MessageAnchor{"t0", "Fuchs", "Der Fuchs."}, hund},
                             "  Was hei\xC3\x9Ft das?\n"),
        tutorReply(),
        test::tutorMessage("t2", {}),
    };
    auto quote = [&](const std::string& id, const std::string& text, const std::string& say) {
        const auto selections =
            makeSelections({Anchor(MessageAnchor{id, text, say})}, &material, messages, test::testHarness());
        EXPECT_EQ(selections.size(), 1u);
        return selections.empty() ? std::string() : markup(selections[0]);
    };
    test::GoldenFile golden("selections-quote.txt");
    golden.expect("the third item of a widget list", quote("t1", "Drei", "Drei \u00e4"));
    golden.expect("the first item of a widget list", quote("t1", "Eins", " Eins\n"));
    golden.expect("inside an item of a widget list", quote("t1", "Zwe", "Zwe"));
    golden.expect("a whole line of tutor prose", quote("t1", "rot", "Der Fuchs \xF0\x9F\x98\x80 ist rot."));
    golden.expect("inside a line of tutor prose", quote("t1", "rot", "ist rot"));
    golden.expect("nothing of the tutor's reply", quote("t1", "Katze", "Katze"));
    golden.expect("a tutor message without content", quote("t2", "x", "x"));
    golden.expect("the middle of a learner message", quote("l1", "Hund", "Hund"));
    golden.expect("the first text of a learner message", quote("l1", "Fuchs", "Fuchs"));
    golden.expect("nothing of a learner message", quote("l1", "Maus", "Maus"));
    golden.expect("a message that is not in the list", quote("gone\"<&", "Wort", "Ein Wort."));
}

TEST(Selection, QuotePathSearchOrder) {
    const auto input = JSONValue::parse(R"({"b":[" x "],"a":{"z":"yes x","y":["x y"]}})");
    auto path = [&](const std::string& quote, bool containing) {
        std::string text;
        if (auto found = findQuotePath(quote, input, containing))
            for (const auto& step : *found)
                text += (text.empty() ? "" : ".") + (std::holds_alternative<std::string>(step)
                                                         ? std::get<std::string>(step)
                                                         : std::to_string(std::get<std::size_t>(step)));
        else
            text = "none";
        return text;
    };
    EXPECT_EQ(path("x", false), "b.0");
    EXPECT_EQ(path("x", true), "a.y.0");
    EXPECT_EQ(path("yes", true), "a.z");
    EXPECT_EQ(path("q", true), "none");
}

} // namespace
} // namespace vesk
