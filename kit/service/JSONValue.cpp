#include "service/JSONValue.h"

#include "platform/Hex.h"
#include "service/Coding.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace vesk {

// ---- JSONObject

namespace {
bool keyLess(const JSONObject::Member& m, std::string_view key) {
    return std::string_view(m.first) < key;
}
} // namespace

JSONObject::JSONObject(std::initializer_list<Member> members) : members_(members) {
    normalize();
}

const JSONValue* JSONObject::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

JSONValue* JSONObject::find(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

void JSONObject::set(std::string key, JSONValue value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), keyLess);
    if (it != members_.end() && it->first == key)
        it->second = std::move(value);
    else
        members_.emplace(it, std::move(key), std::move(value));
}

JSONValue& JSONObject::operator[](std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    if (it == members_.end() || it->first != key)
        it = members_.emplace(it, std::string(key), JSONValue());
    return it->second;
}

bool JSONObject::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    if (it == members_.end() || it->first != key)
        return false;
    members_.erase(it);
    return true;
}

bool JSONObject::operator==(const JSONObject& other) const {
    return members_ == other.members_;
}

void JSONObject::normalize() {
    // Readers mostly meet keys already in order: one pass settles that.
    bool strictlyAscending = true;
    for (std::size_t i = 1; i < members_.size() && strictlyAscending; ++i)
        strictlyAscending = members_[i - 1].first < members_[i].first;
    if (strictlyAscending)
        return;
    auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
    if (members_.size() <= 16) {
        // Insertion sort: stable, and no buffer for the few keys of a typical object.
        for (std::size_t i = 1; i < members_.size(); ++i)
            for (std::size_t j = i; j > 0 && less(members_[j], members_[j - 1]); --j)
                std::swap(members_[j], members_[j - 1]);
    } else {
        std::stable_sort(members_.begin(), members_.end(), less);
    }
    // Of equal keys the last one read wins.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (kept > 0 && members_[kept - 1].first == members_[i].first)
            members_[kept - 1].second = std::move(members_[i].second);
        else if (kept != i)
            members_[kept++] = std::move(members_[i]);
        else
            ++kept;
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
}

// ---- JSONValue

std::optional<std::int64_t> JSONValue::integerValue() const {
    auto n = exactNumber();
    if (!n)
        return std::nullopt;
    if (n->isInteger)
        return n->integer;
    if (n->beyondIntegers)
        return std::nullopt;
    // [-2^63, 2^63): both bounds are exact as doubles.
    constexpr double limit = 9223372036854775808.0;
    if (std::trunc(n->value) != n->value || n->value < -limit || n->value >= limit)
        return std::nullopt;
    return static_cast<std::int64_t>(n->value);
}

const JSONValue* JSONValue::member(std::string_view key) const {
    auto o = objectValue();
    return o ? o->find(key) : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
    return v_ == other.v_;
}

std::size_t JSONValue::hash() const {
    using coding::combineHash;
    std::size_t h = static_cast<std::size_t>(kind());
    switch (kind()) {
    case Kind::null:
        return h;
    case Kind::boolean:
        return combineHash(h, *boolValue() ? 1 : 0);
    case Kind::number: {
        double d = *numberValue();
        return combineHash(h, std::hash<double>{}(d == 0 ? 0.0 : d));
    }
    case Kind::string:
        return combineHash(h, std::hash<std::string>{}(*stringValue()));
    case Kind::array: {
        h = combineHash(h, arrayValue()->size());
        for (const auto& e : *arrayValue())
            h = combineHash(h, e.hash());
        return h;
    }
    case Kind::object: {
        // Order-independent: a sum of the pairs' hashes.
        std::size_t sum = 0;
        for (const auto& [k, v] : *objectValue())
            sum += combineHash(std::hash<std::string>{}(k), v.hash());
        return combineHash(h, sum);
    }
    }
    return h;
}

// ---- Byte scanning, eight bytes at a time

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The high bit of each byte that is zero. Borrows can mark bytes after a true match too, so only the
// first marked byte is meaningful; that is the only one the callers use.
inline std::uint64_t zeroBytes(std::uint64_t x) {
    return (x - ones) & ~x & highBits;
}
inline std::uint64_t bytesEqual(std::uint64_t x, unsigned char c) {
    return zeroBytes(x ^ (ones * c));
}
// Bytes below n (n <= 0x80); bytes with the high bit set are never marked.
inline std::uint64_t bytesBelow(std::uint64_t x, unsigned char n) {
    return (x - ones * n) & ~x & highBits;
}

