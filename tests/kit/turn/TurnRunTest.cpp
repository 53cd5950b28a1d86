// The turn actor against a scripted service: reply assembly, widget calls, refusals, server tools,
// pictures and replay.

#include "TurnFixtures.h"

#include "engine/Engine.h"
#include "engine/TurnRun.h"
#include "engine/ValueCoding.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace vesk {
namespace {

using test::J;

const char* explainInput = R"({"title":"Word order","kind":"grammar","points":["Verb second."]})";

class TurnRunTest : public ::testing::Test {
protected:
    std::shared_ptr<TurnRun> make(ChatSubject subject = test::testMaterial(),
                                  std::shared_ptr<const Harness> harness = bundledHarness()) {
        auto tools = harness->toolsForSubject(subject.kind());
        return std::make_shared<TurnRun>(test::scriptedAPI(server), harness, std::move(subject), tools, "tm1",
                                         log.sink());
    }
    ToolResult call(TurnRun& run, const std::string& name, std::string_view input) {
        return run.startCall(name, J(input)).result();
    }
    static const ToolPart& tool(const TurnContent& content, std::size_t index) {
        return std::get<ToolPart>(content.parts.at(index));
    }

    test::ScriptedServer server;
    test::EventLog log;
};

TEST_F(TurnRunTest, DeltasMergeIntoOneTextPartAndToolPartsTakeTheirPosition) {
    auto run = make();
    run->appendText("Hel");
    run->appendText("lo");
    run->appendText("");
    // "points" arrives as JSON text and is repaired into the array the schema asks for.
    EXPECT_EQ(call(*run, "show_explain", R"({"title":"T","kind":"grammar","points":"[\"a\"]"})"),
              (ToolResult{"shown", false}));
    run->appendText(" more");

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"text:Hel", "text:lo", "text:", "open:explain", "tag:0",
                                                     "text: more"}));
    TurnContent content = run->finalContent();
    ASSERT_EQ(content.parts.size(), 3u);
    EXPECT_EQ(content.parts[0], ReplyPart(TextPart{"Hello"}));
    EXPECT_EQ(tool(content, 1),
              (ToolPart{"t_2", "show_explain", J(R"({"title":"T","kind":"grammar","points":["a"]})"),
                        JSONValue("shown"), std::nullopt}));
    EXPECT_EQ(content.parts[2], ReplyPart(TextPart{" more"}));
    EXPECT_EQ(content.ask, "");
}

TEST_F(TurnRunTest, WidgetsAreNumberedByArrivalAndAFailedCallTakesNoIndex) {
    auto run = make();
    run->toolStarted("show_explain");
    run->toolStarted("show_explain");
    run->toolStarted("read_material"); // a data tool: nothing
    run->toolStarted("no_such_tool");
    EXPECT_EQ(run->openCount("show_explain"), 2);
    EXPECT_EQ(run->openCount("read_material"), 0);

    call(*run, "show_explain", explainInput);
    ToolResult failed = call(*run, "show_explain", R"({"title":"only a title"})");
    call(*run, "show_examples",
         R"({"target":"er","items":[{"say":"Er schläft.","mean":"He sleeps.","mark":"Er"}]})");
    run->closeTag("show_explain");
    run->closeTag("never_opened");

    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.content.rfind("show_explain input does not match its schema: ", 0), 0u)
        << failed.content;
    EXPECT_EQ(run->openCount("show_explain"), 0);
    EXPECT_EQ(run->shown(), 2);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"open:explain", "open:explain", "tag:0",
                                        "error:explain:" + failed.content, "open:examples", "tag:1"}));
    auto events = log.events();
    const auto& error = std::get<WireEvent::TagError>(std::get<TurnUpdate::Wire>(events[3]).event);
    EXPECT_EQ(error.raw, R"({"title":"only a title"})");

    TurnContent content = run->finalContent();
    EXPECT_EQ(tool(content, 1).id, "t_2");
    EXPECT_EQ(tool(content, 1).error, std::optional<bool>(true));
    EXPECT_EQ(tool(content, 1).result, JSONValue(failed.content));
    EXPECT_EQ(tool(content, 2).error, std::nullopt);
}

