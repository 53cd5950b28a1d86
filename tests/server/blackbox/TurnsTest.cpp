// Turns, finishing messages, the reply cache, interruptions and answer verdicts, over HTTP.

#include "Scenario.h"

#include "service/JSONValue.h"

#include <fstream>
#include <sstream>

namespace vesk::test {
namespace {

const char* const page = R"(["Hallo wereld. Dit is een test.\n\nTweede alinea! Nog één zin?"])";

class Turns : public testing::Test {
protected:
    TempDir dir;
    LocalService server{serverProgram, dir};
    Api ada{server, signIn(server, "Ada")};
    Api bo{server, signIn(server, "Bo")};
};

TEST_F(Turns, StartFinishAndReplayFromTheCache) {
    Material material = postMaterial(ada, page);
    auto first = startTurn(ada, material.chat,
                           R"({"action":"explain","anchors":[{"in":"passage","id":")" + material.passage +
                               R"(","start":0,"end":5}],"text":"Wat betekent dit?","cache_key":"K1"})");
    EXPECT_EQ(at(first, "learner.anchors"),
              json(R"([{"in":"passage","id":")" + material.passage + R"(","start":0,"end":5}])"));
    EXPECT_EQ(text(first, "learner.role"), "learner");
    EXPECT_EQ(text(first, "learner.status"), "done");
    EXPECT_EQ(text(first, "learner.action"), "explain");
    EXPECT_EQ(text(first, "learner.text"), "Wat betekent dit?");
    EXPECT_EQ(text(first, "tutor.status"), "streaming");
    EXPECT_EQ(at(first, "tutor.content"), JSONValue());
    EXPECT_EQ(at(first, "history"), json("[]"));
    EXPECT_EQ(first.member("cached"), nullptr);
    EXPECT_EQ(first.member("answer"), nullptr);
    std::string tutor = text(first, "tutor.id");

    const std::string content =
        R"({"ask":"explain","parts":[{"type":"text","text":"Hallo!"},)"
        R"({"type":"tool","id":"t1","name":"show","input":null,"result":{"ok":[1,2]},"error":false}]})";
    auto finished =
        ada.put("messages/" + tutor, R"({"content":)" + content + R"(,"status":"done","cache":true})");
    ASSERT_EQ(finished.status, 200) << finished.body;
    EXPECT_EQ(text(finished.json(), "status"), "done");
    EXPECT_EQ(at(finished.json(), "content"), json(content));
    EXPECT_NE(finished.body.find(R"("error":false)"), std::string::npos);
    EXPECT_NE(finished.body.find(R"("input":null)"), std::string::npos);

    auto second = startTurn(ada, material.chat, R"({"action":"explain","cache_key":"K1"})");
    EXPECT_EQ(at(second, "cached"), json(content));
    ASSERT_EQ(count(second, "history"), 2u);
    EXPECT_EQ(text(second, "history.0.id"), text(first, "learner.id"));
    EXPECT_EQ(text(second, "history.1.id"), tutor);
    EXPECT_EQ(at(second, "history.1.content"), json(content));
    EXPECT_EQ(startTurn(ada, material.chat, R"({"cache_key":"K2"})").member("cached"), nullptr);

    auto messages = ada.get("chats/" + material.chat + "/messages");
    ASSERT_EQ(messages.status, 200);
    ASSERT_EQ(count(messages.json(), "messages"), 6u);
    EXPECT_EQ(text(messages.json(), "messages.1.id"), tutor);
    EXPECT_EQ(text(messages.json(), "messages.2.id"), text(second, "learner.id"));

    auto again = ada.put("messages/" + tutor, R"({"content":{"ask":"","parts":[]},"status":"done"})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(text(again.json(), "error"), "already_finished");
    auto learner = ada.put("messages/" + text(first, "learner.id"),
                           R"({"content":{"ask":"","parts":[]},"status":"done"})");
    EXPECT_EQ(learner.status, 409);
    EXPECT_EQ(text(learner.json(), "error"), "not_a_tutor_message");

    // The key reaches no other account, and the chat is not Bo's.
    Material bosMaterial = postMaterial(bo, page);
    EXPECT_EQ(startTurn(bo, bosMaterial.chat, R"({"cache_key":"K1"})").member("cached"), nullptr);
    EXPECT_EQ(bo.post("chats/" + material.chat + "/turns", "{}").status, 404);
    EXPECT_EQ(bo.get("chats/" + material.chat + "/messages").status, 404);
    EXPECT_EQ(bo.put("messages/" + tutor, R"({"content":{"ask":"","parts":[]},"status":"done"})").status,
              404);

    // A finished reply counts for the month; the anchor touched the first sentence.
    EXPECT_EQ(integer(ada.get("account").json(), "replies_this_month"), 1);
    auto read = ada.get("materials/" + material.id);
    EXPECT_EQ(at(read.json(), "digest.touched"),
              json(R"([{"passage":")" + material.passage + R"(","sentence":0}])"));
}

