#pragma once

// The Anthropic Messages back end of the hosted gateway, the Claude API and Claude-compatible gateways:
// streamed tool-using replies read from server-sent events, and forced single tool calls.

#include "models/ModelProvider.h"
#include "platform/Http.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class AnthropicMessages : public ToolUseModel {
public:
    // The one authentication header of every request.
    struct Auth {
        std::string header;
        std::string value;
    };

    AnthropicMessages(std::string base, Auth auth, std::string model, std::string fastModel,
                      std::string effort)
        : base(std::move(base)), auth(std::move(auth)), model(std::move(model)),
          fastModel(std::move(fastModel)), effort(std::move(effort)) {}

    const std::string base; // requests go to base + "/messages"
    const Auth auth;
    const std::string model;
    const std::string fastModel;
    const std::string effort;

    ModelStream stream(const std::string& system, std::vector<JSONValue> messages,
                       const std::vector<JSONValue>& tools) const override;
    JSONValue forcedCall(const ForcedCall& call, std::stop_token stop) const override;

    // Throws EncodingError when the body cannot be written.
    HttpRequest makeRequest(const JSONValue& body, std::chrono::seconds idleTimeout) const;
    JSONValue streamBody(const std::string& system, std::vector<JSONValue> messages,
                         const std::vector<JSONValue>& tools) const;
    JSONValue forcedCallBody(const ForcedCall& call) const;

    // The state of one streamed reply: reads its lines and hands on its events.
    class StreamReader {
    public:
        using Emit = std::function<void(ModelEvent)>;

        // One line of the body; gives the final message event at "message_stop". Throws ModelError for an
        // error event or a payload that is not JSON.
        std::optional<ModelEvent> handleLine(std::string_view line, const Emit& emit);
        std::optional<ModelEvent> handleEvent(const JSONValue& event, const Emit& emit);
        // The body ended without "message_stop": throws ModelError.
        [[noreturn]] ModelEvent endOfLines(const Emit& emit);
        // The assistant content so far, blocks in index order.
        std::vector<JSONValue> finalContent() const;

    private:
        // The content at the end of the reply; the state is spent.
        std::vector<JSONValue> takeFinalContent();

        std::map<long long, JSONValue> blocks_;
        std::map<long long, std::string> texts_;
        std::map<long long, std::string> signatures_;
        std::map<long long, JSONValue> inputs_; // tool inputs already read at their block's end
        std::string stopReason_;
    };
};

// The message of a non-success answer; `body` is absent when it was not JSON.
std::string modelErrorText(int status, const std::optional<JSONValue>& body);

// One text of two lower-case hexadecimal digits per byte, in byte order.
std::vector<std::string> hexDigits(std::string_view bytes);

} // namespace vesk
