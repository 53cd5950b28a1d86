#include "models/OpenAIChat.h"

#include "models/ModelTransport.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>

namespace vesk {

namespace {

const JSONString* stringMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.member(key);
    return member ? member->stringValue() : nullptr;
}

JSONValue memberOrNull(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.member(key);
    return member ? *member : JSONValue();
}

// "model answered <status>", with the error member's message when the body has one.
std::string answerErrorText(int status, const std::optional<JSONValue>& body) {
    std::string text = fmt::format("model answered {}", status);
    const JSONValue* error = body ? body->member("error") : nullptr;
    if (const JSONString* message = error ? stringMember(*error, "message") : nullptr)
        text += ": " + *message;
    return text;
}

long long callIndex(const JSONValue& piece) {
    const JSONValue* index = piece.member("index");
    const double* n = index ? index->numberValue() : nullptr;
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || *n < -9223372036854775808.0 ||
        *n >= 9223372036854775808.0)
        return 0;
    return static_cast<long long>(*n);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

JSONValue parseArguments(const std::string& arguments) {
    if (arguments.empty())
        return JSONObject{};
    try {
        return JSONValue::parse(arguments);
    } catch (const std::exception& error) {
        throw ModelError(std::string("the model sent tool input that is not JSON: ") + error.what());
    }
}

} // namespace

HttpRequest OpenAIChat::makeRequest(const JSONValue& body, std::chrono::seconds idleTimeout) const {
    HttpRequest request;
    request.method = "POST";
    request.url = endpointURL(base, "chat/completions");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
    request.body = requestBodyText(body);
    request.idleTimeout = idleTimeout;
    request.maxBodyBytes = modelReplyLimit;
    request.maxLineBytes = modelEventLimit;
    return request;
}

JSONValue OpenAIChat::streamBody(const std::string& system, std::vector<JSONValue> messages,
                                 const std::vector<JSONValue>& tools) const {
    JSONValue::Array functions;
    for (const auto& definition : tools)
        functions.push_back(functionTool(definition));
    JSONObject body{{"model", model},
                    {"stream", true},
                    {"reasoning_effort", effort},
                    {"max_completion_tokens", 16000},
                    {"tools", std::move(functions)}};
    body.set("messages", chatMessages(system, messages));
    return body;
}

JSONValue OpenAIChat::forcedCallBody(const ForcedCall& call) const {
    JSONValue::Array messages{JSONObject{{"role", "system"}, {"content", call.system}},
                              JSONObject{{"role", "user"}, {"content", call.message}}};
    return JSONObject{{"model", fastModel},
                      {"reasoning_effort", "low"},
                      {"max_completion_tokens", call.maxTokens},
                      {"messages", std::move(messages)},
                      {"tools", JSONValue::Array{functionTool(call.tool.toolDefinition())}},
                      {"tool_choice",
                       JSONObject{{"type", "function"}, {"function", JSONObject{{"name", call.tool.name}}}}}};
}

std::vector<JSONValue> OpenAIChat::chatMessages(const std::string& system,
                                                const std::vector<JSONValue>& messages) {
    std::vector<JSONValue> out{JSONObject{{"role", "system"}, {"content", system}}};
    for (const auto& message : messages) {
        const JSONValue* content = message.member("content");
        const JSONValue::Array* blocks = content ? content->arrayValue() : nullptr;
        const JSONValue::Array none;
        if (!blocks)
            blocks = &none;
        std::string text;
        bool firstText = true;
        for (const auto& block : *blocks) {
            const JSONString* type = stringMember(block, "type");
            const JSONString* piece = stringMember(block, "text");
            if (type && *type == "text" && piece) {
                if (!firstText)
                    text += "\n\n";
                firstText = false;
                text += *piece;
            }
        }
        const JSONString* role = stringMember(message, "role");
        if (role && *role == "assistant") {
            JSONObject chat{{"role", "assistant"}, {"content", text.empty() ? JSONValue() : JSONValue(text)}};
            JSONValue::Array calls;
            for (const auto& block : *blocks)
                if (const JSONString* type = stringMember(block, "type"); type && *type == "tool_use")
                    calls.push_back(toolCall(block));
            if (!calls.empty())
                chat.set("tool_calls", std::move(calls));
            out.push_back(std::move(chat));
            continue;
        }
        for (const auto& block : *blocks) {
            const JSONString* type = stringMember(block, "type");
            if (!type || *type != "tool_result")
                continue;
            const JSONValue* result = block.member("content");
            out.push_back(JSONObject{{"role", "tool"},
                                     {"tool_call_id", memberOrNull(block, "tool_use_id")},
                                     {"content", result ? *result : JSONValue("")}});
        }
        if (!text.empty())
            out.push_back(JSONObject{{"role", "user"}, {"content", text}});
    }
    return out;
}

