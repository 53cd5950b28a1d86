#include "engine/Prompt.h"
#include "EngineFixtures.h"
#include "harness/Wire.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::makePassage;
using test::spanOf;

Prompt prompt(Profile profile = test::testProfile()) {
    return Prompt{test::testHarness(), std::move(profile)};
}

TEST(Prompt, FillsTheHarnessTemplates) {
    EXPECT_EQ(prompt().systemPrompt(), "You teach in English. Answer in English.");
    EXPECT_EQ(prompt().previewSystem(), "Gloss for a speaker of English.");
    Profile unknown = test::testProfile();
    unknown.support = "qx";
    EXPECT_EQ(prompt(unknown).systemPrompt(), "You teach in qx. Answer in qx.");

    EXPECT_EQ(prompt().previewMessage("Fuchs",
                                      "Der Fuchs schl\xC3\xA4"
                                      "ft.",
                                      {}),
              "Selection: Fuchs\nSentence: Der Fuchs schl\xC3\xA4"
              "ft.\nLanguages: unknown");
    // Inserted values are not filled again, whatever they hold.
    EXPECT_EQ(prompt().previewMessage("{{sentence}} & <b>", "s {{languages}}", {"de", "fr"}),
              "Selection: {{sentence}} & <b>\nSentence: s {{languages}}\nLanguages: German, French");
}

