#include "ModelTestSupport.h"

#include "models/AnthropicMessages.h"
#include "platform/Cancelled.h"
#include "support/ModelServer.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// Every event a reader makes of the lines, the final message included.
std::vector<ModelEvent> readLines(const std::vector<std::string>& lines) {
    AnthropicMessages::StreamReader reader;
    std::vector<ModelEvent> events;
    const auto emit = [&](ModelEvent e) { events.push_back(std::move(e)); };
    for (const auto& line : lines)
        if (auto message = reader.handleLine(line, emit)) {
            events.push_back(std::move(*message));
            break;
        }
    return events;
}

std::vector<ModelEvent> drain(ModelStream stream) {
    std::vector<ModelEvent> events;
    while (auto event = stream.receive())
        events.push_back(std::move(*event));
    return events;
}

// The ModelError text of a stream, or "" when it ends without one.
std::string streamError(ModelStream stream) {
    try {
        drain(std::move(stream));
    } catch (const ModelError& error) {
        return error.what();
    }
    return "";
}

AnthropicMessages provider(const ModelServer& server) {
    return AnthropicMessages(server.baseURL(), {"x-api-key", "sk-test"}, "claude-big", "claude-small",
                             "high");
}

const std::vector<JSONValue> oneMessage = {J(R"({"role":"user","content":[{"type":"text","text":"hi"}]})")};

TEST(AnthropicStream, EachEventKind) {
    const auto events = readLines({
        "event: message_start",
        R"(data: {"type":"message_start","message":{"id":"m","content":[]}})",
        ": a comment",
        "",
        R"(data: {"type":"ping"})",
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"see."}})",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"sig"}})",
        R"(data: {"type":"content_block_stop","index":0})",
        R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hel"}})",
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":""}})",
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"lo"}})",
        R"(data: {"type":"content_block_stop","index":1})",
        R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"show_examples","input":{}}})",
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"n\": [1,"}})",
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":" 2]}"}})",
        R"(data: {"type":"content_block_stop","index":2})",
        R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})",
        R"(data: {"type":"message_stop"})",
        R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"text","text":"after the end"}})",
    });
    const std::vector<ModelEvent> expected = {
        textEvent("Hel"),
        textEvent(""),
        textEvent("lo"),
        toolStartEvent("show_examples"),
        toolUseEvent("toolu_1", "show_examples", J(R"({"n":[1,2]})")),
        messageEvent({J(R"({"type":"thinking","thinking":"Let me see.","signature":"sig"})"),
                      textBlock("Hello"), toolUseBlock("toolu_1", "show_examples", J(R"({"n":[1,2]})"))},
                     "tool_use"),
    };
    EXPECT_EQ(events, expected);
}

TEST(AnthropicStream, BlocksInIndexOrderAndMalformedIndexesIgnored) {
    const auto events = readLines({
        R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"read_material"}})",
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})",
        R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"redacted_thinking","data":"xyz"}})",
        R"(data: {"type":"content_block_start","index":4,"content_block":{"type":"text","text":"kept"}})",
        R"(data: {"type":"content_block_delta","index":1.5,"delta":{"type":"text_delta","text":"a"}})",
        R"(data: {"type":"content_block_delta","index":"4","delta":{"type":"text_delta","text":"b"}})",
        R"(data: {"type":"content_block_delta","index":1e30,"delta":{"type":"text_delta","text":"c"}})",
        R"(data: {"type":"content_block_delta","index":4,"delta":{"type":"unknown_delta","text":"d"}})",
        R"(data: {"type":"content_block_delta","index":4})",
        R"(data: {"type":"content_block_stop","index":2})",
        R"(data: {"type":"content_block_stop","index":9})",
        R"(data: [])",
        R"(data: {})",
        R"(data: {"type":"message_stop"})",
    });
    const std::vector<ModelEvent> expected = {
        toolStartEvent("read_material"),
        toolUseEvent("t", "read_material", JSONObject{}),
        // The empty text block is left out; the empty thinking block stays.
        messageEvent({J(R"({"type":"thinking","thinking":""})"), toolUseBlock("t", "read_material"),
                      J(R"({"type":"redacted_thinking","data":"xyz"})"), textBlock("kept")},
                     ""),
    };
    EXPECT_EQ(events, expected);
}