inline std::size_t firstMarked(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

} // namespace

// ---- UTF-8 sequences

namespace {

// For each lead byte: the length of its sequence (0: never a lead) and the range of the second byte,
// which excludes overlong forms, surrogates and code points beyond U+10FFFF.
struct UTF8Lead {
    unsigned char length = 0, low = 0x80, high = 0xBF;
};
struct UTF8Table {
    UTF8Lead lead[256];
    constexpr UTF8Table() {
        for (int c = 0; c < 0x80; ++c)
            lead[c].length = 1;
        for (int c = 0xC2; c <= 0xDF; ++c)
            lead[c].length = 2;
        for (int c = 0xE0; c <= 0xEF; ++c)
            lead[c].length = 3;
        for (int c = 0xF0; c <= 0xF4; ++c)
            lead[c].length = 4;
        lead[0xE0].low = 0xA0;
        lead[0xED].high = 0x9F;
        lead[0xF0].low = 0x90;
        lead[0xF4].high = 0x8F;
    }
};
constexpr UTF8Table utf8Table;

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when ill-formed.
inline std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const UTF8Lead& lead = utf8Table.lead[p[0]];
    std::size_t n = lead.length;
    if (end - p >= 4) {
        // Without branches on the length, which varies from character to character in mixed text.
        bool ok = n != 0 && p[1] >= lead.low && p[1] <= lead.high;
        ok &= n < 3 || (p[2] & 0xC0) == 0x80;
        ok &= n < 4 || (p[3] & 0xC0) == 0x80;
        return ok || n == 1 ? n : 0;
    }
    if (n <= 1)
        return n;
    if (static_cast<std::size_t>(end - p) < n || p[1] < lead.low || p[1] > lead.high)
        return 0;
    if (n >= 3 && (p[2] & 0xC0) != 0x80)
        return 0;
    if (n == 4 && (p[3] & 0xC0) != 0x80)
        return 0;
    return n;
}

// Bytes of the maximal prefix of an ill-formed sequence (one U+FFFD each, as the Unicode standard advises).
std::size_t illFormedLength(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    std::size_t need = c >= 0xF0 && c <= 0xF4   ? 4
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xC2 && c <= 0xDF ? 2
                                                : 1;
    std::size_t n = 1;
    while (n < need && p + n < end) {
        unsigned char b = p[n];
        unsigned char lo = 0x80, hi = 0xBF;
        if (n == 1) {
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
            else if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        }
        if (b < lo || b > hi)
            break;
        ++n;
    }
    return n;
}

} // namespace

// ---- Writing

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

