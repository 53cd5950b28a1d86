#include "ModelTestSupport.h"

#include "models/OpenAIChat.h"
#include "platform/Cancelled.h"
#include "support/ModelServer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

struct ReadResult {
    std::vector<ModelEvent> events;
    std::string error; // the ModelError's text, "" when none
};

// What a reader makes of the lines, the end of the lines included.
ReadResult readLines(const std::vector<std::string>& lines) {
    OpenAIChat::StreamReader reader;
    ReadResult out;
    const auto emit = [&](ModelEvent e) { out.events.push_back(std::move(e)); };
    try {
        for (const auto& line : lines)
            if (auto message = reader.handleLine(line, emit)) {
                out.events.push_back(std::move(*message));
                return out;
            }
        out.events.push_back(reader.endOfLines(emit));
    } catch (const ModelError& error) {
        out.error = error.what();
    }
    return out;
}

std::string chunk(std::string_view delta, std::string_view finish = "null") {
    return fmt::format(R"(data: {{"id":"c","choices":[{{"index":0,"delta":{},"finish_reason":{}}}]}})", delta,
                       finish);
}

std::vector<ModelEvent> drain(ModelStream stream) {
    std::vector<ModelEvent> events;
    while (auto event = stream.receive())
        events.push_back(std::move(*event));
    return events;
}

OpenAIChat provider(const ModelServer& server) {
    return OpenAIChat(server.baseURL(), "sk-open", "gpt-big", "gpt-small", "medium");
}

TEST(OpenAIStream, ToolCallsAreHandedOnWhenALaterOneBegins) {
    const auto result = readLines({
        chunk(R"({"role":"assistant","content":""})"),
        chunk(R"({"content":"Look"})"),
        chunk(R"({"content":""})"),
        chunk(R"({"content":": "})"),
        // The first call names itself only in its second piece.
        chunk(R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"arguments":""}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"name":"read_","arguments":"{\"pa"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"name":"material","arguments":"rt\":1}"}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"id":"call_b","function":{"name":"show_examples"}}]})"),
        chunk("{}", R"("tool_calls")"),
        "data:  [DONE]  ",
    });
    ASSERT_EQ(result.error, "");
    const std::vector<ModelEvent> expected = {
        textEvent("Look"),
        textEvent(": "),
        toolStartEvent("read_"),
        toolUseEvent("call_a", "read_material", J(R"({"part":1})")),
        toolStartEvent("show_examples"),
        toolUseEvent("call_b", "show_examples", JSONObject{}),
        messageEvent({textBlock("Look: "), toolUseBlock("call_a", "read_material", J(R"({"part":1})")),
                      toolUseBlock("call_b", "show_examples")},
                     "tool_use"),
    };
    EXPECT_EQ(result.events, expected);
}

TEST(OpenAIStream, EndsAndStopReasons) {
    struct Case {
        std::vector<std::string> lines;
        std::string stop; // of the final message, when there is one
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"data: [DONE]"}, "stop", ""},
        {{chunk(R"({"content":"x"})", R"("stop")")}, "stop", ""},
        {{chunk("{}", R"("length")"), "data:[DONE]"}, "max_tokens", ""},
        {{chunk("{}", R"("content_filter")"), "data: [DONE]"}, "content_filter", ""},
        {{R"({"choices":[]})", ": keep-alive"}, "", "the model stream ended before its finish"},
        {{chunk(R"({"content":"x"})")}, "", "the model stream ended before its finish"},
        {{R"(data: {"error":{"message":"Rate limit reached"}})"}, "", "Rate limit reached"},
        {{R"(data: {"error":null})"}, "", "the model stream failed"},
        {{"data: {oops"}, "", "the model sent an event that is not JSON"},
        {{chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"x","arguments":"{bad"}}]})"),
          "data: [DONE]"},
         "",
         "the model sent tool input that is not JSON"},
    };
    for (const auto& c : cases) {
        const auto result = readLines(c.lines);
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.lines.front();
        if (c.error.empty()) {
            ASSERT_FALSE(result.events.empty());
            const auto* message = result.events.back().as<ModelEvent::Message>();
            ASSERT_TRUE(message) << c.lines.front();
            EXPECT_EQ(message->stopReason, c.stop) << c.lines.front();
        } else {
            EXPECT_FALSE(result.error.empty()) << c.lines.front();
        }
    }
}

