#include "RecordTesting.h"
#include "service/Action.h"

using namespace vesk;
using namespace vesk::testing;

TEST(ActionRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips("action.json",
                            {recordCase<Action>("Action"), recordCase<GoalChoices>("GoalChoices"),
                             recordCase<ExamGoal>("ExamGoal")});
}

TEST(ActionRecords, ReadsTheHarnessForms) {
    auto minimal = decodeJSON<Action>(R"({"id":"explain","label":"Explain","runs":"tutor"})");
    EXPECT_EQ(minimal, (Action{"explain", "Explain", std::nullopt, Action::Runs::tutor}));

    auto cached =
        decodeJSON<Action>(R"({"id":"a","label":"A","runs":"speech","cache":"by sentence","first":"card"})");
    EXPECT_EQ(cached.cache, Action::Cache::bySentence);
    EXPECT_EQ(cached.first, Action::First::card);
    EXPECT_EQ(encodeJSON(cached),
              R"({"cache":"by sentence","first":"card","id":"a","label":"A","runs":"speech"})");

    auto goals = decodeJSON<GoalChoices>(
        R"({"levels":["A1"],"exams":{"nl":[],"de":[{"name":"TestDaF","level":"C1"}]}})");
    EXPECT_EQ(goals.exams.at("nl").size(), 0u);
    EXPECT_EQ(goals.exams.at("de"), (std::vector<ExamGoal>{{"TestDaF", "C1"}}));
    EXPECT_FALSE(goals.exams.contains("fr"));
    EXPECT_EQ(encodeJSON(goals),
              R"({"exams":{"de":[{"level":"C1","name":"TestDaF"}],"nl":[]},"levels":["A1"]})");
}

TEST(ActionRecords, BadFilesFailWithThePath) {
    expectFailures({
        {readFailure<std::vector<Action>>,
         R"([{"id":"a","label":"A","runs":"tutor"},{"id":"b","label":"B","runs":"Tutor"}])",
         R"(unknown value "Tutor" at 1.runs)"},
        {readFailure<std::vector<Action>>, R"([{"id":"a","label":"A"}])", R"(missing "runs" at 0)"},
        {readFailure<Action>, R"({"id":"a","label":"A","runs":"tutor","cache":"bySentence"})",
         R"(unknown value "bySentence" at cache)"},
        {readFailure<Action>, R"({"id":"a","label":"A","runs":"tutor","first":"Material"})",
         R"(unknown value "Material" at first)"},
        {readFailure<Action>, R"({"id":"a","label":"A","runs":"tutor","expect":["x",2]})",
         "wrong type at expect.1: expected String"},
        {readFailure<GoalChoices>, R"({"exams":{}})", R"(missing "levels" at the top)"},
        {readFailure<GoalChoices>, R"({"levels":[],"exams":[]})", "wrong type at exams: expected Dictionary"},
        {readFailure<GoalChoices>, R"({"levels":[],"exams":{"nl":[{"name":"NT2"}]}})",
         R"(missing "level" at exams.nl.0)"},
        {readFailure<GoalChoices>, R"({"levels":[],"exams":{"nl":null}})",
         "null at exams.nl: expected Array"},
    });
}
