#include "service/JSONValue.h"

#include "service/Coding.h"
#include "service/JSONBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk {

using namespace jsonbytes;

// ---- JSONObject

namespace {
bool keyLess(const JSONObject::Member& m, std::string_view key) {
    return keyBefore(m.first, key);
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
    const std::size_t n = members_.size();
    // Readers mostly meet keys already in order: one pass settles that.
    std::size_t sorted = 1;
    while (sorted < n && keyBefore(members_[sorted - 1].first, members_[sorted].first))
        ++sorted;
    if (sorted >= n)
        return;
    // Positions are sorted, not members (heavy to swap); then each member moves about once.
    std::uint32_t few[64];
    std::vector<std::uint32_t> many;
    std::uint32_t* order = few;
    if (n > std::size(few)) {
        many.resize(n);
        order = many.data();
    }
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        return keyBefore(members_[a].first, members_[b].first);
    };
    if (n <= 16) {
        // Insertion sort from the first key out of order: stable, as the last of equal keys must win.
        for (std::size_t i = sorted; i < n; ++i) {
            std::uint32_t at = order[i];
            std::size_t j = i;
            for (; j > 0 && less(at, order[j - 1]); --j)
                order[j] = order[j - 1];
            order[j] = at;
        }
    } else {
        std::stable_sort(order, order + n, less);
    }
    // Member i takes the one at order[i], cycle by cycle; a position done points at itself.
    for (std::size_t start = 0; start < n; ++start) {
        if (order[start] == start)
            continue;
        Member held = std::move(members_[start]);
        std::size_t to = start;
        for (;;) {
            std::size_t from = order[to];
            order[to] = static_cast<std::uint32_t>(to);
            if (from == start) {
                members_[to] = std::move(held);
                break;
            }
            members_[to] = std::move(members_[from]);
            to = from;
        }
    }
    // Of equal keys the last one read wins.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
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

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other)
        *this = JSONValue(other);
    return *this;
}

// Other may lie inside this value (a member taken from its own object): it is moved out before this
// payload goes.
JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this == &other)
        return *this;
    if (kind_ < Kind::string) { // holds nothing, so other cannot lie inside it
        take(other);
        return *this;
    }
    JSONValue moved(std::move(other));
    destroy();
    take(moved);
    return *this;
}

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
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case Kind::null:
        return true;
    case Kind::boolean:
        return p_.boolean == other.p_.boolean;
    case Kind::number:
        return p_.number == other.p_.number;
    case Kind::string:
        return p_.string == other.p_.string;
    case Kind::array:
        return p_.array == other.p_.array;
    case Kind::object:
        return p_.object == other.p_.object;
    }
    return false;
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
        return combineHash(h, std::hash<std::string_view>{}(stringValue()->view()));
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

namespace {

bool isValidUTF8Scalar(const unsigned char* p, const unsigned char* end) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_UTF8_SSSE3 1

// Sixteen bytes at a time by table lookups on the nibbles of each byte and the byte before it (the method
// of Keiser and Lemire, "Validating UTF-8 in less than one instruction per byte"). Each table entry holds
// the faults a pair of bytes can show; a fault is real when all three tables agree on it.
constexpr char tooShort = 1, tooLong = 2, overlong3 = 4, tooLarge = 8, surrogate = 16, overlong2 = 32,
               tooLarge1000 = 64, overlong4 = 64, twoConts = static_cast<char>(128);
constexpr char carry = tooShort | tooLong | twoConts;

struct UTF8Blocks {
    __m128i error = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    __m128i previousIncomplete = _mm_setzero_si128();

    __attribute__((target("ssse3"))) void add(__m128i input) {
        if (_mm_movemask_epi8(input) == 0) {
            error = _mm_or_si128(error, previousIncomplete);
            previous = input;
            previousIncomplete = _mm_setzero_si128();
            return;
        }
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i byte1High =
            _mm_setr_epi8(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts,
                          twoConts, twoConts, twoConts, tooShort | overlong2, tooShort,
                          tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4);
        const __m128i byte1Low = _mm_setr_epi8(
            carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry, carry | tooLarge,
            carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
            carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
            carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
            carry | tooLarge | tooLarge1000 | surrogate, carry | tooLarge | tooLarge1000,
            carry | tooLarge | tooLarge1000);
        const __m128i byte2High = _mm_setr_epi8(
            tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
            tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
            tooLong | overlong2 | twoConts | overlong3 | tooLarge,
            tooLong | overlong2 | twoConts | surrogate | tooLarge,
            tooLong | overlong2 | twoConts | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort);
        __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        __m128i special = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                          _mm_shuffle_epi8(byte1Low, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(byte2High, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        // Two continuations in a row are right exactly where a three- or four-byte lead came two or three
        // bytes before.
        __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), _mm_set1_epi8(0xE0 - 0x80));
        __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), _mm_set1_epi8(0xF0 - 0x80));
        __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
        error = _mm_or_si128(error, _mm_xor_si128(must23, special));
        // A lead near the end whose sequence the next block must finish.
        const __m128i lastLeads =
            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                          static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
        previousIncomplete = _mm_subs_epu8(input, lastLeads);
        previous = input;
    }
};

__attribute__((target("ssse3"))) bool isValidUTF8SSSE3(const unsigned char* p, std::size_t n) {
    UTF8Blocks blocks;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        blocks.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (i < n) {
        unsigned char last[16] = {};
        std::memcpy(last, p + i, n - i);
        blocks.add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)));
    }
    __m128i error = _mm_or_si128(blocks.error, blocks.previousIncomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// Read in a static initializer, which may run before the compiler's own one: it asks the processor first.
const bool hasSSSE3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

} // namespace

bool isValidUTF8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
#ifdef VESK_UTF8_SSSE3
    if (hasSSSE3 && bytes.size() >= 16)
        return isValidUTF8SSSE3(p, bytes.size());
#endif
    return isValidUTF8Scalar(p, p + bytes.size());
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
