#include "engine/Markup.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk {
namespace {

void appendScalar(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(length));
}

// Reads the scalar at `at` and advances; malformed bytes read as a negative value and never as space.
UChar32 nextScalar(std::string_view text, std::int32_t& at) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()),
            c);
    return c;
}

// The scalar that ends at `end`, moving `end` back to its start.
UChar32 previousScalar(std::string_view text, std::int32_t& end) {
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, end, c);
    return c;
}

template <class Predicate> std::string_view trimBy(std::string_view text, Predicate isTrimmed) {
    std::int32_t begin = 0;
    while (begin < static_cast<std::int32_t>(text.size())) {
        std::int32_t next = begin;
        const UChar32 c = nextScalar(text, next);
        if (c < 0 || !isTrimmed(static_cast<char32_t>(c)))
            break;
        begin = next;
    }
    std::int32_t end = static_cast<std::int32_t>(text.size());
    while (end > begin) {
        std::int32_t previous = end;
        const UChar32 c = previousScalar(text, previous);
        if (c < 0 || !isTrimmed(static_cast<char32_t>(c)))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string escapeMarkup(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string markupAttributes(const std::vector<MarkupAttribute>& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) {
        if (!out.empty())
            out += ' ';
        out += name;
        out += "=\"";
        out += escapeMarkup(value);
        out += '"';
    }
    return out;
}

std::string openTag(std::string_view name, std::string_view attributes) {
    std::string out = "<";
    out += name;
    if (!attributes.empty()) {
        out += ' ';
        out += attributes;
    }
    out += '>';
    return out;
}

std::string closeTag(std::string_view name) {
    std::string out = "</";
    out += name;
    out += '>';
    return out;
}

std::string inlineElement(std::string_view name, std::string_view attributes, std::string_view content) {
    std::string out = openTag(name, attributes);
    out += content;
    out += closeTag(name);
    out += '\n';
    return out;
}

std::string blockElement(std::string_view name, std::string_view attributes,
                         const std::vector<std::string>& lines, bool lineFeedAfter) {
    std::string out = openTag(name, attributes);
    out += '\n';
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    out += closeTag(name);
    if (lineFeedAfter)
        out += '\n';
    return out;
}

std::string selfClosingElement(std::string_view name, std::string_view attributes) {
    std::string out = "<";
    out += name;
    if (!attributes.empty()) {
        out += ' ';
        out += attributes;
    }
    out += "/>\n";
    return out;
}

std::string optionLetter(std::int64_t index) {
    const std::int64_t scalar = 65 + index;
    if (index < 0 || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return "?";
    std::string out;
    appendScalar(out, static_cast<char32_t>(scalar));
    return out;
}

std::string optionList(const std::vector<std::string>& options) {
    std::string out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0)
            out += " \u00B7 ";
        out += optionLetter(static_cast<std::int64_t>(i));
        out += ' ';
        out += options[i];
    }
    return out;
}

std::string fillPlaceholders(std::string_view text,
                             const std::vector<std::pair<std::string, std::string>>& values,
                             std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
        const std::string_view rest = text.substr(at + open.size());
        const auto filled = std::find_if(values.begin(), values.end(), [&](const auto& pair) {
            return rest.starts_with(pair.first) && rest.substr(pair.first.size()).starts_with(close);
        });
        if (filled == values.end()) {
            ++at;
            continue;
        }
        out.append(text, from, at - from);
        out += filled->second;
        at += open.size() + filled->first.size() + close.size();
        from = at;
    }
    out.append(text, from);
    return out;
}

std::string englishLanguageName(std::string_view code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(
        icu::StringPiece(code.data(), static_cast<std::int32_t>(code.size())), status);
    if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0')
        return std::string(code);
    const icu::Locale english("en");
    icu::UnicodeString language;
    locale.getDisplayLanguage(english, language);
    // Without a name ICU echoes the code back.
    if (language.isEmpty() || toUTF8(language) == locale.getLanguage())
        return std::string(code);
    icu::UnicodeString name;
    locale.getDisplayName(english, name);
    return toUTF8(name);
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWhitespace(char32_t c) {
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimBy(text, isWhitespaceOrNewline);
}

std::string_view trimWhitespace(std::string_view text) {
    return trimBy(text, isWhitespace);
}

std::size_t countWords(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(text.size());) {
        const UChar32 c = nextScalar(text, at);
        const bool space = c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c));
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

} // namespace vesk