// Writes straight into the string's buffer, growing it geometrically; trims it to the written size at the
// end.
class Writer {
public:
    Writer(std::string& out, bool escapeSlashes, bool checkUTF8 = false)
        : out_(out), escapeSlashes_(escapeSlashes), checkUTF8_(checkUTF8) {
        std::size_t used = out.size();
        // A little room to start: callers may append many small pieces to one long string.
        out.resize(used + 64);
        p_ = out.data() + used;
        end_ = out.data() + out.size();
    }
    ~Writer() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void value(const JSONValue& v) {
        switch (v.kind()) {
        case JSONValue::Kind::null:
            put("null", 4);
            break;
        case JSONValue::Kind::boolean:
            if (*v.boolValue())
                put("true", 4);
            else
                put("false", 5);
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

    void string(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        const char* s = text.data();
        const char* end = s + text.size();
        // Invariant: room for the rest of the text as it stands, the closing quote and 7 bytes of slack
        // for whole-word stores.
        room(text.size() + 9);
        *p_++ = '"';
        std::uint64_t seen = 0; // every byte of the text, or-ed together: non-ASCII shows in the high bits
        while (s < end) {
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
            unsigned char c = static_cast<unsigned char>(*s);
            seen |= c;
            ++s;
            unsigned char kind = escapes.kind[c];
            if (kind == 0 || (c == '/' && !escapeSlashes_)) {
                *p_++ = static_cast<char>(c);
                continue;
            }
            room(static_cast<std::size_t>(end - s) + 14);
            *p_++ = '\\';
            if (kind == 1) {
                *p_++ = escapes.letter[c];
            } else {
                const char u[5] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
                std::memcpy(p_, u, 5);
                p_ += 5;
            }
        }
        *p_++ = '"';
        if (checkUTF8_ && (seen & highBits) && !isValidUTF8(text))
            illFormed_ = true;
    }

    // Whether a text written so far was not well-formed UTF-8 (known only when the writer checks).
    bool illFormed() const { return illFormed_; }

    void number(const JSONValue::Number& number) {
        // Whole numbers as integer digits, never as 1e+06 or 3.0.
        constexpr double limit = 9223372036854775808.0;
        room(32);
        if (number.isInteger) {
            p_ = std::to_chars(p_, end_, number.integer).ptr;
        } else if (!std::isfinite(number.value)) {
            throw EncodingError(fmt::format("cannot write the non-finite number {} as JSON", number.value));
        } else if (std::trunc(number.value) == number.value && std::abs(number.value) < limit &&
                   !(number.value == 0 && std::signbit(number.value))) {
            p_ = std::to_chars(p_, end_, static_cast<std::int64_t>(number.value)).ptr;
        } else {
            p_ = std::to_chars(p_, end_, number.value).ptr;
        }
    }

private:
    // Bytes that need escaping.
    std::uint64_t specialBytes(std::uint64_t x) const {
        std::uint64_t mask = bytesEqual(x, '"') | bytesEqual(x, '\\') | bytesBelow(x, 0x20);
        if (escapeSlashes_)
            mask |= bytesEqual(x, '/');
        return mask;
    }

    void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n)
            grow(n);
    }
    void grow(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(p_ - out_.data());
        out_.resize(std::max(out_.size() * 2, used + n));
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void put(char c) {
        room(1);
        *p_++ = c;
    }
    void put(const char* s, std::size_t n) {
        room(n);
        std::memcpy(p_, s, n);
        p_ += n;
    }

    std::string& out_;
    bool escapeSlashes_;
    bool checkUTF8_;
    bool illFormed_ = false;
    char* p_;
    char* end_;
};

} // namespace

void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
    Writer(out, escapeSlashes).string(text);
}

void appendJSONNumber(std::string& out, double number) {
    if (!std::isfinite(number))
        throw EncodingError(fmt::format("cannot write the non-finite number {} as JSON", number));
    Writer(out, false).number(JSONValue::Number{number});
}

std::string JSONValue::write(const WriteOptions& options) const {
    std::string out;
    Writer(out, options.escapeSlashes).value(*this);
    return out;
}

std::string jsonString(const JSONValue& value) {
    std::string out;
    bool illFormed;
    {
        Writer writer(out, false, true);
        writer.value(value);
        illFormed = writer.illFormed();
    }
    // Only text built in code (never text read) can be ill-formed; well-formed output moves out as is.
    if (!illFormed)
        return out;
    return utf8String(out);
}

// ---- UTF-8

bool isValidUTF8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t high = load8(reinterpret_cast<const char*>(p)) & highBits;
            if (!high) {
                p += 8;
                continue;
            }
            p += firstMarked(high);
        } else if (*p < 0x80) {
            ++p;
            continue;
        }
        // A run of non-ASCII characters, as in most words of many scripts.
        do {
            std::size_t n = utf8SequenceLength(p, end);
            if (n == 0)
                return false;
            p += n;
        } while (p < end && *p >= 0x80);
    }
    return true;
}

std::string utf8String(std::string_view bytes) {
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto end = p + bytes.size();
    while (p < end) {
        std::size_t n = utf8SequenceLength(p, end);
        if (n) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out.append("\xEF\xBF\xBD");
            p += illFormedLength(p, end);
        }
    }
    return out;
}

// ---- Reading

namespace {

// A syntax error on its way out of the nested values; each level adds its step to the path.
struct SyntaxFailure {
    std::string what;
    const char* at;
    std::vector<CodingKey> reversedPath;
};

class Reader {
public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    JSONValue document() {
        try {
            skipSpace();
            JSONValue v = value(0);
            skipSpace();
            if (p_ != end_)
                fail("unexpected text after the value");
            return v;
        } catch (SyntaxFailure& f) {
            CodingPath path(f.reversedPath.rbegin(), f.reversedPath.rend());
            auto [line, column] = lineAndColumn(f.at);
            throw DecodingError::syntax(
                std::move(path), fmt::format("not valid JSON: {} (line {}, column {})", f.what, line, column),
                static_cast<std::size_t>(f.at - begin_));
        }
    }

private:
    [[noreturn]] void fail(std::string_view what) { throw SyntaxFailure{std::string(what), p_, {}}; }