TEST_F(TurnRunTest, ToolsOfAnotherChatKindAreRefused) {
    Harness harness = Harness::bundled();
    for (auto& spec : harness.tools)
        if (spec.name == "show_explain")
            spec.subjects = std::vector<ChatSubject::Kind>{ChatSubject::Kind::material};
    auto run = make(test::testCard(), std::make_shared<const Harness>(harness));

    EXPECT_EQ(call(*run, "describe_material", R"({"title":"x"})"),
              (ToolResult{"no tool named describe_material in this chat", true}));
    EXPECT_EQ(call(*run, "show_explain", explainInput),
              (ToolResult{"no tool named show_explain in this chat", true}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"error:explain:no tool named show_explain in this chat"}));
    EXPECT_EQ(server.requestCount(), 0u);
    TurnContent content = run->finalContent();
    ASSERT_EQ(content.parts.size(), 2u);
    EXPECT_EQ(tool(content, 0).input, J(R"({"title":"x"})"));
    EXPECT_EQ(tool(content, 1).error, std::optional<bool>(true));
}

TEST_F(TurnRunTest, FoldComesOnlyFromAJSONBoolean) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false}};
    auto run = make();
    for (const auto& [fold, expected] : cases) {
        JSONValue input = J(explainInput);
        input.objectValue()->set("fold", J(fold));
        ASSERT_FALSE(run->startCall("show_explain", input).result().isError) << fold;
        auto events = log.events();
        const auto& tag = std::get<WireEvent::Tag>(std::get<TurnUpdate::Wire>(events.back()).event);
        EXPECT_EQ(tag.fold, expected) << fold;
    }
}

// --- server tools ------------------------------------------------------------------------------------

class ServerToolTest : public TurnRunTest {
protected:
    void SetUp() override {
        Bag bag;
        for (int n = 1; n <= 40; ++n)
            bag.cards.push_back(test::bagCard(n));
        bag.cards[1].known = true;
        bag.cards[2].state = CardSummary::State::relearning;
        server.route("GET", "/api/cards", test::Reply::json(encodeJSON(bag)));
        server.route(
            "GET", "/api/materials/m1/sentences",
            test::Reply::json(R"({"sentences":[{"n":3,"say":"Er träumt.","touched":false}],"total":9})"));
        server.route("PATCH", "/api/materials/m1", [](const test::RecordedRequest& request) {
            Material material = test::testMaterial();
            auto patch = decodeJSON<MaterialPatch>(request.body);
            material.title = patch.title.value_or(material.title);
            material.path = patch.path.value_or(material.path);
            return test::Reply::json(encodeJSON(material));
        });
        server.route("GET", "/api/images", [](const test::RecordedRequest& request) {
            if (request.query->find("q=gone") != std::string::npos)
                return test::Reply::json(R"({"error":"not found","detail":"no such picture"})", 404);
            if (request.query->find("q=busy") != std::string::npos)
                return test::Reply::json(R"({"error":"busy"})", 503);
            if (request.query->find("q=boom") != std::string::npos)
                return test::Reply::json(R"({"error":"broken"})", 500);
            ImageMatches matches{{test::testImage(test::imageID(1), "fiets")}, "2 unjudged"};
            matches.images[0].text = "de fiets";
            return test::Reply::json(encodeJSON(matches));
        });
    }
};

TEST_F(ServerToolTest, SearchBagLimits) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {R"({"query":"w","limit":0})", 1},    {R"({"query":"w","limit":-3})", 1},
        {R"({"query":"w","limit":1})", 1},    {R"({"query":"w","limit":50})", 30},
        {R"({"query":"w","limit":2.5})", 10}, {R"({"query":"w","limit":"5"})", 10},
        {R"({"query":"","limit":4.0})", 4},   {R"({"query":"w"})", 10}};
    auto run = make();
    for (const auto& [input, count] : cases) {
        ToolResult result = call(*run, "search_bag", input);
        ASSERT_FALSE(result.isError) << input << result.content;
        EXPECT_EQ(J(result.content).member("cards")->arrayValue()->size(), count) << input;
    }
    ToolResult first = call(*run, "search_bag", R"({"query":"w","limit":3,"lang":"de"})");
    EXPECT_EQ(server.lastRequest().query, std::optional<std::string>("q=w&lang=de"));
    const JSONValue firstCards = J(first.content);
    const auto& cards = *firstCards.member("cards")->arrayValue();
    EXPECT_EQ(
        jsonString(cards[0]),
        R"({"back":"word 1","front":"Wort 1","id":"c1","kind":"word","lang":"de","seen":0,"strength":"new"})");
    EXPECT_EQ(*cards[1].member("strength"), JSONValue("known"));
    EXPECT_EQ(*cards[2].member("strength"), JSONValue("relearning"));
}