TEST_F(Turns, AMessageAnchorOfAnotherAccountIsRefusedAndNothingStored) {
    Material mine = postMaterial(ada, page);
    Material bos = postMaterial(bo, page);
    const std::string bosTutor = text(startTurn(bo, bos.chat, "{}"), "tutor.id");
    const std::string myTutor = text(startTurn(ada, mine.chat, "{}"), "tutor.id");
    const auto anchored = [](const std::string& id) {
        return R"({"action":"explain","anchors":[{"in":"message","id":")" + id +
               R"(","text":"wereld","say":"wereld"}]})";
    };
    for (const std::string& id : {bosTutor, std::string("g_nonexistent")}) {
        auto refused = ada.post("chats/" + mine.chat + "/turns", anchored(id));
        EXPECT_EQ(refused.status, 404) << id << ": " << refused.body;
        EXPECT_EQ(text(refused.json(), "error"), "not_found") << refused.body;
    }
    // Only the first turn is stored, its reply still streaming (a refused turn interrupts nothing).
    auto messages = ada.get("chats/" + mine.chat + "/messages").json();
    ASSERT_EQ(count(messages, "messages"), 2u);
    EXPECT_EQ(text(messages, "messages.1.status"), "streaming");

    auto own = startTurn(ada, mine.chat, anchored(myTutor));
    EXPECT_EQ(text(own, "learner.anchors.0.id"), myTutor);
}

TEST_F(Turns, ANewTurnInterruptsTheUnfinishedReply) {
    Material material = postMaterial(ada, page);
    std::string abandoned = text(startTurn(ada, material.chat, R"({"action":"explain"})"), "tutor.id");
    auto next = startTurn(ada, material.chat, R"({"action":"explain"})");
    ASSERT_EQ(count(next, "history"), 2u);
    EXPECT_EQ(text(next, "history.1.status"), "failed");
    EXPECT_EQ(text(next, "history.1.error"), "The reply was interrupted.");

    auto late = ada.put("messages/" + abandoned, R"({"content":{"ask":"a","parts":[]},"status":"done"})");
    ASSERT_EQ(late.status, 200) << late.body;
    EXPECT_EQ(text(late.json(), "status"), "done");
    EXPECT_EQ(late.json().member("error"), nullptr);
    EXPECT_EQ(
        ada.put("messages/" + abandoned, R"({"content":{"ask":"a","parts":[]},"status":"done"})").status,
        409);
}

TEST(TurnClock, AReplyStreamingForMoreThanFifteenMinutesReadsAsInterrupted) {
    TempDir dir;
    TestClock clock(dir);
    LocalService server(serverProgram, dir, {"--test-clock", clock.argument()});
    Api ada(server, signIn(server, "Ada"));
    Material material = postMaterial(ada, page);
    startTurn(ada, material.chat, "{}");
    clock.set("2026-03-02T09:15:00Z");
    EXPECT_EQ(text(ada.get("chats/" + material.chat + "/messages").json(), "messages.1.status"), "streaming");
    clock.set("2026-03-02T09:15:01Z");
    auto messages = ada.get("chats/" + material.chat + "/messages").json();
    EXPECT_EQ(text(messages, "messages.1.status"), "failed");
    EXPECT_EQ(text(messages, "messages.1.error"), "The reply was interrupted.");
}

// The answer key of the Dutch starter text, as compiled into the server.
std::vector<std::int64_t> dutchAnswerKey() {
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/server/starters/nl.json");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<std::int64_t> key;
    JSONValue starter = json(buffer.str());
    for (const auto& question : *at(starter, "questions").arrayValue())
        key.push_back(integer(question, "right"));
    return key;
}

