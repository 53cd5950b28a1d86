#include "models/ToolTask.h"

#include "platform/Cancelled.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk {

struct ToolTask::State {
    std::mutex mutex;
    std::condition_variable_any settled;
    std::optional<ToolResult> value;
    std::exception_ptr error;
    bool done = false;
    std::stop_source stop;
    // Kept until the worker is joined: the worker never releases what the work holds, so the last copy of
    // the task always goes away on another thread, which can join it.
    std::function<ToolResult(std::stop_token)> work;
    std::thread worker;

    void settle(std::optional<ToolResult> result, std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            value = std::move(result);
            error = std::move(failure);
            done = true;
        }
        settled.notify_all();
    }

    ~State() {
        stop.request_stop();
        if (worker.joinable())
            worker.join();
    }
};

ToolTask ToolTask::start(std::function<ToolResult(std::stop_token)> work) {
    ToolTask task;
    task.state_ = std::make_shared<State>();
    // The worker sees the state through a plain pointer: the state joins the worker before it dies.
    State* state = task.state_.get();
    state->work = std::move(work);
    state->worker = std::thread([state] {
        try {
            state->settle(state->work(state->stop.get_token()), nullptr);
        } catch (...) {
            state->settle(std::nullopt, std::current_exception());
        }
    });
    return task;
}

ToolTask ToolTask::finished(ToolResult result) {
    ToolTask task;
    task.state_ = std::make_shared<State>();
    task.state_->settle(std::move(result), nullptr);
    return task;
}

ToolTask ToolTask::failed(std::exception_ptr error) {
    ToolTask task;
    task.state_ = std::make_shared<State>();
    task.state_->settle(std::nullopt, std::move(error));
    return task;
}

bool ToolTask::done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

ToolResult ToolTask::result(std::stop_token waiting) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->settled.wait(lock, waiting, [&] { return state_->done; }))
        throw Cancelled();
    if (state_->error)
        std::rethrow_exception(state_->error);
    return *state_->value;
}

void ToolTask::cancel() const {
    state_->stop.request_stop();
}

bool ToolTask::cancelled() const {
    return state_->stop.stop_requested();
}

} // namespace vesk