TEST_F(ServerToolTest, InputsAreCheckedBeforeAnyServiceCall) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"limit":3})", "search_bag needs a query"},
        {R"({"from":3.5,"to":5})", "read_material needs integer from and to"},
        {R"({"from":"3","to":5})", "read_material needs integer from and to"},
        {R"({"languages":[]})", "describe_material: languages needs at least one BCP 47 code"},
        {R"({"languages":[1,2]})", "describe_material: languages needs at least one BCP 47 code"},
        {R"({"query":"x"})", "find_images needs query and lang"},
        {R"({"cards":[{"op":"add","lang":"de"}]})", "suggest_cards input does not match its schema: "}};
    const std::vector<std::string> tools = {"search_bag",        "read_material",     "read_material",
                                            "describe_material", "describe_material", "find_images",
                                            "suggest_cards"};
    auto run = make();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ToolResult result = call(*run, tools[i], cases[i].first);
        EXPECT_TRUE(result.isError) << cases[i].first;
        EXPECT_EQ(result.content.rfind(cases[i].second, 0), 0u) << result.content;
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(run->finalContent().parts.size(), cases.size());

    auto card = make(test::testCard());
    EXPECT_EQ(call(*card, "search_bag", "{}").content, "search_bag needs a query");
}

TEST_F(ServerToolTest, ReadAndDescribeTheMaterial) {
    auto run = make();
    ToolResult read = call(*run, "read_material", R"({"from":3.0,"to":5,"only":"all"})");
    EXPECT_EQ(server.lastRequest().target, "/api/materials/m1/sentences?from=3&to=5&only=all");
    EXPECT_EQ(read.content, R"({"sentences":[{"n":3,"say":"Er träumt.","touched":false}],"total":9})");
    call(*run, "read_material", R"({"from":1,"to":2,"only":"untouched"})");
    EXPECT_EQ(server.lastRequest().query, std::optional<std::string>("from=1&to=2&only=untouched"));
    call(*run, "read_material", R"({"from":1,"to":2,"only":true})");
    EXPECT_EQ(server.lastRequest().query, std::optional<std::string>("from=1&to=2&only=all"));

    ToolResult described =
        call(*run, "describe_material", R"({"languages":"de","title":"T/1","path":[],"image":"hond"})");
    EXPECT_EQ(J(server.lastRequest().body), J(R"({"path":[],"title":"T/1"})"));
    EXPECT_EQ(
        described.content,
        R"({"languages":["de"],"pictures":["«hond» names no picture of this turn: saved without it"],"title":"T/1"})");
    const ToolPart part = std::get<ToolPart>(run->finalContent().parts.back());
    EXPECT_EQ(part.id, "t_4");
    EXPECT_EQ(jsonString(part.input),
              R"({"languages":"de","path":[],"title":"T/1"})"); // the picture name is dropped
}

TEST_F(ServerToolTest, ServiceRefusalsGoBackToTheModelOtherFailuresEndTheCall) {
    auto run = make();
    ToolResult found = call(*run, "find_images", R"({"query":"fiets","lang":"nl"})");
    EXPECT_EQ(found.content,
              R"({"images":[{"concept":"fiets","id":")" + test::imageID(1) +
                  R"(","lang":"nl","status":"drawing","text":"de fiets","title":"fiets","topics":[]}]})");
    EXPECT_EQ(call(*run, "find_images", R"({"query":"gone","lang":"nl"})"),
              (ToolResult{"not found: no such picture", true}));
    EXPECT_EQ(call(*run, "find_images", R"({"query":"busy","lang":"nl"})"), (ToolResult{"busy", true}));
    EXPECT_THROW(call(*run, "find_images", R"({"query":"boom","lang":"nl"})"), APIError);

    TurnContent content = run->finalContent();
    ASSERT_EQ(content.parts.size(), 3u); // the failed call leaves no part
    EXPECT_EQ(tool(content, 1).result, JSONValue("not found: no such picture"));
    EXPECT_EQ(tool(content, 1).error, std::optional<bool>(true));
}

