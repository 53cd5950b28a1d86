#pragma once

// Byte scanning shared by the JSON reader and writer: eight bytes at a time, UTF-8 sequence checks, and the
// order of keys.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk::jsonbytes {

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

// The byte order of std::string, in which an object keeps its keys, deciding in line where keys part at
// their first byte, as most do.
[[gnu::always_inline]] inline bool keyBefore(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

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
inline constexpr UTF8Table utf8Table;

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

} // namespace vesk::jsonbytes