TEST(TurnAnswers, QuestionVerdictsAndQuizEchoes) {
    TempDir dir;
    LocalService server(serverProgram, dir, {"--starters"});
    Api ada(server, signIn(server, "Ada"));
    ASSERT_EQ(ada.put("profile", R"({"support":"en","voice":"x","languages":[{"lang":"nl"}]})").status, 200);
    std::string materialId = text(ada.get("materials").json(), "materials.0.id");
    auto material = ada.get("materials/" + materialId).json();
    std::string chat = text(material, "chat"), question = text(material, "questions.0.id");
    std::int64_t right = dutchAnswerKey().at(0);

    auto judged = startTurn(ada, chat,
                            R"({"action":"answer","target":{"question":")" + question + R"("},"given":")" +
                                std::to_string(right) + R"("})");
    EXPECT_EQ(at(judged, "answer"), json(R"({"given":")" + std::to_string(right) +
                                         R"(","correct":true,"answer":)" + std::to_string(right) + "}"));
    EXPECT_EQ(at(ada.get("materials/" + materialId).json(), "questions.0.answered"), at(judged, "answer"));
    EXPECT_EQ(ada.get("materials/" + materialId).body.find("right"), std::string::npos);

    for (std::string given : {std::to_string(right + 1), std::string("x1"), std::string("")}) {
        auto wrong = startTurn(ada, chat,
                               R"({"action":"answer","target":{"question":")" + question + R"("},"given":")" +
                                   given + R"("})");
        EXPECT_EQ(at(wrong, "answer.correct"), JSONValue(false)) << given;
        EXPECT_EQ(at(ada.get("materials/" + materialId).json(), "questions.0.answered.given"),
                  JSONValue(given));
    }

    // A quiz widget's answer is echoed, with "correct": null when the client did not judge it.
    std::string tutor = tutorMessage(ada, chat);
    auto quiz = ada.post("chats/" + chat + "/turns", R"({"action":"answer","target":{"message":")" + tutor +
                                                         R"(","tag":2},"given":"b","correct":true})");
    EXPECT_EQ(at(quiz.json(), "answer"), json(R"({"given":"b","correct":true})"));
    quiz = ada.post("chats/" + chat + "/turns",
                    R"({"action":"answer","target":{"message":")" + tutor + R"(","tag":2}})");
    EXPECT_NE(quiz.body.find(R"("correct":null)"), std::string::npos) << quiz.body;

    // Unknown targets are refused and leave no message behind.
    std::size_t before = count(ada.get("chats/" + chat + "/messages").json(), "messages");
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {R"({"action":"answer","target":{"question":"q_00000000000000000000000000"}})", 422,
         "unknown_question"},
        {R"({"action":"answer","target":{"message":"g_00000000000000000000000000","tag":1}})", 422,
         "unknown_message"},
        {R"({"action":"answer","target":{"message":")" + tutor + R"(","tag":"2"}})", 400, "bad_request"},
        {R"({"anchors":[{"in":"quote","id":"p"}]})", 400, "bad_request"},
        {R"({"anchors":[{"in":"passage","id":"p","start":"0","end":1}]})", 400, "bad_request"},
        {R"({"cache_key":")" + std::string(257, 'k') + R"("})", 422, "too_long"},
        {"[]", 400, "bad_request"},
        {"{\"action\":", 400, "bad_request"},
    };
    for (const Case& c : cases) {
        auto reply = ada.post("chats/" + chat + "/turns", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body << " → " << reply.body;
        EXPECT_EQ(text(reply.json(), "error"), c.error) << c.body;
    }
    auto untagged = ada.post("chats/" + chat + "/turns",
                             R"({"action":"answer","target":{"message":")" + tutor + R"(","tag":"2"}})");
    EXPECT_EQ(text(untagged.json(), "detail"), "target: no case of AnswerTarget matches");
    EXPECT_EQ(count(ada.get("chats/" + chat + "/messages").json(), "messages"), before);

    std::string open = text(startTurn(ada, chat, "{}"), "tutor.id");
    const Case finishes[] = {
        {R"({"content":{"ask":"","parts":[]},"status":"Done"})", 400, "bad_request"},
        {R"({"content":{"ask":"","parts":[{"type":"tool","id":"t","name":"n","result":1}]},"status":"done"})",
         400, "bad_request"},
        {R"({"content":{"parts":[]},"status":"done"})", 400, "bad_request"},
    };
    for (const Case& c : finishes) {
        auto reply = ada.put("messages/" + open, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
    }
    EXPECT_EQ(text(ada.put("messages/" + open, finishes[1].body).json(), "detail"),
              "content.parts[0].input: missing");
    EXPECT_EQ(text(ada.get("chats/" + chat + "/messages").json(),
                   "messages." + std::to_string(before + 1) + ".status"),
              "streaming");
}

} // namespace
} // namespace vesk::test
