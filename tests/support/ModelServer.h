#pragma once

// A scripted model server for tests: a loopback HTTP/1.1 server that answers the Anthropic Messages
// ("…/messages") and OpenAI chat ("…/chat/completions") protocols from a script, and records every request.
//
// The script is one JSON object:
//
//   {"replies": [reply, ...]}
//
// The n-th request gets the n-th reply; a request beyond the script gets 500 "no scripted reply left".
// The protocol is taken from the request's path, and whether to stream from the request body's "stream"
// member (true: server-sent events; otherwise one JSON answer with the same content).
//
// A reply is one of:
//
//   {"status": 402, "json": {"error": "allowance_spent"}}   an answer with that status and a JSON body
//   {"status": 500, "body": "<html>…</html>"}               an answer with that status and a raw body
//                                                            (text/html when it starts with "<")
//   {"steps": [step, ...], "stop": "tool_use"}               a scripted model message
//
// Options of a scripted message (all optional):
//
//   "stop"       the stop reason, "end_turn", "tool_use" or "max_tokens" (OpenAI: "stop", "tool_calls",
//                "length"); null leaves it out. Default: "tool_use" when a step is a tool, else "end_turn".
//   "framing"    false: no opening events and no closing events (message_delta and message_stop, or the
//                finish chunk and "[DONE]"); the steps alone make the stream. Default true.
//   "crlf"       true: lines end with "\r\n". Default false.
//   "chunkBytes" write the stream in network pieces of at most that many bytes, splitting lines and
//                events anywhere. Default: one piece per event.
//   "delayMs"    pause before every piece. Default 0.
//   "status"     the status of a streamed answer. Default 200.
//
// A step is one of:
//
//   {"text": "Hello"}  or  {"text": ["Hel", "lo"]}     a text block, one delta per piece
//   {"thinking": "…", "signature": "…"}                 a thinking block (Anthropic only)
//   {"tool": {"id": "toolu_1", "name": "x", "input": {…}}, "pieces": 3}
//                                                        a tool use; its input's JSON text split into that
//                                                        many deltas (default 1)
//   {"event": {…}}       one raw event: Anthropic "event: <type>" and "data: <json>"; OpenAI "data: <json>"
//   {"line": "data: {"}  one raw line, written as given
//   {"error": "Overloaded"}                              an error event with that message
//   {"hang": true}       send nothing more and keep the stream open until release() or the server stops
//   {"cut": true}        end the body here, before the stream's own end
//
// Blocks are numbered from 0 in step order (Anthropic "index", OpenAI tool-call "index").
//
//   ModelServer server(JSONValue::parse(R"({"replies":[
//       {"steps":[{"text":"Look:"},{"tool":{"id":"t1","name":"show_examples","input":{}}}]},
//       {"steps":[{"text":"Done."}]}]})"));
//   AnthropicMessages model(server.baseURL(), {"x-api-key", "k"}, "m", "f", "high");
//   model.reply(turn, stop);
//   server.requestJSON(1) // the second request, with the tool result
//
// Scripts can also live in files (tests/data/models/*.json) and be read with fromFile.

#include "service/JSONValue.h"
#include "support/ScriptedServer.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

class ModelServer {
public:
    // Listening on 127.0.0.1 once constructed.
    explicit ModelServer(JSONValue script);
    static std::unique_ptr<ModelServer> fromFile(const std::string& path);

    // "http://127.0.0.1:<port>/v1": the base both providers append their paths to.
    std::string baseURL() const { return http_.url("/v1"); }

    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    // The body of the n-th request (from 0) as JSON.
    JSONValue requestJSON(std::size_t index) const;
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return http_.waitForRequests(count, timeout);
    }
    // Ends the bodies of hung streams there (the events after the hang are never sent).
    void release() { http_.release(); }

private:
    Reply answer(const RecordedRequest& request);

    std::vector<JSONValue> replies_;
    std::mutex mutex_;
    std::size_t answered_ = 0;
    ScriptedServer http_;
};

// The HTTP reply that the script's reply makes for a request (exposed for benchmarks and other servers).
Reply renderModelReply(const JSONValue& reply, const RecordedRequest& request);

} // namespace vesk::test
