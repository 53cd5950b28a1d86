#include "harness/ToolMarkup.h"

#include <gtest/gtest.h>

using namespace vesk;
using Kind = ToolMarkup::TagStart::Kind;

namespace {

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

ToolSpec tool(std::string name, std::string_view schema = R"({"type": "object"})") {
    return ToolSpec{std::move(name), ToolSpec::Kind::widget, "quiz", std::nullopt, "", json(schema)};
}

std::vector<ToolSpec> sortedTools() {
    std::vector<ToolSpec> tools = {
        tool("show_quiz",
             R"({"type": "object", "properties": {"ask": {"type": "string"}, "answer": {"type": "integer"},
                               "options": {"type": "array"}, "explain": {"type": "string"}}})"),
        tool("search_bag"), tool("show_gloss_chunks")};
    ToolMarkup::sortTools(tools);
    return tools;
}

std::vector<std::string> names(const std::vector<ToolSpec>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools)
        out.push_back(t.name);
    return out;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(ToolMarkup, SortsLongestNameFirstAndKeepsTies) {
    std::vector<ToolSpec> tools = {tool("ab"), tool("abcd"), tool("cd"), tool("xyz"), tool("ef")};
    ToolMarkup::sortTools(tools);
    EXPECT_EQ(names(tools), (std::vector<std::string>{"abcd", "xyz", "ab", "cd", "ef"}));
    // Names are measured in characters, not bytes.
    tools = {tool("éé"), tool("abc")};
    ToolMarkup::sortTools(tools);
    EXPECT_EQ(names(tools), (std::vector<std::string>{"abc", "éé"}));
    EXPECT_EQ(names(ToolMarkup(std::vector{tool("a"), tool("bbb")}).tools()),
              (std::vector<std::string>{"bbb", "a"}));
}

TEST(ToolMarkup, MatchesAToolNameBehindAPrefixThatEndsInNoLetterOrNumber) {
    const auto tools = sortedTools();
    struct Case {
        std::string written;
        std::string tool; // empty: none
    };
    const Case cases[] = {
        {"show_gloss_chunks", "show_gloss_chunks"},
        {"mcp__vesk__show_gloss_chunks", "show_gloss_chunks"},
        {"vesk:show_quiz", "show_quiz"},
        {"functions.show_quiz", "show_quiz"},
        {"a-show_quiz", "show_quiz"},
        {"show_quiz", "show_quiz"},
        {"quiz", ""},
        {"xshow_quiz", ""},
        {"2show_quiz", ""},
        {"éshow_quiz", ""},
        {"e\u0301show_quiz", ""},
        {"Show_quiz", ""},
        {"show_quiz_x", ""},
        {"", ""},
        {"«show_quiz", "show_quiz"},
        {"mcp__x__search_bag", "search_bag"},
    };
    for (const auto& c : cases) {
        const ToolSpec* found = ToolMarkup::matchTool(c.written, tools);
        EXPECT_EQ(found ? found->name : "", c.tool) << c.written;
    }
    // The list order decides: unsorted, the shorter suffix wins.
    std::vector<ToolSpec> unsorted = {tool("quiz"), tool("show_quiz")};
    EXPECT_EQ(ToolMarkup::matchTool("show_quiz", unsorted)->name, "quiz");
}

TEST(ToolMarkup, TagStartFindsTheFirstTagThatMatters) {
    const auto tools = sortedTools();
    struct Case {
        std::string text;
        Kind kind;
        std::size_t position;
    };
    const Case cases[] = {
        {"plain text", Kind::none, 0},
        {"a <b>bold</b> word", Kind::none, 0},
        {"x <invoke name=\"a\">", Kind::toolTag, 2},
        {"<b>x</b> <show_quiz>{}", Kind::toolTag, 9},
        {"<invoke name", Kind::toolTag, 0},
        {"<function_calls>", Kind::toolTag, 0},
        {"</show_quiz>", Kind::none, 0}, // a closing tag never starts markup
        {"a <shown tool=", Kind::toolTag, 2},
        {"a <:::>", Kind::none, 0},
        {"1 < 2 and 3 <sho", Kind::possible, 12},
        {"ends with <", Kind::possible, 10},
        {"<b>b</b> <sh", Kind::possible, 9},
        {"<" + repeat("a", 120), Kind::possible, 0},
        {"<" + repeat("a", 121), Kind::none, 0},
        {"<" + repeat("e\u0301", 120), Kind::possible, 0}, // 120 characters, 240 code points
        {"x <" + repeat("a", 121) + " <show_quiz>", Kind::toolTag, 125},
        // A finished name counts only within the pending limit, as when it streams in piece by piece.
        {"<" + repeat("a", 110) + "_show_quiz>", Kind::toolTag, 0},
        {"<" + repeat("a", 111) + "_show_quiz>", Kind::none, 0},
    };
    for (const auto& c : cases) {
        auto start = ToolMarkup::tagStart(c.text, tools);
        EXPECT_EQ(start.kind, c.kind) << c.text;
        if (c.kind != Kind::none) {
            EXPECT_EQ(start.position, c.position) << c.text;
        }
    }
}