TEST(OpenAIStream, PieceWithoutIndexIsCallZeroAndEmptyArgumentsGiveEmptyInput) {
    const auto result = readLines({
        chunk(R"({"tool_calls":[{"id":"c0","function":{"name":"show_examples"}}]})"),
        chunk(R"({"tool_calls":[{"index":2.5,"function":{"arguments":""}}]})"),
        chunk("{}", R"("tool_calls")"),
    });
    ASSERT_EQ(result.error, "");
    const std::vector<ModelEvent> expected = {
        toolStartEvent("show_examples"),
        toolUseEvent("c0", "show_examples", JSONObject{}),
        messageEvent({toolUseBlock("c0", "show_examples")}, "tool_use"),
    };
    EXPECT_EQ(result.events, expected);
}

TEST(OpenAIChat, TranslatesTheConversationAtItsBorder) {
    const std::vector<JSONValue> messages = {
        J(R"({"role":"user","content":[{"type":"text","text":"S","cache_control":{"type":"ephemeral"}},
                                       {"type":"text","text":"Q"}]})"),
        J(R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"A"},
              {"type":"tool_use","id":"t1","name":"read_material","input":{"url":"a/b","z":1,"a":2}},
              {"type":"tool_use","name":"show_examples"}]})"),
        J(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"r1","is_error":true},
              {"type":"tool_result","tool_use_id":"t2"},{"type":"text","text":"note"}]})"),
        J(R"({"role":"assistant","content":[{"type":"tool_use","id":"t3","name":"x","input":{}}]})"),
        J(R"({"role":"user","content":[{"type":"text","text":""}]})"),
        J(R"({"role":"user","content":"plain"})"),
    };
    const JSONValue expected = J(R"([
        {"role":"system","content":"Be kind."},
        {"role":"user","content":"S\n\nQ"},
        {"role":"assistant","content":"A","tool_calls":[
            {"id":"t1","type":"function","function":{"name":"read_material","arguments":"{\"a\":2,\"url\":\"a/b\",\"z\":1}"}},
            {"id":null,"type":"function","function":{"name":"show_examples","arguments":"{}"}}]},
        {"role":"tool","tool_call_id":"t1","content":"r1"},
        {"role":"tool","tool_call_id":"t2","content":""},
        {"role":"user","content":"note"},
        {"role":"assistant","content":null,"tool_calls":[
            {"id":"t3","type":"function","function":{"name":"x","arguments":"{}"}}]}])");
    EXPECT_EQ(JSONValue(OpenAIChat::chatMessages("Be kind.", messages)), expected);
    EXPECT_EQ(OpenAIChat::functionTool(J(R"({"name":"n"})")),
              J(R"({"type":"function","function":{"name":"n","description":null,"parameters":null}})"));
}

TEST(OpenAIChat, StreamedRequestAndAnswerOverHTTP) {
    ModelServer server(J(R"({"replies":[{"crlf":true,"chunkBytes":5,"steps":[
        {"text":["Hal","lo"]},
        {"tool":{"id":"call_1","name":"show_examples","input":{"w":"ja/nein"}},"pieces":3},
        {"tool":{"id":"call_2","name":"read_material","input":{}}}]}]})"));
    const std::vector<JSONValue> messages = {J(R"({"role":"user","content":[{"type":"text","text":"hi"}]})")};
    const std::vector<JSONValue> definitions = {
        tool("show_examples", ToolSpec::Kind::widget).toolDefinition()};
    const auto events = drain(provider(server).stream("Be kind.", messages, definitions));

    const std::vector<ModelEvent> expected = {
        textEvent("Hal"),
        textEvent("lo"),
        toolStartEvent("show_examples"),
        toolUseEvent("call_1", "show_examples", J(R"({"w":"ja/nein"})")),
        toolStartEvent("read_material"),
        toolUseEvent("call_2", "read_material", JSONObject{}),
        messageEvent({textBlock("Hallo"), toolUseBlock("call_1", "show_examples", J(R"({"w":"ja/nein"})")),
                      toolUseBlock("call_2", "read_material")},
                     "tool_use"),
    };
    EXPECT_EQ(events, expected);
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-open");
    EXPECT_EQ(J(request.body), JSONValue(JSONObject{
                                   {"model", "gpt-big"},
                                   {"stream", true},
                                   {"reasoning_effort", "medium"},
                                   {"max_completion_tokens", 16000},
                                   {"messages", OpenAIChat::chatMessages("Be kind.", messages)},
                                   {"tools", JSONValue::Array{OpenAIChat::functionTool(definitions[0])}},
                               }));
}

