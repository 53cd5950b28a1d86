#include "harness/ToolMarkup.h"

#include "service/Coding.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <unordered_map>
#include <utility>

namespace vesk {

namespace {

constexpr std::array<std::string_view, 4> markupKeywords = {"invoke", "function_calls", "parameter", "shown"};
constexpr auto npos = std::string_view::npos;

// ---- Characters

UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    auto index = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s.data(), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(index);
    return c;
}

UChar32 previousCodePoint(std::string_view s, std::size_t& i) {
    auto index = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(s.data(), 0, index, c);
    i = static_cast<std::size_t>(index);
    return c;
}

bool isSpace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

bool hasCategory(UChar32 c, uint32_t mask) {
    return c >= 0 && (U_GET_GC_MASK(c) & mask) != 0;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters of a bare tag name: [A-Za-z0-9_.:-].
bool isTagNameChar(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' || c == '-';
}

std::string_view trimmed(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        if (!isSpace(nextCodePoint(s, next)))
            break;
        start = next;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t previous = end;
        if (!isSpace(previousCodePoint(s, previous)))
            break;
        end = previous;
    }
    return s.substr(start, end - start);
}

icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b)
            throw std::runtime_error(std::string("ICU has no character break rules: ") + u_errorName(status));
        return b;
    }();
    return *breaks;
}

// Extended grapheme clusters in the text, counted up to `limit`.
std::size_t countCharacters(std::string_view text, std::size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    auto& breaks = characterBreaks();
    breaks.setText(&ut, status);
    std::size_t count = 0;
    if (U_SUCCESS(status))
        while (count < limit && breaks.next() != icu::BreakIterator::DONE)
            ++count;
    utext_close(&ut);
    return count;
}

// ---- Elements

std::size_t skipSpaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t next = i;
        if (!isSpace(nextCodePoint(s, next)))
            break;
        i = next;
    }
    return i;
}

struct Element {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view name; // the attribute value, or the bare tag name
    std::string_view body;
};

// The closing tags of a text, found once so that each opening tag finds its partner by a binary search
// instead of a scan to the end: this keeps extract linear however many tags stay unclosed.
class ClosingTags {
public:
    explicit ClosingTags(std::string_view s) {
        for (std::size_t p = s.find("</"); p != npos; p = s.find("</", p + 1)) {
            std::size_t q = p + 2;
            std::size_t r = q;
            while (r < s.size() && isTagNameChar(s[r]))
                ++r;
            if (r == q)
                continue;
            std::size_t t = skipSpaces(s, r);
            if (t >= s.size() || s[t] != '>')
                continue;
            byName_[s.substr(q, r - q)].push_back({p, t + 1});
        }
        for (std::size_t p = s.find('"'); p != npos; p = s.find('"', p + 1))
            quotes_.push_back(p);
    }

    // The first closing tag named `name` that starts at or after `from`: {start, end}.
    std::optional<std::pair<std::size_t, std::size_t>> named(std::string_view name, std::size_t from) const {
        auto it = byName_.find(name);
        if (it == byName_.end())
            return std::nullopt;
        return firstFrom(it->second, from);
    }

    // The same for "</keyword>" or "</prefix:keyword>", prefix letters only.
    std::optional<std::pair<std::size_t, std::size_t>> prefixed(std::string_view keyword, std::size_t from) {
        auto it = prefixedCache_.find(keyword);
        if (it == prefixedCache_.end()) {
            std::vector<std::pair<std::size_t, std::size_t>> all;
            for (const auto& [name, tags] : byName_)
                if (isPrefixed(name, keyword))
                    all.insert(all.end(), tags.begin(), tags.end());
            std::sort(all.begin(), all.end());
            it = prefixedCache_.emplace(keyword, std::move(all)).first;
        }
        return firstFrom(it->second, from);
    }

    std::size_t nextQuote(std::size_t from) const {
        auto it = std::lower_bound(quotes_.begin(), quotes_.end(), from);
        return it == quotes_.end() ? npos : *it;
    }

private:
    static bool isPrefixed(std::string_view name, std::string_view keyword) {
        if (name == keyword)
            return true;
        if (name.size() < keyword.size() + 2 || !name.ends_with(keyword) ||
            name[name.size() - keyword.size() - 1] != ':')
            return false;
        auto prefix = name.substr(0, name.size() - keyword.size() - 1);
        return std::all_of(prefix.begin(), prefix.end(), isAsciiLetter);
    }

    static std::optional<std::pair<std::size_t, std::size_t>>
    firstFrom(const std::vector<std::pair<std::size_t, std::size_t>>& tags, std::size_t from) {
        auto it = std::lower_bound(tags.begin(), tags.end(), std::pair<std::size_t, std::size_t>{from, 0});
        if (it == tags.end())
            return std::nullopt;
        return *it;
    }

    std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, std::size_t>>> byName_;
    std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, std::size_t>>> prefixedCache_;
    std::vector<std::size_t> quotes_;
};

