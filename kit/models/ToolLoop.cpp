#include "models/ToolLoop.h"

#include "harness/ToolMarkup.h"
#include "models/ModelFailure.h"
#include "platform/Cancelled.h"
#include "platform/Log.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

namespace vesk {

namespace {

constexpr std::string_view logCategory = "tool-loop";

const JSONString* stringMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.member(key);
    return member ? member->stringValue() : nullptr;
}

bool hasType(const JSONValue& block, std::string_view type) {
    const JSONString* t = stringMember(block, "type");
    return t && *t == type;
}

// {"role", "content"}; the content moves in (an initializer list would copy it).
JSONValue roleMessage(std::string role, JSONValue content) {
    JSONObject message;
    message.set("role", std::move(role));
    message.set("content", std::move(content));
    return message;
}

JSONValue toolResultBlock(const std::string& id, const ToolResult& result) {
    JSONObject block{{"type", "tool_result"}, {"tool_use_id", id}, {"content", result.content}};
    if (result.isError)
        block.set("is_error", true);
    return block;
}

// The tool calls started from one round's stream, by tool-use identifier. Whatever is still open when the
// round is left, by any exit, is cancelled.
class OpenCalls {
public:
    OpenCalls() = default;
    OpenCalls(const OpenCalls&) = delete;
    OpenCalls& operator=(const OpenCalls&) = delete;
    ~OpenCalls() { cancelAll(); }

    void put(const std::string& id, ToolTask task) {
        for (auto& [key, open] : calls_) {
            if (key == id) {
                // A replaced call would otherwise run on with nobody waiting for it.
                open.cancel();
                open = std::move(task);
                return;
            }
        }
        calls_.emplace_back(id, std::move(task));
    }

    const ToolTask* find(const std::string& id) const {
        for (const auto& [key, task] : calls_)
            if (key == id)
                return &task;
        return nullptr;
    }

    void cancelAll() {
        for (auto& entry : calls_)
            entry.second.cancel();
        calls_.clear();
    }

private:
    std::vector<std::pair<std::string, ToolTask>> calls_;
};

class ToolLoopRun {
public:
    ToolLoopRun(const ModelTurn& turn, const StreamFunction& stream, std::stop_token stop)
        : turn_(turn), stream_(stream), stop_(std::move(stop)),
          subjectBlock_(contentTextBlock(turn.subject, true)) {
        for (const auto& tool : turn.tools)
            definitions_.push_back(tool.toolDefinition());
        JSONValue::Array first;
        if (auto history = historyMarkup(turn.history))
            first.push_back(contentTextBlock(*history, false));
        if (turn.cardsResult)
            first.push_back(contentTextBlock(*turn.cardsResult, false));
        first.push_back(contentTextBlock(turn.ask, false));
        conversation_.push_back(roleMessage("user", std::move(first)));
    }

    void run() {
        for (int round = 1;; ++round)
            if (!runRound(round))
                return;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Round {
        int number = 1;
        Clock::time_point start;
        std::string text;
        bool separatorDone = true;
        bool allShown = true;
        JSONValue::Array results;
    };

    long long elapsedMs(const Round& round) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - round.start).count();
    }

    void show(Round& round, const std::string& text) {
        if (text.empty())
            return;
        if (!round.separatorDone && textShown_)
            turn_.text("\n");
        round.text += text;
        turn_.text(text);
        round.separatorDone = true;
        textShown_ = true;
    }

    // Whether a call's result leaves the round with nothing the model must hear about.
    void noteShown(Round& round, const std::string& name, const ToolResult& result) const {
        const ToolSpec* tool = nullptr;
        for (const auto& t : turn_.tools)
            if (t.name == name) {
                tool = &t;
                break;
            }
        if (result.isError || !tool || tool->kind == ToolSpec::Kind::data)
            round.allShown = false;
    }

    // What one round's stream gave: the assistant message, why it stopped, and the calls written as text.
    struct Answer {
        std::vector<JSONValue> content;
        std::string stopReason;
        std::optional<ToolMarkup::Extracted> extraction;
    };

