#include "support/ModelServer.h"

#include "service/Coding.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace vesk::test {

namespace {

const JSONString* stringMember(const JSONValue& v, std::string_view key) {
    const JSONValue* m = v.member(key);
    return m ? m->stringValue() : nullptr;
}

double numberMember(const JSONValue& v, std::string_view key, double fallback) {
    const JSONValue* m = v.member(key);
    return m && m->numberValue() ? *m->numberValue() : fallback;
}

bool boolMember(const JSONValue& v, std::string_view key, bool fallback) {
    const JSONValue* m = v.member(key);
    return m && m->boolValue() ? *m->boolValue() : fallback;
}

// The pieces of a text: a string, or a list of strings.
std::vector<std::string> textPieces(const JSONValue& v) {
    std::vector<std::string> pieces;
    if (const auto* s = v.stringValue())
        pieces.push_back(*s);
    else if (const auto* list = v.arrayValue())
        for (const auto& item : *list)
            if (const auto* s = item.stringValue())
                pieces.push_back(*s);
    return pieces;
}

// Splits text into `count` pieces of about equal size, never inside a UTF-8 sequence.
std::vector<std::string> splitText(const std::string& text, std::size_t count) {
    std::vector<std::string> pieces;
    if (count == 0)
        return pieces;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        std::size_t end = i == count ? text.size() : text.size() * i / count;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        end = std::max(end, start);
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

bool hasTool(const JSONValue& steps) {
    if (const auto* list = steps.arrayValue())
        for (const auto& step : *list)
            if (step.member("tool"))
                return true;
    return false;
}

// What the stop reason of a script means for OpenAI.
std::string finishReason(const std::string& stop) {
    if (stop == "end_turn")
        return "stop";
    if (stop == "tool_use")
        return "tool_calls";
    if (stop == "max_tokens")
        return "length";
    return stop;
}

enum class Protocol { anthropic, openAI, unknown };

Protocol protocolOf(std::string_view path) {
    auto endsWith = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (endsWith("/messages"))
        return Protocol::anthropic;
    if (endsWith("/chat/completions"))
        return Protocol::openAI;
    return Protocol::unknown;
}

// One thing the server does while it streams.
struct Piece {
    enum class Kind { bytes, hang, cut } kind = Kind::bytes;
    std::string bytes;
};

class StreamWriter {
public:
    StreamWriter(Protocol protocol, bool crlf) : protocol_(protocol), eol_(crlf ? "\r\n" : "\n") {}

    void line(std::string_view text) { pieces_.push_back({Piece::Kind::bytes, std::string(text) + eol_}); }
    void control(Piece::Kind kind) { pieces_.push_back({kind, {}}); }

    void event(const JSONValue& data) {
        std::string out;
        if (protocol_ == Protocol::anthropic)
            if (const auto* type = stringMember(data, "type"))
                out += "event: " + *type + eol_;
        out += "data: " + jsonString(data) + eol_ + eol_;
        pieces_.push_back({Piece::Kind::bytes, std::move(out)});
    }

    // An OpenAI chunk with one choice.
    void chunk(JSONValue delta, JSONValue finish = nullptr) {
        JSONObject choice{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}};
        event(JSONObject{{"id", "chatcmpl-scripted"},
                         {"object", "chat.completion.chunk"},
                         {"created", 0},
                         {"model", "scripted"},
                         {"choices", JSONValue::Array{std::move(choice)}}});
    }

    std::vector<Piece> take() { return std::move(pieces_); }

private:
    Protocol protocol_;
    std::string eol_;
    std::vector<Piece> pieces_;
};

JSONValue anthropicEvent(std::string type, JSONObject rest) {
    rest.set("type", std::move(type));
    return rest;
}

std::vector<Piece> renderAnthropic(const JSONValue& reply) {
    StreamWriter w(Protocol::anthropic, boolMember(reply, "crlf", false));
    const bool framing = boolMember(reply, "framing", true);
    if (framing) {
        w.event(anthropicEvent(
            "message_start",
            {{"message", JSONObject{{"id", "msg_scripted"},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", "scripted"},
                                    {"content", JSONValue::Array{}},
                                    {"stop_reason", nullptr},
                                    {"usage", JSONObject{{"input_tokens", 1}, {"output_tokens", 0}}}}}}));
        w.event(anthropicEvent("ping", {}));
    }
    int index = 0;
    const JSONValue empty;
    const JSONValue* steps = reply.member("steps");
    for (const auto& step : steps && steps->arrayValue() ? *steps->arrayValue() : JSONValue::Array{}) {
        auto start = [&](JSONObject block) {
            w.event(anthropicEvent("content_block_start",
                                   {{"index", index}, {"content_block", std::move(block)}}));
        };
        auto delta = [&](JSONObject d) {
            w.event(anthropicEvent("content_block_delta", {{"index", index}, {"delta", std::move(d)}}));
        };
        auto stop = [&] {
            w.event(anthropicEvent("content_block_stop", {{"index", index}}));
            ++index;
        };
        if (const JSONValue* text = step.member("text")) {
            start({{"type", "text"}, {"text", ""}});
            for (auto& piece : textPieces(*text))
                delta({{"type", "text_delta"}, {"text", piece}});
            stop();
        } else if (const JSONValue* thinking = step.member("thinking")) {
            start({{"type", "thinking"}, {"thinking", ""}});
            for (auto& piece : textPieces(*thinking))
                delta({{"type", "thinking_delta"}, {"thinking", piece}});
            if (const auto* signature = stringMember(step, "signature"))
                delta({{"type", "signature_delta"}, {"signature", *signature}});
            stop();
        } else if (const JSONValue* tool = step.member("tool")) {
            const auto* id = stringMember(*tool, "id");
            const auto* name = stringMember(*tool, "name");
            const JSONValue* input = tool->member("input");
            start({{"type", "tool_use"},
                   {"id", id ? id->view() : ""},
                   {"name", name ? name->view() : ""},
                   {"input", JSONObject{}}});
            const auto count = static_cast<std::size_t>(numberMember(step, "pieces", 1));
            for (auto& piece : splitText(jsonString(input ? *input : JSONObject{}), count))
                delta({{"type", "input_json_delta"}, {"partial_json", piece}});
            stop();
        } else if (const JSONValue* event = step.member("event")) {
            w.event(*event);
        } else if (const auto* line = stringMember(step, "line")) {
            w.line(*line);
        } else if (const auto* message = stringMember(step, "error")) {
            w.event(anthropicEvent("error",
                                   {{"error", JSONObject{{"type", "api_error"}, {"message", *message}}}}));
        } else if (step.member("hang")) {
            w.control(Piece::Kind::hang);
        } else if (step.member("cut")) {
            w.control(Piece::Kind::cut);
        }
    }
    if (framing) {
        const JSONValue* stop = reply.member("stop");
        std::string reason = hasTool(steps ? *steps : empty) ? "tool_use" : "end_turn";
        if (!stop || stop->stringValue()) {
            JSONObject d{{"stop_reason", stop ? *stop->stringValue() : reason}, {"stop_sequence", nullptr}};
            w.event(anthropicEvent("message_delta",
                                   {{"delta", std::move(d)}, {"usage", JSONObject{{"output_tokens", 1}}}}));
        }
        w.event(anthropicEvent("message_stop", {}));
    }
    return w.take();
}

std::vector<Piece> renderOpenAI(const JSONValue& reply) {
    StreamWriter w(Protocol::openAI, boolMember(reply, "crlf", false));
    const bool framing = boolMember(reply, "framing", true);
    if (framing)
        w.chunk(JSONObject{{"role", "assistant"}, {"content", ""}});
    int toolIndex = 0;
    const JSONValue empty;
    const JSONValue* steps = reply.member("steps");
    for (const auto& step : steps && steps->arrayValue() ? *steps->arrayValue() : JSONValue::Array{}) {
        if (const JSONValue* text = step.member("text")) {
            for (auto& piece : textPieces(*text)) {
                w.chunk(JSONObject{{"content", piece}});
            }
        } else if (const JSONValue* tool = step.member("tool")) {
            const auto* id = stringMember(*tool, "id");
            const auto* name = stringMember(*tool, "name");
            const JSONValue* input = tool->member("input");
            JSONObject first{{"index", toolIndex},
                             {"id", id ? id->view() : ""},
                             {"type", "function"},
                             {"function", JSONObject{{"name", name ? name->view() : ""}, {"arguments", ""}}}};
            w.chunk(JSONObject{{"tool_calls", JSONValue::Array{std::move(first)}}});
            const auto count = static_cast<std::size_t>(numberMember(step, "pieces", 1));
            for (auto& piece : splitText(jsonString(input ? *input : JSONObject{}), count)) {
                JSONObject more{{"index", toolIndex}, {"function", JSONObject{{"arguments", piece}}}};
                w.chunk(JSONObject{{"tool_calls", JSONValue::Array{std::move(more)}}});
            }
            ++toolIndex;
        } else if (const JSONValue* event = step.member("event")) {
            w.event(*event);
        } else if (const auto* line = stringMember(step, "line")) {
            w.line(*line);
        } else if (const auto* message = stringMember(step, "error")) {
            w.event(JSONObject{{"error", JSONObject{{"message", *message}, {"type", "server_error"}}}});
        } else if (step.member("hang")) {
            w.control(Piece::Kind::hang);
        } else if (step.member("cut")) {
            w.control(Piece::Kind::cut);
        }
    }
    if (framing) {
        const JSONValue* stop = reply.member("stop");
        std::string reason = hasTool(steps ? *steps : empty) ? "tool_use" : "end_turn";
        if (!stop || stop->stringValue())
            w.chunk(JSONObject{}, finishReason(stop ? *stop->stringValue() : reason));
        w.line("data: [DONE]");
        w.line("");
    }
    return w.take();
}

// The whole message of a scripted reply, for a request that did not ask to stream.
JSONValue wholeMessage(Protocol protocol, const JSONValue& reply) {
    const JSONValue* steps = reply.member("steps");
    const JSONValue* stop = reply.member("stop");
    std::string reason = hasTool(steps ? *steps : JSONValue()) ? "tool_use" : "end_turn";
    JSONValue stopValue = stop ? *stop : JSONValue(reason);
    JSONValue::Array blocks;
    std::string text;
    JSONValue::Array calls;
    for (const auto& step : steps && steps->arrayValue() ? *steps->arrayValue() : JSONValue::Array{}) {
        if (const JSONValue* t = step.member("text")) {
            std::string joined;
            for (auto& piece : textPieces(*t))
                joined += piece;
            blocks.push_back(JSONObject{{"type", "text"}, {"text", joined}});
            text += joined;
        } else if (const JSONValue* thinking = step.member("thinking")) {
            std::string joined;
            for (auto& piece : textPieces(*thinking))
                joined += piece;
            JSONObject block{{"type", "thinking"}, {"thinking", joined}};
            if (const auto* signature = stringMember(step, "signature"))
                block.set("signature", *signature);
            blocks.push_back(std::move(block));
        } else if (const JSONValue* tool = step.member("tool")) {
            const JSONValue* input = tool->member("input");
            JSONObject block{{"type", "tool_use"}};
            for (auto key : {"id", "name"})
                if (const JSONValue* v = tool->member(key))
                    block.set(key, *v);
            block.set("input", input ? *input : JSONObject{});
            blocks.push_back(block);
            JSONObject function{{"arguments", jsonString(input ? *input : JSONObject{})}};
            if (const JSONValue* name = tool->member("name"))
                function.set("name", *name);
            JSONObject call{{"type", "function"}, {"function", std::move(function)}};
            if (const JSONValue* id = tool->member("id"))
                call.set("id", *id);
            calls.push_back(std::move(call));
        }
    }
    if (protocol == Protocol::anthropic)
        return JSONObject{{"id", "msg_scripted"},         {"type", "message"},
                          {"role", "assistant"},          {"model", "scripted"},
                          {"content", std::move(blocks)}, {"stop_reason", stopValue},
                          {"stop_sequence", nullptr}};
    JSONObject message{{"role", "assistant"}, {"content", text.empty() ? JSONValue() : JSONValue(text)}};
    if (!calls.empty())
        message.set("tool_calls", std::move(calls));
    JSONValue finish =
        stopValue.stringValue() ? JSONValue(finishReason(*stopValue.stringValue())) : stopValue;
    JSONObject choice{{"index", 0}, {"message", std::move(message)}, {"finish_reason", std::move(finish)}};
    return JSONObject{{"id", "chatcmpl-scripted"},
                      {"object", "chat.completion"},
                      {"model", "scripted"},
                      {"choices", JSONValue::Array{std::move(choice)}}};
}

} // namespace

