#include "ScriptedModel.h"

#include "support/ModelServer.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::test {

namespace {

JSONValue J(std::string_view text) {
    return JSONValue::parse(text);
}

std::vector<std::string> pieces(const JSONValue& text) {
    if (auto one = text.stringValue())
        return {*one};
    std::vector<std::string> all;
    for (const auto& piece : *text.arrayValue())
        all.push_back(*piece.stringValue());
    return all;
}

// The input's JSON text cut into `count` nearly equal pieces.
std::vector<std::string> split(const std::string& text, std::size_t count) {
    std::vector<std::string> parts;
    const std::size_t size = (text.size() + count - 1) / std::max<std::size_t>(count, 1);
    for (std::size_t at = 0; at < text.size(); at += std::max<std::size_t>(size, 1))
        parts.push_back(text.substr(at, size));
    return parts;
}

std::string anthropicEvent(const JSONValue& data) {
    return fmt::format("event: {}\ndata: {}\n\n", *data.member("type")->stringValue(), jsonString(data));
}

std::string openAIChunk(JSONValue delta, JSONValue finish = nullptr) {
    JSONObject choice{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}};
    JSONObject chunk{{"id", "chatcmpl-1"},
                     {"object", "chat.completion.chunk"},
                     {"model", "scripted"},
                     {"choices", JSONValue::Array{JSONValue(std::move(choice))}}};
    return "data: " + jsonString(JSONValue(std::move(chunk))) + "\n\n";
}

} // namespace

Reply renderStream(const JSONValue& reply, bool openAI) {
    std::vector<std::string> chunks;
    bool hang = false;
    bool tools = false;
    int index = 0;
    if (!openAI)
        chunks.push_back(
            anthropicEvent(J(R"({"type":"message_start","message":{"id":"msg_1","type":"message",)"
                             R"("role":"assistant","model":"scripted","content":[],"stop_reason":null,)"
                             R"("usage":{"input_tokens":10,"output_tokens":1}}})")));
    for (const auto& step : *reply.member("steps")->arrayValue()) {
        if (step.member("hang")) {
            hang = true;
            break;
        }
        if (const JSONValue* text = step.member("text")) {
            if (!openAI)
                chunks.push_back(anthropicEvent(
                    JSONValue(JSONObject{{"type", "content_block_start"},
                                         {"index", index},
                                         {"content_block", J(R"({"type":"text","text":""})")}})));
            for (const auto& piece : pieces(*text)) {
                if (openAI)
                    chunks.push_back(openAIChunk(JSONValue(JSONObject{{"content", piece}})));
                else
                    chunks.push_back(anthropicEvent(JSONValue(JSONObject{
                        {"type", "content_block_delta"},
                        {"index", index},
                        {"delta", JSONValue(JSONObject{{"type", "text_delta"}, {"text", piece}})}})));
            }
        } else {
            const JSONValue& tool = *step.member("tool");
            tools = true;
            const JSONValue* count = step.member("pieces");
            auto parts = split(jsonString(*tool.member("input")),
                               count ? static_cast<std::size_t>(*count->integerValue()) : 1);
            if (openAI) {
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    JSONObject function{{"arguments", parts[i]}};
                    JSONObject call{{"index", index}, {"function", JSONValue(std::move(function))}};
                    if (i == 0) {
                        call.set("id", *tool.member("id"));
                        call.set("type", "function");
                        call["function"].objectValue()->set("name", *tool.member("name"));
                    }
                    chunks.push_back(openAIChunk(
                        JSONValue(JSONObject{{"tool_calls", JSONValue::Array{JSONValue(std::move(call))}}})));
                }
            } else {
                chunks.push_back(anthropicEvent(JSONValue(
                    JSONObject{{"type", "content_block_start"},
                               {"index", index},
                               {"content_block", JSONValue(JSONObject{{"type", "tool_use"},
                                                                      {"id", *tool.member("id")},
                                                                      {"name", *tool.member("name")},
                                                                      {"input", J("{}")}})}})));
                for (const auto& part : parts)
                    chunks.push_back(anthropicEvent(
                        JSONValue(JSONObject{{"type", "content_block_delta"},
                                             {"index", index},
                                             {"delta", JSONValue(JSONObject{{"type", "input_json_delta"},
                                                                            {"partial_json", part}})}})));
            }
        }
        if (!openAI)
            chunks.push_back(
                anthropicEvent(JSONValue(JSONObject{{"type", "content_block_stop"}, {"index", index}})));
        ++index;
    }
    if (!hang) {
        if (openAI) {
            chunks.push_back(openAIChunk(J("{}"), tools ? "tool_calls" : "stop"));
            chunks.push_back("data: [DONE]\n\n");
        } else {
            chunks.push_back(anthropicEvent(JSONValue(
                JSONObject{{"type", "message_delta"},
                           {"delta", JSONValue(JSONObject{{"stop_reason", tools ? "tool_use" : "end_turn"},
                                                          {"stop_sequence", nullptr}})},
                           {"usage", J(R"({"output_tokens":5})")}})));
            chunks.push_back(anthropicEvent(J(R"({"type":"message_stop"})")));
        }
    }
    Reply out = Reply::stream(std::move(chunks));
    out.headers.emplace_back("Cache-Control", "no-cache");
    out.stallAfterBody = hang;
    return out;
}

ScriptedModel::ScriptedModel(JSONValue script) : replies_(*script.member("replies")->arrayValue()) {
    http_.route("POST", "/v1/*", [this](const RecordedRequest& request) { return answer(request); });
}

JSONValue ScriptedModel::requestJSON(std::size_t index) const {
    return JSONValue::parse(http_.requests().at(index).body);
}

Reply ScriptedModel::answer(const RecordedRequest& request) {
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        index = answered_++;
    }
    if (index >= replies_.size())
        return Reply::json(R"({"error":"no scripted reply left"})", 500);
    const JSONValue& reply = replies_[index];
    const JSONValue body = JSONValue::parse(request.body);
    const JSONValue* stream = body.member("stream");
    const bool streamed = stream && stream->boolValue() && *stream->boolValue();
    if (!streamed || !reply.member("steps"))
        return renderModelReply(reply, request); // status replies and unstreamed answers
    return renderStream(reply, request.path.ends_with("/chat/completions"));
}

} // namespace vesk::test
