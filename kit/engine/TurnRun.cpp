#include "engine/TurnRun.h"

#include "engine/ValueCoding.h"
#include "harness/Wire.h"
#include "platform/Cancelled.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk {

namespace {

const ToolPart* toolPart(const ReplyPart& part) {
    return std::get_if<ToolPart>(&part);
}

// The raw input a failed widget call reports to the chat: empty when it cannot be written.
std::string rawText(const JSONValue& input) {
    try {
        return jsonString(input);
    } catch (const EncodingError&) {
        return {};
    }
}

std::string guillemets(const std::string& name) {
    return "«" + name + "»";
}

} // namespace

TurnRun::TurnRun(std::shared_ptr<const VeskAPI> api, std::shared_ptr<const Harness> harness,
                 ChatSubject subject, std::vector<ToolSpec> tools, std::string tutorID, Emit emit,
                 std::stop_token stop)
    : api_(std::move(api)), harness_(std::move(harness)), subject_(std::move(subject)),
      tools_(std::move(tools)), tutorID_(std::move(tutorID)), emit_(std::move(emit)), stop_(std::move(stop)) {
}

std::string TurnRun::ask() const {
    std::lock_guard lock(mutex_);
    return ask_;
}

void TurnRun::setAsk(std::string ask) {
    std::lock_guard lock(mutex_);
    ask_ = std::move(ask);
}

TurnContent TurnRun::finalContent() const {
    std::lock_guard lock(mutex_);
    TurnContent content{ask_, {}};
    content.parts.reserve(parts_.size());
    for (const auto& part : parts_)
        content.parts.push_back(finishPicturesLocked(part));
    return content;
}

int TurnRun::openCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    return it == open_.end() ? 0 : it->second;
}

std::int64_t TurnRun::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::int64_t TurnRun::drawn() const {
    std::lock_guard lock(mutex_);
    return drawn_;
}

std::int64_t TurnRun::nominating() const {
    std::lock_guard lock(mutex_);
    return nominating_;
}

// --- text and tags -----------------------------------------------------------------------------------

void TurnRun::appendText(const std::string& delta) {
    std::lock_guard lock(mutex_);
    appendTextLocked(delta);
}

void TurnRun::appendTextLocked(const std::string& delta) {
    if (parts_.empty() || toolPart(parts_.back()))
        parts_.emplace_back(TextPart{delta});
    else
        std::get<TextPart>(parts_.back()).text += delta;
    emit_(TurnUpdate::Wire{WireEvent::Text{delta}});
}

void TurnRun::toolStarted(const std::string& name) {
    std::lock_guard lock(mutex_);
    toolStartedLocked(name);
}

void TurnRun::toolStartedLocked(const std::string& name) {
    const ToolSpec* tool = harness_->tool(name);
    if (!tool || !tool->widget)
        return;
    ++open_[name];
    emit_(TurnUpdate::Wire{WireEvent::TagOpen{*tool->widget}});
}

void TurnRun::closeTag(const std::string& name) {
    std::lock_guard lock(mutex_);
    closeTagLocked(name);
}

void TurnRun::closeTagLocked(const std::string& name) {
    auto it = open_.find(name);
    if (it != open_.end() && it->second > 0)
        --it->second;
}

std::string TurnRun::nextPartID() const {
    return fmt::format("t_{}", parts_.size() + 1);
}

// --- tool calls --------------------------------------------------------------------------------------

ToolTask TurnRun::startCall(const std::string& name, const JSONValue& input) {
    std::lock_guard lock(mutex_);
    return startCallLocked(name, input);
}

ToolTask TurnRun::startCallLocked(const std::string& name, const JSONValue& received) {
    auto tool = std::find_if(tools_.begin(), tools_.end(), [&](const ToolSpec& t) { return t.name == name; });
    if (tool == tools_.end())
        return ToolTask::finished(failCallLocked(name, received, "no tool named " + name + " in this chat"));

    JSONValue input = tool->repairToolInput(received);
    if (tool->widget)
        return ToolTask::finished(showWidgetLocked(name, *tool->widget, input));

    std::shared_ptr<Settled> settled;
    if (name == "nominate_image") {
        ImageNomination nomination;
        try {
            nomination = decodeValue<ImageNomination>(input);
        } catch (const std::exception& error) {
            return ToolTask::finished(failCallLocked(name, input,
                                                     "nominate_image input does not match its schema: " +
                                                         Wire::describeDecodingError(error)));
        }
        const std::string key = nomination.lang + " " + lowercased(nomination.concept_);
        if (nominations_[key] >= 4)
            return ToolTask::finished(
                failCallLocked(name, input,
                               fmt::format("4 nominations of «{}» in this turn: go on without this picture",
                                           nomination.concept_)));
        if (drawn_ + nominating_ >= 4)
            return ToolTask::finished(
                failCallLocked(name, input, "4 new pictures in this turn: go on without this one"));
        ++nominations_[key];
        ++nominating_;
        settled = std::make_shared<Settled>();
        nominated_[pictureKey(nomination.concept_)] = settled;
    }
    return runInTask(name, std::move(input), std::move(settled));
}