    // Columns count characters, not bytes.
    std::pair<std::size_t, std::size_t> lineAndColumn(const char* at) const {
        std::size_t line = 1, column = 1;
        for (const char* q = begin_; q < at && q < end_; ++q) {
            if (*q == '\n')
                ++line, column = 1;
            else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80)
                ++column;
        }
        return {line, column};
    }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            fail("unexpected character");
        p_ += word.size();
    }

    JSONValue value(int depth) {
        if (p_ == end_)
            fail("unexpected end of text");
        switch (*p_) {
        case 'n':
            literal("null");
            return JSONValue();
        case 't':
            literal("true");
            return JSONValue(true);
        case 'f':
            literal("false");
            return JSONValue(false);
        case '"':
            return JSONValue(string());
        case '[':
            return array(depth + 1);
        case '{':
            return object(depth + 1);
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
                return number();
            fail("unexpected character");
        }
    }

    // Elements and members gather on shared stacks, then move into containers of the exact size.
    JSONValue array(int depth) {
        if (depth > JSONValue::maxDepth)
            fail("values nested too deeply");
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return JSONValue(JSONValue::Array());
        }
        const std::size_t mark = elements_.size();
        std::size_t index = 0;
        bool inValue = false;
        try {
            for (;;) {
                skipSpace();
                inValue = true;
                JSONValue v = value(depth);
                inValue = false;
                elements_.push_back(std::move(v));
                ++index;
                skipSpace();
                if (p_ == end_)
                    fail("unexpected end of text in an array");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                fail("expected ',' or ']'");
            }
        } catch (SyntaxFailure& f) {
            if (inValue)
                f.reversedPath.emplace_back(index);
            throw;
        }
        auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
        JSONValue::Array items(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
        elements_.erase(first, elements_.end());
        return JSONValue(std::move(items));
    }

    JSONValue object(int depth) {
        if (depth > JSONValue::maxDepth)
            fail("values nested too deeply");
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return JSONValue(JSONObject());
        }
        const std::size_t mark = members_.size();
        std::string key;
        bool inValue = false;
        try {
            for (;;) {
                skipSpace();
                if (p_ == end_ || *p_ != '"')
                    fail("expected a key");
                key = string();
                skipSpace();
                if (p_ == end_ || *p_ != ':')
                    fail("expected ':'");
                ++p_;
                skipSpace();
                inValue = true;
                JSONValue v = value(depth);
                inValue = false;
                members_.emplace_back(std::move(key), std::move(v));
                skipSpace();
                if (p_ == end_)
                    fail("unexpected end of text in an object");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                fail("expected ',' or '}'");
            }
        } catch (SyntaxFailure& f) {
            if (inValue)
                f.reversedPath.emplace_back(std::move(key));
            throw;
        }
        JSONObject obj;
        auto& members = obj.unsortedMembers();
        auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        members.assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
        members_.erase(first, members_.end());
        obj.normalize();
        return JSONValue(std::move(obj));
    }

    unsigned hex4() {
        if (end_ - p_ < 4)
            fail("unexpected end of text in an escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexDigitValue(p_[i]);
            if (h < 0)
                fail("invalid \\u escape");
            u = u * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return u;
    }

    static void appendUTF8(std::string& out, unsigned cp) {
        char buf[4];
        std::size_t n;
        if (cp < 0x80) {
            buf[0] = static_cast<char>(cp), n = 1;
        } else if (cp < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (cp >> 6));
            buf[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
        } else if (cp < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (cp >> 12));
            buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (cp >> 18));
            buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (cp & 0x3F)), n = 4;
        }
        out.append(buf, n);
    }

    // Advances over plain characters (no quote, backslash, control character) and checks the UTF-8.
    void skipPlain() {
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t x = load8(p_);
                std::uint64_t mask =
                    bytesEqual(x, '"') | bytesEqual(x, '\\') | bytesBelow(x, 0x20) | (x & highBits);
                if (mask) {
                    p_ += firstMarked(mask);
                    break;
                }
                p_ += 8;
            }
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
            // A run of non-ASCII characters, as in most words of many scripts.
            while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) {
                std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                   reinterpret_cast<const unsigned char*>(end_));
                if (n == 0)
                    fail("invalid UTF-8 in a string");
                p_ += n;
            }
            if (p_ == end_ || *p_ == '"' || *p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20)
                return;
        }
    }

    std::string string() {
        ++p_; // opening quote
        const char* run = p_;
        skipPlain();
        if (p_ < end_ && *p_ == '"')
            return std::string(run, p_++);
        std::string out;
        for (;;) {
            if (p_ == end_)
                fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            out.append(run, p_);
            escape(out);
            run = p_;
            skipPlain();
        }
    }

    void escape(std::string& out) {
        ++p_; // backslash
        if (p_ == end_)
            fail("unterminated string");
        char e = *p_++;
        switch (e) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u':
            break;
        default:
            --p_;
            fail("invalid escape");
        }
        unsigned u = hex4();
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs an escaped low one after it; an unpaired one becomes U+FFFD.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                const char* save = p_;
                p_ += 2;
                unsigned lo = hex4();
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    return;
                }
                p_ = save;
            }
            appendUTF8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUTF8(out, 0xFFFD);
        } else {
            appendUTF8(out, u);
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    JSONValue number() {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_)
            fail("invalid number");
        std::uint64_t mantissa = 0;
        int digits = 0;
        if (*p_ == '0') {
            ++p_, digits = 1;
        } else if (*p_ >= '1' && *p_ <= '9') {
            for (; p_ < end_ && isDigit(*p_); ++p_, ++digits)
                if (digits < 19)
                    mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
        } else {
            fail("invalid number");
        }
        bool whole = true;
        if (p_ < end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_))
                fail("invalid number");
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !isDigit(*p_))
                fail("invalid number");
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        // Integers of the signed 64-bit range keep their exact value beside the double.
        if (whole && digits <= 19) {
            if (!negative && mantissa <= static_cast<std::uint64_t>(INT64_MAX))
                return JSONValue(static_cast<long long>(mantissa));
            if (negative && mantissa == 0)
                return JSONValue(-0.0);
            if (negative && mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                return JSONValue(static_cast<long long>(0 - mantissa));
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (whole && r.ec == std::errc()) {
            // Near -2^63 such a number rounds to a double that looks like a valid integer; mark it.
            return JSONValue(JSONValue::Number{.value = d, .beyondIntegers = true});
        }
        if (r.ec == std::errc::result_out_of_range) {
            if (tinyMagnitude(start, p_))
                return JSONValue(negative ? -0.0 : 0.0);
            p_ = start;
            fail("number out of range");
        }
        if (r.ec != std::errc() || r.ptr != p_) {
            p_ = start;
            fail("invalid number");
        }
        return JSONValue(d);
    }

    // Whether a number that from_chars could not hold underflows (rather than overflows).
    static bool tinyMagnitude(const char* p, const char* end) {
        if (*p == '-')
            ++p;
        long digitsBeforePoint = 0;
        long leadingZerosAfterPoint = 0;
        bool nonzeroSeen = false, afterPoint = false;
        long exponent = 0;
        for (; p < end; ++p) {
            char c = *p;
            if (c == '.') {
                afterPoint = true;
            } else if (c == 'e' || c == 'E') {
                const char* e = p + 1;
                if (e < end && *e == '+')
                    ++e;
                if (std::from_chars(e, end, exponent).ec == std::errc::result_out_of_range)
                    exponent = *e == '-' ? LONG_MIN / 2 : LONG_MAX / 2;
                break;
            } else if (!nonzeroSeen) {
                if (c != '0')
                    nonzeroSeen = true;
                else if (afterPoint)
                    ++leadingZerosAfterPoint;
                if (nonzeroSeen && !afterPoint)
                    ++digitsBeforePoint;
            } else if (!afterPoint) {
                ++digitsBeforePoint;
            }
        }
        long magnitude = (digitsBeforePoint > 0 ? digitsBeforePoint : -leadingZerosAfterPoint) + exponent;
        return magnitude < 0;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::vector<JSONValue> elements_;
    std::vector<JSONObject::Member> members_;
};

} // namespace

JSONValue JSONValue::parse(std::string_view text) {
    return Reader(text).document();
}

} // namespace vesk