    // False when the reply is complete.
    bool runRound(int number) {
        Round round;
        round.number = number;
        round.separatorDone = number == 1;
        round.start = Clock::now();
        OpenCalls open;
        Answer answer = streamAnswer(round, open);
        const std::vector<const JSONValue*> toolUses = keepAssistantMessage(round, answer);

        if (toolUses.empty() && !answer.extraction) {
            if (answer.stopReason == "max_tokens")
                throw ModelFailure("the reply hit the token limit");
            return false;
        }

        if (!toolUses.empty())
            answerToolUses(round, toolUses, open);

        bool noted = false;
        if (answer.extraction)
            noted = runCallsWrittenAsText(round, *answer.extraction);

        if (!noted && round.allShown && number == toolLoopRoundLimit)
            return false;
        // Calls written as text that all showed their widget leave nothing to send; an empty user message
        // would be refused, and the reply is complete.
        if (round.results.empty())
            return false;
        conversation_.push_back(roleMessage("user", std::move(round.results)));
        open.cancelAll();
        if (number == toolLoopRoundLimit)
            throw ModelFailure(
                fmt::format("the tutor still called tools after {} rounds", toolLoopRoundLimit));
        return true;
    }

    // Streams the round's answer: shows its text as it comes, holds back tool markup, and starts each tool
    // call the moment its input is complete.
    Answer streamAnswer(Round& round, OpenCalls& open) {
        ToolMarkup markup(turn_.tools);
        Answer answer;
        {
            ModelStream stream =
                stream_(turn_.system, mergedMessages(subjectBlock_, conversation_), definitions_);
            while (auto event = stream.receive(stop_)) {
                if (const auto* text = event->as<ModelEvent::Text>()) {
                    show(round, markup.feed(text->text));
                } else if (const auto* start = event->as<ModelEvent::ToolStart>()) {
                    if (turn_.started)
                        turn_.started(start->name);
                } else if (const auto* use = event->as<ModelEvent::ToolUse>()) {
                    open.put(use->id, turn_.call(use->name, use->input));
                } else if (auto* message = std::get_if<ModelEvent::Message>(&event->value)) {
                    answer.content = std::move(message->content);
                    answer.stopReason = std::move(message->stopReason);
                }
            }
        }
        if (markup.started())
            answer.extraction = ToolMarkup::extract(markup.held(), markup.tools());
        else
            show(round, markup.pending());
        if (answer.extraction)
            show(round, answer.extraction->text);
        return answer;
    }

    // Logs the round and appends its assistant message to the conversation. Gives the message's tool uses:
    // the kept content holds them unchanged and in order, and stays in place until the results are appended.
    std::vector<const JSONValue*> keepAssistantMessage(const Round& round, Answer& answer) {
        std::string names;
        bool anyToolUse = false;
        for (const auto& block : answer.content) {
            if (!hasType(block, "tool_use"))
                continue;
            anyToolUse = true;
            if (const JSONString* name = stringMember(block, "name"))
                names += (names.empty() ? "" : " ") + *name;
        }
        logInfo(logCategory,
                fmt::format("round {}: stop {}, {} ms streamed, calls {}{}", round.number, answer.stopReason,
                            elapsedMs(round), names, answer.extraction ? " + calls written as text" : ""));

        std::vector<JSONValue> kept = answer.extraction
                                          ? assistantContent(answer.content, round.text, anyToolUse)
                                          : std::move(answer.content);
        conversation_.push_back(roleMessage("assistant", std::move(kept)));
        std::vector<const JSONValue*> toolUses;
        for (const auto& block : *conversation_.back().member("content")->arrayValue())
            if (hasType(block, "tool_use"))
                toolUses.push_back(&block);
        return toolUses;
    }

    // Starts the calls that had no toolUse event, then awaits every result in the message's order.
    void answerToolUses(Round& round, const std::vector<const JSONValue*>& toolUses, OpenCalls& open) {
        for (const JSONValue* use : toolUses) {
            const JSONString* id = stringMember(*use, "id");
            const std::string key = id ? *id : std::string();
            if (open.find(key))
                continue;
            const JSONString* name = stringMember(*use, "name");
            const JSONValue* input = use->member("input");
            open.put(key, turn_.call(name ? *name : std::string(), input ? *input : JSONValue(JSONObject{})));
        }
        for (const JSONValue* use : toolUses) {
            const JSONString* id = stringMember(*use, "id");
            const std::string key = id ? *id : std::string();
            const JSONString* name = stringMember(*use, "name");
            ToolResult result = open.find(key)->result(stop_);
            round.results.push_back(toolResultBlock(key, result));
            noteShown(round, name ? *name : std::string(), result);
        }
        logInfo(logCategory,
                fmt::format("round {}: calls answered at {} ms", round.number, elapsedMs(round)));
    }