TEST(AnthropicStream, BadEventsAreModelErrors) {
    struct Case {
        std::string line;
        std::string expected; // the start of the message
    };
    const std::vector<Case> cases = {
        {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         "Overloaded"},
        {R"(data: {"type":"error","error":"busy"})", "the model stream failed"},
        {R"(data: {"type":"content_bl)", "the model sent an event that is not JSON"},
        {R"(data: {"type":"content_block_stop","index":0})", "the model sent tool input that is not JSON"},
    };
    for (const auto& c : cases) {
        AnthropicMessages::StreamReader reader;
        const auto ignore = [](ModelEvent) {};
        reader.handleLine(
            R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"x"}})",
            ignore);
        reader.handleLine(
            R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
            ignore);
        try {
            reader.handleLine(c.line, ignore);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const ModelError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, c.expected.size()), c.expected) << error.what();
        }
    }
}

TEST(AnthropicMessages, StreamedRequestAndAnswerOverHTTP) {
    // CRLF lines cut into network pieces of 7 bytes.
    ModelServer server(J(R"({"replies":[{"crlf":true,"chunkBytes":7,"steps":[
        {"text":["Gu","ten Tag"]},
        {"tool":{"id":"toolu_9","name":"show_examples","input":{"word":"Tag/Tage"}},"pieces":4}]}]})"));
    const auto definitions =
        std::vector<JSONValue>{tool("show_examples", ToolSpec::Kind::widget).toolDefinition()};
    const auto events = drain(provider(server).stream("Be kind.", oneMessage, definitions));

    const std::vector<ModelEvent> expected = {
        textEvent("Gu"),
        textEvent("ten Tag"),
        toolStartEvent("show_examples"),
        toolUseEvent("toolu_9", "show_examples", J(R"({"word":"Tag/Tage"})")),
        messageEvent(
            {textBlock("Guten Tag"), toolUseBlock("toolu_9", "show_examples", J(R"({"word":"Tag/Tage"})"))},
            "tool_use"),
    };
    EXPECT_EQ(events, expected);

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body.find("\\/"), std::string::npos);
    EXPECT_EQ(
        J(request.body),
        JSONValue(JSONObject{
            {"model", "claude-big"},
            {"max_tokens", 16000},
            {"stream", true},
            {"thinking", J(R"({"type":"adaptive"})")},
            {"output_config", J(R"({"effort":"high"})")},
            {"system", J(R"([{"type":"text","text":"Be kind.","cache_control":{"type":"ephemeral"}}])")},
            {"messages", oneMessage},
            {"tools", definitions},
        }));
}

TEST(AnthropicMessages, FailedStreamsOverHTTP) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"steps":[{"text":"Hal"},{"cut":true}]})", "the model stream ended before message_stop"},
        {R"({"status":200,"json":{"content":[]}})", "the model stream ended before message_stop"},
        {R"({"steps":[{"text":"Hal"},{"error":"Overloaded"}]})", "Overloaded"},
        {R"({"status":402,"json":{"error":"allowance_spent","detail":"used","spent":1,"allowance":1}})",
         "Your test credit is used up"},
        {R"({"status":402,"json":{"error":"payment_required","detail":"top up"}})",
         "model answered 402: top up"},
        {R"({"status":500,"body":"<html><body>Internal error</body></html>"})", "model answered 500"},
        {R"({"status":401,"json":{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}})",
         "model answered 401: invalid x-api-key"},
        {R"({"steps":[{"line":"data: {not json"}]})", "the model sent an event that is not JSON"},
    };
    for (const auto& c : cases) {
        ModelServer server(JSONObject{{"replies", JSONValue::Array{J(c.reply)}}});
        const std::string error = streamError(provider(server).stream("s", oneMessage, {}));
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.reply << " gave " << error;
    }
}

TEST(AnthropicMessages, StreamsOverTheirLimitsEndWithAClearError) {
    // Endless events that end nothing, and an event that never ends its line.
    std::string pings;
    for (int i = 0; i < 2000; ++i)
        pings += "data: {\"type\":\"ping\"}\n\n";
    for (const std::string& block : {pings, std::string(64 * 1024, 'x')}) {
        ScriptedServer server;
        server.route("POST", "/v1/messages", Reply::flood(block, std::nullopt, true));
        const AnthropicMessages model(server.url("/v1"), {"x-api-key", "sk-test"}, "claude-big",
                                      "claude-small", "high");
        EXPECT_EQ(streamError(model.stream("s", oneMessage, {})), "The model sent a reply too large to read.")
            << block.substr(0, 20);
    }
}

