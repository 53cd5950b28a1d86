#include "models/AnthropicMessages.h"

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

// A block index: an integral number within the signed 64-bit range.
std::optional<long long> blockIndex(const JSONValue& event) {
    const JSONValue* index = event.member("index");
    const double* n = index ? index->numberValue() : nullptr;
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || *n < -9223372036854775808.0 ||
        *n >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<long long>(*n);
}

JSONValue parseToolInput(const std::string* text) {
    if (!text || text->empty())
        return JSONObject{};
    try {
        return JSONValue::parse(*text);
    } catch (const std::exception& error) {
        throw ModelError(std::string("the model sent tool input that is not JSON: ") + error.what());
    }
}

} // namespace

HttpRequest AnthropicMessages::makeRequest(const JSONValue& body, std::chrono::seconds idleTimeout) const {
    HttpRequest request;
    request.method = "POST";
    request.url = endpointURL(base, "messages");
    request.headers = {
        {"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}, {auth.header, auth.value}};
    request.body = requestBodyText(body);
    request.idleTimeout = idleTimeout;
    request.maxBodyBytes = modelReplyLimit;
    request.maxLineBytes = modelEventLimit;
    return request;
}

JSONValue AnthropicMessages::streamBody(const std::string& system, std::vector<JSONValue> messages,
                                        const std::vector<JSONValue>& tools) const {
    JSONObject systemBlock{
        {"type", "text"}, {"text", system}, {"cache_control", JSONObject{{"type", "ephemeral"}}}};
    JSONObject body{{"model", model},
                    {"max_tokens", 16000},
                    {"stream", true},
                    {"thinking", JSONObject{{"type", "adaptive"}}},
                    {"output_config", JSONObject{{"effort", effort}}},
                    {"system", JSONValue::Array{std::move(systemBlock)}},
                    {"tools", tools}};
    // The conversation grows with every round: it moves in rather than being copied.
    body.set("messages", std::move(messages));
    return body;
}

JSONValue AnthropicMessages::forcedCallBody(const ForcedCall& call) const {
    JSONObject message{{"role", "user"},
                       {"content", JSONValue::Array{JSONObject{{"type", "text"}, {"text", call.message}}}}};
    return JSONObject{{"model", fastModel},
                      {"max_tokens", call.maxTokens},
                      {"system", call.system},
                      {"messages", JSONValue::Array{std::move(message)}},
                      {"tools", JSONValue::Array{call.tool.toolDefinition()}},
                      {"tool_choice", JSONObject{{"type", "tool"}, {"name", call.tool.name}}}};
}

ModelStream AnthropicMessages::stream(const std::string& system, std::vector<JSONValue> messages,
                                      const std::vector<JSONValue>& tools) const {
    return streamEvents<StreamReader>(
        [&] { return makeRequest(streamBody(system, std::move(messages), tools), streamedIdleTimeout); },
        modelErrorText);
}

ModelEvent AnthropicMessages::StreamReader::endOfLines(const Emit&) {
    throw ModelError("the model stream ended before message_stop");
}

JSONValue AnthropicMessages::forcedCall(const ForcedCall& call, std::stop_token stop) const {
    const HttpResponse response = httpFetch(makeRequest(forcedCallBody(call), forcedIdleTimeout), stop);
    const std::optional<JSONValue> body = parseAnswerBody(response.body);
    if (response.status != 200)
        throw ModelError(modelErrorText(response.status, body));
    const JSONValue* content = body ? body->member("content") : nullptr;
    const JSONValue* found = nullptr;
    if (content && content->arrayValue()) {
        for (const auto& block : *content->arrayValue()) {
            const JSONString* type = stringMember(block, "type");
            const JSONString* name = stringMember(block, "name");
            if (type && *type == "tool_use" && name && *name == call.tool.name) {
                found = &block;
                break;
            }
        }
    }
    const JSONValue* input = found ? found->member("input") : nullptr;
    if (!input)
        throw ModelError("the fast model did not call " + call.tool.name);
    if (const JSONString* stop = stringMember(*body, "stop_reason"); stop && *stop == "max_tokens")
        throw ModelError("the preview hit the token limit");
    return *input;
}

std::optional<ModelEvent> AnthropicMessages::StreamReader::handleLine(std::string_view line,
                                                                      const Emit& emit) {
    if (!line.starts_with("data:"))
        return std::nullopt;
    return handleEvent(parseEventPayload(line.substr(5)), emit);
}

std::optional<ModelEvent> AnthropicMessages::StreamReader::handleEvent(const JSONValue& event,
                                                                       const Emit& emit) {
    const JSONObject* object = event.objectValue();
    const JSONString* type = stringMember(event, "type");
    if (!object || object->empty() || !type)
        return std::nullopt;

    if (*type == "content_block_start") {
        const auto index = blockIndex(event);
        const JSONValue* block = event.member("content_block");
        if (!index || !block || !block->isObject())
            return std::nullopt;
        blocks_[*index] = *block;
        const JSONString* text = stringMember(*block, "text");
        if (!text)
            text = stringMember(*block, "thinking");
        texts_[*index] = text ? *text : std::string();
        inputs_.erase(*index);
        const JSONString* blockType = stringMember(*block, "type");
        const JSONString* name = stringMember(*block, "name");
        if (blockType && *blockType == "tool_use" && name)
            emit(ModelEvent{ModelEvent::ToolStart{*name}});
    } else if (*type == "content_block_delta") {
        const auto index = blockIndex(event);
        const JSONValue* delta = event.member("delta");
        const JSONString* deltaType = delta ? stringMember(*delta, "type") : nullptr;
        if (!index || !delta || !delta->isObject() || !deltaType)
            return std::nullopt;
        auto appended = [&](std::string_view key) {
            const JSONString* piece = stringMember(*delta, key);
            const std::string text = piece ? *piece : std::string();
            texts_[*index] += text;
            return text;
        };
        if (*deltaType == "text_delta")
            emit(ModelEvent{ModelEvent::Text{appended("text")}});
        else if (*deltaType == "thinking_delta")
            appended("thinking");
        else if (*deltaType == "input_json_delta")
            appended("partial_json");
        else if (*deltaType == "signature_delta") {
            if (const JSONString* signature = stringMember(*delta, "signature"))
                signatures_[*index] = *signature;
            else
                signatures_.erase(*index);
        }
    } else if (*type == "content_block_stop") {
        const auto index = blockIndex(event);
        if (!index)
            return std::nullopt;
        auto block = blocks_.find(*index);
        if (block == blocks_.end())
            return std::nullopt;
        const JSONString* blockType = stringMember(block->second, "type");
        if (blockType && *blockType == "tool_use") {
            auto text = texts_.find(*index);
            // The input as read goes into the final message, whose end frees it without a visit; the event
            // takes a copy, gone before the reply ends.
            const JSONValue& input = inputs_[*index] =
                parseToolInput(text == texts_.end() ? nullptr : &text->second);
            const JSONString* id = stringMember(block->second, "id");
            const JSONString* name = stringMember(block->second, "name");
            emit(ModelEvent{
                ModelEvent::ToolUse{id ? *id : std::string(), name ? *name : std::string(), input}});
        }
    } else if (*type == "message_delta") {
        if (const JSONValue* delta = event.member("delta"))
            if (const JSONString* reason = stringMember(*delta, "stop_reason"))
                stopReason_ = *reason;
    } else if (*type == "message_stop") {
        return ModelEvent{ModelEvent::Message{takeFinalContent(), stopReason_}};
    } else if (*type == "error") {
        const JSONValue* error = event.member("error");
        const JSONString* message = error ? stringMember(*error, "message") : nullptr;
        throw ModelError(message ? std::string(*message) : "the model stream failed");
    }
    return std::nullopt;
}

std::vector<JSONValue> AnthropicMessages::StreamReader::finalContent() const {
    StreamReader copy = *this;
    return copy.takeFinalContent();
}

std::vector<JSONValue> AnthropicMessages::StreamReader::takeFinalContent() {
    std::vector<JSONValue> content;
    for (auto& [index, block] : blocks_) {
        const JSONString* recordedType = stringMember(block, "type");
        const std::string type = recordedType ? *recordedType : std::string();
        auto text = texts_.find(index);
        std::string* accumulated = text == texts_.end() ? nullptr : &text->second;
        if (type == "text") {
            if (!accumulated || accumulated->empty())
                continue;
            block.objectValue()->set("text", std::move(*accumulated));
        } else if (type == "thinking") {
            block.objectValue()->set("thinking", accumulated ? std::move(*accumulated) : std::string());
            if (auto signature = signatures_.find(index); signature != signatures_.end())
                block.objectValue()->set("signature", signature->second);
        } else if (type == "tool_use") {
            auto input = inputs_.find(index);
            block.objectValue()->set("input", input != inputs_.end() ? std::move(input->second)
                                                                     : parseToolInput(accumulated));
        }
        content.push_back(std::move(block));
    }
    blocks_.clear();
    texts_.clear();
    signatures_.clear();
    inputs_.clear();
    return content;
}

std::string modelErrorText(int status, const std::optional<JSONValue>& body) {
    std::string text = fmt::format("model answered {}", status);
    if (!body)
        return text;
    const JSONValue* error = body->member("error");
    if (status == 402 && error && error->stringValue() && *error->stringValue() == "allowance_spent")
        return "Your test credit is used up";
    const JSONString* detail = error ? stringMember(*error, "message") : nullptr;
    if (!detail)
        detail = stringMember(*body, "detail");
    if (detail)
        text += ": " + *detail;
    return text;
}

std::vector<std::string> hexDigits(std::string_view bytes) {
    std::vector<std::string> digits;
    digits.reserve(bytes.size());
    for (unsigned char byte : bytes)
        digits.push_back(fmt::format("{:02x}", byte));
    return digits;
}

} // namespace vesk