TEST(ToolMarkup, IsToolTagLooksAtTheLastPieceOfTheName) {
    const auto tools = sortedTools();
    for (const char* name : {"invoke", "antml:invoke", "x:function_calls", "parameter", "shown", "show_quiz",
                             "a:b:show_quiz", "show_quiz:", "mcp__v__search_bag"})
        EXPECT_TRUE(ToolMarkup::isToolTag(name, tools)) << name;
    for (const char* name : {"", "b", "invoke:b", "Invoke", ":::", "xshow_quiz", "div"}) {
        EXPECT_FALSE(ToolMarkup::isToolTag(name, tools)) << name;
    }
}

TEST(ToolMarkup, FeedHoldsBackPossibleTagsUntilTheyAreKnown) {
    ToolMarkup markup(sortedTools());
    EXPECT_EQ(markup.feed("Hallo <b>daar</b> en <sh"), "Hallo <b>daar</b> en ");
    EXPECT_EQ(markup.pending(), "<sh");
    EXPECT_EQ(markup.feed("ow"), "");
    EXPECT_EQ(markup.pending(), "<show");
    EXPECT_EQ(markup.feed("n tool=\"show_quiz\">{}</shown> after"), "");
    EXPECT_TRUE(markup.started());
    EXPECT_EQ(markup.pending(), "");
    EXPECT_EQ(markup.feed(" more"), "");
    EXPECT_EQ(markup.held(), "<shown tool=\"show_quiz\">{}</shown> after more");

    ToolMarkup other(sortedTools());
    EXPECT_EQ(other.feed("a <sho"), "a ");
    EXPECT_EQ(other.feed("ulder> b"), "<shoulder> b"); // not a tag after all
    EXPECT_EQ(other.feed(" <" + repeat("x", 119)), " ");
    EXPECT_EQ(other.feed("y"), "");
    EXPECT_EQ(other.feed("z"), "<" + repeat("x", 119) + "yz"); // 121 characters: plain text
    EXPECT_FALSE(other.started());
}

// The shown text and the calls do not depend on how the reply was cut into pieces.
TEST(ToolMarkup, EverySplitOfAReplyShowsTheSameTextAndFindsTheSameCalls) {
    const auto tools = sortedTools();
    const std::string reply =
        "Kijk: «één» <b>vet</b> & 2 < 3 <i>x</i>.\n"
        "<function_calls>\n<invoke name=\"show_quiz\">\n<parameter name=\"ask\">Wat is één?</parameter>\n"
        "<parameter name=\"answer\">1</parameter>\n</invoke>\n</function_calls>\n"
        "Tussen.\n<mcp__vesk__search_bag>{\"query\": \"één\"}</mcp__vesk__search_bag>\nKlaar.";

    auto run = [&](const std::vector<std::string>& pieces) {
        ToolMarkup markup(tools);
        std::string shown;
        for (const auto& piece : pieces)
            shown += markup.feed(piece);
        shown += markup.pending();
        return std::pair{shown, ToolMarkup::extract(markup.held(), markup.tools())};
    };
    const auto whole = run({reply});
    EXPECT_EQ(whole.first, "Kijk: «één» <b>vet</b> & 2 < 3 <i>x</i>.\n");
    ASSERT_EQ(whole.second.calls.size(), 2u);
    EXPECT_EQ(whole.second.calls[0],
              (ToolMarkup::Call{"show_quiz", json(R"({"ask": "Wat is één?", "answer": 1})")}));
    EXPECT_EQ(whole.second.calls[1], (ToolMarkup::Call{"search_bag", json(R"({"query": "één"})")}));
    EXPECT_EQ(whole.second.text, "Tussen.\n\nKlaar.");
    EXPECT_FALSE(whole.second.dropped);

    std::vector<std::string> characters;
    for (std::size_t i = 0; i < reply.size();) {
        std::size_t length = 1;
        while (i + length < reply.size() && (static_cast<unsigned char>(reply[i + length]) & 0xC0) == 0x80)
            ++length;
        characters.push_back(reply.substr(i, length));
        i += length;
    }
    EXPECT_EQ(run(characters), whole);
    std::size_t at = 0;
    for (const auto& c : characters) {
        at += c.size();
        EXPECT_EQ(run({reply.substr(0, at), reply.substr(at)}), whole) << "split at " << at;
    }
}

