#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace vesk {

// A tool call's answer to the model.
struct ToolResult {
    std::string content; // sent to the model unchanged
    bool isError = false;

    bool operator==(const ToolResult&) const = default;
};

// One started tool call: a result to come and the stop source that cancels the call. Copies share the
// call. When the last copy goes away the call is cancelled and its thread joined, so no call outlives
// everyone who could want its result.
class ToolTask {
public:
    ToolTask() = default;

    // Runs `work` on a thread of its own; the token it gets is requested by cancel(). `work` is released
    // with the last copy of the task, never on its own thread; it must not hold the task itself.
    static ToolTask start(std::function<ToolResult(std::stop_token)> work);
    static ToolTask finished(ToolResult result);
    static ToolTask failed(std::exception_ptr error);

    bool valid() const { return state_ != nullptr; }
    bool done() const;

    // Waits for the result. Rethrows the call's own failure; throws Cancelled when `waiting` is requested
    // first.
    ToolResult result(std::stop_token waiting = {}) const;

    // Asks the call to stop. Its result, when it still comes, is kept.
    void cancel() const;
    bool cancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vesk
