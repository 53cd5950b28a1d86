#pragma once

// The reader of the Claude Code command line's stream-JSON output: one JSON object per line, turned into
// reply text and tool starts, with the run's result and token-limit stop kept aside.

#include "service/JSONValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct StreamEvents {
    // The command line names the tools of the MCP server "vesk" with this prefix.
    static constexpr std::string_view toolPrefix = "mcp__vesk__";

    struct Result {
        bool isError = false;
        std::string text;
        bool operator==(const Result&) const = default;
    };

    struct Output {
        enum class Kind { text, started };
        Kind kind;
        std::string value; // the text, or the tool's name without the prefix
        bool operator==(const Output&) const = default;
    };

    std::optional<Result> result; // from the last "result" line
    bool hitTokenLimit = false;
    bool wrote = false;    // reply text was handed on in this run
    bool separated = true; // the next text needs no line feed before it

    // The outputs of one line, in order. Throws ModelError when the start-up line shows that the command
    // line could not reach the tool server.
    std::vector<Output> parse(const JSONValue& line);
};

} // namespace vesk
