#include "models/ClaudeCodeEvents.h"

#include "models/ModelError.h"

namespace vesk {

namespace {

bool isString(const JSONValue* v, std::string_view s) {
    return v && v->isString() && *v->stringValue() == s;
}

std::string stringOr(const JSONValue* v, std::string fallback = {}) {
    return v && v->isString() ? *v->stringValue() : std::move(fallback);
}

void checkToolServer(const JSONValue& line) {
    std::string status = "missing";
    if (const JSONValue* servers = line.member("mcp_servers"); servers && servers->isArray()) {
        for (const JSONValue& server : *servers->arrayValue()) {
            if (server.isObject() && isString(server.member("name"), "vesk")) {
                status = stringOr(server.member("status"), "missing");
                break;
            }
        }
    }
    if (status != "connected" && status != "pending")
        throw ModelError("Claude Code could not reach Vesk's tools (MCP server " + status + ")");
}

StreamEvents::Result readResult(const JSONValue& line) {
    const JSONValue* flag = line.member("is_error");
    bool errorFlag = flag && flag->isBool() && *flag->boolValue();
    std::vector<std::string> errors;
    if (const JSONValue* list = line.member("errors"); list && list->isArray())
        for (const JSONValue& e : *list->arrayValue())
            if (e.isString())
                errors.push_back(*e.stringValue());
    const JSONValue* subtype = line.member("subtype");
    std::string text;
    if (const JSONValue* result = line.member("result"); result && result->isString()) {
        text = *result->stringValue();
    } else if (!errors.empty()) {
        for (std::size_t i = 0; i < errors.size(); ++i)
            text += (i ? "; " : "") + errors[i];
    } else {
        text = stringOr(subtype);
    }
    return {errorFlag || !isString(subtype, "success"), std::move(text)};
}

} // namespace

std::vector<StreamEvents::Output> StreamEvents::parse(const JSONValue& line) {
    std::vector<Output> out;
    const JSONObject* object = line.objectValue();
    if (!object || object->empty())
        return out;
    // Lines of a sub-agent belong to its own conversation, not to the reply.
    if (const JSONValue* parent = line.member("parent_tool_use_id"); parent && !parent->isNull())
        return out;
    const JSONValue* typeMember = line.member("type");
    if (!typeMember || !typeMember->isString())
        return out;
    const std::string& type = *typeMember->stringValue();

    if (type == "system" && isString(line.member("subtype"), "init")) {
        checkToolServer(line);
    } else if (type == "stream_event") {
        const JSONValue* event = line.member("event");
        const JSONValue* eventType = event ? event->member("type") : nullptr;
        if (!eventType || !eventType->isString())
            return out;
        const std::string& kind = *eventType->stringValue();
        if (kind == "message_start") {
            separated = !wrote;
        } else if (kind == "content_block_start") {
            const JSONValue* block = event->member("content_block");
            if (block && isString(block->member("type"), "tool_use")) {
                std::string name = stringOr(block->member("name"));
                if (name.starts_with(toolPrefix))
                    out.push_back({Output::Kind::started, name.substr(toolPrefix.size())});
            }
        } else if (kind == "content_block_delta") {
            const JSONValue* delta = event->member("delta");
            if (delta && isString(delta->member("type"), "text_delta")) {
                std::string text = stringOr(delta->member("text"));
                if (!text.empty()) {
                    if (!separated)
                        out.push_back({Output::Kind::text, "\n"});
                    out.push_back({Output::Kind::text, std::move(text)});
                    wrote = true;
                    separated = true;
                }
            }
        } else if (kind == "message_delta") {
            const JSONValue* delta = event->member("delta");
            if (delta && isString(delta->member("stop_reason"), "max_tokens"))
                hitTokenLimit = true;
        }
    } else if (type == "assistant") {
        const JSONValue* message = line.member("message");
        if (message && isString(message->member("stop_reason"), "max_tokens"))
            hitTokenLimit = true;
    } else if (type == "result") {
        result = readResult(line);
    }
    return out;
}

} // namespace vesk
