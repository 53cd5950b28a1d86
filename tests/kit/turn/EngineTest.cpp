// The turn driver and the gloss preview with a scripted provider against a scripted service.

#include "TurnFixtures.h"

#include "engine/Engine.h"
#include "engine/ValueCoding.h"
#include "models/MCPServer.h"
#include "models/ModelFailure.h"
#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "support/ThreadCount.h"
#include "support/WakeLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fmt/format.h>

#include <future>
#include <iostream>

namespace vesk {
namespace {

using test::J;
using test::untilStopped;

const char* explainInput = R"({"title":"Word order","kind":"grammar","points":["Verb second."]})";

Message makeMessage(std::string id, Message::Role role, Message::Status status = Message::Status::done) {
    Message message;
    message.id = std::move(id);
    message.role = role;
    message.status = status;
    message.at = "2026-12-16T07:00:00Z";
    return message;
}

using test::drain;
using test::Drained;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        started.learner = makeMessage("lm1", Message::Role::learner);
        started.tutor = makeMessage("tm1", Message::Role::tutor, Message::Status::streaming);
        server.route("POST", "/api/chats/*", [this](const test::RecordedRequest&) {
            std::lock_guard lock(mutex);
            return test::Reply::json(encodeJSON(started));
        });
        server.route("PUT", "/api/messages/tm1", [](const test::RecordedRequest& request) {
            auto finish = decodeJSON<TurnFinish>(request.body);
            Message stored = makeMessage("tm1", Message::Role::tutor,
                                         finish.status == TurnFinish::Status::done ? Message::Status::done
                                                                                   : Message::Status::failed);
            stored.content = finish.content;
            stored.error = finish.error;
            return test::Reply::json(encodeJSON(stored));
        });
        server.route("GET", "/api/materials", test::Reply::json(R"({"materials":[]})"));
    }

    Engine engine(test::ScriptedProvider::Script script,
                  std::shared_ptr<const Harness> harness = bundledHarness()) {
        provider = std::make_shared<test::ScriptedProvider>(
            std::move(script), [](const ForcedCall&, std::stop_token) {
                return J(R"({"text":"de fiets","chunks":[],"translation":"the bike"})");
            });
        return Engine(test::scriptedAPI(server), std::move(harness), provider, Profile{"en", "v", {}});
    }

    Drained run(Engine engine, TurnStart start, ChatSubject subject = test::testMaterial()) {
        auto stream = engine.turn(std::move(subject), std::move(start));
        return drain(stream);
    }

    std::optional<TurnFinish> stored() const {
        auto puts = requestsTo(server, "PUT", "/api/messages/");
        if (puts.empty())
            return std::nullopt;
        EXPECT_EQ(puts.size(), 1u);
        return decodeJSON<TurnFinish>(puts.back().body);
    }

    static void textAndWidget(const ModelTurn& turn, std::stop_token) {
        turn.text("Hi");
        turn.text(" there");
        turn.started("show_explain");
        ToolResult result = turn.call("show_explain", J(explainInput)).result();
        EXPECT_EQ(result.content, "shown");
    }

    static void expectStarted(Receiver<TurnUpdate>& stream) {
        auto first = stream.receive();
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::holds_alternative<TurnUpdate::Started>(*first));
    }

    test::ScriptedServer server;
    std::mutex mutex;
    TurnStarted started;
    std::shared_ptr<test::ScriptedProvider> provider;
};

