#pragma once

// Shared pieces of the model tests: a recording tutor turn, tools of each kind, and event builders.

#include "harness/Harness.h"
#include "models/ModelProvider.h"
#include "service/JSONValue.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

inline JSONValue J(std::string_view text) {
    return JSONValue::parse(text);
}

inline ToolSpec tool(std::string name, ToolSpec::Kind kind,
                     JSONValue schema = JSONObject{{"type", "object"}}) {
    ToolSpec spec;
    spec.name = std::move(name);
    spec.kind = kind;
    if (kind == ToolSpec::Kind::widget)
        spec.widget = "examples";
    spec.description = "does " + spec.name;
    spec.inputSchema = std::move(schema);
    return spec;
}

// show_examples (widget), read_material (data), suggest_cards (cards).
inline std::vector<ToolSpec> tutorTools() {
    return {tool("show_examples", ToolSpec::Kind::widget), tool("read_material", ToolSpec::Kind::data),
            tool("suggest_cards", ToolSpec::Kind::cards)};
}

// A tutor turn whose callbacks record what the provider did. Tool calls answer "ok <name>" at once unless
// `onCall` says otherwise.
class RecordingTurn {
public:
    std::function<ToolTask(const std::string& name, const JSONValue& input)> onCall;

    ModelTurn make(std::vector<ToolSpec> tools = tutorTools()) {
        ModelTurn turn;
        turn.system = "You are a tutor.";
        turn.subject = "<material>Der Hund</material>";
        turn.ask = "<ask>What is Hund?</ask>";
        turn.tools = std::move(tools);
        turn.text = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        };
        turn.started = [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            started_.push_back(name);
        };
        turn.call = [this](const std::string& name, const JSONValue& input) {
            {
                std::lock_guard lock(mutex_);
                calls_.emplace_back(name, input);
            }
            if (onCall)
                return onCall(name, input);
            return ToolTask::finished({"ok " + name, false});
        };
        return turn;
    }

    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::string shown() const {
        std::string all;
        for (const auto& t : texts())
            all += t;
        return all;
    }
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::pair<std::string, JSONValue>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> started_;
    std::vector<std::pair<std::string, JSONValue>> calls_;
};

inline ModelEvent textEvent(std::string text) {
    return {ModelEvent::Text{std::move(text)}};
}
inline ModelEvent toolStartEvent(std::string name) {
    return {ModelEvent::ToolStart{std::move(name)}};
}
inline ModelEvent toolUseEvent(std::string id, std::string name, JSONValue input = JSONObject{}) {
    return {ModelEvent::ToolUse{std::move(id), std::move(name), std::move(input)}};
}
inline ModelEvent messageEvent(std::vector<JSONValue> content, std::string stop) {
    return {ModelEvent::Message{std::move(content), std::move(stop)}};
}
inline JSONValue textBlock(std::string text) {
    return JSONObject{{"type", "text"}, {"text", std::move(text)}};
}
inline JSONValue toolUseBlock(std::string id, std::string name, JSONValue input = JSONObject{}) {
    return JSONObject{
        {"type", "tool_use"}, {"id", std::move(id)}, {"name", std::move(name)}, {"input", std::move(input)}};
}

// The number of threads of this process.
inline int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

} // namespace vesk::test
