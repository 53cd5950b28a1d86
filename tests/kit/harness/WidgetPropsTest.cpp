#include "harness/ComponentProps.h"
#include "harness/Wire.h"

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace vesk;

namespace {

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

std::string decodingText(std::string_view widget, std::string_view input) {
    try {
        Wire::decodeWidget(widget, json(input));
    } catch (const std::exception& e) {
        return Wire::describeDecodingError(e);
    }
    return "decoded";
}

} // namespace

TEST(WidgetRegistry, NamesEighteenKindsInTheirFixedOrder) {
    const std::vector<std::string_view> expected = {
        "alternatives", "contrast", "correction", "custom",         "dialogue", "exam-task",
        "examples",     "explain",  "forms",      "gloss-chunks",   "next",     "pattern",
        "picture",      "register", "scene",      "sentence-frame", "quiz",     "shadow"};
    EXPECT_EQ(std::vector<std::string_view>(widgetNames.begin(), widgetNames.end()), expected);
    EXPECT_EQ(widgetDecoders().size(), 18u);
    for (auto name : expected)
        EXPECT_TRUE(widgetDecoders().contains(name)) << name;
    for (auto name : {"exam_task", "examTask", "Quiz", "SceneLabels", ""})
        EXPECT_FALSE(widgetDecoders().contains(name)) << name;
}

// The smallest valid input of every kind decodes into its own case and writes back unchanged; a "fold"
// member beside the props is ignored by the props.
TEST(WidgetRegistry, EveryKindDecodesAValidInputAndWritesItBack) {
    auto inputs = json(readFile(fs::path(VESK_TEST_DATA) / "harness" / "widgets" / "required-only.json"));
    ASSERT_EQ(inputs.objectValue()->size(), 18u);
    for (const auto& [name, input] : *inputs.objectValue()) {
        SCOPED_TRACE(name);
        ComponentProps props = Wire::decodeWidget(name, input);
        EXPECT_EQ(props.widgetName(), name);
        EXPECT_EQ(toJSON(props), input);

        JSONValue folded = input;
        folded.objectValue()->set("fold", JSONValue(true));
        EXPECT_EQ(Wire::decodeWidget(name, folded), props);
    }
}