TEST_F(EngineTest, ATurnStreamsItsEventsAndStoresTheReply) {
    Message earlier = makeMessage("tm0", Message::Role::tutor);
    earlier.content = TurnContent{
        "first ask",
        {TextPart{"\nSee:"},
         ToolPart{"t_2", "show_explain", J(R"({"a/b":1})"), JSONValue("shown"), std::nullopt},
         ToolPart{
             "t_3", "suggest_cards", J("{}"),
             J(R"({"added":[{"id":"c9","kind":"word","front":"F","back":"B"}],"updated":[],"offered":["c3"]})"),
             std::nullopt}}};
    started.history = {makeMessage("lm0", Message::Role::learner), earlier};
    Drained turn = run(engine(textAndWidget), TurnStart{.text = "Why?"});

    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines(), (std::vector<std::string>{"started", "text:Hi", "text: there", "open:explain",
                                                      "tag:0", "finished"}));
    EXPECT_EQ(std::get<TurnUpdate::Started>(turn.events[0]).started, started);
    EXPECT_EQ(std::get<TurnUpdate::Finished>(turn.events.back()).message.status, Message::Status::done);

    ModelTurn sent = provider->lastTurn();
    EXPECT_EQ(sent.history, (std::vector<Exchange>{
                                {"first ask", "See:\n<shown tool=\"show_explain\">{\"a/b\":1}</shown>\n\n"
                                              "<shown tool=\"suggest_cards\">{}</shown>"}}));
    EXPECT_EQ(
        sent.cardsResult,
        std::optional<std::string>(
            R"(<cards_result>{"added":[{"back":"B","front":"F"}],"offered":["c3"],"updated":[]}</cards_result>)"));
    std::vector<std::string> tools;
    for (const auto& tool : sent.tools)
        tools.push_back(tool.name);
    EXPECT_NE(std::find(tools.begin(), tools.end(), "read_material"), tools.end());
    EXPECT_EQ(J(requestsTo(server, "POST", "/api/chats/chat-m1/turns").at(0).body), J(R"({"text":"Why?"})"));
    EXPECT_TRUE(requestsTo(server, "GET", "/api/materials").empty()); // the material has a path

    auto finish = stored();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->status, TurnFinish::Status::done);
    EXPECT_EQ(finish->cache, std::nullopt);
    EXPECT_EQ(finish->content.ask, sent.ask);
    ASSERT_EQ(finish->content.parts.size(), 2u);
    EXPECT_EQ(finish->content.parts[0], ReplyPart(TextPart{"Hi there"}));
}

TEST_F(EngineTest, ACachedReplyIsReplayedWithoutTheModel) {
    started.cached =
        TurnContent{"cached ask",
                    {TextPart{"Stored "}, TextPart{"reply"},
                     ToolPart{"t_2", "show_explain", J(explainInput), JSONValue("shown"), std::nullopt}}};
    Drained turn = run(engine(textAndWidget), TurnStart{.cacheKey = "k1"});

    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines(), (std::vector<std::string>{"started", "text:Stored ", "text:reply", "open:explain",
                                                      "tag:0", "finished"}));
    EXPECT_EQ(provider->replies(), 0);
    auto finish = stored();
    EXPECT_EQ(finish->cache, std::nullopt);
    EXPECT_EQ(finish->content.ask, "cached ask");
    EXPECT_EQ(finish->content.parts[0], ReplyPart(TextPart{"Stored reply"}));
}

TEST_F(EngineTest, TheCacheFlagFollowsTheKeyTheRequestWentOutWith) {
    Material material = test::testMaterial();
    PassageAnchor sleeps{"p1", 10, 17};
    struct Case {
        const char* name;
        TurnStart start;
        ChatSubject subject;
        bool computed; // the request carries a computed key
        std::optional<bool> cache;
    };
    const std::vector<Case> cases = {
        {"no key", TurnStart{.text = "x"}, material, false, std::nullopt},
        {"caller's key", TurnStart{.cacheKey = "mine"}, material, false, true},
        {"cached action on a selection",
         TurnStart{.action = "explain", .anchors = std::vector<Anchor>{sleeps}}, material, true, true},
        {"cached action without a selection",
         TurnStart{.action = "explain", .anchors = std::vector<Anchor>{}}, material, false, std::nullopt},
        {"card keeps the caller's key", TurnStart{.action = "explain", .cacheKey = "mine"}, test::testCard(),
         false, true},
        {"unknown action",
         TurnStart{.action = "nope", .anchors = std::vector<Anchor>{sleeps}, .cacheKey = "mine"}, material,
         false, true},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        Drained turn =
            run(engine([](const ModelTurn& turn, std::stop_token) { turn.text("ok"); }), c.start, c.subject);
        ASSERT_FALSE(turn.error) << c.name;
        auto body = J(server.requests().at(0).body);
        const JSONValue* key = body.member("cache_key");
        if (c.computed) {
            ASSERT_TRUE(key && key->isString()) << c.name;
            EXPECT_EQ(key->stringValue()->size(), 64u) << c.name;
        } else {
            EXPECT_EQ(key ? std::optional<JSONValue>(*key) : std::nullopt,
                      c.start.cacheKey ? std::optional<JSONValue>(JSONValue(*c.start.cacheKey))
                                       : std::nullopt)
                << c.name;
        }
        EXPECT_EQ(stored()->cache, c.cache) << c.name;
    }
}