// Two card suggestions in flight: the second finishes first. Parts stand in finishing order, events
// follow the changes, and the turn goes on while a call waits at the service.
TEST_F(ServerToolTest, ConcurrentServerToolsKeepTheirEventsInOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    server.route("POST", "/api/messages/tm1/cards", [&](const test::RecordedRequest& request) {
        const bool slow = request.body.find("slow") != std::string::npos;
        if (slow) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        }
        CardsApplied applied;
        for (int i = 0; i < (slow ? 2 : 1); ++i)
            applied.added.push_back(SuggestedCard{"new" + std::to_string(i), "word", "f", "b", std::nullopt});
        return test::Reply::json(encodeJSON(applied));
    });
    auto cards = [](std::string key) {
        return J(R"({"cards":[{"op":"add","lang":"de","kind":"word","key":")" + key +
                 R"(","front":"f","back":"b","example":"e"}]})");
    };
    auto run = make();
    ToolTask slow = run->startCall("suggest_cards", cards("slow"));
    ASSERT_TRUE(server.waitForRequests(1));
    ToolTask fast = run->startCall("suggest_cards", cards("fast"));
    EXPECT_FALSE(fast.result().isError);
    run->appendText("meanwhile");
    call(*run, "show_explain", explainInput);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ToolResult late = slow.result();

    EXPECT_EQ(late.content,
              R"({"added":[{"back":"b","front":"f","id":"new0","kind":"word"},)"
              R"({"back":"b","front":"f","id":"new1","kind":"word"}],"offered":[],"updated":[]})");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"cards:1", "text:meanwhile", "open:explain", "tag:0", "cards:2"}));
    TurnContent content = run->finalContent();
    ASSERT_EQ(content.parts.size(), 4u);
    EXPECT_EQ(tool(content, 0).input, cards("fast"));
    EXPECT_EQ(tool(content, 3).input, cards("slow"));
    EXPECT_EQ(tool(content, 3).id, "t_4");
    auto events = log.events();
    EXPECT_EQ(std::get<TurnUpdate::Cards>(events[0]).sent, decodeValue<SuggestCards>(cards("fast")));
}

TEST_F(TurnRunTest, ReplayShowsWidgetsAgainReappliesCardsAndKeepsTheRest) {
    server.route("POST", "/api/messages/tm1/cards",
                 test::Reply::json(R"({"added":[],"updated":["c1"],"offered":[]})"));
    const std::vector<ReplyPart> cached = {
        TextPart{"Hi "},
        TextPart{"there"},
        ToolPart{"t_3", "show_quiz", J(R"({"kind":"x"})"), JSONValue("bad"), true},
        ToolPart{"t_4", "describe_material", J(R"({"title":"T"})"), J(R"({"title":"T"})"), std::nullopt},
        ToolPart{"t_5", "suggest_cards", J(R"({"cards":[{"op":"update","id":"c1","example":"e"}]})"),
                 J(R"({"added":[],"updated":["c1"],"offered":[]})"), std::nullopt},
        ToolPart{"t_6", "suggest_cards", J(R"({"cards":[]})"), JSONValue("old failure"), true},
        ToolPart{"t_7", "show_explain", J(explainInput), JSONValue("shown"), std::nullopt},
    };
    auto run = make();
    run->replay("the ask", cached);

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"text:Hi ", "text:there", "cards:0", "open:explain", "tag:0"}));
    EXPECT_EQ(requestsTo(server, "POST", "/api/messages/tm1/cards").size(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
    TurnContent content = run->finalContent();
    EXPECT_EQ(content.ask, "the ask");
    ASSERT_EQ(content.parts.size(), 6u);
    EXPECT_EQ(content.parts[0], ReplyPart(TextPart{"Hi there"}));
    EXPECT_EQ(content.parts[1], cached[2]);
    EXPECT_EQ(content.parts[2], cached[3]);
    EXPECT_EQ(tool(content, 3).id, "t_4"); // the re-applied suggestion takes its new position
    EXPECT_EQ(tool(content, 3).result, J(R"({"added":[],"offered":[],"updated":["c1"]})"));
    EXPECT_EQ(content.parts[4], cached[5]);
    EXPECT_EQ(tool(content, 5).id, "t_6");
    EXPECT_EQ(run->openCount("show_explain"), 0);
}

TEST_F(TurnRunTest, ReplayStopsAtAFailingCall) {
    server.route("POST", "/api/messages/tm1/cards", test::Reply::json(R"({"error":"down"})", 500));
    auto run = make();
    EXPECT_THROW(
        run->replay("a", {TextPart{"x"},
                          ToolPart{"t_2", "suggest_cards", J(R"({"cards":[]})"), JSONValue(), std::nullopt},
                          TextPart{"never"}}),
        APIError);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"text:x"}));
}

