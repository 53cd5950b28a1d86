#pragma once

// The conventions of every text the tutor model reads: elements, attributes, escaping, option letters,
// template placeholders, language names and the whitespace rules the markup is trimmed by.
//
// The markup is read by a model, never parsed by code, so element content is written as it is; only
// attribute values that go through markupAttributes are escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

using MarkupAttribute = std::pair<std::string, std::string>;

// "&" → "&amp;", then '"' → "&quot;", then "<" → "&lt;". ">" and apostrophes stay.
std::string escapeMarkup(std::string_view value);

// `name="value"` pairs separated by single spaces, values escaped; the empty text for no pairs.
std::string markupAttributes(const std::vector<MarkupAttribute>& attributes);

// The element writers take the attribute text as written (markupAttributes, or raw numbers); an empty
// attribute text writes the bare name.
//   inline:       <name attrs>content</name>\n
//   block:        <name attrs>\n line\n ... </name>\n   (no final line feed for the outermost blocks)
//   self-closing: <name attrs/>\n
std::string openTag(std::string_view name, std::string_view attributes);
std::string closeTag(std::string_view name);
std::string inlineElement(std::string_view name, std::string_view attributes, std::string_view content);
std::string blockElement(std::string_view name, std::string_view attributes,
                         const std::vector<std::string>& lines, bool lineFeedAfter = true);
std::string selfClosingElement(std::string_view name, std::string_view attributes);

// The letter of a zero-based option index: the character U+0041 + index ("A", "B", ... and "[" for
// the 27th). An index whose character would not be a Unicode scalar gives "?".
std::string optionLetter(std::int64_t index);

// "A first · B second · C third"; the empty text for no options.
std::string optionList(const std::vector<std::string>& options);

// Replaces every occurrence of open + name + close by its value: literal, case-sensitive, values inserted
// unescaped. One pass over the text, so a placeholder inside an inserted value stays as it is.
std::string fillPlaceholders(std::string_view text,
                             const std::vector<std::pair<std::string, std::string>>& values,
                             std::string_view open, std::string_view close);

// The English display name of a language code ("de" → "German", "pt-BR" → "Portuguese (Brazil)"), or the
// code itself when the locale data does not know the language.
std::string englishLanguageName(std::string_view code);

// Unicode whitespace as the markup rules use it. "Whitespace and newlines": the separators (Zs, Zl, Zp),
// U+0009 to U+000D and U+0085. "Whitespace": the space separators (Zs) and the tab.
bool isWhitespaceOrNewline(char32_t c);
bool isWhitespace(char32_t c);

// Trims the UTF-8 text at both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
std::string_view trimWhitespace(std::string_view text);

// The pieces of the text between runs of whitespace and newlines, empty pieces dropped.
std::size_t countWords(std::string_view text);

} // namespace vesk
