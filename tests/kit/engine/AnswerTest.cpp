#include "engine/Answer.h"
#include "EngineFixtures.h"
#include "engine/TurnUpdate.h"
#include "engine/ValueCoding.h"
#include "harness/Wire.h"
#include "models/ModelFailure.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::makePassage;
using test::spanOf;

Material foxMaterial() {
    auto material =
        test::makeMaterial({makePassage("p1", {"\xF0\x9F\x98\x80 Der Fuchs schl\xC3\xA4"
                                               "ft.",
                                               " ", "Er tr\xC3\xA4umt.", "\n", "Dann wacht er auf."})});
    material.questions = {{"q1",
                           1,
                           "Wer schl\xC3\xA4"
                           "ft?",
                           {"der Fuchs", "die Katze"},
                           std::nullopt},
                          {"q2", 2, "Warum?", {}, std::nullopt}};
    return material;
}

const char* choiceInput =
    R"({"kind":"choice","ask":"Wer?","options":["Fuchs","Hund"],"answer":0,"explain":"x"})";
const char* clozeInput =
    R"({"kind":"cloze","ask":"Fill","prompt":"Er ___.","answer":"tr\u00e4umt","explain":"x"})";

// A learner message pointing at "träumt", the tutor's reply with two quizzes (a failed call between
// them takes no number), then a learner message without anchors and a reply with one quiz.
std::vector<Message> chat(const Material& material) {
    return {
        test::learnerMessage("l1", {Anchor(spanOf(material.passages[0], "tr\xC3\xA4umt"))}, "Quiz me"),
        test::tutorMessage("t1", {TextPart{"Here:"}, test::toolPart("show_quiz", choiceInput),
                                  test::toolPart("show_quiz", "{}", true),
                                  test::toolPart("show_quiz", clozeInput)}),
        test::learnerMessage("l2", {}, "Again"),
        test::tutorMessage("t2", {test::toolPart("show_quiz", clozeInput)}),
    };
}

// Records every fetch and answers with the given messages, or fails.
struct FakeHistory {
    std::vector<Message> messages;
    bool fails = false;
    std::vector<std::string> fetched;
    HistoryFetch fetch() {
        return [this](const std::string& chatID) {
            fetched.push_back(chatID);
            if (fails)
                throw std::runtime_error("offline");
            return messages;
        };
    }
};

TurnStart answerTurn(AnswerTarget target, std::optional<std::string> given, std::optional<bool> correct) {
    TurnStart start;
    start.action = "answer";
    start.target = std::move(target);
    start.given = std::move(given);
    start.correct = correct;
    return start;
}

