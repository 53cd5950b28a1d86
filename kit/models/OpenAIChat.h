#pragma once

// The back end of OpenAI-compatible chat/completions endpoints. Inside, the conversation keeps the Anthropic
// Messages shape; this provider translates requests and streamed answers at its border.

#include "models/ModelProvider.h"
#include "platform/Http.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class OpenAIChat : public ToolUseModel {
public:
    OpenAIChat(std::string base, std::string key, std::string model, std::string fastModel,
               std::string effort)
        : base(std::move(base)), key(std::move(key)), model(std::move(model)),
          fastModel(std::move(fastModel)), effort(std::move(effort)) {}

    const std::string base; // requests go to base + "/chat/completions"
    const std::string key;  // sent as a bearer token, also when empty
    const std::string model;
    const std::string fastModel;
    const std::string effort;

    ModelStream stream(const std::string& system, std::vector<JSONValue> messages,
                       const std::vector<JSONValue>& tools) const override;
    JSONValue forcedCall(const ForcedCall& call, std::stop_token stop) const override;

    // Throws EncodingError when the body cannot be written.
    HttpRequest makeRequest(const JSONValue& body, std::chrono::seconds idleTimeout) const;
    // Throw EncodingError when a tool input cannot be written as JSON text.
    JSONValue streamBody(const std::string& system, std::vector<JSONValue> messages,
                         const std::vector<JSONValue>& tools) const;
    JSONValue forcedCallBody(const ForcedCall& call) const;

    // The chat/completions messages of a Messages-shaped conversation, the system prompt first.
    static std::vector<JSONValue> chatMessages(const std::string& system,
                                               const std::vector<JSONValue>& messages);
    // A tool definition as a function tool.
    static JSONValue functionTool(const JSONValue& definition);
    // A "tool_use" block as a chat/completions tool call.
    static JSONValue toolCall(const JSONValue& block);

    // The state of one streamed reply: reads its lines and hands on its events in the Messages shape.
    class StreamReader {
    public:
        using Emit = std::function<void(ModelEvent)>;

        // One line of the body; gives the final message event at "[DONE]". Throws ModelError for an error
        // chunk, a payload that is not JSON, or tool arguments that are not JSON.
        std::optional<ModelEvent> handleLine(std::string_view line, const Emit& emit);
        // The lines ran out: the final message when a finish reason came, else a ModelError.
        ModelEvent endOfLines(const Emit& emit);
        // Hands on each call below `bound` (all without one) that was not handed on yet.
        void emitFinishedCalls(std::optional<long long> bound, const Emit& emit);

    private:
        struct Call {
            std::string id;
            std::string name;
            std::string arguments;
        };
        ModelEvent finish(const Emit& emit);

        std::string text_;
        std::map<long long, Call> calls_;
        std::map<long long, JSONValue> emitted_;
        std::set<long long> waiting_; // calls not handed on yet
        std::optional<std::string> finishReason_;
    };
};

} // namespace vesk
