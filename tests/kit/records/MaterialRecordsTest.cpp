#include "RecordTesting.h"
#include "service/Material.h"

using namespace vesk;
using namespace vesk::testing;

TEST(MaterialRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips("material.json",
                            {recordCase<Library>("Library"), recordCase<MaterialSummary>("MaterialSummary"),
                             recordCase<Material>("Material"), recordCase<Passage>("Passage"),
                             recordCase<Question>("Question"), recordCase<AnswerResult>("AnswerResult"),
                             recordCase<Digest>("Digest"), recordCase<TouchedSentence>("TouchedSentence"),
                             recordCase<MaterialPatch>("MaterialPatch"),
                             recordCase<MaterialNew>("MaterialNew")});
}

TEST(MaterialRecords, WrittenForms) {
    EXPECT_EQ(encodeJSON(MaterialPatch{}), "{}");
    EXPECT_EQ(encodeJSON(MaterialPatch{.path = std::vector<std::string>{"Books"}}), R"({"path":["Books"]})");
    EXPECT_EQ(encodeJSON(MaterialNew{
                  .kind = MaterialNew::Kind::text, .via = MaterialNew::Via::paste, .pages = {"Hoi"}}),
              R"({"kind":"text","pages":["Hoi"],"via":"paste"})");
    // An unjudged answer keeps its null verdict on the wire; an absent right option is left out.
    EXPECT_EQ(encodeJSON(AnswerResult{"een zin", std::nullopt, std::nullopt}),
              R"({"correct":null,"given":"een zin"})");
}

TEST(MaterialRecords, PresenceOnReading) {
    auto unjudged = decodeJSON<AnswerResult>(R"({"given":"2","correct":null})");
    EXPECT_EQ(unjudged, (AnswerResult{"2", std::nullopt, std::nullopt}));

    const std::string row =
        R"("id":"m","title":"t","kind":"web","path":[],"starter":false,"languages":["nl"],)"
        R"("cards":0,"known":0,"touched":0,"sentences":0,"progress":1.25)";
    auto summary = decodeJSON<MaterialSummary>("{" + row + R"(,"seenAt":"2026-12-01T00:00:00Z"})");
    EXPECT_FALSE(summary.seenAt);
    EXPECT_EQ(summary.progress, 1.25);
    EXPECT_EQ(decodeJSON<MaterialSummary>("{" + row + R"(,"seen_at":"2026-12-01T00:00:00Z"})").seenAt,
              "2026-12-01T00:00:00Z");

    auto passage =
        decodeJSON<Passage>(R"({"id":"p","seq":1,"text":"Een. Twee.","sentences":[[0,4],[5,10]]})");
    EXPECT_EQ(passage.sentences, (std::vector<std::vector<std::int64_t>>{{0, 4}, {5, 10}}));
}

TEST(MaterialRecords, BadBodiesFailWithThePath) {
    const std::string digest = R"("digest":{"cards":0,"known":0,"progress":0,"touched":[]})";
    const std::string head = R"({"id":"m","chat":"c","title":"t","path":[],"languages":[],)";
    expectFailures({
        {readFailure<AnswerResult>, R"({"given":"2"})", R"(missing "correct" at the top)"},
        {readFailure<AnswerResult>, R"({"given":"2","correct":"yes"})",
         "wrong type at correct: expected Bool"},
        {readFailure<AnswerResult>, R"({"given":"2","correct":1})", "wrong type at correct: expected Bool"},
        {readFailure<Library>,
         R"({"materials":[{"id":"m","title":"t","kind":"book","path":[],"starter":false,"languages":[],"cards":0,)"
         R"("known":0,"touched":0,"sentences":0,"progress":0}]})",
         R"(unknown value "book" at materials.0.kind)"},
        {readFailure<Material>, head + R"("kind":"Text","passages":[],"questions":[],)" + digest + "}",
         R"(unknown value "Text" at kind)"},
        {readFailure<Material>,
         head + R"("kind":"text","passages":[{"id":"p","seq":1,"text":"x","sentences":[[0,1],[1,"2"]]}],)" +
             R"("questions":[],)" + digest + "}",
         "wrong type at passages.0.sentences.1.1: expected Int"},
        {readFailure<Material>,
         head + R"("kind":"text","passages":[],"questions":[{"id":"q","n":1,"ask":"a","options":[],)" +
             R"("answered":{"given":"0"}}],)" + digest + "}",
         R"(missing "correct" at questions.0.answered)"},
        {readFailure<Material>,
         head +
             R"("kind":"text","passages":[],"questions":[],"digest":{"cards":0,"known":0,"progress":"0",)" +
             R"("touched":[]}})",
         "wrong type at digest.progress: expected Double"},
        {readFailure<Material>,
         head + R"("kind":"text","passages":[],"questions":[],"digest":{"cards":0,"known":0,"progress":0,)" +
             R"("touched":[{"passage":"p"}]}})",
         R"(missing "sentence" at digest.touched.0)"},
        {readFailure<MaterialNew>, R"({"kind":"chat","via":"paste","pages":[]})",
         R"(unknown value "chat" at kind)"},
        {readFailure<MaterialNew>, R"({"kind":"text","via":"clipboard","pages":[]})",
         R"(unknown value "clipboard" at via)"},
        {readFailure<MaterialPatch>, R"({"path":"Books"})", "wrong type at path: expected Array"},
    });
}
