#include "models/ClaudeCodeEvents.h"
#include "models/ModelError.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

using Output = StreamEvents::Output;

Output text(std::string s) {
    return {Output::Kind::text, std::move(s)};
}
Output started(std::string s) {
    return {Output::Kind::started, std::move(s)};
}

std::string delta(const std::string& t, const std::string& extra = "") {
    return R"({"type":"stream_event",)" + extra +
           R"("event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t +
           R"("}}})";
}
const std::string messageStart = R"({"type":"stream_event","event":{"type":"message_start","message":{}}})";
std::string toolStart(const std::string& name) {
    return R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":")" +
           name + R"(","input":{}}}})";
}

std::vector<Output> feed(StreamEvents& state, const std::vector<std::string>& lines) {
    std::vector<Output> all;
    for (const auto& line : lines) {
        auto outputs = state.parse(JSONValue::parse(line));
        all.insert(all.end(), outputs.begin(), outputs.end());
    }
    return all;
}

} // namespace

TEST(StreamEvents, TextOfLaterMessagesIsSeparatedByOneLineFeed) {
    StreamEvents state;
    auto outputs = feed(
        state,
        {
            R"({"type":"system","subtype":"init","mcp_servers":[{"name":"other","status":"failed"},{"name":"vesk","status":"connected"}]})",
            messageStart,
            delta("Hel"),
            delta("lo"),
            // a message with only a tool call adds no line feed
            messageStart,
            toolStart("mcp__vesk__show_gloss_chunks"),
            toolStart("Read"),
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
            delta(""),
            // a sub-agent's lines are not the reply; null is no parent
            delta("sub", R"("parent_tool_use_id":"toolu_9",)"),
            messageStart,
            delta("Bye", R"("parent_tool_use_id":null,)"),
            delta("!"),
            R"({"type":"user","message":{}})",
            R"([1,2])",
            R"({})",
            R"({"type":7})",
        });
    EXPECT_EQ(outputs, (std::vector<Output>{text("Hel"), text("lo"), started("show_gloss_chunks"), text("\n"),
                                            text("Bye"), text("!")}));
    EXPECT_FALSE(state.result);
    EXPECT_FALSE(state.hitTokenLimit);
}

TEST(StreamEvents, FirstMessageWithoutTextStartsWithoutSeparator) {
    StreamEvents state;
    auto outputs = feed(state, {messageStart, toolStart("mcp__vesk__a"), messageStart, delta("x")});
    EXPECT_EQ(outputs, (std::vector<Output>{started("a"), text("x")}));
}

TEST(StreamEvents, StartupLineMustShowTheToolServer) {
    struct Case {
        std::string line;
        std::optional<std::string> error;
    };
    std::vector<Case> cases = {
        {R"({"type":"system","subtype":"init"})",
         "Claude Code could not reach Vesk's tools (MCP server missing)"},
        {R"({"type":"system","subtype":"init","mcp_servers":[{"name":"vesk","status":"failed"}]})",
         "Claude Code could not reach Vesk's tools (MCP server failed)"},
        {R"({"type":"system","subtype":"init","mcp_servers":[{"name":"vesk"}]})",
         "Claude Code could not reach Vesk's tools (MCP server missing)"},
        {R"({"type":"system","subtype":"init","mcp_servers":[{"name":"vesk","status":"pending"}]})",
         std::nullopt},
        {R"({"type":"system","subtype":"init","mcp_servers":{"name":"vesk","status":"connected"}})",
         "Claude Code could not reach Vesk's tools (MCP server missing)"},
        {R"({"type":"system","subtype":"hook"})", std::nullopt},
    };
    for (const auto& c : cases) {
        StreamEvents state;
        try {
            state.parse(JSONValue::parse(c.line));
            EXPECT_FALSE(c.error) << c.line;
        } catch (const ModelError& e) {
            EXPECT_EQ(std::optional<std::string>(e.message), c.error) << c.line;
        }
    }
}

TEST(StreamEvents, ResultLines) {
    struct Case {
        std::string line;
        StreamEvents::Result expected;
    };
    std::vector<Case> cases = {
        {R"({"type":"result","subtype":"success","is_error":false,"result":"done"})", {false, "done"}},
        {R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 401"})",
         {true, "API Error: 401"}},
        {R"({"type":"result","subtype":"error_max_turns","is_error":false})", {true, "error_max_turns"}},
        {R"({"type":"result","subtype":"error_during_execution","errors":["a",3,"b"]})", {true, "a; b"}},
        {R"({"type":"result","result":"odd"})", {true, "odd"}},
        {R"({"type":"result","subtype":"success","result":7})", {false, "success"}},
    };
    for (const auto& c : cases) {
        StreamEvents state;
        state.parse(JSONValue::parse(R"({"type":"result","subtype":"success","result":"earlier"})"));
        state.parse(JSONValue::parse(c.line));
        EXPECT_EQ(state.result, c.expected) << c.line; // the last result line counts
    }
}

TEST(StreamEvents, TokenLimitStops) {
    StreamEvents state;
    feed(state,
         {R"({"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"end_turn"}}})",
          R"({"type":"assistant","message":{"stop_reason":"tool_use"}})"});
    EXPECT_FALSE(state.hitTokenLimit);
    feed(
        state,
        {R"({"type":"stream_event","event":{"type":"message_delta","delta":{"stop_reason":"max_tokens"}}})"});
    EXPECT_TRUE(state.hitTokenLimit);

    StreamEvents fromMessage;
    feed(fromMessage, {R"({"type":"assistant","message":{"stop_reason":"max_tokens"}})"});
    EXPECT_TRUE(fromMessage.hitTokenLimit);
}