std::string failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const ModelFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(AnswerCheck, Failures) {
    const auto material = foxMaterial();
    const auto& harness = test::testHarness();
    FakeHistory service{chat(material)};
    TurnStarted started;
    started.history = chat(material);
    const ChatSubject card = CardDetail{};

    struct Row {
        const char* name;
        TurnStart start;
        ChatSubject subject;
        std::string text;
    };
    const Row rows[] = {
        {"no target", TurnStart{}, material, "an answer needs a target"},
        {"an unknown question", answerTurn(QuestionTarget{"q9"}, "x", true), material,
         "no question q9 in this chat's material"},
        {"a question in a card's chat", answerTurn(QuestionTarget{"q1"}, "x", true), card,
         "no question q1 in this chat's material"},
        {"a tag past the widgets", answerTurn(QuizTarget{"t1", 2}, "x", true), material,
         "no widget 2 in message t1"},
        {"a message without content", answerTurn(QuizTarget{"l1", 0}, "x", true), material,
         "no widget 0 in message l1"},
        {"a message nowhere", answerTurn(QuizTarget{"t7", 0}, "x", true), material,
         "no widget 0 in message t7"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            failureOf([&] { checkAnswer(row.start, started, row.subject, {}, harness, service.fetch()); }),
            row.text)
            << row.name;
    // Only the message that was in neither list asked the service.
    EXPECT_EQ(service.fetched, std::vector<std::string>{"chat-m1"});

    service.fails = true;
    EXPECT_THROW(checkAnswer(answerTurn(QuizTarget{"t7", 0}, "x", true), started, material, {}, harness,
                             service.fetch()),
                 std::runtime_error);
}

TEST(AnswerCheck, QuestionVerdicts) {
    const auto material = foxMaterial();
    FakeHistory service;
    struct Row {
        const char* name;
        TurnStart start;
        std::optional<AnswerResult> verdict;
        Answer expected;
    };
    const Row rows[] = {
        {"the service's verdict, given and right option",
         answerTurn(QuestionTarget{"q1"}, "die Katze", false), AnswerResult{"der Fuchs", true, 0},
         Answer{material.questions[0], "der Fuchs", true, 0}},
        {"the request's verdict when the service has none", answerTurn(QuestionTarget{"q1"}, "x", false),
         AnswerResult{"die Katze", std::nullopt, 0}, Answer{material.questions[0], "die Katze", false, 0}},
        {"no service verdict", answerTurn(QuestionTarget{"q2"}, "Weil.", true), std::nullopt,
         Answer{material.questions[1], "Weil.", true, std::nullopt}},
        {"nothing given, nothing judged", answerTurn(QuestionTarget{"q2"}, std::nullopt, std::nullopt),
         std::nullopt, Answer{material.questions[1], "", std::nullopt, std::nullopt}},
    };
    const auto kept =
        makeSelections({Anchor(spanOf(material.passages[0], "wacht"))}, &material, {}, test::testHarness());
    for (const auto& row : rows) {
        TurnStarted started;
        started.answer = row.verdict;
        const auto check =
            checkAnswer(row.start, started, material, kept, test::testHarness(), service.fetch());
        EXPECT_EQ(check.answer, row.expected) << row.name;
        EXPECT_EQ(check.selections, kept) << row.name;
    }
    EXPECT_TRUE(service.fetched.empty());
}

TEST(AnswerCheck, QuizAnswers) {
    const auto material = foxMaterial();
    const auto& harness = test::testHarness();
    const auto messages = chat(material);
    const auto choice = Wire::decodeWidget("quiz", JSONValue::parse(choiceInput));
    const auto cloze = Wire::decodeWidget("quiz", JSONValue::parse(clozeInput));
    const auto fromAnchors = makeSelections(*messages[0].anchors, &material, messages, harness);
    const auto passedIn =
        makeSelections({Anchor(MessageAnchor{"t1", "Wer", "Wer?"})}, &material, messages, harness);
    ASSERT_EQ(fromAnchors.size(), 1u);

    struct Row {
        const char* name;
        TurnStart start;
        std::optional<AnswerResult> verdict;
        bool inHistory;
        std::vector<Selection> selections;
        Answer expected;
        std::vector<Selection> expectedSelections;
    };
    const Row rows[] = {
        {"the first quiz, selections from the learner's anchors",
         answerTurn(QuizTarget{"t1", 0}, "Fuchs", true),
         std::nullopt,
         true,
         {},
         Answer{AnsweredWidget{"t1", 0, choice}, "Fuchs", true, std::nullopt},
         fromAnchors},
        {"a service verdict without correct keeps it absent",
         answerTurn(QuizTarget{"t1", 1}, "tr\xC3\xA4umt", true),
         AnswerResult{"other", std::nullopt, 1},
         true,
         {},
         Answer{AnsweredWidget{"t1", 1, cloze}, "tr\xC3\xA4umt", std::nullopt, std::nullopt},
         fromAnchors},
        {"a service verdict decides",
         answerTurn(QuizTarget{"t1", 1}, "x", true),
         AnswerResult{"x", false, 1},
         true,
         {},
         Answer{AnsweredWidget{"t1", 1, cloze}, "x", false, std::nullopt},
         fromAnchors},
        {"selections sent with the answer are kept",
         answerTurn(QuizTarget{"t1", 0}, std::nullopt, std::nullopt), std::nullopt, true, passedIn,
         Answer{AnsweredWidget{"t1", 0, choice}, "", std::nullopt, std::nullopt}, passedIn},
        {"the nearest learner message has no anchors",
         answerTurn(QuizTarget{"t2", 0}, "a", false),
         std::nullopt,
         true,
         {},
         Answer{AnsweredWidget{"t2", 0, cloze}, "a", false, std::nullopt},
         {}},
        {"the message only in the fetched history",
         answerTurn(QuizTarget{"t1", 0}, "Hund", false),
         std::nullopt,
         false,
         {},
         Answer{AnsweredWidget{"t1", 0, choice}, "Hund", false, std::nullopt},
         fromAnchors},
    };
    for (const auto& row : rows) {
        FakeHistory service{messages};
        TurnStarted started;
        started.answer = row.verdict;
        if (row.inHistory)
            started.history = messages;
        const auto check =
            checkAnswer(row.start, started, material, row.selections, harness, service.fetch());
        EXPECT_EQ(check.answer, row.expected) << row.name;
        EXPECT_EQ(check.selections, row.expectedSelections) << row.name;
        EXPECT_EQ(service.fetched.size(), row.inHistory ? 0u : 1u) << row.name;
    }

    // The widget's message first in the list: no learner message before it, no selections.
    FakeHistory service;
    TurnStarted started;
    started.history = {messages[1]};
    const auto alone = checkAnswer(answerTurn(QuizTarget{"t1", 0}, "x", true), started, material, {}, harness,
                                   service.fetch());
    EXPECT_TRUE(alone.selections.empty());
}

TEST(AnswerCheck, QuizInACardChatDropsPassageAnchors) {
    const auto material = foxMaterial();
    auto messages = chat(material);
    messages[0].anchors->push_back(MessageAnchor{"t0", "Fuchs", "Der Fuchs."});
    TurnStarted started;
    started.history = messages;
    FakeHistory service;
    const auto check = checkAnswer(answerTurn(QuizTarget{"t1", 0}, "x", true), started, CardDetail{}, {},
                                   test::testHarness(), service.fetch());
    ASSERT_EQ(check.selections.size(), 1u);
    EXPECT_EQ(check.selections[0].place, Selection::Place(Selection::ChatPlace{"t0"}));
}

TEST(TurnEvents, FailureTextAndValueDecoding) {
    const ModelFailure failure("an answer needs a target");
    EXPECT_STREQ(failure.what(), "an answer needs a target");
    EXPECT_EQ(failure.errorDescription, "an answer needs a target");
    EXPECT_EQ(errorMessage(failure), "an answer needs a target");

    // A tool input without a required field: the decoding error itself, with its path.
    try {
        decodeValue<SuggestCards>(JSONValue::parse(R"({"cards":[{"op":"update","example":"x"}]})"));
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(Wire::describeDecodingError(error), "missing \"id\" at cards.0");
    }
    const CardsApplied applied{{SuggestedCard{"c1", "word", "Fuchs", "fox", std::nullopt}}, {"c2"}, {}};
    EXPECT_EQ(decodeValue<CardsApplied>(encodeValue(applied)), applied);
    EXPECT_THROW(encodeValue(ExamTask{.answer = std::nan("")}), EncodingError);

    const TurnUpdate events[] = {TurnUpdate::Started{}, TurnUpdate::Wire{WireEvent(ReplyText{"Hallo"})},
                                 TurnUpdate::Cards{SuggestCards{}, applied}, TurnUpdate::Finished{},
                                 TurnUpdate::Failed{"offline"}};
    for (std::size_t i = 0; i < std::size(events); ++i)
        EXPECT_EQ(events[i].index(), i);
}

} // namespace
} // namespace vesk