TEST(ToolMarkup, ExtractParsesCallsAndKeepsTheRestAsText) {
    const auto tools = sortedTools();
    struct Case {
        std::string name;
        std::string text;
        std::string cleaned;
        std::vector<ToolMarkup::Call> calls;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"ordinary element stays", "  Een <b>vet</b> woord.  ", "Een <b>vet</b> woord.", {}, false},
        {"element named after no tool stays",
         "x <note>{\"a\": 1}</note> y",
         "x <note>{\"a\": 1}</note> y",
         {},
         false},
        {"string parameters are kept as written",
         "<invoke name=\"mcp__vesk__show_quiz\"><parameter name=\"ask\">\n  Wat?  \n</parameter>"
         "<parameter name=\"options\"> [\"a\", \"b\"] </parameter><parameter name=\"answer\"> 2 </parameter>"
         "<parameter name=\"explain\">{\"not\": \"json\"}</parameter><parameter name=\"free\">not "
         "json</parameter>"
         "<parameter name=\"free\">{\"later\": true}</parameter></invoke>",
         "",
         {{"show_quiz", json(R"({"ask": "\n  Wat?  \n", "options": ["a", "b"], "answer": 2,
                                 "explain": "{\"not\": \"json\"}", "free": {"later": true}})")}},
         false},
        {"invoke without parameters",
         "<x:invoke name=\"search_bag\" ></x:invoke >",
         "",
         {{"search_bag", json("{}")}},
         false},
        {"shown element with a list body", "a<shown tool=\"show_quiz\">[1]</shown>b", "a\n\nb", {}, true},
        {"shown element with no JSON", "a<shown tool=\"show_quiz\">oops</shown>b", "a\n\nb", {}, true},
        {"shown element of an unknown tool", "a<shown tool=\"nope\">{}</shown>b", "a\n\nb", {}, true},
        {"invoke of an unknown tool", "a<invoke name=\"nope\"></invoke>b", "a\n\nb", {}, true},
        {"unfinished invoke is cut",
         "Hier:\n<invoke name=\"show_quiz\"><parameter name=\"ask\">?",
         "Hier:",
         {},
         true},
        {"wrappers alone set nothing",
         " <function_calls>\n</function_calls> <function_calls></function_calls>",
         "",
         {},
         false},
        {"two calls of one tool, blank parts add nothing",
         "Een\n<show_quiz>{\"ask\": \"1\"}</show_quiz>\n   \n<show_quiz>{\"ask\": \"2\"}</show_quiz>\ntwee",
         "Een\n\ntwee",
         {{"show_quiz", json(R"({"ask": "1"})")}, {"show_quiz", json(R"({"ask": "2"})")}},
         false},
        {"a tool element whose body is not an object", "<search_bag>[1]</search_bag> ok", "ok", {}, true},
        {"tags inside an element named after no tool are not searched",
         "<div>a <show_quiz>{}</show_quiz> b</div> c",
         "<div>a",
         {},
         true},
    };
    for (const auto& c : cases) {
        auto extracted = ToolMarkup::extract(c.text, tools);
        EXPECT_EQ(extracted.text, c.cleaned) << c.name;
        EXPECT_EQ(extracted.calls, c.calls) << c.name;
        EXPECT_EQ(extracted.dropped, c.dropped) << c.name;
    }
}

// Unclosed tags by the thousand must not make the scan quadratic: a quadratic scanner would not finish
// this in any reasonable time, a linear one takes milliseconds.
TEST(ToolMarkup, LongRepliesWithManyUnclosedTagsStayLinear) {
    const auto tools = sortedTools();
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "<b" + std::to_string(i) + "> <invoke name=\"x\"> <shown tool=\"y\"> \"";
    text += "<show_quiz>{\"ask\": \"?\"}</show_quiz>";
    auto extracted = ToolMarkup::extract(text, tools);
    ASSERT_EQ(extracted.calls.size(), 1u);
    EXPECT_TRUE(extracted.dropped); // the text before the call holds tool tags that never closed
    EXPECT_TRUE(extracted.text.starts_with("<b0>"));

    ToolMarkup markup(tools);
    std::string shown;
    for (std::size_t i = 0; i < text.size(); i += 7)
        shown += markup.feed(std::string_view(text).substr(i, 7));
    EXPECT_EQ(shown, "<b0> ");
    EXPECT_TRUE(markup.started());
}
