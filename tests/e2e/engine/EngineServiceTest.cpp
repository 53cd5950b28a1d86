// Real engine turns against vesk-server, whose model gateway relays to the scripted model server, and
// directly against the scripted model server in the Anthropic and the OpenAI modes.

#include "engine/Engine.h"
#include "models/ModelConnection.h"
#include "platform/Cancelled.h"
#include "support/LocalService.h"
#include "support/ModelServer.h"
#include "support/TempDir.h"
#include "support/TurnEvents.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk {
namespace {

using test::LocalService;

using test::ModelServer;

enum class Route { gateway, anthropic, openAI };

std::string routeName(const ::testing::TestParamInfo<Route>& info) {
    switch (info.param) {
    case Route::gateway:
        return "Gateway";
    case Route::anthropic:
        return "Anthropic";
    case Route::openAI:
        return "OpenAI";
    }
    return "?";
}

using test::describe;
using test::drain;
using test::Drained;

// One world per test: the scripted model, the service relaying its gateway to it, an account and a text.
class World {
public:
    World(Route route, const std::string& script,
          std::vector<std::string> serviceArguments = {"--no-starters"})
        : models(JSONValue::parse(script)), upstream("VESK_UPSTREAM_URL", models.baseURL()),
          upstreamKey("VESK_UPSTREAM_KEY", "upstream-key"), service(VESK_SERVER_PATH, serviceArguments),
          token(service.mintToken("ada")),
          api(std::make_shared<VeskAPI>(
              service.apiBase(), [token = token] { return std::optional(token); }, temp.path() / "audio",
              temp.path() / "images")) {
        profile = api->saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "B1", std::nullopt}}});
        switch (route) {
        case Route::gateway:
            provider = makeProvider(ModelConnection::hosted(), std::nullopt, *api);
            break;
        case Route::anthropic:
            provider = makeProvider(ModelConnection::make(ModelMode::claudeAPI, std::nullopt, "claude-test",
                                                          std::nullopt, "high", std::nullopt),
                                    "model-key", *api, ModelEndpoints{.anthropicAPI = models.baseURL()});
            break;
        case Route::openAI:
            provider = makeProvider(ModelConnection::make(ModelMode::openAI, models.baseURL(), "gpt-test",
                                                          std::nullopt, "high", std::nullopt),
                                    "model-key", *api);
            break;
        }
    }

    Material newMaterial() {
        MaterialNew text;
        text.title = "Der Fuchs";
        text.pages = {"Der Fuchs schläft. Er träumt von Hühnern."};
        return api->createMaterial(text);
    }

    Engine engine() const { return Engine(api, bundledHarness(), provider, profile); }

    Drained turn(const ChatSubject& subject, TurnStart start) const {
        auto stream = engine().turn(subject, std::move(start));
        return drain(stream);
    }

    Message lastTutor(const std::string& chat) const {
        auto messages = api->fetchHistory(chat).messages;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->role == Message::Role::tutor)
                return *it;
        ADD_FAILURE() << "no tutor message";
        return {};
    }

    ModelServer models;
    test::ScopedEnv upstream;
    test::ScopedEnv upstreamKey;
    LocalService service;
    test::TempDir temp;
    std::string token;
    std::shared_ptr<VeskAPI> api;
    std::shared_ptr<const ModelProvider> provider;
    Profile profile;
};

const char* fullTurn = R"({"replies":[
  {"steps":[{"text":["Hal","lo. "]},
            {"tool":{"id":"t1","name":"show_explain","input":{"title":"Fuchs","kind":"meaning","points":["A fox."]}},"pieces":3},
            {"tool":{"id":"t2","name":"suggest_cards","input":{"cards":[{"op":"add","lang":"de","kind":"word","key":"Fuchs",
               "front":"der Fuchs","back":"the fox","example":"Der Fuchs schläft."}]}}}]},
  {"steps":[{"text":"Fertig."}]}]})";

class EngineServiceTest : public ::testing::TestWithParam<Route> {};

TEST_P(EngineServiceTest, ATurnStreamsTextAndWidgetsAddsCardsAndIsStored) {
    World world(GetParam(), fullTurn);
    Material material = world.newMaterial();
    Drained turn = world.turn(material, TurnStart{.text = "Was heißt Fuchs?"});

    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines(),
              (std::vector<std::string>{"started", "text:Hal", "text:lo. ", "open:explain", "tag:0",
                                        "cards:1", "text:\n", "text:Fertig.", "finished"}));
    const Message& finished = std::get<TurnUpdate::Finished>(turn.events.back()).message;
    EXPECT_EQ(finished.status, Message::Status::done);
    ASSERT_TRUE(finished.content);
    ASSERT_EQ(finished.content->parts.size(), 4u);
    EXPECT_EQ(std::get<TextPart>(finished.content->parts[0]).text, "Hallo. ");
    EXPECT_EQ(std::get<ToolPart>(finished.content->parts[1]).id, "t_2");
    EXPECT_EQ(std::get<ToolPart>(finished.content->parts[2]).name, "suggest_cards");
    EXPECT_NE(finished.content->ask.find("Was heißt Fuchs?"), std::string::npos);
    EXPECT_EQ(world.lastTutor(material.chat), finished);

    Bag bag = world.api->fetchCards(false, false);
    ASSERT_EQ(bag.cards.size(), 1u);
    EXPECT_EQ(bag.cards[0].front, "der Fuchs");
    // The second request carried the tool results back to the model.
    EXPECT_NE(world.models.requests().at(1).body.find("shown"), std::string::npos);
}

