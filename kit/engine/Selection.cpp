#include "engine/Selection.h"

#include "engine/Markup.h"
#include "platform/Log.h"
#include "platform/UTF16.h"

#include <algorithm>

namespace vesk {
namespace {

// The line and paragraph breaks: they end a paragraph of a passage and a line of tutor prose.
bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A passage's text with its sentence offsets, cut in UTF-16 code units.
class PassageText {
public:
    explicit PassageText(const Passage& passage) : passage_(passage), table_(passage.text) {}

    std::int64_t count() const { return static_cast<std::int64_t>(passage_.sentences.size()); }
    std::int64_t length() const { return static_cast<std::int64_t>(table_.length()); }
    // An entry that does not hold exactly two offsets cannot be measured; it reads as an empty sentence.
    bool measurable(std::int64_t i) const {
        return i >= 0 && i < count() && passage_.sentences[static_cast<std::size_t>(i)].size() == 2;
    }
    std::int64_t start(std::int64_t i) const { return passage_.sentences[static_cast<std::size_t>(i)][0]; }
    std::int64_t end(std::int64_t i) const { return passage_.sentences[static_cast<std::size_t>(i)][1]; }

    std::int64_t clamp(std::int64_t offset) const { return std::clamp<std::int64_t>(offset, 0, length()); }

    // From `begin` (clamped) to the greater of begin and end (clamped); untrimmed.
    std::string_view cut(std::int64_t begin, std::int64_t end) const {
        const std::int64_t from = clamp(begin);
        return table_.slice(from, std::max(from, clamp(end)));
    }

    // From the first sentence's start to the last one's end; unmeasurable entries at either end are
    // passed over inwards.
    std::string span(std::int64_t first, std::int64_t last) const {
        while (first <= last && !measurable(first))
            ++first;
        while (last >= first && !measurable(last))
            --last;
        if (first > last)
            return {};
        return std::string(cut(start(first), end(last)));
    }

    // Whether the text between sentences i and i + 1 holds a line or paragraph break.
    bool breaksAfter(std::int64_t i) const {
        if (!measurable(i) || !measurable(i + 1))
            return false;
        const std::int64_t from = clamp(end(i));
        const std::int64_t to = std::max(from, clamp(start(i + 1)));
        const std::u16string gap = utf16::toUTF16(table_.slice(from, to));
        return std::any_of(gap.begin(), gap.end(), [](char16_t unit) { return isNewline(unit); });
    }

    std::vector<ClosedRange> paragraphs() const {
        if (count() == 0)
            return {};
        std::vector<ClosedRange> ranges;
        std::int64_t first = 0;
        for (std::int64_t i = 0; i + 1 < count(); ++i)
            if (breaksAfter(i)) {
                ranges.push_back({first, i});
                first = i + 1;
            }
        ranges.push_back({first, count() - 1});
        return ranges;
    }

private:
    const Passage& passage_;
    utf16::OffsetTable table_;
};

std::string decimal(std::int64_t n) {
    return std::to_string(n);
}

const std::string ellipsis = "\u2026";

std::string pieceElement(const char* name, const std::optional<std::string>& content) {
    return content ? inlineElement(name, "", *content) : std::string();
}

std::string selectionElement(const Selection& selection) {
    std::string attributes;
    if (const auto* material = std::get_if<Selection::MaterialPlace>(&selection.place))
        attributes = "where=\"material\" sentence=\"" + rangeText(material->sentences) + "\" from=\"" +
                     decimal(material->from) + "\" to=\"" + decimal(material->to) + "\"";
    else
        attributes = "where=\"chat\" " +
                     markupAttributes({{"message", std::get<Selection::ChatPlace>(selection.place).message}});
    return inlineElement("selection", attributes, selection.text);
}

} // namespace

std::vector<ClosedRange> paragraphRanges(const Passage& passage) {
    return PassageText(passage).paragraphs();
}

std::vector<MaterialSentence> materialSentences(const Material& material) {
    std::vector<MaterialSentence> sentences;
    for (const auto& passage : material.passages) {
        const PassageText text(passage);
        const std::size_t first = sentences.size();
        for (std::int64_t i = 0; i < text.count(); ++i) {
            MaterialSentence sentence;
            if (text.measurable(i))
                sentence.text = std::string(trimWhitespaceAndNewlines(text.cut(text.start(i), text.end(i))));
            sentences.push_back(std::move(sentence));
        }
        for (const auto& paragraph : text.paragraphs())
            sentences[first + static_cast<std::size_t>(paragraph.upper)].paragraphEnd = true;
    }
    return sentences;
}

std::optional<Selection> passageSelection(const std::string& passageID, std::int64_t start, std::int64_t end,
                                          const Material& material) {
    std::int64_t sentencesBefore = 0;
    const Passage* passage = nullptr;
    for (const auto& candidate : material.passages) {
        if (candidate.id == passageID) {
            passage = &candidate;
            break;
        }
        sentencesBefore += static_cast<std::int64_t>(candidate.sentences.size());
    }
    if (!passage)
        return std::nullopt;
    const PassageText text(*passage);

    const std::int64_t effectiveEnd = std::max(start + 1, end);
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t i = 0; i < text.count(); ++i)
        if (text.measurable(i) && text.start(i) < effectiveEnd && start < text.end(i)) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return std::nullopt;

