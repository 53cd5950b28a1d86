#include "harness/Wire.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

ToolSpec tool(std::string name, ToolSpec::Kind kind, std::optional<std::string> widget) {
    return ToolSpec{std::move(name), kind, std::move(widget),
                    std::nullopt,    "",   json(R"({"type": "object", "properties": {}})")};
}

Harness tutorHarness() {
    Harness h;
    h.tools = {tool("show_quiz", ToolSpec::Kind::widget, "quiz"),
               tool("search_bag", ToolSpec::Kind::data, std::nullopt),
               tool("show_next", ToolSpec::Kind::widget, "next")};
    return h;
}

const char* quizInput =
    R"({"kind": "choice", "ask": "Which?", "options": ["a", "b"], "answer": 1, "explain": "b"})";
const char* nextInput = R"({"items": [{"label": "More"}]})";

ReplyPart text(std::string t) {
    return TextPart{std::move(t)};
}

ReplyPart call(std::string name, std::string_view input, std::optional<bool> error = std::nullopt) {
    return ToolPart{"t_1", std::move(name), json(input), JSONValue("shown"), error};
}

ReplyBlock textBlock(std::string t) {
    return ReplyText{std::move(t)};
}

ReplyBlock tagBlock(std::int64_t index, std::string_view widget, std::string_view input, bool fold = false) {
    return WidgetTag{index, Wire::decodeWidget(widget, json(input)), fold};
}

} // namespace

TEST(ReplyBlocks, MergesTextAndNumbersOnlyTheWidgetsThatDecode) {
    const Harness h = tutorHarness();
    const std::string badQuiz = R"({"kind": "choice"})";
    struct Case {
        std::string name;
        std::vector<ReplyPart> parts;
        std::vector<ReplyBlock> blocks;
    };
    const std::vector<Case> cases = {
        {"empty text between texts", {text("Hallo"), text(""), text(" daar")}, {textBlock("Hallo daar")}},
        {"widget then empty text",
         {call("show_quiz", quizInput), text("")},
         {tagBlock(0, "quiz", quizInput)}},
        {"skipped parts take no number",
         {call("show_quiz", quizInput, true), call("search_bag", R"({"query": "x"})"),
          call("show_quiz", badQuiz), call("show_unknown", quizInput), text("Let op:"),
          call("show_quiz", quizInput)},
         {textBlock("Let op:"), tagBlock(0, "quiz", quizInput)}},
        {"error false still counts", {call("show_quiz", quizInput, false)}, {tagBlock(0, "quiz", quizInput)}},
        {"text between widgets",
         {call("show_quiz", quizInput), text("Goed zo."), call("show_next", nextInput)},
         {tagBlock(0, "quiz", quizInput), textBlock("Goed zo."), tagBlock(1, "next", nextInput)}},
        {"text split around a skipped widget",
         {text("a"), call("show_quiz", badQuiz), text("b")},
         {textBlock("ab")}},
        {"call written as text takes the next number",
         {call("show_next", nextInput),
          text(std::string(
              "Try this:\n<invoke name=\"show_quiz\">\n<parameter name=\"kind\">choice</parameter>\n"
              "<parameter name=\"ask\">Which?</parameter>\n<parameter name=\"options\">[\"a\", "
              "\"b\"]</parameter>\n"
              "<parameter name=\"answer\">1</parameter>\n<parameter "
              "name=\"explain\">b</parameter>\n</invoke>\nDone.")),
          call("show_quiz", quizInput)},
         {tagBlock(0, "next", nextInput), textBlock("Try this:\nDone."), tagBlock(1, "quiz", quizInput),
          tagBlock(2, "quiz", quizInput)}},
        {"shown record of a data tool stays out",
         {text(R"(Found it.<shown tool="search_bag">{"query": "x"}</shown>)")},
         {textBlock("Found it.")}},
        {"unfinished tag stays text", {text("Compare <sho")}, {textBlock("Compare <sho")}},
        {"fold is a boolean only",
         {call("show_next", R"({"items": [], "fold": "true"})"),
          call("show_next", R"({"items": [], "fold": true})")},
         {tagBlock(0, "next", R"({"items": []})"), tagBlock(1, "next", R"({"items": []})", true)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wire::replyBlocks(c.parts, h), c.blocks) << c.name;
    }

    EXPECT_EQ(Wire::replyBlocks(TurnContent{"ask", {text("x"), call("show_quiz", quizInput)}}, Harness{}),
              std::vector<ReplyBlock>{textBlock("x")});
}

TEST(Wire, DecodingErrorsNameTheirPlace) {
    try {
        Wire::decodeWidget("exam_task", json("{}"));
        FAIL();
    } catch (const Wire::WidgetError& e) {
        EXPECT_EQ(e.message, "no widget named exam_task");
        EXPECT_EQ(Wire::describeDecodingError(e), "no widget named exam_task");
    }
    try {
        Wire::decodeWidget("next", json(R"({"items": [{"label": 1}]})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(Wire::describeDecodingError(e), "wrong type at items.0.label: expected String");
    }
    EXPECT_EQ(Wire::describeDecodingError(std::runtime_error("disk full")), "disk full");
}

TEST(Wire, EventsCompareAndHashByCaseAndFields) {
    auto props = Wire::decodeWidget("next", json(nextInput));
    const std::vector<WireEvent> events = {ReplyText{"next"},
                                           WireTagOpen{"next"},
                                           WidgetTag{0, props, false},
                                           WidgetTag{0, props, true},
                                           WidgetTag{1, props, false},
                                           WireTagError{"next", "e", ""},
                                           WireTagError{"next", "e", "{}"}};
    for (std::size_t i = 0; i < events.size(); ++i)
        for (std::size_t j = 0; j < events.size(); ++j) {
            EXPECT_EQ(events[i] == events[j], i == j) << i << " " << j;
            if (i != j) {
                EXPECT_NE(events[i].hash(), events[j].hash()) << i << " " << j;
            }
        }
    EXPECT_EQ(WireEvent(WidgetTag{0, props, false}).hash(), WireEvent(WidgetTag{0, props, false}).hash());
    EXPECT_NE(ReplyBlock(ReplyText{"a"}), ReplyBlock(WidgetTag{0, props, false}));
}
