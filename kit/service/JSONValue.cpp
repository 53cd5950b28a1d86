#include "service/JSONValue.h"

#include "service/Coding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace vesk {

// ---- JSONObject

namespace {
bool keyLess(const JSONObject::Member& m, std::string_view key) { return std::string_view(m.first) < key; }
} // namespace

JSONObject::JSONObject(std::initializer_list<Member> members) : members_(members) { normalize(); }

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

bool JSONObject::operator==(const JSONObject& other) const { return members_ == other.members_; }

void JSONObject::normalize() {
    auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
    if (std::is_sorted(members_.begin(), members_.end(), less)) {
        auto dup = std::adjacent_find(members_.begin(), members_.end(),
                                      [](const Member& a, const Member& b) { return a.first == b.first; });
        if (dup == members_.end())
            return;
    }
    std::stable_sort(members_.begin(), members_.end(), less);
    // Of equal keys the last one read wins.
    std::vector<Member> unique;
    unique.reserve(members_.size());
    for (auto& m : members_) {
        if (!unique.empty() && unique.back().first == m.first)
            unique.back().second = std::move(m.second);
        else
            unique.push_back(std::move(m));
    }
    members_ = std::move(unique);
}

// ---- JSONValue

const JSONValue* JSONValue::member(std::string_view key) const {
    auto o = objectValue();
    return o ? o->find(key) : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const { return v_ == other.v_; }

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

// ---- Writing

void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        char buf[7];
        if (c == '"')
            esc = "\\\"";
        else if (c == '\\')
            esc = "\\\\";
        else if (c == '/' && escapeSlashes)
            esc = "\\/";
        else if (c < 0x20) {
            switch (c) {
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            default:
                buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = hex[c >> 4], buf[5] = hex[c & 15];
                buf[6] = 0;
                esc = buf;
            }
        }
        if (esc) {
            out.append(text.data() + run, i - run);
            out.append(esc);
            run = i + 1;
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void appendJSONNumber(std::string& out, double number) {
    if (!std::isfinite(number))
        throw EncodingError(fmt::format("cannot write the non-finite number {} as JSON", number));
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, number);
    out.append(buf, r.ptr);
}

namespace {

void writeValue(std::string& out, const JSONValue& v, bool escapeSlashes) {
    switch (v.kind()) {
    case JSONValue::Kind::null:
        out.append("null");
        break;
    case JSONValue::Kind::boolean:
        out.append(*v.boolValue() ? "true" : "false");
        break;
    case JSONValue::Kind::number:
        appendJSONNumber(out, *v.numberValue());
        break;
    case JSONValue::Kind::string:
        appendJSONString(out, *v.stringValue(), escapeSlashes);
        break;
    case JSONValue::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : *v.arrayValue()) {
            if (!first)
                out.push_back(',');
            first = false;
            writeValue(out, e, escapeSlashes);
        }
        out.push_back(']');
        break;
    }
    case JSONValue::Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : *v.objectValue()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJSONString(out, k, escapeSlashes);
            out.push_back(':');
            writeValue(out, e, escapeSlashes);
        }
        out.push_back('}');
        break;
    }
    }
}

} // namespace

std::string JSONValue::write(const WriteOptions& options) const {
    std::string out;
    writeValue(out, *this, options.escapeSlashes);
    return out;
}

std::string jsonString(const JSONValue& value) { return utf8String(value.write({.escapeSlashes = false})); }

// ---- UTF-8

namespace {

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when ill-formed.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!(p + 1 < end))
            return 0;
        unsigned char c1 = p[1];
        if (c == 0xE0 && c1 < 0xA0)
            return 0;
        if (c == 0xED && c1 > 0x9F)
            return 0; // surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!(p + 1 < end))
            return 0;
        unsigned char c1 = p[1];
        if (c == 0xF0 && c1 < 0x90)
            return 0;
        if (c == 0xF4 && c1 > 0x8F)
            return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Bytes of the maximal prefix of an ill-formed sequence (one U+FFFD each, as the Unicode standard advises).
