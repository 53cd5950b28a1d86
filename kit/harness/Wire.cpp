#include "harness/Wire.h"

#include "harness/ToolMarkup.h"
#include "service/Coding.h"

namespace vesk {

namespace {

std::size_t hashText(std::size_t seed, const std::string& s) {
    return coding::combineHash(seed, std::hash<std::string>{}(s));
}

std::size_t hashTag(std::size_t seed, const WidgetTag& tag) {
    seed = coding::combineHash(seed, std::hash<std::int64_t>{}(tag.index));
    seed = coding::combineHash(seed, hashValue(tag.props));
    return coding::combineHash(seed, tag.fold ? 1 : 0);
}

} // namespace

std::size_t WireEvent::hash() const {
    std::size_t seed = index();
    if (auto text = std::get_if<Text>(this))
        return hashText(seed, text->text);
    if (auto open = std::get_if<TagOpen>(this))
        return hashText(seed, open->widget);
    if (auto tag = std::get_if<Tag>(this))
        return hashTag(seed, *tag);
    const auto& error = std::get<TagError>(*this);
    return hashText(hashText(hashText(seed, error.tag), error.error), error.raw);
}

std::size_t ReplyBlock::hash() const {
    std::size_t seed = index();
    if (auto text = std::get_if<Text>(this))
        return hashText(seed, text->text);
    return hashTag(seed, std::get<Tag>(*this));
}

namespace Wire {

ComponentProps decodeWidget(std::string_view widget, const JSONValue& input) {
    const auto& decoders = widgetDecoders();
    auto it = decoders.find(widget);
    if (it == decoders.end())
        throw WidgetError("no widget named " + std::string(widget));
    return it->second(input.write());
}

std::string describeDecodingError(const std::exception& error) {
    // DecodingError already words itself as "wrong type at ...", "null at ...", "missing \"k\" at ..." and
    // "<description> at ..."; every other error is its one line.
    return errorMessage(error);
}

bool foldFlag(const JSONValue& input) {
    const JSONValue* fold = input.member("fold");
    return fold && fold->boolValue() && *fold->boolValue();
}

namespace {

class BlockList {
public:
    explicit BlockList(const Harness& harness) : harness_(harness) {}

    void addText(std::string_view text) {
        if (!blocks_.empty())
            if (auto last = std::get_if<ReplyBlock::Text>(&blocks_.back())) {
                last->text.append(text);
                return;
            }
        if (!text.empty())
            blocks_.emplace_back(ReplyBlock::Text{std::string(text)});
    }

    // A call of the named tool; kept only when the tool shows a widget and the input decodes.
    void addWidget(std::string_view toolName, const JSONValue& input) {
        const ToolSpec* tool = harness_.tool(toolName);
        if (!tool || !tool->widget)
            return;
        try {
            auto props = decodeWidget(*tool->widget, input);
            blocks_.emplace_back(WidgetTag{next_++, std::move(props), foldFlag(input)});
        } catch (const std::exception&) {
            // A widget that does not decode has no block; the live reply already answered it with an error.
        }
    }

    std::vector<ReplyBlock> take() { return std::move(blocks_); }

private:
    const Harness& harness_;
    std::vector<ReplyBlock> blocks_;
    std::int64_t next_ = 0;
};

} // namespace

std::vector<ReplyBlock> replyBlocks(const std::vector<ReplyPart>& parts, const Harness& harness) {
    BlockList list(harness);
    std::vector<ToolSpec> sorted;
    bool sortedReady = false;
    for (const auto& part : parts) {
        if (const auto* text = std::get_if<TextPart>(&part)) {
            auto start = ToolMarkup::tagStart(text->text, harness.tools);
            if (start.kind != ToolMarkup::TagStart::Kind::toolTag) {
                list.addText(text->text);
                continue;
            }
            if (!sortedReady) {
                sorted = harness.tools;
                ToolMarkup::sortTools(sorted);
                sortedReady = true;
            }
            std::string_view whole = text->text;
            auto extracted = ToolMarkup::extract(whole.substr(start.position), sorted);
            list.addText(std::string(whole.substr(0, start.position)) + extracted.text);
            for (const auto& call : extracted.calls)
                list.addWidget(call.name, call.input);
            continue;
        }
        const auto& tool = std::get<ToolPart>(part);
        if ((tool.error && *tool.error) || harness.tools.empty())
            continue;
        list.addWidget(tool.name, tool.input);
    }
    return list.take();
}

std::vector<ReplyBlock> replyBlocks(const TurnContent& content, const Harness& harness) {
    return replyBlocks(content.parts, harness);
}

} // namespace Wire

} // namespace vesk