TEST_P(EngineServiceTest, AReplyToACachedActionIsServedFromTheCacheOnTheSameAsk) {
    World world(GetParam(), R"({"replies":[{"steps":[{"text":"Ein Tier."}]}]})");
    Material material = world.newMaterial();
    TurnStart explain{.action = "explain",
                      .anchors = std::vector<Anchor>{PassageAnchor{material.passages.at(0).id, 4, 9}}};

    Drained first = world.turn(material, explain);
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.lines(), (std::vector<std::string>{"started", "text:Ein Tier.", "finished"}));
    Drained second = world.turn(material, explain);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(second.lines(), (std::vector<std::string>{"started", "text:Ein Tier.", "finished"}));
    EXPECT_TRUE(std::get<TurnUpdate::Started>(second.events[0]).started.cached.has_value());
    EXPECT_EQ(world.models.requests().size(), 1u);
    EXPECT_EQ(std::get<TurnUpdate::Finished>(second.events.back()).message.content,
              std::get<TurnUpdate::Finished>(first.events.back()).message.content);
}

TEST_P(EngineServiceTest, AModelFailureIsStoredAsFailed) {
    World world(
        GetParam(),
        R"({"replies":[{"status":400,"json":{"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}}}]})");
    Material material = world.newMaterial();
    Drained turn = world.turn(material, TurnStart{.text = "x"});

    ASSERT_FALSE(turn.error);
    ASSERT_EQ(turn.events.size(), 2u);
    const std::string text = std::get<TurnUpdate::Failed>(turn.events[1]).text;
    EXPECT_FALSE(text.empty());
    Message stored = world.lastTutor(material.chat);
    EXPECT_EQ(stored.status, Message::Status::failed);
    EXPECT_EQ(stored.error, std::optional<std::string>(text));
}

// The text reaches the reader while the model still writes; dropping the turn then stores nothing.
TEST_P(EngineServiceTest, StreamedTextArrivesAtOnceAndACancelledTurnStoresNothing) {
    World world(GetParam(), R"({"replies":[{"steps":[{"text":"Hal"},{"hang":true},{"text":"lo"}]}]})");
    Material material = world.newMaterial();
    auto stream = world.engine().turn(material, TurnStart{.text = "x"});
    EXPECT_EQ(describe(*stream.receive()), "started");
    EXPECT_EQ(describe(*stream.receive()), "text:Hal");

    stream.channel().cancel();
    Drained rest = drain(stream);
    ASSERT_TRUE(rest.error);
    EXPECT_THROW(std::rethrow_exception(rest.error), Cancelled);
    Message tutor = world.lastTutor(material.chat);
    EXPECT_EQ(tutor.status, Message::Status::streaming);
    EXPECT_FALSE(tutor.content.has_value());
    world.models.release();
}

TEST_P(EngineServiceTest, AnAnswerToAQuestionIsJudgedAndStored) {
    World world(GetParam(), R"({"replies":[{"steps":[{"text":"Richtig!"}]}]})", {"--draw-delay-ms", "0"});
    Library library = world.api->fetchLibrary();
    ASSERT_FALSE(library.materials.empty());
    Material starter = world.api->fetchMaterial(library.materials.at(0).id);
    ASSERT_FALSE(starter.questions.empty());
    const Question& question = starter.questions.at(0);

    Drained turn = world.turn(
        starter,
        TurnStart{.action = "answer", .target = AnswerTarget{QuestionTarget{question.id}}, .given = "0"});
    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines(), (std::vector<std::string>{"started", "text:Richtig!", "finished"}));
    const auto& answer = std::get<TurnUpdate::Started>(turn.events[0]).started.answer;
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->answer);
    EXPECT_EQ(answer->correct, std::optional<bool>(*answer->answer == 0));
    const Message& stored = std::get<TurnUpdate::Finished>(turn.events.back()).message;
    EXPECT_NE(stored.content->ask.find(question.ask), std::string::npos);
    EXPECT_TRUE(world.api->fetchMaterial(starter.id).questions.at(0).answered.has_value());
}

INSTANTIATE_TEST_SUITE_P(Routes, EngineServiceTest,
                         ::testing::Values(Route::gateway, Route::anthropic, Route::openAI), routeName);

class GlossPreviewTest : public ::testing::TestWithParam<Route> {};

TEST_P(GlossPreviewTest, OneForcedCallGivesTheChunks) {
    World world(GetParam(), R"({"replies":[{"steps":[{"tool":{"id":"g1","name":"show_gloss_chunks","input":
        {"text":"Der Fuchs","chunks":[{"words":[["Der","the"],["Fuchs","fox"]]}],"translation":"the fox"}}}]}]})");
    GlossChunks chunks = world.engine().preview("Der Fuchs", "Der Fuchs schläft.", {"de"});
    EXPECT_EQ(chunks.text, "Der Fuchs");
    EXPECT_EQ(chunks.translation, "the fox");
    ASSERT_EQ(world.models.requests().size(), 1u);
    JSONValue request = world.models.requestJSON(0);
    const JSONValue* budget =
        request.member(GetParam() == Route::openAI ? "max_completion_tokens" : "max_tokens");
    ASSERT_TRUE(budget);
    EXPECT_EQ(*budget, JSONValue(1200));
}

INSTANTIATE_TEST_SUITE_P(Routes, GlossPreviewTest, ::testing::Values(Route::anthropic, Route::openAI),
                         routeName);

} // namespace
} // namespace vesk
