// Cards posted on tutor messages, the bag and its filters, card detail and reviews through the
// scheduler's states, with the test clock.

#include "Scenario.h"

namespace vesk::test {
namespace {

const char* const page = R"(["Het huis is groot. De boom is oud."])";

const std::string addHuis =
    R"({"op":"add","lang":"nl","kind":"word","key":"Huis","front":"huis","back":"house","example":"Het huis is groot."})";
const std::string offerBoom =
    R"({"op":"offer","lang":"nl","kind":"word","key":"Boom","front":"boom","back":"tree","example":"De boom is oud."})";

class Cards : public testing::Test {
protected:
    TempDir dir;
    TestClock clock{dir};
    LocalService server{serverProgram, dir, {"--test-clock", clock.argument()}};
    Api ada{server, signIn(server, "Ada")};

    // Adds huis and boom on a new material's tutor message: the material and the two cards' ids.
    std::tuple<Material, std::string, std::string> addHuisAndBoom() {
        Material material = postMaterial(ada, page);
        std::string tutor = tutorMessage(ada, material.chat);
        std::string addBoom = offerBoom;
        addBoom.replace(addBoom.find("offer"), 5, "add");
        auto added =
            ada.post("messages/" + tutor + "/cards", R"({"cards":[)" + addHuis + "," + addBoom + "]}").json();
        return {material, text(added, "added.0.id"), text(added, "added.1.id")};
    }
};

TEST_F(Cards, AddDuplicateOfferAndAccept) {
    Material material = postMaterial(ada, page);
    std::string tutor = tutorMessage(ada, material.chat);

    // One bad op refuses the whole request.
    auto refused = ada.post("messages/" + tutor + "/cards",
                            R"({"cards":[)" + addHuis + "," + offerBoom +
                                R"(,{"op":"update","id":"c_00000000000000000000000000","example":"x"}]})");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(text(refused.json(), "error"), "unknown_card");
    EXPECT_EQ(text(refused.json(), "detail"), "cards[2]: no card c_00000000000000000000000000 in your bag.");
    EXPECT_EQ(integer(ada.get("cards").json(), "all"), 0);

    auto applied =
        ada.post("messages/" + tutor + "/cards", R"({"cards":[)" + addHuis + "," + offerBoom + "]}");
    ASSERT_EQ(applied.status, 200) << applied.body;
    auto result = applied.json();
    ASSERT_EQ(count(result, "added"), 1u);
    std::string huis = text(result, "added.0.id");
    EXPECT_EQ(at(result, "added.0"),
              json(R"({"id":")" + huis + R"(","kind":"word","front":"huis","back":"house"})"));
    EXPECT_EQ(at(result, "offered"), json(R"(["nl:boom"])"));
    EXPECT_EQ(at(result, "updated"), json("[]"));
    auto messages = ada.get("chats/" + material.chat + "/messages").json();
    EXPECT_EQ(at(messages, "messages.1.cards"), at(result, "added"));

    // The same card again, with another spelling of its key: one card, one example.
    auto again = ada.post(
        "messages/" + tutor + "/cards",
        R"({"cards":[{"op":"add","lang":"NL","kind":"phrase","key":"HUIS ","front":"Huis!","back":"home","example":" Het huis is groot. "}]})");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(text(again.json(), "added.0.id"), huis);
    EXPECT_EQ(text(again.json(), "added.0.front"), "huis");
    EXPECT_EQ(integer(ada.get("cards").json(), "all"), 1);

    auto detail = ada.get("cards/" + huis);
    ASSERT_EQ(detail.status, 200);
    auto card = detail.json();
    ASSERT_EQ(count(card, "examples"), 1u);
    EXPECT_EQ(text(card, "examples.0.say"), "Het huis is groot.");
    EXPECT_EQ(at(card, "examples.0.mark"), json("[4,8]"));
    EXPECT_EQ(at(card, "examples.0.material"),
              json(R"({"id":")" + material.id + R"(","title":"Het huis is groot."})"));
    EXPECT_EQ(at(card, "next"), json(R"({"again":"2026-03-02T09:01:00Z","hard":"2026-03-02T09:06:00Z",)"
                                     R"("good":"2026-03-02T09:10:00Z","easy":"2026-03-10T09:00:00Z"})"));
    EXPECT_EQ(text(card, "card.state"), "new");
    EXPECT_EQ(text(card, "card.due"), "2026-03-02T09:00:00Z");
    EXPECT_FALSE(text(card, "chat").empty());
    EXPECT_EQ(integer(ada.get("materials/" + material.id).json(), "digest.cards"), 1);

    // Accepting the offer later: an add on the finished message.
    std::string accept = offerBoom;
    accept.replace(accept.find("offer"), 5, "add");
    auto accepted = ada.post("messages/" + tutor + "/cards", R"({"cards":[)" + accept + "]}");
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    std::string boom = text(accepted.json(), "added.0.id");
    EXPECT_NE(boom, huis);
    EXPECT_EQ(count(ada.get("chats/" + material.chat + "/messages").json(), "messages.1.cards"), 2u);

    // Filters, and counts that ignore due and hard.
    struct Case {
        std::string query;
        std::vector<std::string> cards;
        std::int64_t due, hard, all;
    };
    const Case cases[] = {
        {"cards?lang=nl", {huis, boom}, 2, 0, 2},
        {"cards?lang=NL", {huis, boom}, 2, 0, 2},
        {"cards?lang=de", {}, 0, 0, 0},
        {"cards?due=1&hard=1", {}, 2, 0, 2},
        {"cards?q=HUI", {huis}, 1, 0, 1},
        {"cards?q=tree", {boom}, 1, 0, 1},
        {"cards?q=", {huis, boom}, 2, 0, 2},
        {"cards?material=" + material.id, {huis, boom}, 2, 0, 2},
        {"cards?material=m_00000000000000000000000000", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto bag = ada.get(c.query);
        ASSERT_EQ(bag.status, 200) << c.query;
        auto value = bag.json();
        std::vector<std::string> ids;
        for (const auto& item : *at(value, "cards").arrayValue())
            ids.push_back(text(item, "id"));
        EXPECT_EQ(ids, c.cards) << c.query;
        EXPECT_EQ(integer(value, "due"), c.due) << c.query;
        EXPECT_EQ(integer(value, "hard"), c.hard) << c.query;
        EXPECT_EQ(integer(value, "all"), c.all) << c.query;
    }
    EXPECT_EQ(ada.get("cards?due=2").status, 400);
    EXPECT_EQ(ada.get("cards?hard=yes").status, 400);

    // hard and image by update; an unknown picture is refused.
    auto hard = ada.post("messages/" + tutor + "/cards",
                         R"({"cards":[{"op":"update","id":")" + boom + R"(","example":"","hard":true}]})");
    EXPECT_EQ(at(hard.json(), "updated"), json(R"([")" + boom + R"("])"));
    auto hardBag = ada.get("cards?hard=1").json();
    EXPECT_EQ(count(hardBag, "cards"), 1u);
    EXPECT_EQ(integer(hardBag, "hard"), 1);
    auto badImage = ada.post("messages/" + tutor + "/cards",
                             R"({"cards":[{"op":"update","id":")" + boom +
                                 R"(","example":"","image":"i_00000000000000000000000000"}]})");
    EXPECT_EQ(text(badImage.json(), "error"), "unknown_image");
}