TEST(Prompt, GoalLines) {
    Profile profile;
    profile.languages = {{"de", "B1", "Goethe B1"},
                         {"fr", std::nullopt, "DELF B2"},
                         {"es", std::nullopt, std::nullopt},
                         {"it", "A2", std::nullopt}};
    struct Row {
        std::vector<std::string> codes;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {{}, {"de: level B1, exam Goethe B1", "fr: exam DELF B2", "it: level A2"}},
        {{"it", "de"}, {"de: level B1, exam Goethe B1", "it: level A2"}},
        {{"es"}, {}},
        {{"DE", "pt"}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(prompt(profile).goalLines(row.codes), row.lines) << ::testing::PrintToString(row.codes);
}

// The fox text: three paragraphs in the first passage, one in the second.
Material foxMaterial() {
    auto material =
        test::makeMaterial({makePassage("p1", {"\xF0\x9F\x98\x80 Der \"Fuchs\" & die <Katze>.", " ",
                                               "Er tr\xC3\xA4umt.", "\n", "Dann wacht er auf."}),
                            makePassage("p2", {"Der Hund \xF0\x9F\x90\x95 bellt.", "\n\n", "Ende."})});
    material.title = "Der \"Fuchs\" & die <Katze>";
    material.questions = {
        {"q1",
         1,
         "Wer schl\xC3\xA4"
         "ft?",
         {"der Fuchs", "die Katze", "der Hund"},
         AnswerResult{"der Fuchs", true, 0}},
        {"q2",
         2,
         "Warum?",
         {},
         AnswerResult{"Er ist m\xC3\xBC"
                      "de.",
                      std::nullopt, std::nullopt}},
        {"q3", 3, "Wer bellt?", {"A", "B"}, AnswerResult{"A", false, 1}},
        {"q4", 4, "Und dann?", {"nichts"}, std::nullopt},
    };
    material.digest.cards = 3;
    material.digest.known = 1;
    material.digest.progress = 0.125;
    material.digest.touched = {{"p1", 0}, {"p1", 1}, {"p1", 1}, {"gone", 0}, {"p2", 1}};
    return material;
}

TEST(Prompt, MaterialBlocks) {
    test::GoldenFile golden("subject-material.txt");
    const auto fox = foxMaterial();
    const auto& p1 = fox.passages[0];
    const auto selections =
        makeSelections({Anchor(spanOf(p1, "tr\xC3\xA4umt"))}, &fox, {}, test::testHarness());
    golden.expect("a text without path, with index, goals, questions and progress",
                  prompt().materialContext(fox, selections, {{"Deutsch", "B1"}, {"Englisch & mehr"}}));

    auto placed = fox;
    placed.path = {"Deutsch", "Tiere"};
    placed.source = "https://example.org/fuchs?a=1&b=2";
    placed.level = "B1";
    placed.image = "i_0123456789ABCDEFGHIJKLMNOP";
    placed.languages = {"de", "fr"};
    placed.questions.clear();
    placed.digest = {};
    placed.digest.progress = 0.5;
    placed.digest.touched = {{"p1", 0}, {"p1", 1}, {"p1", 2}, {"p2", 0}, {"p2", 1}};
    golden.expect("a text with every attribute, everything touched",
                  prompt().materialContext(placed, {}, {{"never", "shown"}}));

    auto bare = test::makeMaterial({makePassage("p", {"Nur \xF0\x9F\x98\x80 ein Satz."})}, {});
    bare.title = "Bare";
    Profile noGoals = test::testProfile();
    noGoals.languages = {{"es", std::nullopt, std::nullopt}};
    golden.expect("a bare text without goals", prompt(noGoals).materialContext(bare, {}, {}));
    golden.expect("a bare text with every goal of the profile", prompt().materialContext(bare, {}, {}));

    auto empty = test::makeMaterial({}, {"de"});
    golden.expect("a text without sentences", prompt().materialContext(empty, {}, {}));
}

// A text of `count` sentences of `words` words each ("S7 w w w."), over the given passage sizes, with a
// paragraph break after every tenth sentence.
Material longMaterial(std::vector<int> passageSizes, int words) {
    std::vector<Passage> passages;
    int number = 0;
    for (std::size_t p = 0; p < passageSizes.size(); ++p) {
        std::vector<std::string> pieces;
        for (int i = 0; i < passageSizes[p]; ++i) {
            ++number;
            if (i > 0)
                pieces.push_back(number % 10 == 1 ? "\n" : " ");
            std::string sentence = (number == 1 ? "\xF0\x9F\x98\x80S" : "S") + std::to_string(number);
            for (int w = 1; w < words; ++w)
                sentence += " w";
            pieces.push_back(sentence + ".");
        }
        passages.push_back(makePassage("p" + std::to_string(p + 1), pieces));
    }
    return test::makeMaterial(std::move(passages));
}

Selection at(const Material& material, int number) {
    int before = 0;
    for (const auto& passage : material.passages) {
        const int count = static_cast<int>(passage.sentences.size());
        if (number <= before + count) {
            const auto& pair = passage.sentences[static_cast<std::size_t>(number - before - 1)];
            return *passageSelection(passage.id, pair[0] + 1, pair[0] + 2, material);
        }
        before += count;
    }
    ADD_FAILURE() << "no sentence " << number;
    return {};
}

// The text block in short: runs of sentence numbers, "…" and "¶" for an empty line.
std::string outline(const std::string& context) {
    const auto from = context.find("<text>\n") + 7;
    const auto to = context.find("</text>");
    std::string out;
    std::optional<int> runStart, runEnd;
    auto flush = [&] {
        if (runStart) {
            out += (out.empty() ? "" : " ") + std::to_string(*runStart) +
                   (*runEnd != *runStart ? "-" + std::to_string(*runEnd) : "");
            runStart.reset();
        }
    };
    std::size_t lineStart = from;
    while (lineStart < to) {
        const auto lineEnd = context.find('\n', lineStart);
        const std::string line = context.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line == "\u2026" || line.empty()) {
            flush();
            out += (out.empty() ? "" : " ") + std::string(line.empty() ? "\u00B6" : "\u2026");
            continue;
        }
        const int number =
            std::stoi(line.substr(line.find_first_of("0123456789", line.find(' ') == 0 ? 1 : 0)));
        if (runStart && number == *runEnd + 1) {
            runEnd = number;
        } else {
            flush();
            runStart = runEnd = number;
        }
    }
    flush();
    return out;
}

TEST(Prompt, WholeTextUpToThreeThousandWords) {
    const auto exact = longMaterial({200}, 15);
    std::string whole;
    for (int p = 1; p < 20; ++p)
        whole += std::to_string(p * 10 - 9) + "-" + std::to_string(p * 10) + " \u00B6 ";
    whole += "191-200";
    EXPECT_EQ(outline(prompt().materialContext(exact, {}, {})), whole);

    auto over = exact;
    over.passages[0].text += " w";
    over.passages[0].sentences.back()[1] += 2;
    EXPECT_EQ(outline(prompt().materialContext(over, {}, {})),
              "1-10 \u00B6 11-20 \u00B6 21-30 \u00B6 31-40 \u2026");
}

TEST(Prompt, ExcerptWindowsAroundTheSelections) {
    const auto one = longMaterial({200}, 16);
    const auto two = longMaterial({120, 80}, 16);
    std::vector<Selection> many;
    for (int i = 0; i < 41; ++i)
        many.push_back(at(one, 4 + i * 4));
    Selection inChat;
    inChat.place = Selection::ChatPlace{"t1"};

    struct Row {
        const char* name;
        const Material& material;
        std::vector<Selection> selections;
        std::string outline;
    };
    const Row rows[] = {
        {"no selection", one, {}, "1-10 \u00B6 11-20 \u00B6 21-30 \u00B6 31-40 \u2026"},
        {"only a chat selection", one, {inChat}, "1-10 \u00B6 11-20 \u00B6 21-30 \u00B6 31-40 \u2026"},
        {"one at 101",
         one,
         {at(one, 101)},
         "1 \u2026 81-90 \u00B6 91-100 \u00B6 101-110 \u00B6 111-120 \u2026"},
        {"two",
         one,
         {at(one, 55), inChat, at(one, 150)},
         "1 \u2026 45-50 \u00B6 51-60 \u00B6 61-64 \u2026 140 \u00B6 141-150 \u00B6 151-159 \u2026"},
        {"three, the last at the end",
         one,
         {at(one, 10), at(one, 100), at(one, 198)},
         "1 \u2026 4-10 \u00B6 11-16 \u2026 94-100 \u00B6 101-106 \u2026 192-200"},
        {"a window reaching back past the start",
         one,
         {at(one, 5), at(one, 12)},
         "1-10 \u00B6 11-20 \u00B6 21 \u2026"},
        {"41 selections", one, many,
         [] {
             std::string keep = "1";
             for (int i = 0; i < 41; ++i)
                 keep += " \u2026 " + std::to_string(4 + i * 4);
             return keep + " \u2026";
         }()},
        {"the first sentence of every passage",
         two,
         {at(two, 160)},
         "1 \u2026 121 \u2026 140 \u00B6 141-150 \u00B6 151-160 \u00B6 161-170 \u00B6 171-179 \u2026"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(outline(prompt().materialContext(row.material, row.selections, {})), row.outline)
            << row.name;
}

TEST(Prompt, ExcerptGolden) {
    const auto two = longMaterial({120, 80}, 16);
    test::GoldenFile("subject-excerpt.txt")
        .expect("one selection near the end of the second passage",
                prompt().materialContext(two, {at(two, 195)}, {}));
}

CardDetail foxCard() {
    CardDetail detail;
    detail.chat = "chat-c1";
    detail.card.id = "c1";
    detail.card.lang = "de";
    detail.card.kind = "word & \"phrase\"";
    detail.card.key = "fuchs";
    detail.card.front = "der <Fuchs> \xF0\x9F\xA6\x8A";
    detail.card.back = "the fox & co";
    detail.card.state = CardSummary::State::relearning;
    detail.card.seen = 7;
    detail.card.known = true;
    detail.card.image = "i_\"x\"";
    Example first;
    first.say = "Der Fuchs schl\xC3\xA4"
                "ft.";
    first.material.title = "Der Fuchs";
    Example second;
    second.say = "Ein \"Fuchs\" & <Hund>.";
    second.material.title = "Tiere & mehr";
    detail.examples = {first, second};
    return detail;
}

TEST(Prompt, CardBlocks) {
    test::GoldenFile golden("subject-card.txt");
    golden.expect("a known card with a picture, goals and examples", prompt().cardContext(foxCard()));
    auto plain = foxCard();
    plain.card.lang = "it";
    plain.card.kind = "word";
    plain.card.state = CardSummary::State::new_;
    plain.card.known = false;
    plain.card.image.reset();
    plain.examples.clear();
    golden.expect("a new card without picture, goals or examples", prompt().cardContext(plain));
}

CardSummary bagCard(std::string id, std::string front, std::string back, CardSummary::State state, bool known,
                    bool hard) {
    CardSummary card;
    card.id = std::move(id);
    card.lang = "de";
    card.kind = "word";
    card.front = std::move(front);
    card.back = std::move(back);
    card.state = state;
    card.known = known;
    card.hard = hard;
    return card;
}

TEST(Prompt, TheAsk) {
    const auto fox = foxMaterial();
    const auto& p1 = fox.passages[0];
    const auto& harness = test::testHarness();
    const auto selections = makeSelections({Anchor(spanOf(p1, "tr\xC3\xA4umt")), Anchor(spanOf(p1, "wacht")),
                                            Anchor(MessageAnchor{"t9", "x", "y"})},
                                           &fox, {}, harness);
    ASSERT_EQ(selections.size(), 3u);
    const std::vector<CardSummary> bag = {
        bagCard("c9", "Fuchs", "fox", CardSummary::State::new_, false, false),
        bagCard("c10", "<Katze> & \"Maus\"", "cat", CardSummary::State::review, true, true),
        bagCard("c11", "Hund", "dog", CardSummary::State::relearning, false, true),
    };
    const Action* explain = harness.action("explain");
    const Action* check = harness.action("check");
    TurnStart start;
    start.action = "explain";
    start.text = "ignored: the action has a prompt";

    test::GoldenFile golden("ask.txt");
    golden.expect("an action with a prompt, a bag and three selections",
                  prompt().learnerTurn(explain, start, selections, std::nullopt, fox.title, bag));
    golden.expect("an action with a prompt and no selection",
                  prompt().learnerTurn(explain, start, {}, std::nullopt, fox.title, {}));

    TurnStart asked;
    asked.action = "look \"up\" & <more>";
    asked.text = "Was hei\xC3\x9Ft das?";
    golden.expect("an action id that names no harness action",
                  prompt().learnerTurn(nullptr, asked, {selections[0]}, std::nullopt, fox.title, {}));
    asked.action = "check";
    golden.expect("an action without prompt writes the request's text",
                  prompt().learnerTurn(check, asked, {selections[1]}, std::nullopt, fox.title, {}));
    golden.expect("no action and no text",
                  prompt().learnerTurn(nullptr, TurnStart{}, selections, std::nullopt, fox.title, {}));
}

ComponentProps quiz(const std::string& json) {
    return Wire::decodeWidget("quiz", JSONValue::parse(json));
}

TEST(Prompt, AnswerMarkup) {
    const auto fox = foxMaterial();
    const auto& harness = test::testHarness();
    const auto selections = makeSelections(
        {Anchor(spanOf(fox.passages[0], "tr\xC3\xA4umt")), Anchor(spanOf(fox.passages[1], "bellt"))}, &fox,
        {}, harness);
    TurnStart start;
    start.action = "answer";
    start.text = "never written for an answer";

    struct Row {
        const char* name;
        Answer answer;
        std::vector<Selection> selections;
    };
    const Row rows[] = {
        {"a question judged right, with the right option",
         {fox.questions[0], "der Fuchs", true, 2},
         {selections[0]}},
        {"a question judged wrong, without options", {fox.questions[1], "Weil.", false, std::nullopt}, {}},
        {"a choice quiz left to the tutor",
         {AnsweredWidget{
              "t\"1", 0,
              quiz(
                  R"({"kind":"choice","ask":"Wer?","options":["Fuchs","Hund"],"answer":0,"explain":"a/b"})")},
          "Hund", std::nullopt, std::nullopt},
         selections},
        {"a cloze quiz",
         {AnsweredWidget{
              "t1", 1,
              quiz(
                  R"({"kind":"cloze","ask":"Fill","prompt":"Er ___.","answer":"tr\u00e4umt","explain":"x"})")},
          "tr\xC3\xA4umt", true, std::nullopt},
         {selections[0]}},
        {"an order quiz",
         {AnsweredWidget{
              "t1", 2, quiz(R"({"kind":"order","ask":"Order","answer":["Er","tr\u00e4umt"],"explain":"x"})")},
          "tr\xC3\xA4umt Er", false, std::nullopt},
         {}},
        {"a translate quiz",
         {AnsweredWidget{
              "t1", 3,
              quiz(
                  R"({"kind":"translate","ask":"Translate","prompt":"He dreams.","answer":"Er tr\u00e4umt.","explain":"x"})")},
          "Er schl\xC3\xA4"
          "ft.",
          std::nullopt, std::nullopt},
         {}},
        {"an exam task",
         {AnsweredWidget{
              "t2", 0,
              Wire::decodeWidget(
                  "exam-task",
                  JSONValue::parse(
                      R"({"exam":"Goethe B1","text":"T","ask":"A?","options":["x","y"],"answer":1,"explain":"e"})"))},
          "y", true, std::nullopt},
         {}},
    };
    test::GoldenFile golden("ask-answer.txt");
    for (const auto& row : rows)
        golden.expect(row.name, prompt().learnerTurn(harness.action("answer"), start, row.selections,
                                                     row.answer, fox.title, {}));
}

TEST(Prompt, CacheKey) {
    const auto fox = foxMaterial();
    const auto& p1 = fox.passages[0];
    const auto& harness = test::testHarness();
    const auto first = at(fox, 2);
    const auto key = prompt().cacheKey("explain", first, fox);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(prompt().cacheKey("explain", first, fox), key);

    // The key carries the paragraph in full even after another selection showed it in the ask.
    std::set<std::string> shown = {"p1:0"};
    EXPECT_NE(selectionMarkup(shown, first), [&] {
        std::set<std::string> fresh;
        return selectionMarkup(fresh, first);
    }());

    auto emptyLevel = fox;
    emptyLevel.level = "";
    EXPECT_EQ(prompt().cacheKey("explain", first, emptyLevel), key);

    Harness newer = harness;
    newer.promptVersion = "4567ef";
    const Prompt newerPrompt{newer, test::testProfile()};
    EXPECT_NE(newerPrompt.cacheKey("explain", first, fox), key);

    const auto wider = *passageSelection("p1", spanOf(p1, "Er").start, spanOf(p1, "tr\xC3\xA4umt").end, fox);
    auto leveled = fox;
    leveled.level = "B1";
    auto french = fox;
    french.languages = {"de", "fr"};
    Profile otherSupport = test::testProfile();
    otherSupport.support = "fr";
    const std::string changed[] = {
        prompt().cacheKey("explain", wider, fox),    prompt().cacheKey("explain", at(fox, 3), fox),
        prompt().cacheKey("check", first, fox),      prompt().cacheKey("explain", first, leveled),
        prompt().cacheKey("explain", first, french), prompt(otherSupport).cacheKey("explain", first, fox),
    };
    for (const auto& other : changed)
        EXPECT_NE(other, key);

    // A text without languages brings in every goal of the profile, so the profile's goals change its key.
    auto unknown = fox;
    unknown.languages = {};
    Profile fewerGoals = test::testProfile();
    fewerGoals.languages.pop_back();
    fewerGoals.languages.pop_back();
    EXPECT_NE(prompt(fewerGoals).cacheKey("explain", first, unknown),
              prompt().cacheKey("explain", first, unknown));
    EXPECT_EQ(prompt(fewerGoals).cacheKey("explain", first, fox), key);
}

} // namespace
} // namespace vesk
