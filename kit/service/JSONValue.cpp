#include "service/JSONValue.h"

#include "service/Coding.h"
#include "service/JSONBytes.h"

#include <algorithm>
#include <cmath>

namespace vesk {

using namespace jsonbytes;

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

// ---- UTF-8

namespace {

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

} // namespace vesk