// --- pictures ----------------------------------------------------------------------------------------

class PictureTest : public TurnRunTest {
protected:
    void SetUp() override {
        server.route("POST", "/api/images", [this](const test::RecordedRequest& request) {
            auto nomination = decodeJSON<ImageNomination>(request.body);
            if (nomination.concept_ == "slow") {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            }
            if (nomination.concept_ == "rule")
                return test::Reply::json(R"({"is":"unmet","unmet":[{"id":"r1","fix":"say less"}]})");
            int n = ++made;
            std::string is = nomination.title == "old" ? "existing" : "accepted";
            return test::Reply::json(R"({"is":")" + is + R"(","image":)" +
                                     encodeJSON(test::testImage(test::imageID(n), nomination.concept_)) +
                                     "}");
        });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    static JSONValue nomination(std::string concept_, std::string lang = "nl", std::string title = "new") {
        return J(R"({"title":")" + title + R"(","concept":")" + concept_ + R"(","lang":")" + lang +
                 R"(","prompt":"draw it"})");
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> made{0};
};

TEST_F(PictureTest, NominationLimitsPerConceptAndForNewPictures) {
    auto run = make();
    for (const auto& concept_ : {"Fiets", "fiets", "FIETS", "fiets"})
        EXPECT_FALSE(run->startCall("nominate_image", nomination(concept_, "nl", "old")).result().isError);
    EXPECT_EQ(run->startCall("nominate_image", nomination("fIeTs", "nl", "old")).result(),
              (ToolResult{"4 nominations of «fIeTs» in this turn: go on without this picture", true}));
    EXPECT_FALSE(run->startCall("nominate_image", nomination("fiets", "de", "old")).result().isError);
    EXPECT_EQ(run->drawn(), 0); // existing pictures leave room

    for (const auto& concept_ : {"a", "b", "c"})
        EXPECT_FALSE(run->startCall("nominate_image", nomination(concept_)).result().isError);
    ToolTask running = run->startCall("nominate_image", nomination("slow"));
    ASSERT_TRUE(server.waitForRequests(9));
    EXPECT_EQ(run->drawn(), 3);
    EXPECT_EQ(run->nominating(), 1);
    EXPECT_EQ(run->startCall("nominate_image", nomination("d")).result(),
              (ToolResult{"4 new pictures in this turn: go on without this one", true}));
    EXPECT_EQ(run->nominating(), 1); // a refusal counts nothing
    EXPECT_EQ(run->startCall("nominate_image", J(R"({"concept":"x"})"))
                  .result()
                  .content.rfind("nominate_image input does not match its schema: ", 0),
              0u);
    release();
    running.result();
    EXPECT_EQ(run->nominating(), 0);
    EXPECT_EQ(server.requestCount(), 9u);
}

