#include "platform/UTF16.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// "a😀é中b": a(1 byte, 1 unit) 😀(4 bytes, 2 units) é(2, 1) 中(3, 1) b(1, 1)
const std::string mixed = "a\xF0\x9F\x98\x80\xC3\xA9\xE4\xB8\xAD"
                          "b";

TEST(UTF16, LengthCountsSurrogatePairsAsTwo) {
    EXPECT_EQ(utf16::length(""), 0u);
    EXPECT_EQ(utf16::length("abc"), 3u);
    EXPECT_EQ(utf16::length(mixed), 6u);
    EXPECT_EQ(utf16::toUTF16(mixed).size(), 6u);
}

TEST(UTF16, OffsetsConvertBothWays) {
    struct Row {
        std::size_t units;
        std::size_t bytes;
    };
    const Row rows[] = {{0, 0}, {1, 1}, {3, 5}, {4, 7}, {5, 10}, {6, 11}};
    for (const auto& row : rows) {
        EXPECT_EQ(utf16::byteOffset(mixed, row.units), row.bytes) << row.units;
        EXPECT_EQ(utf16::utf16Offset(mixed, row.bytes), row.units) << row.bytes;
    }
    // Between the halves of the emoji: its start. Inside a sequence: its start. Past the end: clamped.
    EXPECT_EQ(utf16::byteOffset(mixed, 2), 1u);
    EXPECT_EQ(utf16::utf16Offset(mixed, 3), 1u);
    EXPECT_EQ(utf16::utf16Offset(mixed, 8), 4u);
    EXPECT_EQ(utf16::byteOffset(mixed, 99), mixed.size());
    EXPECT_EQ(utf16::utf16Offset(mixed, 99), 6u);
}

TEST(UTF16, SliceAfterAnEmojiTakesTheRightCharacters) {
    const std::string text = "\xF0\x9F\x98\x80 Hola, caf\xC3\xA9 con leche.";
    EXPECT_EQ(utf16::slice(text, 3, 7), "Hola");
    EXPECT_EQ(utf16::slice(text, 9, 13), "caf\xC3\xA9");
    EXPECT_EQ(utf16::slice(text, 0, 2), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16::slice(text, 23, 99), ".");
    EXPECT_EQ(utf16::slice(text, 7, 7), "");
    EXPECT_EQ(utf16::slice(text, 9, 3), "");
    EXPECT_EQ(utf16::slice(text, 99, 120), "");
}

TEST(UTF16, RoundTripsAndReplacesMalformedInput) {
    EXPECT_EQ(utf16::toUTF8(utf16::toUTF16(mixed)), mixed);
    EXPECT_EQ(utf16::toUTF8(u"x\xD800y"), "x\xEF\xBF\xBDy");
    // A stray continuation byte and a truncated sequence each count one unit.
    const std::string bad = "a\x80"
                            "b\xE4\xB8";
    EXPECT_EQ(utf16::length(bad), 5u);
    EXPECT_EQ(utf16::toUTF16(bad).size(), 5u);
    EXPECT_EQ(utf16::slice(bad, 2, 3), "b");
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

TEST(UTF16, OffsetTableAgreesWithTheFreeFunctions) {
    const std::string text = "\xF0\x9F\x98\x80 Hola, caf\xC3\xA9 \xE4\xB8\xAD.";
    const utf16::OffsetTable table(text);
    EXPECT_EQ(table.length(), utf16::length(text));
    for (std::int64_t begin = -2; begin <= 20; ++begin)
        for (std::int64_t end = -1; end <= 21; ++end) {
            const auto b = static_cast<std::size_t>(std::max<std::int64_t>(begin, 0));
            const auto e = static_cast<std::size_t>(std::max<std::int64_t>(end, 0));
            EXPECT_EQ(table.slice(begin, end), utf16::slice(text, b, e)) << begin << ".." << end;
        }
}

} // namespace
} // namespace vesk