    Selection selection;
    selection.text = std::string(text.cut(start, end));
    selection.sentence = text.span(first, last);
    if (first > 0)
        selection.before = text.span(first - 1, first - 1);
    const bool hasNext = last + 1 < text.count();
    if (hasNext)
        selection.after = text.span(last + 1, last + 1);

    const auto paragraphs = text.paragraphs();
    std::int64_t paragraphStart = first;
    std::int64_t paragraphEnd = last;
    for (const auto& range : paragraphs)
        if (range.lower <= first && first <= range.upper) {
            paragraphStart = range.lower;
            break;
        }
    for (const auto& range : paragraphs)
        if (range.lower <= last && last <= range.upper) {
            paragraphEnd = range.upper;
            break;
        }

    if (paragraphStart != first || paragraphEnd != last) {
        Selection::Paragraph paragraph;
        paragraph.beforeInside = paragraphStart < first;
        paragraph.afterInside = hasNext && last + 1 <= paragraphEnd;
        // At most 8 sentences on each side, with an ellipsis where the paragraph goes on.
        const std::int64_t headEnd = paragraph.beforeInside ? first - 2 : first - 1;
        if (headEnd >= paragraphStart) {
            std::string head = text.span(std::max(paragraphStart, headEnd - 7), headEnd);
            paragraph.head = headEnd - 8 >= paragraphStart ? ellipsis + " " + head : head;
        }
        const std::int64_t tailStart = paragraph.afterInside ? last + 2 : last + 1;
        if (tailStart <= paragraphEnd) {
            std::string tail = text.span(tailStart, std::min(tailStart + 7, paragraphEnd));
            paragraph.tail = tailStart + 8 <= paragraphEnd ? tail + " " + ellipsis : tail;
        }
        paragraph.key = passageID + ":" + decimal(paragraphStart);
        paragraph.sentences = {sentencesBefore + paragraphStart + 1, sentencesBefore + paragraphEnd + 1};
        selection.holder = std::move(paragraph);
    }
    selection.place =
        Selection::MaterialPlace{{sentencesBefore + first + 1, sentencesBefore + last + 1}, start, end};
    return selection;
}

std::string rangeText(const ClosedRange& range) {
    if (range.lower == range.upper)
        return decimal(range.lower);
    return decimal(range.lower) + "-" + decimal(range.upper);
}