TEST(OpenAIChat, FailedStreamsOverHTTP) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"status":401,"json":{"error":{"message":"Incorrect API key"}}})",
         "model answered 401: Incorrect API key"},
        {R"({"status":401,"body":"<html>no</html>"})", "model answered 401"},
        // No allowance case here: a 402 is an ordinary failure.
        {R"({"status":402,"json":{"error":"allowance_spent","detail":"used"}})", "model answered 402"},
        {R"({"status":200,"json":{"choices":[]}})", "the model stream ended before its finish"},
        {R"({"steps":[{"text":"Hal"},{"cut":true}]})", "the model stream ended before its finish"},
        {R"({"steps":[{"text":"Hal"},{"error":"server overloaded"}]})", "server overloaded"},
    };
    for (const auto& c : cases) {
        ModelServer server(JSONObject{{"replies", JSONValue::Array{J(c.reply)}}});
        std::string error;
        try {
            drain(provider(server).stream("s", {}, {}));
        } catch (const ModelError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expected) << c.reply;
    }
}

TEST(OpenAIChat, ForcedCall) {
    ForcedCall call{"Gloss it.", "Der Hund.", tool("show_gloss_chunks", ToolSpec::Kind::widget), 1200};
    {
        ModelServer server(J(R"({"replies":[{"steps":[{"text":"ok"},
            {"tool":{"id":"a","name":"show_examples","input":{}}},
            {"tool":{"id":"b","name":"show_gloss_chunks","input":{"chunks":[]}}}]}]})"));
        EXPECT_EQ(provider(server).forcedCall(call, {}), J(R"({"chunks":[]})"));
        EXPECT_EQ(
            server.requestJSON(0),
            JSONValue(JSONObject{
                {"model", "gpt-small"},
                {"reasoning_effort", "low"},
                {"max_completion_tokens", 1200},
                {"messages",
                 J(R"([{"role":"system","content":"Gloss it."},{"role":"user","content":"Der Hund."}])")},
                {"tools", JSONValue::Array{OpenAIChat::functionTool(call.tool.toolDefinition())}},
                {"tool_choice", J(R"({"type":"function","function":{"name":"show_gloss_chunks"}})")},
            }));
    }
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"stop":"max_tokens","steps":[{"tool":{"id":"b","name":"show_gloss_chunks","input":{}}}]})",
         "the preview hit the token limit"},
        {R"({"steps":[{"text":"no tool"}]})", "the fast model did not call show_gloss_chunks"},
        {R"({"status":200,"json":{"choices":[{"message":{"tool_calls":[{"function":{"name":"show_gloss_chunks","arguments":"{x"}}]}}]}})",
         "the fast model sent tool input that is not JSON"},
        {R"({"status":200,"json":{"choices":[{"message":{"tool_calls":[{"function":{"name":"show_gloss_chunks","arguments":{}}}]}}]}})",
         "the fast model did not call show_gloss_chunks"},
        {R"({"status":500,"body":"<html></html>"})", "model answered 500"},
    };
    for (const auto& c : cases) {
        ModelServer server(JSONObject{{"replies", JSONValue::Array{J(c.reply)}}});
        try {
            provider(server).forcedCall(call, {});
            ADD_FAILURE() << "no error for " << c.reply;
        } catch (const ModelError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, c.expected.size()), c.expected) << error.what();
        }
    }
}

TEST(OpenAIChat, ReplyRunsTheToolLoopAndSendsToolMessages) {
    ModelServer server(J(R"({"replies":[
        {"steps":[{"text":"One "},{"tool":{"id":"call_1","name":"read_material","input":{"part":2}},"pieces":2}]},
        {"steps":[{"text":"Two"}],"stop":"end_turn"}]})"));
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    provider(server).reply(turn, {});

    EXPECT_EQ(recorder.shown(), "One \nTwo");
    const JSONValue expected = J(R"([
        {"role":"system","content":"You are a tutor."},
        {"role":"user","content":"<material>Der Hund</material>\n\n<ask>What is Hund?</ask>"},
        {"role":"assistant","content":"One ","tool_calls":[
            {"id":"call_1","type":"function","function":{"name":"read_material","arguments":"{\"part\":2}"}}]},
        {"role":"tool","tool_call_id":"call_1","content":"ok read_material"}])");
    EXPECT_EQ(*server.requestJSON(1).member("messages"), expected);
}

TEST(OpenAIChat, CancellingMidStreamEndsPromptlyAndLeavesNoThread) {
    const int before = threadCount();
    {
        ModelServer server(J(R"({"replies":[{"steps":[{"text":"Hal"},{"hang":true}]}]})"));
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        std::stop_source stop;
        std::promise<void> textArrived;
        turn.text = [&](const std::string&) { textArrived.set_value(); };
        auto reply = std::async(std::launch::async, [&] { provider(server).reply(turn, stop.get_token()); });
        textArrived.get_future().wait();
        stop.request_stop();
        EXPECT_THROW(reply.get(), Cancelled);
    }
    for (int i = 0; i < 200 && threadCount() != before; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threadCount(), before);
}

} // namespace
} // namespace vesk::test
