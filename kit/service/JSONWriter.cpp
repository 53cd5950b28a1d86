#include "service/JSONWriter.h"

#include "service/Coding.h"
#include "service/JSONBytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {

using namespace jsonbytes;

namespace {

struct EscapeTable {
    // 0: written as is; 1: a short escape; 2: \u00XX.
    unsigned char kind[256] = {};
    char letter[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c)
            kind[c] = 2;
        const char shortOnes[][2] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                     {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}, {'/', '/'}};
        for (const auto& [c, l] : shortOnes) {
            kind[static_cast<unsigned char>(c)] = 1;
            letter[static_cast<unsigned char>(c)] = l;
        }
    }
};
constexpr EscapeTable escapes;

// Writes the escape of a byte that needs one (at most 6 bytes) and returns its length.
std::size_t writeEscape(char* out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    out[0] = '\\';
    if (escapes.kind[c] == 1) {
        out[1] = escapes.letter[c];
        return 2;
    }
    const char u[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
    std::memcpy(out + 1, u, 5);
    return 6;
}

// The first byte from s on that must be escaped, or end.
const char* plainEnd(const char* s, const char* end, bool escapeSlashes) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/'),
                  lastControl = _mm_set1_epi8(0x1F);
    const __m128i slashes = escapeSlashes ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    for (; end - s >= 16; s += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
        special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x));
        special = _mm_or_si128(special, _mm_and_si128(_mm_cmpeq_epi8(x, slash), slashes));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special)))
            return s + std::countr_zero(mask);
    }
#endif
    for (; s < end; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (escapes.kind[c] != 0 && (c != '/' || escapeSlashes))
            return s;
    }
    return s;
}

[[noreturn]] void throwNonFinite(double d) {
    throw EncodingError(fmt::format("cannot write the non-finite number {} as JSON", d));
}

} // namespace

JSONWriter::JSONWriter(std::string& out, Options options)
    : out_(out), start_(out.size()), escapeSlashes_(options.escapeSlashes), repairUTF8_(options.repairUTF8) {
    // A little room to start: appenders add many small pieces to one long string.
    out.resize(start_ + 64);
    p_ = out.data() + start_;
    end_ = out.data() + out.size();
}

void JSONWriter::grow(std::size_t n) {
    // Doubles this writer's part at least; the string's own capacity doubles as it reallocates.
    std::size_t used = written();
    out_.resize(used + std::max(n, used - start_ + 64));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void JSONWriter::finish() {
    out_.resize(written());
    if (illFormed_) {
        // Only text built in code (never text read) can be ill-formed; well-formed output stays as is.
        std::string repaired = utf8String(std::string_view(out_).substr(start_));
        out_.replace(start_, std::string::npos, repaired);
        illFormed_ = false;
    }
    p_ = end_ = out_.data() + out_.size();
}

std::uint64_t JSONWriter::specialBytes(std::uint64_t x) const {
    std::uint64_t mask = bytesEqual(x, '"') | bytesEqual(x, '\\') | bytesBelow(x, 0x20);
    if (escapeSlashes_)
        mask |= bytesEqual(x, '/');
    return mask;
}

void JSONWriter::string(std::string_view text) {
    const char* s = text.data();
    const char* end = s + text.size();
    // Invariant: room for the rest of the text as it stands, the closing quote and 7 bytes of slack for
    // whole-word stores. Plain bytes are copied a word at a time, then the write position stops at the first
    // byte to escape.
    room(text.size() + 9);
    *p_++ = '"';
    std::uint64_t seen = 0; // bytes of the text or-ed together: non-ASCII shows in the high bits
#ifdef __SSE2__
    __m128i seen16 = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/'),
                  lastControl = _mm_set1_epi8(0x1F);
    const __m128i slashes = escapeSlashes_ ? _mm_set1_epi8(-1) : _mm_setzero_si128();
#endif
    while (s < end) {
#ifdef __SSE2__
        while (end - s >= 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), x);
            seen16 = _mm_or_si128(seen16, x);
            __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
            special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x));
            special = _mm_or_si128(special, _mm_and_si128(_mm_cmpeq_epi8(x, slash), slashes));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask) {
                std::size_t plain = static_cast<std::size_t>(std::countr_zero(mask));
                p_ += plain, s += plain;
                break;
            }
            p_ += 16, s += 16;
        }
        if (end - s < 16) {
#endif
            while (end - s >= 8) {
                std::uint64_t x = load8(s);
                seen |= x;
                std::uint64_t mask = specialBytes(x);
                std::memcpy(p_, &x, 8);
                std::size_t plain = mask ? firstMarked(mask) : 8;
                p_ += plain, s += plain;
                if (mask)
                    break;
            }
            if (s == end)
                break;
            if (end - s < 8 && text.size() >= 8) {
                // The tail: the last eight bytes of the text, shifted down and padded with plain letters.
                std::size_t n = static_cast<std::size_t>(end - s);
                std::uint64_t x = load8(end - 8);
                if constexpr (std::endian::native == std::endian::little)
                    x = (x >> (64 - 8 * n)) | (ones * 'a' << (8 * n));
                else
                    x = (x << (64 - 8 * n)) | (ones * 'a' >> (8 * n));
                seen |= x;
                if (!specialBytes(x)) {
                    std::memcpy(p_, &x, 8); // the room reserved covers the padding
                    p_ += n;
                    break;
                }
            }
#ifdef __SSE2__
        }