std::string selectionMarkup(std::set<std::string>& shownParagraphs, const Selection& selection) {
    std::string out = selectionElement(selection);
    const std::string before = pieceElement("before", selection.before);
    const std::string sentence = inlineElement("sentence", "", selection.sentence);
    const std::string after = pieceElement("after", selection.after);

    if (!selection.holder) {
        out += before + sentence + after;
    } else if (const auto* part = std::get_if<Selection::Part>(&*selection.holder)) {
        out += before + sentence + after + blockElement("part", "", {part->text});
    } else {
        const auto& paragraph = std::get<Selection::Paragraph>(*selection.holder);
        const std::string sentences = "sentences=\"" + rangeText(paragraph.sentences) + "\"";
        if (shownParagraphs.insert(paragraph.key).second) {
            if (!paragraph.beforeInside)
                out += before;
            out += openTag("paragraph", sentences) + "\n";
            if (paragraph.head)
                out += *paragraph.head + "\n";
            if (paragraph.beforeInside)
                out += before;
            out += sentence;
            if (paragraph.afterInside)
                out += after;
            if (paragraph.tail)
                out += *paragraph.tail + "\n";
            out += closeTag("paragraph") + "\n";
            if (!paragraph.afterInside)
                out += after;
        } else {
            out += before + sentence;
            if (paragraph.afterInside)
                out += after;
            out += selfClosingElement("paragraph", sentences);
            if (!paragraph.afterInside)
                out += after;
        }
    }
    return out;
}

namespace {

std::string trimmedText(std::string_view text) {
    return std::string(trimWhitespaceAndNewlines(text));
}

std::string joinedLines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty())
            out += '\n';
        out += text;
    }
    return out;
}

struct QuoteContext {
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<Selection::Holder> holder;
};

// Where the quote sits among the texts the learner sent with the message: its quoted texts, the parts
// of passages it pointed at, and its own words.
QuoteContext learnerQuoteContext(const std::string& quote, const Message& message, const Material* material) {
    std::vector<std::string> texts;
    for (const auto& anchor : message.anchors.value_or(std::vector<Anchor>{})) {
        if (const auto* quoted = std::get_if<MessageAnchor>(&anchor)) {
            texts.push_back(quoted->text);
        } else if (material) {
            const auto& span = std::get<PassageAnchor>(anchor);
            for (const auto& passage : material->passages)
                if (passage.id == span.id) {
                    texts.emplace_back(PassageText(passage).cut(span.start, span.end));
                    break;
                }
        }
    }
    if (message.text)
        texts.push_back(*message.text);
    std::vector<std::string> kept;
    for (const auto& text : texts)
        if (auto trimmed = trimmedText(text); !trimmed.empty())
            kept.push_back(std::move(trimmed));

    QuoteContext context;
    const auto found = std::find(kept.begin(), kept.end(), quote);
    if (found == kept.end()) {
        if (!kept.empty())
            context.holder = Selection::Part{joinedLines(kept)};
        return context;
    }
    if (found != kept.begin())
        context.before = *(found - 1);
    if (found + 1 != kept.end())
        context.after = *(found + 1);
    const std::size_t shown = 1 + (context.before ? 1 : 0) + (context.after ? 1 : 0);
    if (kept.size() > shown)
        context.holder = Selection::Part{joinedLines(kept)};
    return context;
}

// The value at the path, or nullptr when the path leaves the value.
const JSONValue* valueAt(const JSONValue& root, const std::vector<Selection::Step>& path) {
    const JSONValue* value = &root;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            value = value->member(*key);
        } else {
            const auto* array = value->arrayValue();
            const std::size_t index = std::get<std::size_t>(step);
            value = array && index < array->size() ? &(*array)[index] : nullptr;
        }
        if (!value)
            return nullptr;
    }
    return value;
}

// The same field of the previous and the next item of the innermost list on the path.
void quoteNeighbours(const std::vector<Selection::Step>& path, const JSONValue& input,
                     QuoteContext& context) {
    auto step = std::find_if(path.rbegin(), path.rend(),
                             [](const Selection::Step& s) { return std::holds_alternative<std::size_t>(s); });
    if (step == path.rend())
        return;
    const auto position = static_cast<std::size_t>(path.rend() - step - 1);
    const std::size_t index = std::get<std::size_t>(*step);
    auto neighbour = [&](std::size_t other) -> std::optional<std::string> {
        auto moved = path;
        moved[position] = other;
        const JSONValue* value = valueAt(input, moved);
        if (!value || !value->stringValue())
            return std::nullopt;
        return trimmedText(*value->stringValue());
    };
    if (index > 0)
        context.before = neighbour(index - 1);
    context.after = neighbour(index + 1);
}

// The lines of a text, split at any newline character, empty ones dropped.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    const std::u16string units = utf16::toUTF16(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= units.size(); ++i)
        if (i == units.size() || isNewline(units[i])) {
            if (i > start)
                lines.push_back(utf16::toUTF8(std::u16string_view(units).substr(start, i - start)));
            start = i + 1;
        }
    return lines;
}