// At the "<" at p: "<" (prefix ":")? keyword \s+ attribute="value" \s* ">" ... "</" (prefix ":")? keyword \s*
// ">", the body ending at the first such closing tag.
std::optional<Element> attributeElement(std::string_view s, std::size_t p, std::string_view keyword,
                                        std::string_view attribute, bool allowPrefix, ClosingTags& closings) {
    std::array<std::size_t, 2> nameEnds = {npos, npos};
    if (allowPrefix) {
        std::size_t r = p + 1;
        while (r < s.size() && isAsciiLetter(s[r]))
            ++r;
        if (r > p + 1 && r < s.size() && s[r] == ':' && s.substr(r + 1).starts_with(keyword))
            nameEnds[0] = r + 1 + keyword.size();
    }
    if (s.substr(p + 1).starts_with(keyword))
        nameEnds[1] = p + 1 + keyword.size();

    for (std::size_t nameEnd : nameEnds) {
        if (nameEnd == npos)
            continue;
        std::size_t r = skipSpaces(s, nameEnd);
        if (r == nameEnd || !s.substr(r).starts_with(attribute) ||
            !s.substr(r + attribute.size()).starts_with("=\""))
            continue;
        std::size_t valueStart = r + attribute.size() + 2;
        std::size_t valueEnd = closings.nextQuote(valueStart);
        if (valueEnd == npos)
            continue;
        std::size_t t = skipSpaces(s, valueEnd + 1);
        if (t >= s.size() || s[t] != '>')
            continue;
        auto closing = allowPrefix ? closings.prefixed(keyword, t + 1) : closings.named(keyword, t + 1);
        if (!closing)
            continue;
        return Element{p, closing->second, s.substr(valueStart, valueEnd - valueStart),
                       s.substr(t + 1, closing->first - t - 1)};
    }
    return std::nullopt;
}

// At the "<" at p: "<name>" ... "</name>" with a bare name of [A-Za-z0-9_.:-].
std::optional<Element> namedElement(std::string_view s, std::size_t p, const ClosingTags& closings) {
    std::size_t r = p + 1;
    while (r < s.size() && isTagNameChar(s[r]))
        ++r;
    if (r == p + 1 || r >= s.size() || s[r] != '>')
        return std::nullopt;
    auto name = s.substr(p + 1, r - p - 1);
    auto closing = closings.named(name, r + 1);
    if (!closing)
        return std::nullopt;
    return Element{p, closing->second, name, s.substr(r + 1, closing->first - r - 1)};
}

// Removes "<function_calls>" and "</function_calls>" tags, with or without a namespace prefix.
std::string withoutWrappers(std::string_view text) {
    constexpr std::string_view keyword = "function_calls";
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
        std::size_t q = p + 1;
        if (q < text.size() && text[q] == '/')
            ++q;
        std::size_t nameEnd = npos;
        std::size_t r = q;
        while (r < text.size() && isAsciiLetter(text[r]))
            ++r;
        if (r > q && r < text.size() && text[r] == ':' && text.substr(r + 1).starts_with(keyword))
            nameEnd = r + 1 + keyword.size();
        else if (text.substr(q).starts_with(keyword))
            nameEnd = q + keyword.size();
        if (nameEnd == npos)
            continue;
        std::size_t t = skipSpaces(text, nameEnd);
        if (t >= text.size() || text[t] != '>')
            continue;
        out.append(text.substr(copied, p - copied));
        copied = t + 1;
        p = t;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

ToolMarkup::ToolMarkup(std::vector<ToolSpec> tools) : tools_(std::move(tools)) {
    sortTools(tools_);
}

void ToolMarkup::sortTools(std::vector<ToolSpec>& tools) {
    std::vector<std::pair<std::size_t, ToolSpec>> keyed;
    keyed.reserve(tools.size());
    for (auto& t : tools)
        keyed.emplace_back(countCharacters(t.name, t.name.size() + 1), std::move(t));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < tools.size(); ++i)
        tools[i] = std::move(keyed[i].second);
}

const ToolSpec* ToolMarkup::matchTool(std::string_view written, const std::vector<ToolSpec>& tools) {
    for (const auto& tool : tools) {
        if (tool.name.empty() || !written.ends_with(tool.name))
            continue;
        std::size_t before = written.size() - tool.name.size();
        if (before == 0)
            return &tool;
        // Judge the character before the name by its base, so that "é" (e and a combining accent) is a
        // letter.
        UChar32 c = previousCodePoint(written, before);
        while (hasCategory(c, U_GC_M_MASK) && before > 0)
            c = previousCodePoint(written, before);
        if (!hasCategory(c, U_GC_L_MASK | U_GC_N_MASK))
            return &tool;
    }
    return nullptr;
}

bool ToolMarkup::isToolTag(std::string_view name, const std::vector<ToolSpec>& tools) {
    std::string_view last = name;
    for (std::size_t end = name.size(); end > 0;) {
        std::size_t colon = name.rfind(':', end - 1);
        std::size_t start = colon == npos ? 0 : colon + 1;
        if (start < end) {
            last = name.substr(start, end - start);
            break;
        }
        if (colon == npos)
            break;
        end = colon;
    }
    for (auto keyword : markupKeywords)
        if (last == keyword)
            return true;
    return matchTool(last, tools) != nullptr;
}

