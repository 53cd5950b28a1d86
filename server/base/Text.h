#pragma once

// Text rules of the service, on ICU: UTF-16 lengths and offsets, trimming, keys, language codes,
// passages and sentences.

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::server {

// [start, end) in UTF-16 code units.
struct Span {
    std::int32_t start = 0;
    std::int32_t end = 0;
    bool operator==(const Span&) const = default;
};

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Length in UTF-16 code units of valid UTF-8 text.
std::int64_t utf16Length(std::string_view utf8);

// Unicode White_Space (line breaks included) removed at both ends.
std::string trim(std::string_view text);
icu::UnicodeString trim(const icu::UnicodeString& text);
bool isBlank(std::string_view text);
// Only spaces and tabs removed at both ends.
std::string trimSpacesAndTabs(std::string_view text);

// NFC, then ICU full case folding: names, picture concepts and search text are compared by this key.
std::string foldKey(std::string_view text);
// NFC, trimmed, lower-cased with the root locale (card keys).
std::string cardKey(std::string_view text);

// ^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$ on already trimmed text.
bool isLanguageCode(std::string_view code);
// Language codes are equal without regard to ASCII case.
bool sameLanguage(std::string_view a, std::string_view b);
// code equals filter, or begins with filter + "-" (pt-BR matches pt).
bool languageMatches(std::string_view code, std::string_view filter);
// The lower-cased primary subtag ("pt" of "pt-BR").
std::string primaryLanguage(std::string_view code);

bool hasNul(std::string_view text);
bool hasControlCharacter(std::string_view text); // C0, DEL or C1

// CRLF and lone CR become LF.
std::string normalizeLineEnds(std::string_view text);

// A page cut at blank lines (only spaces or tabs, or nothing); each block trimmed, empty blocks dropped.
std::vector<std::string> splitPassages(std::string_view page);

// Sentences of a passage: ICU sentence breaks (en_US@ss=standard) without the breaks after known
// abbreviations, each segment trimmed, blank segments dropped.
std::vector<Span> splitSentences(const icu::UnicodeString& text);

// A title from the first sentence of a text: leading '#' and spaces stripped, cut at the last white space
// before 60 units with "…"; "Untitled text" when nothing is left.
std::string titleFromText(std::string_view text);

// Text cut to at most `units` UTF-16 units; when cut, the last unit is "…".
std::string cutWithEllipsis(std::string_view text, std::int32_t units);

} // namespace vesk::server