// Where the quote sits in a tutor reply: an item of a shown widget, else a line of its prose.
QuoteContext tutorQuoteContext(const std::string& quote, const std::vector<ReplyPart>& parts,
                               const Harness& harness) {
    std::vector<const ToolPart*> widgets;
    for (const auto& part : parts)
        if (const auto* tool = std::get_if<ToolPart>(&part); tool && tool->error != true) {
            const ToolSpec* spec = harness.tool(tool->name);
            if (spec && spec->kind == ToolSpec::Kind::widget)
                widgets.push_back(tool);
        }
    QuoteContext context;
    for (bool containing : {false, true})
        for (const ToolPart* widget : widgets)
            if (auto path = findQuotePath(quote, widget->input, containing)) {
                quoteNeighbours(*path, widget->input, context);
                std::string json;
                try {
                    json = jsonString(widget->input);
                } catch (const std::exception& error) {
                    // The quote still names its widget; only the widget's own text is left out.
                    logWarning("engine", "the input of a " + widget->name +
                                             " widget is left out of the quote's context: " + error.what());
                }
                context.holder = Selection::Part{"<" + widget->name + ">" + json + "</" + widget->name + ">"};
                return context;
            }

    for (const auto& part : parts) {
        const auto* text = std::get_if<TextPart>(&part);
        if (!text)
            continue;
        for (const auto& line : nonEmptyLines(text->text))
            if (line.find(quote) != std::string::npos) {
                const std::string trimmed(trimWhitespace(line));
                if (trimmed != quote)
                    context.holder = Selection::Part{trimmed};
                return context;
            }
    }
    return context;
}

bool findPath(const std::string& quote, const JSONValue& value, bool containing,
              std::vector<Selection::Step>& path) {
    if (const auto* object = value.objectValue()) {
        for (const auto& [key, member] : *object) {
            path.emplace_back(key);
            if (findPath(quote, member, containing, path))
                return true;
            path.pop_back();
        }
    } else if (const auto* array = value.arrayValue()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            path.emplace_back(i);
            if (findPath(quote, (*array)[i], containing, path))
                return true;
            path.pop_back();
        }
    } else if (const auto* text = value.stringValue()) {
        const auto trimmed = trimWhitespaceAndNewlines(*text);
        return containing ? trimmed.find(quote) != std::string_view::npos : trimmed == quote;
    }
    return false;
}

} // namespace

std::optional<std::vector<Selection::Step>> findQuotePath(const std::string& quote, const JSONValue& value,
                                                          bool containing) {
    std::vector<Selection::Step> path;
    if (findPath(quote, value, containing, path))
        return path;
    return std::nullopt;
}

std::vector<Selection> makeSelections(const std::vector<Anchor>& anchors, const Material* material,
                                      const std::vector<Message>& messages, const Harness& harness) {
    std::vector<Selection> selections;
    for (const auto& anchor : anchors) {
        if (const auto* span = std::get_if<PassageAnchor>(&anchor)) {
            if (material)
                if (auto selection = passageSelection(span->id, span->start, span->end, *material))
                    selections.push_back(std::move(*selection));
            continue;
        }
        const auto& quoted = std::get<MessageAnchor>(anchor);
        const std::string quote = trimmedText(quoted.say);
        QuoteContext context;
        const auto message = std::find_if(messages.begin(), messages.end(),
                                          [&](const Message& m) { return m.id == quoted.id; });
        if (message != messages.end()) {
            if (message->role == Message::Role::tutor && message->content)
                context = tutorQuoteContext(quote, message->content->parts, harness);
            else if (message->role == Message::Role::learner)
                context = learnerQuoteContext(quote, *message, material);
        }
        Selection selection;
        selection.text = quoted.text;
        selection.sentence = quoted.say;
        selection.before = std::move(context.before);
        selection.after = std::move(context.after);
        selection.holder = std::move(context.holder);
        selection.place = Selection::ChatPlace{quoted.id};
        selections.push_back(std::move(selection));
    }
    return selections;
}

} // namespace vesk