// Only a material without a path lists the library's paths; a failing library read changes nothing else.
TEST_F(EngineTest, TheLibraryIsReadOnlyForAMaterialWithoutPath) {
    Library library;
    for (auto path : {std::vector<std::string>{"Zeitung", "Mai"}, std::vector<std::string>{"Bücher"},
                      std::vector<std::string>{}, std::vector<std::string>{"Bücher"}}) {
        MaterialSummary summary;
        summary.id = "m" + std::to_string(library.materials.size());
        summary.path = path;
        library.materials.push_back(summary);
    }
    server.route("GET", "/api/materials", test::Reply::json(encodeJSON(library)));
    Material pathless = test::testMaterial();
    pathless.path.clear();
    auto say = [](const ModelTurn& turn, std::stop_token) { turn.text("ok"); };
    ASSERT_FALSE(run(engine(say), TurnStart{.text = "x"}, pathless).error);
    EXPECT_EQ(requestsTo(server, "GET", "/api/materials").size(), 1u);
    const std::string subject = provider->lastTurn().subject;
    EXPECT_NE(subject.find("<index>\nBücher\nZeitung > Mai\n</index>"), std::string::npos) << subject;

    server.clearRequests();
    ASSERT_FALSE(run(engine(say), TurnStart{.text = "x"}, test::testMaterial()).error);
    ASSERT_FALSE(run(engine(say), TurnStart{.text = "x"}, test::testCard()).error);
    EXPECT_TRUE(requestsTo(server, "GET", "/api/materials").empty());

    server.route("GET", "/api/materials", test::Reply::json(R"({"error":"down"})", 500));
    Drained turn = run(engine(say), TurnStart{.text = "x"}, pathless);
    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines().back(), "finished");
}

TEST_F(EngineTest, WithoutATutorMessageTheTurnEndsAfterStarted) {
    started.tutor.reset();
    Drained turn = run(engine(textAndWidget), TurnStart{.text = "x"});
    ASSERT_FALSE(turn.error);
    EXPECT_EQ(turn.lines(), (std::vector<std::string>{"started"}));
    EXPECT_EQ(provider->replies(), 0);
    EXPECT_FALSE(stored());
}