TEST_F(PictureTest, AWidgetWaitingForItsPictureIsShownAgainWhenItComes) {
    auto run = make();
    ToolTask nominating = run->startCall("nominate_image", nomination("slow"));
    ASSERT_TRUE(server.waitForRequests(1));
    const JSONValue examples =
        J(R"({"target":"er","items":[{"say":"a","mean":"b","mark":"a","image":" Slow "},)"
          R"({"say":"c","mean":"d","mark":"c","image":"hond"},)"
          R"({"say":"e","mean":"f","mark":"e","image":")" +
          test::imageID(77) + R"("}]})");
    ToolResult shown = run->startCall("show_examples", examples).result();
    EXPECT_EQ(
        shown.content,
        "shown; pictures pending: « Slow »; «hond» names no picture: nominate it or leave the field out");
    release();
    EXPECT_FALSE(nominating.result().isError);

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"open:examples", "tag:0", "tag:0"}));
    auto events = log.events();
    const auto& again = std::get<WireEvent::Tag>(std::get<TurnUpdate::Wire>(events[2]).event);
    EXPECT_EQ(jsonString(toJSON(again.props)).find(test::imageID(1)) != std::string::npos, true);

    TurnContent content = run->finalContent();
    ASSERT_EQ(content.parts.size(), 2u);
    // The picture that came is in place; the name that never got one is dropped from its item.
    EXPECT_EQ(tool(content, 0).input,
              J(R"({"target":"er","items":[{"say":"a","mean":"b","mark":"a","image":")" + test::imageID(1) +
                R"("},{"say":"c","mean":"d","mark":"c"},{"say":"e","mean":"f","mark":"e","image":")" +
                test::imageID(77) + R"("}]})"));
    EXPECT_EQ(tool(content, 1).name, "nominate_image");
}

TEST_F(PictureTest, ToolsWaitForTheirPicturesAndStoreNoNameWithoutOne) {
    server.route("POST", "/api/messages/tm1/cards", [](const test::RecordedRequest& request) {
        return test::Reply::json(R"({"added":[],"updated":[],"offered":[],"echo":)" + request.body + "}");
    });
    auto run = make();
    ToolTask accepted = run->startCall("nominate_image", nomination("slow"));
    ToolTask unmet = run->startCall("nominate_image", nomination("rule"));
    EXPECT_EQ(unmet.result(), (ToolResult{R"({"is":"unmet","unmet":[{"fix":"say less","id":"r1"}]})", true}));
    ToolTask suggest = run->startCall("suggest_cards",
                                      J(R"({"cards":[{"op":"update","id":"c1","example":"e","image":"slow"},)"
                                        R"({"op":"update","id":"c2","example":"e","image":"Rule"}]})"));
    release();
    ToolResult result = suggest.result();
    EXPECT_FALSE(result.isError);
    EXPECT_EQ(*J(result.content).member("pictures"),
              J(R"(["«Rule» got no picture: saved without it; do not send this call again"])"));
    auto body = J(requestsTo(server, "POST", "/api/messages/tm1/cards").at(0).body);
    EXPECT_EQ(body, J(R"({"cards":[{"op":"update","id":"c1","example":"e","image":")" + test::imageID(1) +
                      R"("},{"op":"update","id":"c2","example":"e"}]})"));
    accepted.result();
}

TEST_F(PictureTest, AtTheEndAWidgetLosesWhatItCanDoWithout) {
    auto run = make();
    call(*run, "show_custom",
         R"({"title":"t","blocks":[{"kind":"text","text":"a"},{"kind":"image","image":"hond"}]})");
    call(*run, "show_picture", R"({"image":"kat","say":"de kat","means":"the cat"})");
    call(*run, "show_explain", explainInput);
    TurnContent content = run->finalContent();
    EXPECT_EQ(tool(content, 0).input, J(R"({"title":"t","blocks":[{"kind":"text","text":"a"}]})"));
    EXPECT_EQ(tool(content, 1).input, J(R"({"image":"kat","say":"de kat","means":"the cat"})"));
    EXPECT_EQ(tool(content, 1).result, JSONValue("its picture was not drawn"));
    EXPECT_EQ(tool(content, 1).error, std::optional<bool>(true));
    EXPECT_EQ(tool(content, 2).error, std::nullopt);
}

} // namespace
} // namespace vesk