    // Runs the calls one after another; true when a note for the model was added to the results.
    bool runCallsWrittenAsText(Round& round, const ToolMarkup::Extracted& extraction) {
        std::vector<std::string> lines;
        for (const auto& call : extraction.calls) {
            ToolTask task = turn_.call(call.name, call.input);
            ToolResult result;
            try {
                result = task.result(stop_);
            } catch (...) {
                task.cancel();
                throw;
            }
            lines.push_back(call.name + ": " + (result.isError ? "error: " : "") + result.content);
            noteShown(round, call.name, result);
        }
        if (extraction.dropped)
            lines.emplace_back(
                "Markup that did not parse into a call was dropped; the learner did not see it.");
        if (!extraction.dropped && round.allShown)
            return false;
        std::string note =
            "Your last message wrote tool calls as text, not as tool calls. They ran as follows:\n";
        for (std::size_t i = 0; i < lines.size(); ++i)
            note += (i ? "\n" : "") + lines[i];
        note += "\nCall each tool as a tool call. Never write a call, its name or its input as text.";
        round.results.push_back(contentTextBlock(note, false));
        return true;
    }

    const ModelTurn& turn_;
    const StreamFunction& stream_;
    std::stop_token stop_;
    JSONValue subjectBlock_;
    std::vector<JSONValue> definitions_;
    std::vector<JSONValue> conversation_;
    bool textShown_ = false;
};

} // namespace

void toolLoop(const ModelTurn& turn, const StreamFunction& stream, std::stop_token stop) {
    try {
        ToolLoopRun(turn, stream, stop).run();
    } catch (...) {
        // A stop request may surface as a transfer or tool error; the turn was cancelled, not failed.
        if (stop.stop_requested())
            throw Cancelled();
        throw;
    }
}

JSONValue contentTextBlock(const std::string& text, bool cached) {
    JSONObject block{{"type", "text"}, {"text", text}};
    if (cached)
        block.set("cache_control", JSONObject{{"type", "ephemeral"}});
    return block;
}

std::vector<JSONValue> mergedMessages(const JSONValue& subjectBlock,
                                      const std::vector<JSONValue>& conversation) {
    std::vector<std::pair<std::string, JSONValue::Array>> merged;
    for (const auto& message : conversation) {
        const JSONString* role = stringMember(message, "role");
        const JSONValue* content = message.member("content");
        const JSONValue::Array* blocks = content ? content->arrayValue() : nullptr;
        const std::string r = role ? *role : std::string();
        if (merged.empty() || merged.back().first != r)
            merged.emplace_back(r, JSONValue::Array{});
        if (blocks)
            merged.back().second.insert(merged.back().second.end(), blocks->begin(), blocks->end());
    }
    std::vector<JSONValue> out;
    for (auto& [role, content] : merged) {
        if (out.empty())
            content.insert(content.begin(), subjectBlock);
        out.push_back(roleMessage(role, std::move(content)));
    }
    return out;
}

std::vector<JSONValue> assistantContent(const std::vector<JSONValue>& content, const std::string& roundText,
                                        bool keepReasoning) {
    std::vector<JSONValue> out;
    bool textMet = false;
    for (const auto& block : content) {
        const JSONString* type = stringMember(block, "type");
        if (!type) {
            out.push_back(block);
        } else if (*type == "text") {
            if (!textMet && !roundText.empty())
                out.push_back(contentTextBlock(roundText, false));
            textMet = true;
        } else if (*type == "thinking" || *type == "redacted_thinking") {
            if (keepReasoning)
                out.push_back(block);
        } else {
            out.push_back(block);
        }
    }
    if (!textMet && !roundText.empty())
        out.push_back(contentTextBlock(roundText, false));
    if (out.empty())
        out.push_back(contentTextBlock("[tool call markup removed]", false));
    return out;
}

} // namespace vesk