JSONValue OpenAIChat::functionTool(const JSONValue& definition) {
    return JSONObject{{"type", "function"},
                      {"function", JSONObject{{"name", memberOrNull(definition, "name")},
                                              {"description", memberOrNull(definition, "description")},
                                              {"parameters", memberOrNull(definition, "input_schema")}}}};
}

JSONValue OpenAIChat::toolCall(const JSONValue& block) {
    const JSONValue* input = block.member("input");
    return JSONObject{{"id", memberOrNull(block, "id")},
                      {"type", "function"},
                      {"function", JSONObject{{"name", memberOrNull(block, "name")},
                                              {"arguments", jsonString(input ? *input : JSONObject{})}}}};
}

ModelStream OpenAIChat::stream(const std::string& system, std::vector<JSONValue> messages,
                               const std::vector<JSONValue>& tools) const {
    return streamEvents<StreamReader>(
        [&] { return makeRequest(streamBody(system, messages, tools), streamedIdleTimeout); },
        answerErrorText);
}

JSONValue OpenAIChat::forcedCall(const ForcedCall& call, std::stop_token stop) const {
    const HttpResponse response = httpFetch(makeRequest(forcedCallBody(call), forcedIdleTimeout), stop);
    const std::optional<JSONValue> body = parseAnswerBody(response.body);
    if (response.status != 200)
        throw ModelError(answerErrorText(response.status, body));
    const JSONValue* choices = body ? body->member("choices") : nullptr;
    const JSONValue::Array* list = choices ? choices->arrayValue() : nullptr;
    const JSONValue* choice = list && !list->empty() ? &list->front() : nullptr;
    if (choice) {
        if (const JSONString* finish = stringMember(*choice, "finish_reason"); finish && *finish == "length")
            throw ModelError("the preview hit the token limit");
        const JSONValue* message = choice->member("message");
        const JSONValue* calls = message ? message->member("tool_calls") : nullptr;
        if (calls && calls->arrayValue()) {
            for (const auto& item : *calls->arrayValue()) {
                const JSONObject* object = item.objectValue();
                const JSONValue* function = item.member("function");
                if (!object || object->empty() || !function || !function->objectValue() ||
                    function->objectValue()->empty())
                    continue;
                const JSONString* name = stringMember(*function, "name");
                if (!name || *name != call.tool.name)
                    continue;
                if (const JSONString* arguments = stringMember(*function, "arguments")) {
                    try {
                        return JSONValue::parse(*arguments);
                    } catch (const std::exception& error) {
                        throw ModelError(std::string("the fast model sent tool input that is not JSON: ") +
                                         error.what());
                    }
                }
                break;
            }
        }
    }
    throw ModelError("the fast model did not call " + call.tool.name);
}