// Replies of many rows are written as text row by row: the text must be what writing the whole value
// at once gives (keys in order, the same escapes and numbers).
TEST_F(Cards, RowByRowRepliesAreWhatTheWholeValueWrites) {
    Material material = postMaterial(
        ada, R"(["Het \"huis\" is groot/klein. De b\u00f6\u00f6m\tis oud \u2603. Nog een zin."])");
    // A turn anchored in the first sentence: one of three touched, a progress with a fraction.
    std::string tutor = text(startTurn(ada, material.chat,
                                       R"({"action":"explain","anchors":[{"in":"passage","id":")" +
                                           material.passage + R"(","start":0,"end":3}],"text":"Wat?"})"),
                             "tutor.id");
    auto done = ada.put("messages/" + tutor, R"({"content":{"ask":"","parts":[]},"status":"done"})");
    ASSERT_EQ(done.status, 200) << done.body;
    auto added = ada.post(
        "messages/" + tutor + "/cards",
        R"({"cards":[)" + addHuis +
            R"(,{"op":"add","lang":"nl","kind":"word","key":"boom","front":"\"b\u00f6\u00f6m\" / \u2603","back":"tree\n\u0001","example":"De b\u00f6\u00f6m\tis oud \u2603.","hard":true}]})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto reviewed = ada.post("cards/" + text(added.json(), "added.1.id") + "/review", R"({"grade":3})");
    ASSERT_EQ(reviewed.status, 200) << reviewed.body;

    JSONValue::WriteOptions options;
    options.escapeSlashes = false;
    for (const std::string& path : {std::string("cards"), std::string("cards?hard=1&due=1"),
                                    "materials/" + material.id, "chats/" + material.chat + "/messages"}) {
        auto reply = ada.get(path);
        ASSERT_EQ(reply.status, 200) << path << ": " << reply.body;
        EXPECT_EQ(reply.body, JSONValue::parse(reply.body).write(options)) << path;
    }
    auto bag = ada.get("cards").json();
    EXPECT_EQ(integer(bag, "all"), 2);
    EXPECT_EQ(integer(bag, "hard"), 1);
    auto digest = at(ada.get("materials/" + material.id).json(), "digest");
    EXPECT_EQ(count(digest, "touched"), 1u);
    EXPECT_EQ(integer(digest, "cards"), 2);
}