TEST(AnthropicMessages, ForcedCall) {
    ForcedCall call{"Gloss it.", "Der Hund bellt.", tool("show_gloss_chunks", ToolSpec::Kind::widget), 1200};
    const JSONValue input = J(R"({"chunks":[{"text":"Der Hund","gloss":"the dog"}]})");
    {
        ModelServer server(JSONObject{
            {"replies",
             JSONValue::Array{JSONObject{
                 {"steps", JSONValue::Array{J(R"({"text":"Sure."})"),
                                            J(R"({"tool":{"id":"a","name":"show_examples","input":{}}})"),
                                            JSONObject{{"tool", JSONObject{{"id", "b"},
                                                                           {"name", "show_gloss_chunks"},
                                                                           {"input", input}}}}}}}}}});
        EXPECT_EQ(provider(server).forcedCall(call, {}), input);
        EXPECT_EQ(
            server.requestJSON(0),
            JSONValue(JSONObject{
                {"model", "claude-small"},
                {"max_tokens", 1200},
                {"system", "Gloss it."},
                {"messages", J(R"([{"role":"user","content":[{"type":"text","text":"Der Hund bellt."}]}])")},
                {"tools", JSONValue::Array{call.tool.toolDefinition()}},
                {"tool_choice", J(R"({"type":"tool","name":"show_gloss_chunks"})")},
            }));
    }
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"stop":"max_tokens","steps":[{"tool":{"id":"b","name":"show_gloss_chunks","input":{}}}]})",
         "the preview hit the token limit"},
        {R"({"stop":"max_tokens","steps":[{"text":"Der"}]})",
         "the fast model did not call show_gloss_chunks"},
        {R"({"steps":[{"tool":{"id":"b","name":"show_examples","input":{}}}]})",
         "the fast model did not call show_gloss_chunks"},
        {R"({"status":200,"body":"<html></html>"})", "the fast model did not call show_gloss_chunks"},
        {R"({"status":529,"json":{"error":{"message":"Overloaded"}}})", "model answered 529: Overloaded"},
    };
    for (const auto& c : cases) {
        ModelServer server(JSONObject{{"replies", JSONValue::Array{J(c.reply)}}});
        try {
            provider(server).forcedCall(call, {});
            ADD_FAILURE() << "no error for " << c.reply;
        } catch (const ModelError& error) {
            EXPECT_STREQ(error.what(), c.expected.c_str());
        }
    }
}

TEST(AnthropicMessages, ReplyRunsTheToolLoopFromAScriptFile) {
    auto server = ModelServer::fromFile(VESK_TEST_DATA "/models/two-rounds.json");
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    provider(*server).reply(turn, {});

    EXPECT_EQ(recorder.shown(), "Let me show you.\nThat is all.");
    EXPECT_EQ(recorder.started(), std::vector<std::string>{"show_examples"});
    ASSERT_EQ(server->requests().size(), 2u);
    const JSONValue second = server->requestJSON(1);
    const JSONValue expectedMessages = J(R"([
        {"role":"user","content":[
            {"type":"text","text":"<material>Der Hund</material>","cache_control":{"type":"ephemeral"}},
            {"type":"text","text":"<ask>What is Hund?</ask>"}]},
        {"role":"assistant","content":[
            {"type":"thinking","thinking":"An example helps.","signature":"c2ln"},
            {"type":"text","text":"Let me show you."},
            {"type":"tool_use","id":"toolu_01","name":"show_examples","input":{"items":["der Hund"]}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01","content":"ok show_examples"}]}])");
    EXPECT_EQ(*second.member("messages"), expectedMessages);
    EXPECT_EQ(server->requestJSON(0).member("tools")->arrayValue()->size(), 3u);
}

TEST(AnthropicMessages, CancellingMidStreamEndsPromptlyAndLeavesNoThread) {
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
    // Threads end a moment after they are joined; allow the system a little time to reap them.
    for (int i = 0; i < 200 && threadCount() != before; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threadCount(), before);
}

} // namespace
} // namespace vesk::test
