#include "service/Anchor.h"
#include "RecordTesting.h"

using namespace vesk;
using namespace vesk::testing;

TEST(Anchors, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips("anchor.json",
                            {recordCase<Anchor>("Anchor"), recordCase<PassageAnchor>("PassageAnchor"),
                             recordCase<MessageAnchor>("MessageAnchor")});
}

TEST(Anchors, CasesAndTheirJSON) {
    Anchor passage = decodeJSON<Anchor>(R"({"in":"passage","id":"p_1","start":3,"end":9})");
    EXPECT_EQ(passage, Anchor(PassageAnchor{"p_1", 3, 9}));
    EXPECT_EQ(encodeJSON(passage), R"({"end":9,"id":"p_1","in":"passage","start":3})");
    EXPECT_EQ(encodeJSON(Anchor(MessageAnchor{"m", "t", "s"})),
              R"({"id":"m","in":"message","say":"s","text":"t"})");

    // Equal cases with equal payloads are equal; another case with look-alike fields is not.
    Anchor a = MessageAnchor{"x", "y", "z"};
    Anchor b = MessageAnchor{"x", "y", "z"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    EXPECT_NE(a, Anchor(MessageAnchor{"x", "y", "y"}));
    EXPECT_NE(Anchor(PassageAnchor{"p", 0, 0}), Anchor(MessageAnchor{"p", "", ""}));
}

TEST(Anchors, TagFailures) {
    expectFailures({
        {readFailure<Anchor>, R"({"in":"quote","id":"m"})", "unknown in: quote at in"},
        {readFailure<Anchor>, R"({"in":"Passage","id":"p","start":0,"end":1})", "unknown in: Passage at in"},
        {readFailure<Anchor>, R"({"in":3})", "wrong type at in: expected String"},
        {readFailure<Anchor>, R"({"id":"p","start":0,"end":1})", R"(missing "in" at the top)"},
        {readFailure<PassageAnchor>, R"({"id":"p","start":0,"end":1})", R"(missing "in" at the top)"},
        {readFailure<MessageAnchor>, R"({"id":"m","text":"t","say":"s"})", R"(missing "in" at the top)"},
        // A capture reply reads a passage anchor alone; read as an anchor the same object is a message one.
        {readFailure<PassageAnchor>, R"({"in":"message","id":"m","start":0,"end":1})",
         "expected passage at in"},
        {readFailure<Anchor>, R"({"in":"message","id":"m","start":0,"end":1})",
         R"(missing "text" at the top)"},
        {readFailure<MessageAnchor>, R"({"in":"passage","id":"m","text":"t","say":"s"})",
         "expected message at in"},
        {readFailure<Anchor>, R"({"in":"passage","id":"p","start":0.5,"end":1})",
         "wrong type at start: expected Int"},
        {readFailure<std::vector<Anchor>>, R"([{"in":"passage","id":"p","start":0,"end":1},{"in":"note"}])",
         "unknown in: note at 1.in"},
    });
}
