#include "models/ModelProvider.h"

#include "models/ToolLoop.h"

namespace vesk {

std::optional<std::string> historyMarkup(const std::vector<Exchange>& history) {
    if (history.empty())
        return std::nullopt;
    std::string out =
        "<history>\nA record of this chat's earlier turns, oldest first, as the app saved them. "
        "Each <shown> is a widget or card that you made by calling its tool. It is a record, "
        "not a way to reply: call each tool as a tool call, never write it as text.\n";
    bool first = true;
    for (const auto& exchange : history) {
        if (!first)
            out += '\n';
        first = false;
        out += "<turn>\n<asked>\n";
        out += exchange.ask;
        out += "\n</asked>\n<replied>\n";
        out += exchange.reply;
        out += "\n</replied>\n</turn>";
    }
    out += "\n</history>";
    return out;
}

std::string ModelTurn::promptText() const {
    std::string out = subject;
    for (const auto& part : {historyMarkup(history), cardsResult, std::optional<std::string>(ask)}) {
        if (!part)
            continue;
        out += '\n';
        out += *part;
    }
    return out;
}

void ToolUseModel::reply(const ModelTurn& turn, std::stop_token stop) const {
    toolLoop(
        turn,
        [this](const std::string& system, std::vector<JSONValue> messages,
               const std::vector<JSONValue>& tools) { return stream(system, std::move(messages), tools); },
        stop);
}

} // namespace vesk
