// The readers of the models' streamed replies, one line at a time as the transport hands them on: they
// end with their final message or a ModelError, and what they give can be sent back in the next request.

#include "FuzzTarget.h"

#include "models/AnthropicMessages.h"
#include "models/ClaudeCodeEvents.h"
#include "models/ModelError.h"
#include "models/OpenAIChat.h"
#include "service/Coding.h"

#include <vector>

using namespace vesk;

namespace {

std::vector<std::string_view> lines(std::string_view body) {
    std::vector<std::string_view> out;
    while (!body.empty()) {
        auto end = body.find('\n');
        auto line = body.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return out;
}

void checkWritable(const JSONValue& value, const char* what) {
    try {
        jsonString(value);
    } catch (const EncodingError& error) {
        fuzz::fail(std::string(what) + " cannot be sent back: " + error.what());
    }
}

void checkEvent(const ModelEvent& event) {
    if (auto use = event.as<ModelEvent::ToolUse>())
        checkWritable(use->input, "a tool input");
    if (auto message = event.as<ModelEvent::Message>())
        checkWritable(JSONValue(message->content), "the final message");
}

// As the transport drives a reader: lines until the final message, else the end of the lines.
template <class Reader> void readStream(std::string_view body) {
    Reader reader;
    const auto emit = [](ModelEvent event) { checkEvent(event); };
    try {
        for (auto line : lines(body)) {
            if (auto message = reader.handleLine(line, emit)) {
                checkEvent(*message);
                return;
            }
        }
        checkEvent(reader.endOfLines(emit));
    } catch (const ModelError&) {
    }
}

} // namespace

VESK_FUZZ_TARGET(anthropic_stream) {
    readStream<AnthropicMessages::StreamReader>(input);
}

VESK_FUZZ_TARGET(openai_stream) {
    readStream<OpenAIChat::StreamReader>(input);
}

// Claude Code's stream-JSON lines; lines that are not JSON are skipped, as the run does.
VESK_FUZZ_TARGET(claude_code_events) {
    StreamEvents events;
    for (auto line : lines(input)) {
        JSONValue value;
        try {
            value = JSONValue::parse(line);
        } catch (const DecodingError&) {
            continue;
        }
        try {
            for (const auto& output : events.parse(value))
                if (!isValidUTF8(output.value))
                    fuzz::fail("an output is not UTF-8");
        } catch (const ModelError&) {
        }
    }
}
