#include "service/NearestDouble.h"

#include <array>
#include <bit>
#include <limits>

namespace vesk {

namespace {

using u128 = unsigned __int128;

// Decimal powers beyond these make every mantissa of 19 digits or fewer infinite or zero.
constexpr int smallestPower = -342, largestPower = 308;

// For each 10^q, the leading 128 bits of 5^q, in two words (high, low): 5^q truncated for q >= 0; for q < 0,
// 2^b / 5^-q rounded down, plus one, then truncated, with b the bit length of 5^-q plus 127 (exact to the
// last bit while 5^-q < 2^64) or twice that length plus 128. Products with these bound the true one closely
// enough for the checks below (the method of Eisel and Lemire, "Number Parsing at a Gigabyte per Second").
constexpr auto powersOfFive = [] {
    // Whole numbers below 2^1856, by 64-bit words, least significant first.
    constexpr int words = 29, top = 64 * (words - 1);
    using Big = std::array<std::uint64_t, words>;
    auto bitWidth = [](const Big& x) {
        for (int i = words - 1; i >= 0; --i)
            if (x[i])
                return 64 * i + static_cast<int>(std::bit_width(x[i]));
        return 0;
    };
    auto shiftedDown = [](const Big& x, int s) {
        Big r{};
        const int w = s / 64, b = s % 64;
        for (int i = 0; i + w < words; ++i) {
            r[i] = x[i + w] >> b;
            if (b && i + w + 1 < words)
                r[i] |= x[i + w + 1] << (64 - b);
        }
        return r;
    };
    auto times5 = [](Big& x) {
        u128 carry = 0;
        for (auto& word : x) {
            u128 v = u128{word} * 5 + carry;
            word = static_cast<std::uint64_t>(v);
            carry = v >> 64;
        }
    };
    auto leading128 = [&](const Big& x) {
        const int width = bitWidth(x);
        const Big y = width > 128 ? shiftedDown(x, width - 128) : x;
        u128 v = (u128{y[1]} << 64) | y[0];
        return width < 128 ? v << (128 - width) : v;
    };

    std::array<std::uint64_t, 2 * (largestPower - smallestPower + 1)> table{};
    auto put = [&](int q, u128 v) {
        const auto i = static_cast<std::size_t>(2 * (q - smallestPower));
        table[i] = static_cast<std::uint64_t>(v >> 64);
        table[i + 1] = static_cast<std::uint64_t>(v);
    };
    Big power{};
    power[0] = 1;
    for (int q = 0; q <= largestPower; ++q, times5(power))
        put(q, leading128(power));
    // reciprocal stays 2^top / 5^k rounded down: dividing a quotient rounded down again rounds the same.
    Big reciprocal{}, five{};
    reciprocal[words - 1] = 1;
    five[0] = 1;
    for (int k = 1; k <= -smallestPower; ++k) {
        u128 rest = 0;
        for (int i = words - 1; i >= 0; --i) {
            u128 v = (rest << 64) | reciprocal[i];
            reciprocal[i] = static_cast<std::uint64_t>(v / 5);
            rest = v % 5;
        }
        times5(five);
        const int z = bitWidth(five);
        const int b = k <= 27 ? z + 127 : 2 * z + 128;
        Big c = shiftedDown(reciprocal, top - b);
        for (auto& word : c)
            if (++word != 0)
                break;
        put(-k, leading128(c));
    }
    return table;
}();

double fromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

} // namespace

std::optional<double> nearestDouble(std::uint64_t mantissa, int scale) {
    constexpr int explicitBits = 52;
    if (mantissa == 0 || scale < smallestPower)
        return 0.0;
    if (scale > largestPower)
        return std::numeric_limits<double>::infinity();
    const int leading = std::countl_zero(mantissa);
    const std::uint64_t w = mantissa << leading;
    const auto index = static_cast<std::size_t>(2 * (scale - smallestPower));
    // 55 bits are wanted: a second product only when the first leaves them in doubt.
    u128 product = u128{w} * powersOfFive[index];
    auto high = static_cast<std::uint64_t>(product >> 64), low = static_cast<std::uint64_t>(product);
    constexpr std::uint64_t doubtful = std::numeric_limits<std::uint64_t>::max() >> (explicitBits + 3);
    if ((high & doubtful) == doubtful) {
        auto second = static_cast<std::uint64_t>((u128{w} * powersOfFive[index + 1]) >> 64);
        low += second;
        high += low < second;
    }
    // Outside the powers whose products are exact, all ones below may hide a carry.
    if (low == std::numeric_limits<std::uint64_t>::max() && (scale < -27 || scale > 55))
        return std::nullopt;

    const int upper = static_cast<int>(high >> 63);
    const int shift = upper + 64 - explicitBits - 3;
    std::uint64_t bits = high >> shift; // 54 or 55 bits: the mantissa and one to round by
    // floor(scale * log2(10)) + 63, then the exponent's bias.
    int exponent = ((217706 * scale) >> 16) + 63 + upper - leading + 1023;
    if (exponent <= 0) {
        // Subnormal, or zero when every bit falls below the smallest.
        if (-exponent + 1 >= 64)
            return 0.0;
        bits >>= -exponent + 1;
        bits += bits & 1;
        bits >>= 1;
        // Rounding up can reach the smallest normal number.
        exponent = bits < (std::uint64_t{1} << explicitBits) ? 0 : 1;
        return fromBits((static_cast<std::uint64_t>(exponent) << explicitBits) |
                        (bits & ~(std::uint64_t{1} << explicitBits)));
    }
    // Exactly halfway between two doubles, which only small powers can give: round to even.
    if (low <= 1 && scale >= -4 && scale <= 23 && (bits & 3) == 1 && (bits << shift) == high)
        bits &= ~std::uint64_t{1};
    bits += bits & 1;
    bits >>= 1;
    if (bits >= (std::uint64_t{2} << explicitBits)) {
        bits = std::uint64_t{1} << explicitBits;
        ++exponent;
    }
    if (exponent >= 0x7FF)
        return std::numeric_limits<double>::infinity();
    return fromBits((static_cast<std::uint64_t>(exponent) << explicitBits) |
                    (bits & ~(std::uint64_t{1} << explicitBits)));
}

} // namespace vesk