TEST_F(EngineTest, FailuresOfTheReplyAreStoredAsFailed) {
    struct Case {
        const char* name;
        TurnStart start;
        test::ScriptedProvider::Script script;
        std::vector<std::string> lines;
        std::string ask; // "*" for the built ask
        std::size_t parts;
    };
    const std::vector<Case> cases = {
        {"model failure after text and a widget",
         TurnStart{.text = "x"},
         [](const ModelTurn& turn, std::stop_token stop) {
             textAndWidget(turn, stop);
             throw ModelFailure("the model is overloaded");
         },
         {"started", "text:Hi", "text: there", "open:explain", "tag:0", "failed:the model is overloaded"},
         "*",
         2},
        {"failing server tool",
         TurnStart{.text = "x"},
         [](const ModelTurn& turn, std::stop_token) {
             turn.call("read_material", J(R"({"from":1,"to":2})"))
                 .result(); // the service answers 404 → error result
             turn.call("find_images", J(R"({"query":"q","lang":"nl"})")).result();
         },
         {"started", "failed:broken: down"},
         "*",
         1},
        {"answer without a target",
         TurnStart{.action = "answer"},
         textAndWidget,
         {"started", "failed:an answer needs a target"},
         "",
         0},
    };
    server.route("GET", "/api/images", test::Reply::json(R"({"error":"broken","detail":"down"})", 500));
    for (const auto& c : cases) {
        server.clearRequests();
        Drained turn = run(engine(c.script), c.start);
        ASSERT_FALSE(turn.error) << c.name;
        EXPECT_EQ(turn.lines(), c.lines) << c.name;
        auto finish = stored();
        ASSERT_TRUE(finish) << c.name;
        EXPECT_EQ(finish->status, TurnFinish::Status::failed);
        EXPECT_EQ(finish->error, std::optional<std::string>(c.lines.back().substr(7)));
        EXPECT_EQ(finish->cache, std::nullopt);
        EXPECT_EQ(finish->content.ask, c.ask == "*" ? provider->lastTurn().ask : c.ask) << c.name;
        EXPECT_EQ(finish->content.parts.size(), c.parts) << c.name;
    }
}

TEST_F(EngineTest, ErrorsOutsideTheReplyEndTheStream) {
    // A message anchor needs the chat's messages; their fetch fails before anything is sent.
    server.route("GET", "/api/chats/chat-m1/messages", test::Reply::json(R"({"error":"gone"})", 500));
    Drained fetch = run(engine(textAndWidget),
                        TurnStart{.anchors = std::vector<Anchor>{MessageAnchor{"tm0", "a", "a b"}}});
    EXPECT_TRUE(fetch.events.empty());
    ASSERT_TRUE(fetch.error);
    EXPECT_THROW(std::rethrow_exception(fetch.error), APIError);
    EXPECT_TRUE(requestsTo(server, "POST", "/api/chats/").empty());

    server.route("PUT", "/api/messages/tm1", test::Reply::json(R"({"error":"disk full"})", 500));
    Drained store = run(engine(textAndWidget), TurnStart{.text = "x"});
    EXPECT_EQ(store.lines(),
              (std::vector<std::string>{"started", "text:Hi", "text: there", "open:explain", "tag:0"}));
    ASSERT_TRUE(store.error);
    EXPECT_THROW(std::rethrow_exception(store.error), APIError);
}

// A stop request while the model writes stores nothing and surfaces as Cancelled, whatever error the
// stopped model call ends with.
TEST_F(EngineTest, ACancelledTurnStoresNothing) {
    for (bool transportError : {false, true}) {
        server.clearRequests();
        std::mutex entered;
        std::condition_variable_any changed;
        bool writing = false;
        auto stream = engine([&](const ModelTurn& turn, std::stop_token stop) {
                          turn.text("partial");
                          {
                              std::lock_guard lock(entered);
                              writing = true;
                          }
                          changed.notify_all();
                          std::unique_lock lock(entered);
                          changed.wait(lock, stop, [] { return false; });
                          if (transportError)
                              throw HttpError(HttpError::Kind::connect, "connection reset");
                          throw Cancelled();
                      }).turn(test::testMaterial(), TurnStart{.text = "x"});
        {
            std::unique_lock lock(entered);
            changed.wait(lock, [&] { return writing; });
        }
        stream.channel().cancel();
        Drained turn = drain(stream);
        ASSERT_TRUE(turn.error);
        EXPECT_THROW(std::rethrow_exception(turn.error), Cancelled);
        EXPECT_FALSE(stored());
    }
}