Reply renderModelReply(const JSONValue& reply, const RecordedRequest& request) {
    const int status = static_cast<int>(numberMember(reply, "status", 200));
    if (const JSONValue* json = reply.member("json"))
        return Reply::json(json->write({.escapeSlashes = false}), status);
    if (const auto* body = stringMember(reply, "body")) {
        const bool html = !body->empty() && *body->data() == '<';
        return Reply::text(*body, status, html ? "text/html" : "application/json");
    }
    const Protocol protocol = protocolOf(request.path);
    if (protocol == Protocol::unknown)
        return Reply::json(R"({"error":"no such endpoint"})", 404);

    // A body that is not JSON is answered as a request without "stream".
    bool streamed = false;
    try {
        const JSONValue body = JSONValue::parse(request.body);
        if (const JSONValue* s = body.member("stream"); s && s->boolValue())
            streamed = *s->boolValue();
    } catch (const DecodingError&) {
    }
    if (!streamed)
        return Reply::json(jsonString(wholeMessage(protocol, reply)), status);

    const auto chunkBytes = static_cast<std::size_t>(numberMember(reply, "chunkBytes", 0));
    std::vector<std::string> chunks;
    bool hang = false;
    for (Piece& piece : protocol == Protocol::anthropic ? renderAnthropic(reply) : renderOpenAI(reply)) {
        if (piece.kind == Piece::Kind::hang)
            hang = true;
        if (piece.kind != Piece::Kind::bytes)
            break;
        if (chunkBytes == 0)
            chunks.push_back(std::move(piece.bytes));
        else
            for (std::size_t at = 0; at < piece.bytes.size(); at += chunkBytes)
                chunks.push_back(piece.bytes.substr(at, chunkBytes));
    }
    Reply out = Reply::stream(std::move(chunks), "text/event-stream",
                              std::chrono::milliseconds(static_cast<int>(numberMember(reply, "delayMs", 0))));
    out.status = status;
    out.headers.emplace_back("Cache-Control", "no-cache");
    out.stallAfterBody = hang;
    return out;
}

ModelServer::ModelServer(JSONValue script) {
    const JSONValue* replies = script.member("replies");
    if (!replies || !replies->arrayValue())
        throw std::invalid_argument("a model server script needs a \"replies\" list");
    replies_.assign(replies->arrayValue()->begin(), replies->arrayValue()->end());
    http_.route("*", "/*", [this](const RecordedRequest& request) { return answer(request); });
}

std::unique_ptr<ModelServer> ModelServer::fromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return std::make_unique<ModelServer>(JSONValue::parse(text.str()));
}

JSONValue ModelServer::requestJSON(std::size_t index) const {
    const auto all = requests();
    if (index >= all.size())
        throw std::out_of_range("the model server got fewer requests");
    return JSONValue::parse(all[index].body);
}

Reply ModelServer::answer(const RecordedRequest& request) {
    JSONValue reply;
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = answered_++;
        if (n >= replies_.size())
            return Reply::text("no scripted reply left", 500);
        reply = replies_[n];
    }
    return renderModelReply(reply, request);
}

} // namespace vesk::test
