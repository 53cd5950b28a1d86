#include "base/Text.h"

#include "platform/ASCII.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vesk::server {

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::int64_t utf16Length(std::string_view utf8) {
    std::int64_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

namespace {

template <class Keep> std::string trimWith(std::string_view text, Keep isSpace) {
    auto s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t at = begin;
        UChar32 c;
        U8_NEXT(s, at, length, c);
        if (!isSpace(c))
            break;
        begin = at;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t at = end;
        UChar32 c;
        U8_PREV(s, 0, at, c);
        if (!isSpace(c))
            break;
        end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isWhiteSpace(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    auto normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU NFC is not available");
    return *normalizer;
}

icu::UnicodeString normalized(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    auto out = nfc().normalize(text, status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU normalisation failed");
    return out;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string trim(std::string_view text) {
    return trimWith(text, isWhiteSpace);
}

icu::UnicodeString trim(const icu::UnicodeString& text) {
    std::int32_t begin = 0, end = text.length();
    while (begin < end && isWhiteSpace(text.char32At(begin)))
        begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        std::int32_t before = text.moveIndex32(end, -1);
        if (!isWhiteSpace(text.char32At(before)))
            break;
        end = before;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

bool isBlank(std::string_view text) {
    return trim(text).empty();
}

std::string trimSpacesAndTabs(std::string_view text) {
    return trimWith(text, [](UChar32 c) { return c == ' ' || c == '\t'; });
}

std::string foldKey(std::string_view text) {
    auto folded = normalized(toUnicode(text));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(folded);
}

std::string cardKey(std::string_view text) {
    auto key = trim(normalized(toUnicode(text)));
    key.toLower(icu::Locale::getRoot());
    return toUtf8(key);
}

bool isLanguageCode(std::string_view code) {
    std::size_t i = 0;
    while (i < code.size() && isAsciiLetter(code[i]))
        ++i;
    if (i < 2 || i > 3)
        return false;
    while (i < code.size()) {
        if (code[i] != '-')
            return false;
        std::size_t start = ++i;
        while (i < code.size() && (isAsciiLetter(code[i]) || isAsciiDigit(code[i])))
            ++i;
        if (i - start < 1 || i - start > 8)
            return false;
    }
    return true;
}

bool sameLanguage(std::string_view a, std::string_view b) {
    return equalsIgnoringASCIICase(a, b);
}

bool languageMatches(std::string_view code, std::string_view filter) {
    if (sameLanguage(code, filter))
        return true;
    return code.size() > filter.size() && code[filter.size()] == '-' &&
           sameLanguage(code.substr(0, filter.size()), filter);
}

std::string primaryLanguage(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c == '-')
            break;
        out += asciiLower(c);
    }
    return out;
}

bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool hasControlCharacter(std::string_view text) {
    auto s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size()), at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(s, at, length, c);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

std::string normalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> splitPassages(std::string_view page) {
    std::vector<std::string> passages;
    std::string block;
    auto flush = [&] {
        auto text = trim(block);
        if (!text.empty())
            passages.push_back(std::move(text));
        block.clear();
    };
    std::size_t start = 0;
    while (start <= page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string_view::npos)
            end = page.size();
        std::string_view line = page.substr(start, end - start);
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            flush();
        } else {
            if (!block.empty())
                block += '\n';
            block += line;
        }
        start = end + 1;
    }
    flush();
    return passages;
}

namespace {

constexpr std::array<std::u16string_view, 21> abbreviations = {
    u"Dr.",  u"Mr.",  u"Mrs.", u"Ms.",  u"Prof.", u"St.", u"Nr.",  u"Hr.",  u"Fr.",   u"Sr.", u"Sra.",
    u"Mme.", u"z.B.", u"bzw.", u"usw.", u"ca.",   u"vs.", u"e.g.", u"i.e.", u"bijv.", u"blz."};

// The break at `at` follows an abbreviation (a whole token) and not a line feed.
bool breaksAfterAbbreviation(const icu::UnicodeString& text, std::int32_t from, std::int32_t at) {
    std::int32_t end = at;
    while (end > from) {
        UChar c = text.charAt(end - 1);
        if (c == u'\n')
            return false;
        if (!isWhiteSpace(c))
            break;
        --end;
    }
    for (auto abbreviation : abbreviations) {
        auto length = static_cast<std::int32_t>(abbreviation.size());
        std::int32_t begin = end - length;
        if (begin < from)
            continue;
        if (text.compare(begin, length, abbreviation.data(), 0, length) != 0)
            continue;
        if (begin == from || isWhiteSpace(text.char32At(text.moveIndex32(begin, -1))))
            return true;
    }
    return false;
}

std::unique_ptr<icu::BreakIterator> sentenceIterator() {
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(icu::BreakIterator::createSentenceInstance(icu::Locale("en_US@ss=standard"), status));
        if (U_FAILURE(status))
            prototype.reset();
    });
    if (!prototype)
        throw std::runtime_error("ICU sentence breaks are not available");
    return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

} // namespace

std::vector<Span> splitSentences(const icu::UnicodeString& text) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = sentenceIterator();
    iterator->setText(text);
    std::vector<std::int32_t> breaks;
    std::int32_t segmentStart = 0;
    breaks.push_back(0);
    for (std::int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        if (at < text.length() && breaksAfterAbbreviation(text, segmentStart, at))
            continue;
        breaks.push_back(at);
        segmentStart = at;
    }
    iterator->setText(icu::UnicodeString()); // drop the iterator's reference to the text
    std::vector<Span> sentences;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        std::int32_t start = breaks[i], end = breaks[i + 1];
        while (start < end && isWhiteSpace(text.char32At(start)))
            start = text.moveIndex32(start, 1);
        while (end > start) {
            std::int32_t before = text.moveIndex32(end, -1);
            if (!isWhiteSpace(text.char32At(before)))
                break;
            end = before;
        }
        if (start < end)
            sentences.push_back({start, end});
    }
    return sentences;
}

std::string titleFromText(std::string_view text) {
    auto unicode = toUnicode(text);
    auto sentences = splitSentences(unicode);
    if (sentences.empty())
        return "Untitled text";
    icu::UnicodeString first(unicode, sentences[0].start, sentences[0].end - sentences[0].start);
    std::int32_t skip = 0;
    while (skip < first.length() && (first.charAt(skip) == u'#' || first.charAt(skip) == u' '))
        ++skip;
    first = trim(icu::UnicodeString(first, skip));
    if (first.length() > 60) {
        std::int32_t cut = -1;
        for (std::int32_t i = 59; i > 0; --i)
            if (isWhiteSpace(first.charAt(i))) {
                cut = i;
                break;
            }
        if (cut < 0)
            cut = U16_IS_LEAD(first.charAt(59)) ? 59 : 60;
        first = trim(icu::UnicodeString(first, 0, cut));
        first += u'…';
    }
    if (first.isEmpty())
        return "Untitled text";
    return toUtf8(first);
}

std::string cutWithEllipsis(std::string_view text, std::int32_t units) {
    auto unicode = toUnicode(text);
    if (unicode.length() <= units)
        return std::string(text);
    std::int32_t cut = units - 1;
    if (cut > 0 && U16_IS_LEAD(unicode.charAt(cut - 1)))
        --cut;
    icu::UnicodeString out(unicode, 0, cut);
    out += u'…';
    return toUtf8(out);
}

} // namespace vesk::server
