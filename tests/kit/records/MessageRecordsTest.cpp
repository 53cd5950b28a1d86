#include "RecordTesting.h"
#include "service/Message.h"

using namespace vesk;
using namespace vesk::testing;

TEST(MessageRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips(
        "message.json", {recordCase<TurnStart>("TurnStart"), recordCase<AnswerTarget>("AnswerTarget"),
                         recordCase<TurnStarted>("TurnStarted"), recordCase<Message>("Message"),
                         recordCase<TurnContent>("TurnContent"), recordCase<ReplyPart>("ReplyPart"),
                         recordCase<TextPart>("TextPart"), recordCase<ToolPart>("ToolPart"),
                         recordCase<History>("History"), recordCase<TurnFinish>("TurnFinish"),
                         recordCase<SuggestedCard>("SuggestedCard"), recordCase<CardSummary>("CardSummary")});
}

TEST(MessageRecords, WrittenForms) {
    EXPECT_EQ(encodeJSON(TurnStart{}), "{}");
    EXPECT_EQ(encodeJSON(TurnStart{.action = "explain"}), R"({"action":"explain"})");
    EXPECT_EQ(encodeJSON(TurnStart{.cacheKey = "k1"}), R"({"cache_key":"k1"})");
    EXPECT_EQ(encodeJSON(TurnStart{.target = AnswerTarget(QuizTarget{"m1", 2})}),
              R"({"target":{"message":"m1","tag":2}})");
    EXPECT_EQ(encodeJSON(ToolPart{"t", "n", JSONValue(), JSONValue()}),
              R"({"id":"t","input":null,"name":"n","result":null,"type":"tool"})");
    EXPECT_EQ(encodeJSON(ToolPart{"t", "n", JSONValue(), JSONValue(), false}),
              R"({"error":false,"id":"t","input":null,"name":"n","result":null,"type":"tool"})");
    EXPECT_EQ(encodeJSON(TurnFinish{{"a", {ReplyPart(TextPart{"x"})}}, TurnFinish::Status::done}),
              R"({"content":{"ask":"a","parts":[{"text":"x","type":"text"}]},"status":"done"})");
}

TEST(MessageRecords, AnswerTargetTriesQuestionFirst) {
    struct Row {
        const char* json;
        AnswerTarget expected;
    };
    const Row rows[] = {
        {R"({"question":"q1"})", QuestionTarget{"q1"}},
        {R"({"message":"m1","tag":2})", QuizTarget{"m1", 2}},
        {R"({"question":"q1","message":"m1","tag":2})", QuestionTarget{"q1"}},
        {R"({"question":7,"message":"m1","tag":2.0})", QuizTarget{"m1", 2}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decodeJSON<AnswerTarget>(row.json), row.expected) << row.json;
}

TEST(MessageRecords, PartsAndPresence) {
    EXPECT_EQ(decodeJSON<ReplyPart>(R"({"type":"text","text":"Hi","note":1})"), ReplyPart(TextPart{"Hi"}));
    auto tool =
        decodeJSON<ReplyPart>(R"({"type":"tool","id":"t_1","name":"search_bag","input":{},"result":null})");
    ASSERT_TRUE(std::holds_alternative<ToolPart>(tool));
    EXPECT_TRUE(std::get<ToolPart>(tool).result.isNull());
    EXPECT_TRUE(std::get<ToolPart>(tool).input.isObject());
    EXPECT_FALSE(std::get<ToolPart>(tool).error);

    auto started = decodeJSON<TurnStarted>(
        R"({"learner":{"id":"m","role":"learner","status":"done","at":"t"},"history":[],"bag":[]})");
    EXPECT_FALSE(started.tutor);
    EXPECT_FALSE(started.answer);
    EXPECT_FALSE(started.cached);
}

TEST(MessageRecords, BadBodiesFailWithThePath) {
    const std::string learner = R"("learner":{"id":"m","role":"learner","status":"done","at":"t"})";
    expectFailures({
        {readFailure<TurnStart>, R"({"target":{"message":"m1","tag":"2"}})",
         "no case of AnswerTarget matches at target"},
        {readFailure<TurnStart>, R"({"target":{}})", "no case of AnswerTarget matches at target"},
        {readFailure<TurnStart>, R"({"target":{"message":"m1","tag":1.5}})",
         "no case of AnswerTarget matches at target"},
        {readFailure<TurnStart>, R"({"anchors":[{"in":"quote"}]})", "unknown in: quote at anchors.0.in"},
        {readFailure<TurnStart>, R"({"correct":"false"})", "wrong type at correct: expected Bool"},
        {readFailure<TurnStarted>, "{" + learner + R"(,"bag":[]})", R"(missing "history" at the top)"},
        {readFailure<TurnStarted>, "{" + learner + R"(,"history":[]})", R"(missing "bag" at the top)"},
        {readFailure<TurnStarted>,
         "{" + learner +
             R"(,"history":[],"bag":[{"id":"k","lang":"nl","kind":"word","key":"k","front":"f",)" +
             R"("back":"b","due":"d","state":"Review","seen":0,"hard":false,"known":false}]})",
         R"(unknown value "Review" at bag.0.state)"},
        {readFailure<Message>,
         R"({"id":"m","role":"tutor","status":"done","at":"t","content":{"ask":"a","parts":[{"type":"text","text":"x"},)"
         R"({"type":"image","url":"u"}]}})",
         "unknown type: image at content.parts.1.type"},
        {readFailure<Message>, R"({"id":"m","role":"system","status":"done","at":"t"})",
         R"(unknown value "system" at role)"},
        {readFailure<Message>, R"({"id":"m","role":"tutor","status":"Done","at":"t"})",
         R"(unknown value "Done" at status)"},
        {readFailure<Message>, R"({"id":"m","role":"tutor","status":"done"})", R"(missing "at" at the top)"},
        {readFailure<History>,
         R"({"messages":[{"id":"m","role":"learner","status":"done","at":"t","anchors":[{"in":"passage","id":"p",)"
         R"("start":0,"end":"1"}]}]})",
         "wrong type at messages.0.anchors.0.end: expected Int"},
        {readFailure<TextPart>, R"({"type":"tool","text":"x"})", "expected text at type"},
        {readFailure<ToolPart>, R"({"type":"text","id":"t","name":"n","input":1,"result":2})",
         "expected tool at type"},
        {readFailure<ToolPart>, R"({"type":"tool","id":"t","name":"n","input":1})",
         R"(missing "result" at the top)"},
        {readFailure<ToolPart>, R"({"type":"tool","id":"t","name":"n","input":1,"result":2,"error":"yes"})",
         "wrong type at error: expected Bool"},
        {readFailure<ReplyPart>, R"({"text":"x"})", R"(missing "type" at the top)"},
        {readFailure<TurnFinish>, R"({"content":{"ask":"a","parts":[]},"status":"streaming"})",
         R"(unknown value "streaming" at status)"},
    });
}
