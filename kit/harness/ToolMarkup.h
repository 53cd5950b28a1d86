#pragma once

// Tool calls that a model wrote into its reply text instead of making them: an "invoke" element with
// "parameter" elements (maybe wrapped in "function_calls", maybe with a namespace prefix), a "shown"
// element like those of the chat history, or an element named after the tool with a JSON body.
// While a reply streams, `feed` holds back everything from the first character of a tool tag; once the
// reply is complete, `extract` turns the held text into calls and cleaned text.
//
// Positions are byte offsets into the UTF-8 text; lengths that the rules count (tool names, the 120
// characters an unfinished tag name may run to) are counted in extended grapheme clusters. The scanner is
// hand-written and linear in the text (closing tags are indexed once), never a backtracking regex.

#include "harness/Harness.h"
#include "service/JSONValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class ToolMarkup {
public:
    // One parsed call: always a tool of the given list (its own spelling) and an object input.
    struct Call {
        std::string name;
        JSONValue input;
        bool operator==(const Call&) const = default;
    };

    struct Extracted {
        std::string text;        // the text around the calls, each part trimmed, joined by blank lines
        std::vector<Call> calls; // in text order
        bool dropped = false;    // some markup was removed without becoming a call
        bool operator==(const Extracted&) const = default;
    };

    struct TagStart {
        enum class Kind { none, possible, toolTag };
        Kind kind = Kind::none;
        std::size_t position = 0; // of the "<", when not none
        bool operator==(const TagStart&) const = default;
    };

    // A tag name still unfinished at the end of the text is held while fewer than this many characters
    // follow its "<".
    static constexpr std::size_t maxPendingCharacters = 120;

    explicit ToolMarkup(std::vector<ToolSpec> tools);

    // The part of the piece that may be shown now; the rest is kept in `pending` or `held`.
    std::string feed(std::string_view piece);

    const std::vector<ToolSpec>& tools() const { return tools_; }
    // Text that may open a tool tag; shown by the caller when the reply ends.
    const std::string& pending() const { return pending_; }
    // Everything from the first tool tag on.
    const std::string& held() const { return held_; }
    bool started() const { return started_; }

    // Longest name first (in characters); stable, so equal lengths keep their order.
    static void sortTools(std::vector<ToolSpec>& tools);
    static TagStart tagStart(std::string_view text, const std::vector<ToolSpec>& tools);
    // The name's last ":"-separated piece is a markup keyword, or the name names a tool.
    static bool isToolTag(std::string_view name, const std::vector<ToolSpec>& tools);
    // The first tool whose name ends the written name, alone or behind a character that is neither a letter
    // nor a number ("mcp__vesk__show_quiz" names "show_quiz"; "xshow_quiz" does not).
    static const ToolSpec* matchTool(std::string_view written, const std::vector<ToolSpec>& tools);
    static Extracted extract(std::string_view text, const std::vector<ToolSpec>& tools);

    // The steps of extract.
    static std::optional<Call> invokeCall(std::string_view name, std::string_view body,
                                          const std::vector<ToolSpec>& tools);
    static std::optional<Call> tagCall(std::string_view name, std::string_view body,
                                       const std::vector<ToolSpec>& tools);
    static void appendSegment(Extracted& out, std::string_view segment, const std::vector<ToolSpec>& tools);

private:
    std::vector<ToolSpec> tools_;
    std::string pending_;
    std::string held_;
    bool started_ = false;
};

} // namespace vesk