// The bag's text is kept between reads: what is due follows the clock, both ways, and a review shows.
TEST_F(Cards, TheKeptBagFollowsTheClockAndReviews) {
    auto [material, huis, boom] = addHuisAndBoom();
    ASSERT_EQ(ada.post("cards/" + huis + "/review", R"({"grade":3})").status, 200); // due at 09:10

    auto dueCards = [&] {
        std::vector<std::string> ids;
        for (int read = 0; read < 2; ++read) { // the second read finds the kept text
            auto bag = ada.get("cards?due=1").json();
            std::vector<std::string> these;
            for (const auto& item : *at(bag, "cards").arrayValue())
                these.push_back(text(item, "id"));
            EXPECT_EQ(integer(bag, "due"), static_cast<std::int64_t>(these.size()));
            EXPECT_EQ(integer(ada.get("cards").json(), "due"), static_cast<std::int64_t>(these.size()));
            if (read == 1) {
                EXPECT_EQ(these, ids) << "the kept text differs";
            }
            ids = these;
        }
        return ids;
    };
    struct Step {
        const char* now;
        std::vector<std::string> due;
    };
    const Step steps[] = {
        {"2026-03-02T09:05:00Z", {boom}},       {"2026-03-02T09:09:59Z", {boom}},
        {"2026-03-02T09:10:00Z", {boom, huis}}, {"2026-03-02T09:30:00Z", {boom, huis}},
        {"2026-03-02T09:00:00Z", {boom}},       {"2026-03-02T08:59:59Z", {}},
    };
    for (const Step& step : steps) {
        clock.set(step.now);
        EXPECT_EQ(dueCards(), step.due) << step.now;
    }
    clock.set("2026-03-02T09:05:00Z");
    ASSERT_EQ(ada.post("cards/" + boom + "/review", R"({"grade":3})").status, 200); // due at 09:15
    EXPECT_EQ(dueCards(), std::vector<std::string>{});
    clock.set("2026-03-02T09:15:00Z");
    EXPECT_EQ(dueCards(), (std::vector<std::string>{huis, boom}));
}