TEST(WidgetRegistry, BadInputsGiveOneReadableLine) {
    struct Case {
        std::string widget;
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"exam_task", R"({})", "no widget named exam_task"},
        {"quiz", R"({"kind": "choice", "answer": 1, "explain": "x"})", R"(missing "ask" at the top)"},
        {"quiz", R"({"kind": "Choice", "ask": "?", "answer": 1, "explain": "x"})",
         R"(unknown value "Choice" at kind)"},
        {"quiz", R"({"kind": "cloze", "ask": "?", "answer": [1], "explain": "x"})",
         "no case of Answer matches at answer"},
        {"quiz", R"({"kind": "cloze", "ask": "?", "answer": {"a": 1}, "explain": "x"})",
         "no case of Answer matches at answer"},
        {"quiz", R"({"kind": "order", "ask": "?", "options": "a b", "answer": ["a"], "explain": "x"})",
         "wrong type at options: expected Array"},
        {"quiz", R"([1])", "wrong type at the top: expected Quiz"},
        {"examples",
         R"({"target": "t", "items": [{"say": "a", "mean": "", "mark": ""}, {"say": "b", "mean": "", "mark": ""}, {"say": 3, "mean": "", "mark": ""}]})",
         "wrong type at items.2.say: expected String"},
        {"examples", R"({"target": "t", "items": [{"mean": "m", "mark": ""}]})",
         R"(missing "say" at items.0)"},
        {"alternatives", R"({"original": null, "items": []})", "null at original: expected String"},
        {"contrast", R"({"key": "k", "sides": [{"say": "s", "mean": "m", "use": "u"}]})",
         R"(missing "example" at sides.0)"},
        {"contrast",
         R"({"key": "k", "sides": [{"say": "s", "mean": "m", "use": "u", "example": {"say": "s"}}]})",
         R"(missing "mean" at sides.0.example)"},
        {"correction", R"({"wrote": "a", "fixed": "a", "ok": "true", "fixes": []})",
         "wrong type at ok: expected Bool"},
        {"custom",
         R"({"title": "t", "blocks": [{"kind": "text", "text": "a"}, {"kind": "Say", "say": "b"}]})",
         "unknown kind: Say at blocks.1.kind"},
        {"custom", R"({"title": "t", "blocks": [{"say": "b"}]})", R"(missing "kind" at blocks.0)"},
        {"custom", R"({"title": "t", "blocks": [{"kind": 1}]})",
         "wrong type at blocks.0.kind: expected String"},
        {"custom", R"({"title": "t", "blocks": [{"kind": "text"}]})", R"(missing "text" at blocks.0)"},
        {"custom",
         R"({"title": "t", "blocks": [{"kind": "table", "head": [], "rows": [["a", {"note": "n"}, 3]]}]})",
         "no case of RowItem matches at blocks.0.rows.0.2"},
        {"custom", R"({"title": "t", "blocks": [{"kind": "table", "head": [], "rows": [[{}]]}]})",
         "no case of RowItem matches at blocks.0.rows.0.0"},
        {"dialogue",
         R"({"situation": "s", "a": "A", "b": "B", "lines": [{"by": "A", "say": "s", "mean": "m"}]})",
         R"(unknown value "A" at lines.0.by)"},
        {"exam-task",
         R"({"exam": "e", "text": "t", "ask": "a", "options": [], "answer": "2", "explain": "x"})",
         "wrong type at answer: expected Double"},
        {"explain", R"({"title": "t", "kind": "k", "points": [], "table": {"head": [], "rows": [[1]]}})",
         "wrong type at table.rows.0.0: expected String"},
        {"forms", R"({"lemma": "l", "pos": "p", "table": null})", "null at table: expected Table"},
        {"gloss-chunks", R"({"text": "t", "chunks": []})", R"(missing "translation" at the top)"},
        {"gloss-chunks",
         R"({"text": "t", "chunks": [], "translation": "", "links": {"k": {"lemma": "l", "means": "m"}}})",
         R"(missing "kind" at links.k)"},
        {"next", R"({"items": [{"action": "explain"}]})", R"(missing "label" at items.0)"},
        {"pattern", R"({"frame": "f", "mean": "m", "slots": [{"hint": "h", "fill": "x"}], "built": []})",
         "wrong type at slots.0.fill: expected Array"},
        {"picture", R"({"image": "i", "say": "s"})", R"(missing "means" at the top)"},
        {"register", R"({"mean": "m", "formal": {"label": "l", "say": "s", "marks": []}})",
         R"(missing "informal" at the top)"},
        {"scene", R"({"image": "i", "title": "t", "means": "m", "words": [{"say": "s", "means": false}]})",
         "wrong type at words.0.means: expected String"},
        {"sentence-frame",
         R"({"say": "s", "mean": "m", "slots": [{"name": "n", "words": "w", "verb": "yes"}]})",
         "wrong type at slots.0.verb: expected Bool"},
        {"shadow", R"({"lines": [{"say": "s", "mean": "m"}], "speed": "slow"})",
         "wrong type at speed: expected Double"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodingText(c.widget, c.input), c.error) << c.widget << " " << c.input;
}

