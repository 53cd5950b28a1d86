#include "state/ChatEntry.h"

#include "service/Coding.h"

#include <QString>

#include <algorithm>

namespace vesk {

namespace {

// Only Unicode white space: a no-break space or a line separator counts, a zero-width space does not.
bool blank(const std::string& text) {
    const QString decoded = QString::fromStdString(text);
    return std::all_of(decoded.begin(), decoded.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

TutorTurn::TutorTurn(const Message& message, const Harness& harness)
    : cards(message.cards.value_or(std::vector<SuggestedCard>{})), status(message.status),
      error(message.error) {
    if (!message.content)
        return;
    blocks = Wire::replyBlocks(*message.content, harness);
    for (const auto& part : message.content->parts) {
        const auto* tool = std::get_if<ToolPart>(&part);
        if (!tool || tool->name != "suggest_cards" || tool->error == true)
            continue;
        try {
            auto offered = cardOffers(fromJSON<SuggestCards>(tool->input));
            offers.insert(offers.end(), offered.begin(), offered.end());
        } catch (const std::exception&) {
            // An input that does not decode offers nothing; the reply's other parts still show.
        }
    }
}

bool TutorTurn::apply(const WireEvent& event) {
    if (const auto* text = std::get_if<ReplyText>(&event)) {
        if (!blocks.empty())
            if (auto* last = std::get_if<ReplyText>(&blocks.back())) {
                last->text += text->text;
                return !text->text.empty();
            }
        blocks.emplace_back(*text);
        return true;
    }
    if (const auto* open = std::get_if<WireTagOpen>(&event)) {
        if (openTag == open->widget)
            return false;
        openTag = open->widget;
        return true;
    }
    if (const auto* tag = std::get_if<WidgetTag>(&event)) {
        for (auto& block : blocks)
            if (auto* shown = std::get_if<WidgetTag>(&block); shown && shown->index == tag->index) {
                if (*shown == *tag)
                    return false;
                *shown = *tag;
                return true;
            }
        blocks.emplace_back(*tag);
        openTag.reset();
        return true;
    }
    // A rejected widget is not shown.
    const bool changed = openTag.has_value();
    openTag.reset();
    return changed;
}

bool TutorTurn::isEmpty() const {
    if (status != Message::Status::done || openTag || !cards.empty())
        return false;
    return std::all_of(blocks.begin(), blocks.end(), [](const ReplyBlock& block) {
        const auto* text = std::get_if<ReplyText>(&block);
        return text && blank(text->text);
    });
}

std::vector<CardOffer> cardOffers(const SuggestCards& suggest) {
    std::vector<CardOffer> out;
    for (const auto& op : suggest.cards)
        if (const auto* offer = std::get_if<CardOffer>(&op))
            out.push_back(*offer);
    return out;
}

} // namespace vesk
