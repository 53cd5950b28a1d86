#include "RecordTesting.h"
#include "service/Card.h"

using namespace vesk;
using namespace vesk::testing;

TEST(CardRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips(
        "card.json",
        {recordCase<SuggestCards>("SuggestCards"), recordCase<CardOp>("CardOp"),
         recordCase<CardAdd>("CardAdd"), recordCase<CardUpdate>("CardUpdate"),
         recordCase<CardOffer>("CardOffer"), recordCase<CardFields>("CardFields"),
         recordCase<CardsApplied>("CardsApplied"), recordCase<SentencesRead>("SentencesRead"),
         recordCase<NumberedSentence>("NumberedSentence"), recordCase<Bag>("Bag"),
         recordCase<CardDetail>("CardDetail"), recordCase<Example>("Example"),
         recordCase<MaterialRef>("MaterialRef"), recordCase<NextDue>("NextDue"),
         recordCase<ReviewRequest>("ReviewRequest"), recordCase<ReviewResponse>("ReviewResponse")});
}

TEST(CardRecords, OperationsReadAsTheirCase) {
    auto ops = decodeJSON<SuggestCards>(
        R"({"cards":[{"op":"add","lang":"nl","kind":"word","key":"kat","front":"de kat","back":"the cat",)"
        R"("example":"De kat."},{"op":"update","id":"c1","example":"Zin."}]})");
    ASSERT_EQ(ops.cards.size(), 2u);
    EXPECT_EQ(ops.cards[0], CardOp(CardAdd{"nl", "word", "kat", "de kat", "the cat", "De kat."}));
    EXPECT_EQ(ops.cards[1], CardOp(CardUpdate{"c1", "Zin."}));
    EXPECT_EQ(
        encodeJSON(ops.cards[0]),
        R"({"back":"the cat","example":"De kat.","front":"de kat","key":"kat","kind":"word","lang":"nl","op":"add"})");
    // An add and an offer with the same fields are different operations.
    EXPECT_NE(CardOp(CardAdd{"nl", "w", "k", "f", "b", "e"}),
              CardOp(CardOffer{"nl", "w", "k", "f", "b", "e"}));
    EXPECT_EQ(encodeJSON(SuggestCards{}), R"({"cards":[]})");
    EXPECT_EQ(encodeJSON(ReviewRequest{3}), R"({"grade":3})");
}

TEST(CardRecords, BadBodiesFailWithThePath) {
    const std::string card =
        R"({"id":"k","lang":"nl","kind":"word","key":"k","front":"f","back":"b","due":"d",)"
        R"("state":"new","seen":0,"hard":false,"known":false})";
    expectFailures({
        {readFailure<SuggestCards>,
         R"({"cards":[{"op":"update","id":"c1","example":"x"},{"op":"Update","id":"c1","example":"x"}]})",
         "unknown op: Update at cards.1.op"},
        {readFailure<SuggestCards>,
         R"({"cards":[{"op":"offer","lang":"nl","kind":"w","key":"k","front":"f","back":"b"}]})",
         R"(missing "example" at cards.0)"},
        {readFailure<SuggestCards>,
         R"({"cards":[{"op":"add","lang":"nl","kind":"w","key":"k","front":"f","back":"b",)"
         R"("example":"e","hard":"yes"}]})",
         "wrong type at cards.0.hard: expected Bool"},
        {readFailure<CardAdd>,
         R"({"op":"offer","lang":"nl","kind":"w","key":"k","front":"f","back":"b","example":"e"})",
         "expected add at op"},
        {readFailure<CardUpdate>, R"({"op":"add","id":"c","example":"e"})", "expected update at op"},
        {readFailure<CardOffer>,
         R"({"op":"add","lang":"nl","kind":"w","key":"k","front":"f","back":"b","example":"e"})",
         "expected offer at op"},
        {readFailure<Bag>, R"({"cards":[],"due":0,"hard":0})", R"(missing "all" at the top)"},
        {readFailure<Bag>,
         R"({"cards":[)" + card + "," + card.substr(0, card.size() - 1) +
             R"(,"image":1}],"due":0,"hard":0,"all":2})",
         "wrong type at cards.1.image: expected String"},
        {readFailure<CardDetail>,
         R"({"card":)" + card +
             R"(,"chat":"c","examples":[{"id":"e","say":"s","mark":[1,2.5],"material":{"id":"m","title":"t"},)" +
             R"("hard":false,"at":"t"}],"next":{"again":"a","hard":"h","good":"g","easy":"e"}})",
         "wrong type at examples.0.mark.1: expected Int"},
        {readFailure<CardDetail>,
         R"({"card":)" + card + R"(,"chat":"c","examples":[],"next":{"again":"a","hard":"h","good":"g"}})",
         R"(missing "easy" at next)"},
        {readFailure<SentencesRead>, R"({"sentences":[{"n":1,"say":"s","touched":0}],"total":1})",
         "wrong type at sentences.0.touched: expected Bool"},
    });
}

TEST(CardRecords, ExampleMarkIsHighlightedOnlyWhenItFits) {
    struct Row {
        const char* say;
        std::optional<std::vector<std::int64_t>> mark;
        std::optional<MarkedSpan> expected;
    };
    const Row rows[] = {
        {"De kat slaapt.", std::vector<std::int64_t>{4, 9}, MarkedSpan{4, 9}},
        {"De kat slaapt.", std::vector<std::int64_t>{0, 14}, MarkedSpan{0, 14}},
        {"De kat slaapt.", std::nullopt, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{4}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{4, 9, 10}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{9, 4}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{4, 4}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{-1, 3}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{4, 99}, std::nullopt},
        {"De kat slaapt.", std::vector<std::int64_t>{4, 15}, std::nullopt},
        // UTF-16 units, not bytes: the emoji counts two, "é" one; the text is 8 units and 11 bytes long.
        {"😀 café!", std::vector<std::int64_t>{3, 8}, MarkedSpan{3, 8}},
        {"😀 café!", std::vector<std::int64_t>{3, 9}, std::nullopt},
    };
    for (const auto& row : rows) {
        Example example{.say = row.say, .mark = row.mark};
        EXPECT_EQ(example.markedSpan(), row.expected) << row.say;
    }
}