// The application's chat: each ready notification posts one drain to its own thread, which folds what is
// queued without waiting. The notification runs under the turn's lock on the turn's thread.
TEST_F(EngineTest, ANotificationPostingToAnotherThreadHoldsThroughManyDeltas) {
    constexpr int deltas = 5000;
    auto stream = engine([](const ModelTurn& turn, std::stop_token) {
                      for (int i = 0; i < deltas; ++i)
                          turn.text(std::to_string(i));
                  }).turn(test::testMaterial(), TurnStart{.text = "x"});
    test::WakeLoop loop;
    stream.onReady([&] { loop.post(); });
    Drained folded;
    std::thread chat([&] {
        try {
            while (!stream.atEnd()) {
                if (!loop.next())
                    return;
                while (auto event = stream.tryReceive())
                    folded.events.push_back(std::move(*event));
            }
        } catch (...) {
            folded.error = std::current_exception();
        }
    });
    chat.join();
    ASSERT_FALSE(folded.error);
    std::vector<std::string> expected{"started"};
    for (int i = 0; i < deltas; ++i)
        expected.push_back("text:" + std::to_string(i));
    expected.push_back("finished");
    EXPECT_EQ(folded.lines(), expected);
    EXPECT_LE(loop.posted(), deltas + 2);
}

TEST_F(EngineTest, DrainTurnsStopsTheRunningTurnsAndWaitsForThem) {
    auto waiting = engine(untilStopped).turn(test::testMaterial(), TurnStart{.text = "x"});
    expectStarted(waiting);
    EXPECT_TRUE(drainTurns(std::chrono::seconds(30)));
    Drained stopped = drain(waiting);
    ASSERT_TRUE(stopped.error);
    EXPECT_THROW(std::rethrow_exception(stopped.error), Cancelled);
    EXPECT_TRUE(drainTurns(std::chrono::milliseconds(0)));

    // A turn that does not end is reported as left.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto stubborn = engine([released](const ModelTurn&, std::stop_token) {
                        released.wait();
                    }).turn(test::testMaterial(), TurnStart{.text = "x"});
    expectStarted(stubborn);
    EXPECT_FALSE(drainTurns(std::chrono::milliseconds(50)));
    release.set_value();
    Drained late = drain(stubborn);
    ASSERT_TRUE(late.error);
    EXPECT_THROW(std::rethrow_exception(late.error), Cancelled);
    EXPECT_TRUE(drainTurns(std::chrono::seconds(30)));
    EXPECT_FALSE(stored());
}

// Every thread a turn, a preview or the tool server starts is joined by the time its owner is gone.
TEST_F(EngineTest, NoThreadOutlivesItsOwner) {
    const std::size_t before = test::settledThreadCount(2); // this program and the scripted service
    {
        auto withServerTool = [](const ModelTurn& turn, std::stop_token stop) {
            textAndWidget(turn, stop);
            turn.call("read_material", J(R"({"from":1,"to":2})")).result(); // a tool task of its own
        };
        std::vector<Receiver<TurnUpdate>> streams;
        for (int i = 0; i < 6; ++i)
            streams.push_back(engine(withServerTool).turn(test::testMaterial(), TurnStart{.text = "x"}));
        std::vector<Receiver<TurnUpdate>> cancelled;
        for (int i = 0; i < 6; ++i) {
            cancelled.push_back(engine(untilStopped).turn(test::testMaterial(), TurnStart{.text = "x"}));
            expectStarted(cancelled.back());
        }
        std::cout << "threads with 6 turns waiting to be cancelled: " << test::threadCount() << "\n";
        cancelled.clear(); // each receiver stops its turn and joins its thread
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(engine(textAndWidget).preview("fiets", "De fiets.", {}).translation, "the bike");
        for (auto& stream : streams) {
            Drained turn = drain(stream);
            ASSERT_FALSE(turn.error);
            EXPECT_EQ(turn.lines().back(), "finished");
        }

        const std::string token(64, 't');
        auto tools = MCPServer::start(
            token, {},
            [](const std::string&, const JSONValue&) {
                return ToolResult{"ran", false};
            },
            [](std::exception_ptr) {});
        for (int i = 0; i < 4; ++i) {
            HttpRequest call;
            call.url = fmt::format("http://127.0.0.1:{}/mcp", tools->port());
            call.method = "POST";
            call.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
            call.body = R"({"id":1,"method":"tools/call","params":{"name":"t"}})";
            EXPECT_EQ(httpFetch(call).status, 200);
        }
    }
    // The connections the HTTP client keeps for its next exchanges hold threads of the scripted service.
    server.closeConnections();
    const std::size_t after = test::settledThreadCount(before);
    std::cout << "threads before the burst: " << before << ", after its owners are gone: " << after << "\n";
    EXPECT_EQ(after, before);
}