std::size_t illFormedLength(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    std::size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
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

bool isValidUTF8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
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

class Reader {
public:
    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    JSONValue document() {
        skipSpace();
        JSONValue v = value(0);
        skipSpace();
        if (p_ != end_)
            fail("unexpected text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(std::string_view what) {
        std::size_t line = 1, column = 1;
        for (const char* q = begin_; q < p_ && q < end_; ++q) {
            if (*q == '\n')
                ++line, column = 1;
            else
                ++column;
        }
        throw DecodingError::dataCorrupted(
            {}, fmt::format("not valid JSON: {} at line {}, column {} (byte {})", what, line, column, p_ - begin_));
    }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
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
                return JSONValue(number());
            fail("unexpected character");
        }
    }

    JSONValue array(int depth) {
        if (depth > JSONValue::maxDepth)
            fail("values nested too deeply");
        ++p_;
        JSONValue::Array items;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return JSONValue(std::move(items));
        }
        for (;;) {
            skipSpace();
            items.push_back(value(depth));
            skipSpace();
            if (p_ == end_)
                fail("unexpected end of text in an array");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return JSONValue(std::move(items));
            }
            fail("expected ',' or ']'");
        }
    }

    JSONValue object(int depth) {
        if (depth > JSONValue::maxDepth)
            fail("values nested too deeply");
        ++p_;
        JSONObject obj;
        auto& members = obj.unsortedMembers();
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return JSONValue(std::move(obj));
        }
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"')
                fail("expected a key");
            std::string key = string();
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                fail("expected ':'");
            ++p_;
            skipSpace();
            members.emplace_back(std::move(key), value(depth));
            skipSpace();
            if (p_ == end_)
                fail("unexpected end of text in an object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                obj.normalize();
                return JSONValue(std::move(obj));
            }
            fail("expected ',' or '}'");
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    unsigned hex4() {
        if (end_ - p_ < 4)
            fail("unexpected end of text in an escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexValue(p_[i]);
            if (h < 0)
                fail("invalid \\u escape");
            u = u * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return u;
    }

    static void appendUTF8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string string() {
        ++p_; // opening quote
        std::string out;
        const char* run = p_;
        for (;;) {
            // Fast path over plain ASCII.
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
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
            if (c >= 0x80) {
                std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                   reinterpret_cast<const unsigned char*>(end_));
                if (n == 0)
                    fail("invalid UTF-8 in a string");
                p_ += n;
                continue;
            }
            // Escape.
            out.append(run, p_);
            ++p_;
            if (p_ == end_)
                fail("unterminated string");
            char e = *p_++;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned u = hex4();
                if (u >= 0xD800 && u <= 0xDBFF) {
                    // A high surrogate must be followed by an escaped low one; a lone one becomes U+FFFD.
                    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const char* save = p_;
                        p_ += 2;
                        unsigned lo = hex4();
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                            break;
                        }
                        p_ = save;
                    }
                    appendUTF8(out, 0xFFFD);
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    appendUTF8(out, 0xFFFD);
                } else {
                    appendUTF8(out, u);
                }
                break;
            }
            default:
                --p_;
                fail("invalid escape");
            }
            run = p_;
        }
    }

    double number() {
        const char* start = p_;
        if (*p_ == '-')
            ++p_;
        if (p_ == end_)
            fail("invalid number");
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        } else {
            fail("invalid number");
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9'))
                fail("invalid number");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9'))
                fail("invalid number");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            if (tinyMagnitude(start, p_))
                return *start == '-' ? -0.0 : 0.0;
            p_ = start;
            fail("number out of range");
        }
        if (r.ec != std::errc() || r.ptr != p_)
            fail("invalid number");
        return d;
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
                std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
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
};

} // namespace

JSONValue JSONValue::parse(std::string_view text) { return Reader(text).document(); }

} // namespace vesk