TEST(WidgetProps, OptionalFieldsAreAbsentWhenMissingOrNullAndNeverWritten) {
    auto list = std::get<Custom>(Wire::decodeWidget(
        "custom", json(R"({"title": "t", "blocks": [{"kind": "list", "ordered": null, "items": []},
                                                    {"kind": "list", "ordered": false, "items": []},
                                                    {"kind": "say", "say": "hoi", "items": [1]}]})")));
    ASSERT_EQ(list.blocks.size(), 3u);
    EXPECT_EQ(std::get<ListBlock>(list.blocks[0]).ordered, std::nullopt);
    EXPECT_NE(list.blocks[0], list.blocks[1]); // absent differs from false
    EXPECT_EQ(jsonString(toJSON(list.blocks[2])), R"({"kind":"say","say":"hoi"})");

    auto explain = std::get<Explain>(
        Wire::decodeWidget("explain", json(R"({"title": "t", "kind": "k", "points": [], "table": null})")));
    EXPECT_FALSE(explain.table);

    auto gloss = [](std::string_view links) {
        return std::get<GlossChunks>(Wire::decodeWidget(
            "gloss-chunks",
            json(
                std::string(
                    R"({"text": "t", "chunks": [{"words": [["a"], ["b", "c", "nowhere"]]}], "translation": "x")") +
                std::string(links) + "}")));
    };
    EXPECT_FALSE(gloss("").links);
    EXPECT_EQ(gloss(R"(, "links": {})").links, (std::map<std::string, GlossChunks::Link>{}));
    EXPECT_NE(gloss(""), gloss(R"(, "links": {})"));

    auto shadow = Wire::decodeWidget("shadow", json(R"({"lines": []})"));
    EXPECT_FALSE(std::get<Shadow>(shadow).speed);
    EXPECT_EQ(jsonString(toJSON(shadow)), R"({"lines":[]})");
    EXPECT_EQ(jsonString(toJSON(Wire::decodeWidget("shadow", json(R"({"lines": [], "speed": 0.75})")))),
              R"({"lines":[],"speed":0.75})");
    EXPECT_EQ(jsonString(toJSON(Wire::decodeWidget(
                  "next", json(R"({"items": [{"label": "l", "ask": "a", "action": "x"}]})")))),
              R"({"items":[{"action":"x","ask":"a","label":"l"}]})");

    auto frame = [](std::string_view verb) {
        return Wire::decodeWidget(
            "sentence-frame",
            json(std::string(R"({"say": "s", "mean": "m", "slots": [{"name": "n", "words": "w")") +
                 std::string(verb) + "}]}"));
    };
    EXPECT_NE(frame(""), frame(R"(, "verb": false)"));
    EXPECT_EQ(frame(""), frame(R"(, "verb": null)"));
}

TEST(WidgetProps, UntaggedUnionsTakeTheFirstFormThatReads) {
    auto answer = [](std::string_view value) {
        return std::get<Quiz>(
                   Wire::decodeWidget(
                       "quiz",
                       json(std::string(R"({"kind": "choice", "ask": "?", "explain": "", "answer": )") +
                            std::string(value) + "}")))
            .answer;
    };
    EXPECT_EQ(answer("2"), QuizAnswer(2.0));
    EXPECT_EQ(answer("2.0"), QuizAnswer(2.0));
    EXPECT_EQ(answer(R"("2")"), QuizAnswer(std::string("2")));
    EXPECT_EQ(answer(R"(["a", "b"])"), QuizAnswer(std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(jsonString(coding::writeValue(answer("2"))), "2");

    auto cells =
        std::get<TableBlock>(
            std::get<Custom>(
                Wire::decodeWidget("custom", json(R"({"title": "", "blocks": [{"kind": "table", "head": ["x"],
                                              "rows": [["a", {"note": "n", "say": "ignored"}], []]}]})")))
                .blocks[0])
            .rows;
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0][0], TableRowItem(std::string("a")));
    EXPECT_EQ(cells[0][1], TableRowItem(NoteCell{"n"}));
    EXPECT_EQ(jsonString(coding::writeValue(cells[0])), R"(["a",{"note":"n"}])");
}

TEST(WidgetProps, EqualityAndHashFollowCaseAndFields) {
    const char* quizInput =
        R"({"kind": "cloze", "ask": "?", "prompt": "Ik ___", "answer": "ben", "explain": ""})";
    auto a = Wire::decodeWidget("quiz", json(quizInput));
    auto b = Wire::decodeWidget("quiz", json(quizInput));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ComponentProps>{}(a), std::hash<ComponentProps>{}(b));
    auto c = Wire::decodeWidget("custom", json(R"({"title": "?", "blocks": []})"));
    EXPECT_NE(a, c);
    EXPECT_EQ(c.widgetName(), "custom");

    std::set<std::size_t> hashes;
    auto inputs = json(readFile(fs::path(VESK_TEST_DATA) / "harness" / "widgets" / "required-only.json"));
    for (const auto& [name, input] : *inputs.objectValue())
        hashes.insert(std::hash<ComponentProps>{}(Wire::decodeWidget(name, input)));
    EXPECT_EQ(hashes.size(), 18u);
}