std::optional<ModelEvent> OpenAIChat::StreamReader::handleLine(std::string_view line, const Emit& emit) {
    if (!line.starts_with("data:"))
        return std::nullopt;
    const std::string_view payload = trimBlanks(line.substr(5));
    if (payload == "[DONE]")
        return finish(emit);
    const JSONValue chunk = parseEventPayload(payload);
    if (const JSONValue* error = chunk.member("error")) {
        const JSONString* message = stringMember(*error, "message");
        throw ModelError(message ? std::string(*message) : "the model stream failed");
    }
    const JSONValue* choices = chunk.member("choices");
    const JSONValue::Array* list = choices ? choices->arrayValue() : nullptr;
    if (!list || list->empty() || !list->front().isObject())
        return std::nullopt;
    const JSONValue& choice = list->front();

    if (const JSONValue* delta = choice.member("delta"); delta && delta->isObject()) {
        if (const JSONString* content = stringMember(*delta, "content"); content && !content->empty()) {
            text_ += *content;
            emit(ModelEvent{ModelEvent::Text{*content}});
        }
        const JSONValue* pieces = delta->member("tool_calls");
        if (pieces && pieces->arrayValue()) {
            for (const auto& piece : *pieces->arrayValue()) {
                const long long index = callIndex(piece);
                emitFinishedCalls(index, emit);
                auto [entry, added] = calls_.try_emplace(index);
                if (added)
                    waiting_.insert(index);
                Call& call = entry->second;
                if (const JSONString* id = stringMember(piece, "id"))
                    call.id = *id;
                const JSONValue* function = piece.member("function");
                const JSONString* name = function ? stringMember(*function, "name") : nullptr;
                if (name && !name->empty()) {
                    if (call.name.empty())
                        emit(ModelEvent{ModelEvent::ToolStart{*name}});
                    call.name += *name;
                }
                if (const JSONString* arguments = function ? stringMember(*function, "arguments") : nullptr)
                    call.arguments += *arguments;
            }
        }
    }
    if (const JSONString* reason = stringMember(choice, "finish_reason")) {
        emitFinishedCalls(std::nullopt, emit);
        finishReason_ = *reason;
    }
    return std::nullopt;
}

void OpenAIChat::StreamReader::emitFinishedCalls(std::optional<long long> bound, const Emit& emit) {
    while (!waiting_.empty() && (!bound || *waiting_.begin() < *bound)) {
        const long long index = *waiting_.begin();
        const Call& call = calls_.at(index);
        waiting_.erase(waiting_.begin());
        // The input as read goes into the final message, whose end frees it without a visit; the event
        // takes a copy, gone before the reply ends.
        const JSONValue& input = emitted_[index] = parseArguments(call.arguments);
        emit(ModelEvent{ModelEvent::ToolUse{call.id, call.name, input}});
    }
}

ModelEvent OpenAIChat::StreamReader::endOfLines(const Emit& emit) {
    if (!finishReason_)
        throw ModelError("the model stream ended before its finish");
    return finish(emit);
}

ModelEvent OpenAIChat::StreamReader::finish(const Emit& emit) {
    emitFinishedCalls(std::nullopt, emit);
    std::vector<JSONValue> content;
    if (!text_.empty())
        content.push_back(JSONObject{{"type", "text"}, {"text", std::move(text_)}});
    text_.clear();
    // The reply is over: the inputs move into the message.
    for (auto& [index, call] : calls_) {
        auto input = emitted_.find(index);
        JSONObject block{{"type", "tool_use"}, {"id", std::move(call.id)}, {"name", std::move(call.name)}};
        block.set("input", input != emitted_.end() ? std::move(input->second) : JSONObject{});
        content.push_back(std::move(block));
    }
    calls_.clear();
    emitted_.clear();
    std::string stop = "stop";
    if (finishReason_)
        stop = *finishReason_ == "length"       ? "max_tokens"
               : *finishReason_ == "tool_calls" ? "tool_use"
                                                : *finishReason_;
    return ModelEvent{ModelEvent::Message{std::move(content), std::move(stop)}};
}

} // namespace vesk