ToolTask TurnRun::runInTask(std::string name, JSONValue input, std::shared_ptr<Settled> settled) {
    return ToolTask::start([self = shared_from_this(), name = std::move(name), input = std::move(input),
                            settled = std::move(settled)](std::stop_token taskStop) {
        // Marks the nomination ended however the call ends, after its picture was recorded.
        struct Settle {
            Settled* settled;
            ~Settle() {
                if (settled)
                    settled->set();
            }
        } settle{settled.get()};
        // The call stops when its task is cancelled or when the whole turn is.
        std::stop_source callStop;
        std::stop_callback byTask(taskStop, [&] { callStop.request_stop(); });
        std::stop_callback byTurn(self->stop_, [&] { callStop.request_stop(); });
        return self->runCall(name, input, callStop.get_token());
    });
}

ToolResult TurnRun::showWidgetLocked(const std::string& toolName, const std::string& widget,
                                     const JSONValue& input) {
    JSONValue shownInput = substitutePicturesLocked(input);
    ComponentProps props;
    try {
        props = Wire::decodeWidget(widget, shownInput);
    } catch (const std::exception& error) {
        return failCallLocked(toolName, input,
                              toolName +
                                  " input does not match its schema: " + Wire::describeDecodingError(error));
    }
    if (auto it = open_.find(toolName); it != open_.end() && it->second > 0)
        --it->second;
    else
        emit_(TurnUpdate::Wire{WireEvent::TagOpen{widget}});
    emit_(TurnUpdate::Wire{WireEvent::Tag{shown_, std::move(props), Wire::foldFlag(shownInput)}});
    widgets_.push_back({parts_.size(), shown_});
    ++shown_;

    std::string result = "shown";
    std::vector<std::string> pending;
    std::string missing;
    for (const auto& name : pictureNames(shownInput)) {
        if (nominated_.count(pictureKey(name)))
            pending.push_back(guillemets(name));
        else
            missing += "; " + guillemets(name) + " names no picture: nominate it or leave the field out";
    }
    if (!pending.empty())
        result += "; pictures pending: " + fmt::format("{}", fmt::join(pending, ", "));
    result += missing;

    parts_.emplace_back(
        ToolPart{nextPartID(), toolName, std::move(shownInput), JSONValue(result), std::nullopt});
    return {result, false};
}

ToolResult TurnRun::failCallLocked(const std::string& toolName, const JSONValue& input,
                                   const std::string& message) {
    if (const ToolSpec* tool = harness_->tool(toolName); tool && tool->widget) {
        closeTagLocked(toolName);
        emit_(TurnUpdate::Wire{WireEvent::TagError{*tool->widget, message, rawText(input)}});
    }
    parts_.emplace_back(ToolPart{nextPartID(), toolName, input, JSONValue(message), true});
    return {message, true};
}

ToolResult TurnRun::runCall(const std::string& name, const JSONValue& input, std::stop_token stop) {
    JSONValue value;
    try {
        value = runServerTool(name, input, stop);
    } catch (const ToolInputError& error) {
        std::lock_guard lock(mutex_);
        return failCallLocked(name, input, error.message);
    }
    std::string content = value.isString() ? *value.stringValue() : jsonString(value);
    std::lock_guard lock(mutex_);
    parts_.emplace_back(ToolPart{nextPartID(), name, input, std::move(value), std::nullopt});
    return {std::move(content), false};
}

// --- replay ------------------------------------------------------------------------------------------

void TurnRun::replay(std::string ask, const std::vector<ReplyPart>& parts, std::stop_token stop) {
    setAsk(std::move(ask));
    for (const auto& part : parts) {
        throwIfCancelled(stop);
        if (auto text = std::get_if<TextPart>(&part)) {
            appendText(text->text);
            continue;
        }
        const auto& tool = std::get<ToolPart>(part);
        const ToolSpec* spec = harness_->tool(tool.name);
        if (tool.error == true ||
            (tool.name != "suggest_cards" && (!spec || spec->kind != ToolSpec::Kind::widget))) {
            std::lock_guard lock(mutex_);
            parts_.push_back(part);
            continue;
        }
        ToolTask task;
        {
            std::lock_guard lock(mutex_);
            if (tool.name != "suggest_cards")
                toolStartedLocked(tool.name);
            task = startCallLocked(tool.name, tool.input);
        }
        task.result(stop);
    }
}

} // namespace vesk