ToolMarkup::TagStart ToolMarkup::tagStart(std::string_view text, const std::vector<ToolSpec>& tools) {
    for (std::size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
        std::size_t end = p + 1;
        bool finished = false;
        while (end < text.size()) {
            std::size_t next = end;
            UChar32 c = nextCodePoint(text, next);
            if (c == '>' || c == '/' || c == '<' || isSpace(c)) {
                finished = true;
                break;
            }
            end = next;
        }
        if (!finished) {
            if (countCharacters(text.substr(p + 1), maxPendingCharacters + 1) <= maxPendingCharacters)
                return {TagStart::Kind::possible, p};
            return {};
        }
        // A name longer than the pending limit was already shown as text when the reply streamed in.
        std::string_view name = text.substr(p + 1, end - p - 1);
        if (countCharacters(name, maxPendingCharacters + 1) <= maxPendingCharacters && isToolTag(name, tools))
            return {TagStart::Kind::toolTag, p};
    }
    return {};
}

std::string ToolMarkup::feed(std::string_view piece) {
    if (started_) {
        held_.append(piece);
        return {};
    }
    std::string s = std::move(pending_);
    pending_.clear();
    s.append(piece);
    auto start = tagStart(s, tools_);
    switch (start.kind) {
    case TagStart::Kind::none:
        return s;
    case TagStart::Kind::possible:
        pending_ = s.substr(start.position);
        break;
    case TagStart::Kind::toolTag:
        started_ = true;
        held_ = s.substr(start.position);
        break;
    }
    s.resize(start.position);
    return s;
}

std::optional<ToolMarkup::Call> ToolMarkup::invokeCall(std::string_view name, std::string_view body,
                                                       const std::vector<ToolSpec>& tools) {
    const ToolSpec* tool = matchTool(name, tools);
    if (!tool)
        return std::nullopt;
    const JSONValue* properties = tool->inputSchema.member("properties");

    JSONObject input;
    ClosingTags closings(body);
    for (std::size_t p = body.find('<'); p != npos; p = body.find('<', p + 1)) {
        auto parameter = attributeElement(body, p, "parameter", "name", true, closings);
        if (!parameter)
            continue;
        std::string_view raw = parameter->body;
        const JSONValue* property = properties ? properties->member(std::string(parameter->name)) : nullptr;
        const JSONValue* type = property ? property->member("type") : nullptr;
        JSONValue value;
        if (type && type->stringValue() && *type->stringValue() == "string") {
            value = JSONValue(raw);
        } else {
            try {
                value = JSONValue::parse(trimmed(raw));
            } catch (const DecodingError&) {
                value = JSONValue(raw);
            }
        }
        input.set(std::string(parameter->name), std::move(value));
        p = parameter->end - 1;
    }
    return Call{tool->name, JSONValue(std::move(input))};
}

std::optional<ToolMarkup::Call> ToolMarkup::tagCall(std::string_view name, std::string_view body,
                                                    const std::vector<ToolSpec>& tools) {
    const ToolSpec* tool = matchTool(name, tools);
    if (!tool)
        return std::nullopt;
    JSONValue input;
    try {
        input = JSONValue::parse(trimmed(body));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (!input.isObject())
        return std::nullopt;
    return Call{tool->name, std::move(input)};
}

void ToolMarkup::appendSegment(Extracted& out, std::string_view segment, const std::vector<ToolSpec>& tools) {
    auto start = tagStart(segment, tools);
    if (start.kind == TagStart::Kind::toolTag) {
        segment = segment.substr(0, start.position);
        out.dropped = true;
    }
    segment = trimmed(segment);
    if (segment.empty())
        return;
    if (!out.text.empty())
        out.text += "\n\n";
    out.text.append(segment);
}

ToolMarkup::Extracted ToolMarkup::extract(std::string_view text, const std::vector<ToolSpec>& tools) {
    const std::string s = withoutWrappers(text);
    ClosingTags closings(s);
    Extracted out;
    std::size_t cursor = 0;
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        std::optional<Call> call;
        std::optional<Element> element;
        if ((element = attributeElement(s, p, "invoke", "name", true, closings))) {
            call = invokeCall(element->name, element->body, tools);
        } else if ((element = attributeElement(s, p, "shown", "tool", false, closings))) {
            call = tagCall(element->name, element->body, tools);
        } else if ((element = namedElement(s, p, closings))) {
            // An element that names no tool stays text, and the search goes on after it.
            if (!matchTool(element->name, tools)) {
                p = element->end - 1;
                continue;
            }
            call = tagCall(element->name, element->body, tools);
        } else {
            continue;
        }
        appendSegment(out, std::string_view(s).substr(cursor, element->start - cursor), tools);
        if (call)
            out.calls.push_back(std::move(*call));
        else
            out.dropped = true;
        cursor = element->end;
        p = element->end - 1;
    }
    appendSegment(out, std::string_view(s).substr(cursor), tools);
    return out;
}

} // namespace vesk