#endif
        unsigned char c = static_cast<unsigned char>(*s);
        seen |= c;
        ++s;
        unsigned char kind = escapes.kind[c];
        if (kind == 0 || (c == '/' && !escapeSlashes_)) {
            *p_++ = static_cast<char>(c);
            continue;
        }
        room(static_cast<std::size_t>(end - s) + 14);
        p_ += writeEscape(p_, c);
    }
    *p_++ = '"';
#ifdef __SSE2__
    if (_mm_movemask_epi8(seen16))
        seen |= highBits;
#endif
    if (repairUTF8_ && (seen & highBits) && !illFormed_ && !isValidUTF8(text))
        illFormed_ = true;
}

void JSONWriter::integer(std::int64_t n) {
    room(24);
    p_ = std::to_chars(p_, end_, n).ptr;
}

namespace {

// Writes a number (at most 32 bytes): whole numbers as integer digits, others in their shortest form.
char* writeNumber(char* p, char* end, const JSONValue::Number& number) {
    constexpr double limit = 9223372036854775808.0;
    if (number.isInteger)
        return std::to_chars(p, end, number.integer).ptr;
    if (!std::isfinite(number.value))
        throwNonFinite(number.value);
    if (std::trunc(number.value) == number.value && std::abs(number.value) < limit &&
        !(number.value == 0 && std::signbit(number.value)))
        return std::to_chars(p, end, static_cast<std::int64_t>(number.value)).ptr;
    return std::to_chars(p, end, number.value).ptr;
}

} // namespace

void JSONWriter::number(const JSONValue::Number& number) {
    room(32);
    p_ = writeNumber(p_, end_, number);
}

void JSONWriter::value(const JSONValue& v) {
    switch (v.kind()) {
    case JSONValue::Kind::null:
        null();
        break;
    case JSONValue::Kind::boolean:
        boolean(*v.boolValue());
        break;
    case JSONValue::Kind::number:
        number(*v.exactNumber());
        break;
    case JSONValue::Kind::string:
        string(*v.stringValue());
        break;
    case JSONValue::Kind::array: {
        put('[');
        bool first = true;
        for (const auto& e : *v.arrayValue()) {
            if (!first)
                put(',');
            first = false;
            value(e);
        }
        put(']');
        break;
    }
    case JSONValue::Kind::object: {
        put('{');
        bool first = true;
        for (const auto& [k, e] : *v.objectValue()) {
            if (!first)
                put(',');
            first = false;
            string(k);
            put(':');
            value(e);
        }
        put('}');
        break;
    }
    }
}

// Appended in runs: a writer would zero-fill the room it reserves before writing over it.
void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
    out.reserve(out.size() + text.size() + 2); // grows geometrically
    out.push_back('"');
    const char* s = text.data();
    const char* end = s + text.size();
    for (;;) {
        const char* run = s;
        s = plainEnd(s, end, escapeSlashes);
        out.append(run, s);
        if (s == end)
            break;
        char escape[6];
        out.append(escape, writeEscape(escape, static_cast<unsigned char>(*s++)));
    }
    out.push_back('"');
}

// Through a buffer of its own: a writer would zero-fill the room it reserves.
void appendJSONNumber(std::string& out, double number) {
    char text[32];
    out.append(text, writeNumber(text, text + sizeof text, JSONValue::Number{number}));
}

std::string JSONValue::write(const WriteOptions& options) const {
    std::string out;
    JSONWriter writer(out, {.escapeSlashes = options.escapeSlashes});
    writer.value(*this);
    writer.finish();
    return out;
}

std::string jsonString(const JSONValue& value) {
    std::string out;
    JSONWriter writer(out, JSONWriter::plain);
    writer.value(value);
    writer.finish();
    return out;
}

} // namespace vesk