TEST_F(Cards, OpsAreCheckedBeforeAnythingIsStored) {
    Material material = postMaterial(ada, page);
    std::string tutor = tutorMessage(ada, material.chat);
    std::string learner = text(ada.get("chats/" + material.chat + "/messages").json(), "messages.0.id");
    struct Case {
        std::string path, body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"messages/" + tutor + "/cards", R"({"cards":[{"op":"remove"}]})", 400, "bad_request"},
        {"messages/" + tutor + "/cards",
         R"({"cards":[{"op":"add","lang":"nl","kind":"w","key":"k","front":"f","back":"b"}]})", 400,
         "bad_request"},
        {"messages/" + tutor + "/cards",
         R"({"cards":[{"op":"add","lang":"nl","kind":"w","key":"  ","front":"f","back":"b","example":""}]})",
         422, "invalid"},
        {"messages/" + tutor + "/cards",
         R"({"cards":[{"op":"add","lang":"dutch!","kind":"w","key":"k","front":"f","back":"b","example":""}]})",
         422, "invalid"},
        {"messages/" + tutor + "/cards",
         R"({"cards":[{"op":"add","lang":"nl","kind":"w","key":"k","front":" ","back":"b","example":""}]})",
         422, "invalid"},
        {"messages/" + tutor + "/cards",
         "{\"cards\":[" + addHuis + std::string(",") + addHuis + "," + addHuis + "]}", 200, ""},
        {"messages/" + learner + "/cards", R"({"cards":[)" + addHuis + "]}", 409, "not_a_tutor_message"},
        {"messages/g_00000000000000000000000000/cards", R"({"cards":[)" + addHuis + "]}", 404, "not_found"},
        {"messages/nonsense/cards", R"({"cards":[)" + addHuis + "]}", 404, "not_found"},
    };
    for (const Case& c : cases) {
        auto reply = ada.post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body << " → " << reply.body;
        if (!c.error.empty()) {
            EXPECT_EQ(text(reply.json(), "error"), c.error) << c.body;
        }
    }
    auto detail = text(
        ada.post("messages/" + tutor + "/cards", R"({"cards":[{"op":"add","lang":"nl"}]})").json(), "detail");
    EXPECT_EQ(detail, "cards[0].kind: missing");
    // Only the valid request stored anything: one card, whose three identical ops were one.
    auto bag = ada.get("cards").json();
    EXPECT_EQ(integer(bag, "all"), 1);
    EXPECT_EQ(count(ada.get("cards/" + text(bag, "cards.0.id")).json(), "examples"), 1u);
}

TEST_F(Cards, ExampleMarksIgnoreCaseButNotAccents) {
    Material material = postMaterial(ada, R"(["Het CAFÉ is open. Een cafe."])");
    std::string tutor = tutorMessage(ada, material.chat);
    struct Case {
        std::string key, front, example;
        JSONValue mark; // null: no mark
    };
    const Case cases[] = {
        {"café", "Café", "Het CAFÉ is open.", json("[4,8]")},
        {"kaffee", "cafe", "Het café is open.", JSONValue()},          // accents count
        {"cafeetje", "x", "Een cafeetje in de stad.", json("[4,12]")}, // the key when the front is not there
        {"😀", "😀", "Ja 😀 nee", json("[3,5]")},                         // UTF-16 units
    };
    for (const Case& c : cases) {
        auto added =
            ada.post("messages/" + tutor + "/cards",
                     R"({"cards":[{"op":"add","lang":"nl","kind":"word","key":")" + c.key + R"(","front":")" +
                         c.front + R"(","back":"b","example":")" + c.example + R"("}]})");
        ASSERT_EQ(added.status, 200) << added.body;
        auto detail = ada.get("cards/" + text(added.json(), "added.0.id")).json();
        EXPECT_EQ(at(detail, "examples.0.mark"), c.mark) << c.example;
    }
}

