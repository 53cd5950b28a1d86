#pragma once

#include "platform/Channel.h"
#include "service/JSONValue.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

// One event of a model's reply stream, always in the Anthropic Messages content-block shape.
struct ModelEvent {
    // A piece of reply text, in stream order.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // The model began a tool call; only its name is known yet.
    struct ToolStart {
        std::string name;
        bool operator==(const ToolStart&) const = default;
    };
    // A complete tool call.
    struct ToolUse {
        std::string id;
        std::string name;
        JSONValue input;
        bool operator==(const ToolUse&) const = default;
    };
    // The whole assistant message of the request and why the model stopped; always the last event.
    struct Message {
        std::vector<JSONValue> content;
        std::string stopReason;
        bool operator==(const Message&) const = default;
    };

    std::variant<Text, ToolStart, ToolUse, Message> value;

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    bool operator==(const ModelEvent&) const = default;
};

// A model's reply as it streams: events produced on a thread of its own, read in order by one consumer.
// Destroying the stream stops the producer (its request is aborted) and joins its thread.
class ModelStream {
public:
    // The producer sends its events to the channel and returns normally at the end of the reply; what it
    // throws ends the stream with that error. `stop` is requested when the consumer goes away.
    using Producer = std::function<void(Channel<ModelEvent>& out, std::stop_token stop)>;

    static ModelStream start(Producer producer);
    // A stream that has already ended with that error.
    static ModelStream failed(std::exception_ptr error);
    // A stream of events already known (tests, replays).
    static ModelStream of(std::vector<ModelEvent> events, std::exception_ptr error = nullptr);

    // The next event, or nothing at the end. Throws the stream's error, or Cancelled when `stop` is
    // requested while waiting.
    std::optional<ModelEvent> receive(std::stop_token stop = {}) { return events_.receive(stop); }

private:
    explicit ModelStream(Receiver<ModelEvent> events) : events_(std::move(events)) {}

    Receiver<ModelEvent> events_;
};

} // namespace vesk
