// Tool calls written as text: a reply fed in pieces split anywhere (between characters, as the stream's
// text arrives) shows, holds and extracts exactly what the whole reply fed at once does.

#include "FuzzTarget.h"

#include "harness/ToolMarkup.h"

#include <vector>

using namespace vesk;

namespace {

ToolSpec tool(std::string name, std::string_view schema) {
    return ToolSpec{std::move(name),         ToolSpec::Kind::widget, "quiz", std::nullopt, "",
                    JSONValue::parse(schema)};
}

const std::vector<ToolSpec>& tools() {
    static const std::vector<ToolSpec> all = {
        tool("show_quiz",
             R"({"type":"object","properties":{"ask":{"type":"string"},"answer":{"type":"integer"},
                             "options":{"type":"array"},"explain":{"type":"string"},"open":{"type":"boolean"}}})"),
        tool("search_bag",
             R"({"type":"object","properties":{"query":{"type":"string"},"n":{"type":"number"}}})"),
        tool("show_gloss_chunks", R"({"type":"object"})"),
        tool("lire_é", R"({"type":"object"})"),
    };
    return all;
}

struct Fed {
    std::string shown;
    std::string pending;
    std::string held;
    bool started = false;
};

Fed feedAll(const std::vector<std::string_view>& pieces) {
    ToolMarkup markup(tools());
    Fed out;
    for (auto piece : pieces)
        out.shown += markup.feed(piece);
    out.pending = markup.pending();
    out.held = markup.held();
    out.started = markup.started();
    return out;
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

VESK_FUZZ_TARGET(tool_markup) {
    // The first byte seeds where the text is cut.
    fuzz::Choices choices(input);
    unsigned seed = choices.byte() | 1u;
    std::string text = utf8String(input);

    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t at = 1; at < text.size(); ++at) {
        seed = seed * 1103515245u + 12345u;
        if (!continuationByte(text[at]) && (seed >> 16) % 4 == 0) {
            pieces.push_back(std::string_view(text).substr(from, at - from));
            from = at;
        }
    }
    pieces.push_back(std::string_view(text).substr(from));

    Fed whole = feedAll({text});
    Fed split = feedAll(pieces);
    if (whole.shown + whole.pending + whole.held != text)
        fuzz::fail("feeding loses or adds text");
    if (split.shown != whole.shown || split.pending != whole.pending || split.held != whole.held ||
        split.started != whole.started)
        fuzz::fail("pieces differ from the whole\nwhole shown: " + whole.shown + "\nsplit shown: " +
                   split.shown + "\nwhole held: " + whole.held + "\nsplit held: " + split.held);
    if (whole.started) {
        auto extracted = ToolMarkup::extract(whole.held, tools());
        for (const auto& call : extracted.calls)
            if (!call.input.isObject())
                fuzz::fail("a call's input is not an object: " + call.name);
    }
}