TEST_F(Cards, ReviewsMoveThroughTheStates) {
    auto [material, card, other] = addHuisAndBoom();

    struct Step {
        const char* now;
        int grade;
        const char* state;
        const char* due;
    };
    const Step steps[] = {
        {"2026-03-02T09:00:00Z", 3, "learning", "2026-03-02T09:10:00Z"},
        {"2026-03-02T09:10:00Z", 3, "review", "2026-03-04T09:10:00Z"},
        {"2026-03-02T09:11:00Z", 1, "relearning", "2026-03-02T09:21:00Z"},
        {"2026-03-02T09:21:00Z", 3, "review", "2026-03-03T09:21:00Z"},
    };
    std::int64_t seen = 0;
    for (const Step& step : steps) {
        clock.set(step.now);
        auto reply = ada.post("cards/" + card + "/review", "{\"grade\":" + std::to_string(step.grade) + "}");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(text(reply.json(), "card.state"), step.state) << step.now;
        EXPECT_EQ(text(reply.json(), "card.due"), step.due) << step.now;
        EXPECT_EQ(integer(reply.json(), "card.seen"), ++seen);
    }
    EXPECT_EQ(integer(ada.get("account").json(), "reviews"), 4);
    clock.set("2026-03-02T09:21:00Z");
    EXPECT_EQ(at(ada.get("cards/" + card).json(), "next"),
              json(R"({"again":"2026-03-02T09:31:00Z","hard":"2026-03-03T09:21:00Z",)"
                   R"("good":"2026-03-04T09:21:00Z","easy":"2026-03-05T09:21:00Z"})"));

    clock.set("2026-03-02T09:00:00Z");
    ada.post("cards/" + other + "/review", R"({"grade":4})");
    clock.set("2026-03-05T09:00:00Z"); // three days later: S 34.61
    auto known = ada.post("cards/" + other + "/review", R"({"grade":4.0})").json();
    EXPECT_EQ(at(known, "card.known"), JSONValue(true));
    EXPECT_EQ(text(known, "card.due"), "2026-04-09T09:00:00Z");
    EXPECT_EQ(integer(ada.get("materials/" + material.id).json(), "digest.known"), 1);

    // Refused reviews change nothing.
    auto before = ada.get("cards/" + card).body;
    struct Case {
        std::string path, body;
        int status;
        std::string detail;
    };
    const Case cases[] = {
        {"cards/" + card + "/review", R"({"grade":5})", 422, "grade: must be 1, 2, 3 or 4."},
        {"cards/" + card + "/review", R"({"grade":0})", 422, "grade: must be 1, 2, 3 or 4."},
        {"cards/" + card + "/review", R"({"grade":"3"})", 400, "grade: expected an integer"},
        {"cards/" + card + "/review", R"({"grade":2.5})", 400, "grade: expected an integer"},
        {"cards/" + card + "/review", R"({})", 400, "grade: missing"},
        {"cards/c_00000000000000000000000000/review", R"({"grade":3})", 404, ""},
    };
    for (const Case& c : cases) {
        auto reply = ada.post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(text(reply.json(), "detail"), c.detail);
        }
    }
    EXPECT_EQ(ada.get("cards/" + card).body, before);
    EXPECT_EQ(integer(ada.get("account").json(), "reviews"), 6);

    // Another account sees none of it; a deleted card is gone, its reviews still counted.
    Api bo(server, signIn(server, "Bo"));
    EXPECT_EQ(bo.get("cards/" + card).status, 404);
    EXPECT_EQ(bo.post("cards/" + card + "/review", R"({"grade":3})").status, 404);
    EXPECT_EQ(integer(bo.get("cards").json(), "all"), 0);
    EXPECT_EQ(bo.del("cards/" + card).status, 404);
    EXPECT_EQ(ada.del("cards/" + card).status, 204);
    EXPECT_EQ(ada.get("cards/" + card).status, 404);
    EXPECT_EQ(integer(ada.get("account").json(), "reviews"), 6);
    EXPECT_EQ(integer(ada.get("account").json(), "cards"), 1);
}

TEST_F(Cards, TheTurnBagPutsThisMaterialsDueCardsFirst) {
    Material first = postMaterial(ada, page);
    Material second = postMaterial(ada, R"(["Ein Haus. Der Baum."])");
    std::string tutor1 = tutorMessage(ada, first.chat), tutor2 = tutorMessage(ada, second.chat);
    ada.post("messages/" + tutor1 + "/cards", R"({"cards":[)" + addHuis + "]}");
    clock.set("2026-03-02T09:05:00Z");
    auto haus =
        ada.post(
               "messages/" + tutor2 + "/cards",
               R"({"cards":[{"op":"add","lang":"de","kind":"word","key":"Haus","front":"Haus","back":"house","example":"Ein Haus."}]})")
            .json();
    std::string hausId = text(haus, "added.0.id");

    auto bag = at(startTurn(ada, second.chat, "{}"), "bag");
    ASSERT_EQ(count(bag, ""), 2u);
    EXPECT_EQ(text(bag, "0.id"), hausId);
    ASSERT_EQ(ada.patch("materials/" + second.id, R"({"languages":["de"]})").status, 200);
    bag = at(startTurn(ada, second.chat, "{}"), "bag");
    ASSERT_EQ(count(bag, ""), 1u);
    EXPECT_EQ(text(bag, "0.key"), "haus");

    // In a card's own chat the card comes first.
    std::string cardChat = text(ada.get("cards/" + hausId).json(), "chat");
    auto cardTurn = startTurn(ada, cardChat, "{}");
    EXPECT_EQ(text(cardTurn, "bag.0.id"), hausId);
    EXPECT_EQ(count(cardTurn, "bag"), 1u);
}

} // namespace
} // namespace vesk::test
