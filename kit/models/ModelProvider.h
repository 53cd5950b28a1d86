#pragma once

// The contract between the tutor engine and the model back ends. The engine fills one ModelTurn per reply
// (or one ForcedCall per gloss preview) and hands it to the provider of the learner's connection.
//
// Every operation blocks, may run on any thread and takes a stop token: a stop request ends it promptly
// with `Cancelled`, never with a ModelError.

#include "harness/Harness.h"
#include "models/ModelError.h"
#include "models/ModelStream.h"
#include "models/ToolTask.h"
#include "service/JSONValue.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk {

// One earlier turn of the chat as the model sees it.
struct Exchange {
    std::string ask;
    std::string reply; // as saved, widget calls written as shown-records

    bool operator==(const Exchange&) const = default;
};

// The input of one tutor reply, with the engine's three callbacks. The provider calls them one at a time;
// the engine makes them safe to call from any thread.
struct ModelTurn {
    std::string system;
    std::string subject;           // its own block, so that the model can cache it
    std::vector<Exchange> history; // oldest first
    std::optional<std::string> cardsResult;
    std::string ask;
    std::vector<ToolSpec> tools; // harness order

    // Each piece of reply text the learner may see, in order.
    std::function<void(const std::string& text)> text;
    // The model began a call of that tool; its input is not complete yet.
    std::function<void(const std::string& name)> started;
    // Starts one tool call and returns its task at once.
    std::function<ToolTask(const std::string& name, const JSONValue& input)> call;

    // Subject, history block, cards result and ask, the absent ones left out, joined by line feeds: the
    // whole turn for the command-line back end (system prompt and tools go as arguments).
    std::string promptText() const;
};

// The input of one forced tool call.
struct ForcedCall {
    std::string system;
    std::string message; // the one user message
    ToolSpec tool;       // the tool the model must call
    int maxTokens = 0;
};

// The history block of the first request, or nothing for an empty history. Asks and replies are copied
// unescaped.
std::optional<std::string> historyMarkup(const std::vector<Exchange>& history);

class ModelProvider {
public:
    virtual ~ModelProvider() = default;

    // The whole tutor reply: text through turn.text, tool calls announced through turn.started and run
    // through turn.call, until the model ends. Throws the back end's ModelError, ModelFailure for the token
    // and round limits, a failing tool task's error, or Cancelled.
    virtual void reply(const ModelTurn& turn, std::stop_token stop) const = 0;

    // One request to the fast model, forced to call `call.tool`; gives the tool's input without running it.
    virtual JSONValue forcedCall(const ForcedCall& call, std::stop_token stop) const = 0;
};

// A back end that streams one answer per request; the shared tool loop makes its replies.
class ToolUseModel : public ModelProvider {
public:
    // The conversation in the Anthropic Messages shape and the tool definitions; returns at once, the
    // request runs behind the stream. A request that cannot be built gives a stream already failed.
    virtual ModelStream stream(const std::string& system, std::vector<JSONValue> messages,
                               const std::vector<JSONValue>& tools) const = 0;

    void reply(const ModelTurn& turn, std::stop_token stop) const override;
};

} // namespace vesk
