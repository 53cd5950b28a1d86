#include "support/TurnEvents.h"

#include <fmt/format.h>

namespace vesk::test {

std::string describe(const TurnUpdate& update) {
    if (std::holds_alternative<TurnUpdate::Started>(update))
        return "started";
    if (std::holds_alternative<TurnUpdate::Finished>(update))
        return "finished";
    if (auto failed = std::get_if<TurnUpdate::Failed>(&update))
        return "failed:" + failed->text;
    if (auto cards = std::get_if<TurnUpdate::Cards>(&update))
        return fmt::format("cards:{}", cards->applied.added.size());
    const WireEvent& event = std::get<TurnUpdate::Wire>(update).event;
    if (auto text = std::get_if<WireEvent::Text>(&event))
        return "text:" + text->text;
    if (auto open = std::get_if<WireEvent::TagOpen>(&event))
        return "open:" + open->widget;
    if (auto tag = std::get_if<WireEvent::Tag>(&event))
        return fmt::format("tag:{}{}", tag->index, tag->fold ? ":fold" : "");
    const auto& error = std::get<WireEvent::TagError>(event);
    return "error:" + error.tag + ":" + error.error;
}

std::vector<std::string> Drained::lines() const {
    std::vector<std::string> lines;
    for (const auto& event : events)
        lines.push_back(describe(event));
    return lines;
}

Drained drain(Receiver<TurnUpdate>& stream) {
    Drained drained;
    try {
        while (auto event = stream.receive())
            drained.events.push_back(std::move(*event));
    } catch (...) {
        drained.error = std::current_exception();
    }
    return drained;
}

} // namespace vesk::test