TEST(HistoryMarkup, ExchangesAndCardsResult) {
    const Harness& harness = Harness::bundled();
    auto tutor = [](Message::Status status, std::vector<ReplyPart> parts) {
        Message message = makeMessage("t", Message::Role::tutor, status);
        message.content = TurnContent{"ask", std::move(parts)};
        return message;
    };
    ToolPart failedCards{"t_1", "suggest_cards", J("{}"), JSONValue("no"), true};
    ToolPart data{"t_2", "read_material", J("{}"), J("{}"), std::nullopt};
    ToolPart emptyCards{"t_3", "suggest_cards", J("{}"), J(R"({"added":[],"updated":[],"offered":[]})"),
                        std::nullopt};
    std::vector<Message> messages = {
        tutor(Message::Status::failed, {TextPart{"failed"}}),
        tutor(Message::Status::streaming, {TextPart{"streaming"}}),
        tutor(Message::Status::done, {failedCards, data}),
        tutor(Message::Status::done,
              {TextPart{"\n\n  Kept  \n"}, ToolPart{"t_2", "unknown", J("{}"), J("{}"), std::nullopt}}),
    };
    EXPECT_EQ(historyExchanges(messages, harness), (std::vector<Exchange>{{"ask", "Kept"}}));

    EXPECT_EQ(cardsResultMarkup(messages), std::nullopt); // the last tutor reply made no card suggestion
    messages.push_back(tutor(Message::Status::failed, {failedCards, emptyCards,
                                                       ToolPart{"t_4", "suggest_cards", J("{}"),
                                                                JSONValue("unreadable"), std::nullopt}}));
    messages.push_back(makeMessage("l", Message::Role::learner));
    EXPECT_EQ(
        cardsResultMarkup(messages),
        std::optional<std::string>(R"(<cards_result>{"added":[],"offered":[],"updated":[]}</cards_result>)"));
    messages.push_back(tutor(Message::Status::done, {failedCards}));
    EXPECT_EQ(cardsResultMarkup(messages), std::nullopt);
}

TEST_F(EngineTest, GlossPreviewMakesOneForcedCall) {
    Engine preview = engine(textAndWidget);
    GlossChunks chunks = preview.preview("fiets", "De fiets is rood.", {});
    EXPECT_EQ(chunks.translation, "the bike");
    ForcedCall call = provider->lastCall();
    EXPECT_EQ(call.maxTokens, 1200);
    EXPECT_EQ(call.tool.name, "show_gloss_chunks");
    EXPECT_NE(call.message.find("unknown"), std::string::npos);
    EXPECT_EQ(server.requestCount(), 0u);

    auto bad = std::make_shared<test::ScriptedProvider>(
        textAndWidget, [](const ForcedCall&, std::stop_token) { return J(R"({"text":"x","chunks":[]})"); });
    Engine wrong(test::scriptedAPI(server), bundledHarness(), bad, Profile{"en", "v", {}});
    try {
        wrong.preview("x", "x", {"nl"});
        ADD_FAILURE() << "no error";
    } catch (const ModelFailure& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "the preview does not match its schema: missing \"translation\" at the top");
    }

    Harness without = Harness::bundled();
    std::erase_if(without.tools, [](const ToolSpec& tool) { return tool.name == "show_gloss_chunks"; });
    Engine missing = engine(textAndWidget, std::make_shared<const Harness>(without));
    try {
        missing.preview("x", "x", {"nl"});
        ADD_FAILURE() << "no error";
    } catch (const ModelFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "the registry has no show_gloss_chunks");
    }
    EXPECT_EQ(provider->lastCall().message, ForcedCall{}.message); // the new provider was never called
}

} // namespace
} // namespace vesk
