#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text offsets in records and on the wire count UTF-16 code units, while the kit keeps text as UTF-8.
// These helpers are the one place that converts between the two; never slice UTF-8 by UTF-16 offsets
// directly.
//
// Malformed UTF-8 is read leniently: each byte that does not start a well-formed sequence counts as one
// code unit (the U+FFFD it would decode to), so offsets stay consistent with toUTF16().
namespace vesk::utf16 {

// Number of UTF-16 code units the UTF-8 text encodes to (a non-BMP character counts 2).
std::size_t length(std::string_view utf8);

// Byte offset in the UTF-8 text of a UTF-16 offset. Offsets past the end give the text's size; an offset that
// falls between the two halves of a surrogate pair gives the start of that character.
std::size_t byteOffset(std::string_view utf8, std::size_t utf16Offset);

// UTF-16 offset of a byte offset in the UTF-8 text. Byte offsets past the end give length(utf8); a byte
// offset inside a multi-byte sequence gives the offset of that character's start.
std::size_t utf16Offset(std::string_view utf8, std::size_t byteOffset);

// The part of the UTF-8 text between two UTF-16 offsets (begin inclusive, end exclusive), both clamped as in
// byteOffset(); an end before begin gives an empty view. The view points into the argument.
std::string_view slice(std::string_view utf8, std::size_t begin, std::size_t end);

// Whole-text conversions; unpaired surrogates and malformed bytes become U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

// The byte offset of every UTF-16 offset of one text, for code that cuts many spans out of a long text
// (O(1) per conversion after one pass). Keeps a view: the text must outlive the table. Offsets are clamped
// as in the free functions, and signed so that negative offsets from outside clamp to 0.
class OffsetTable {
public:
    explicit OffsetTable(std::string_view utf8);

    std::size_t length() const { return byteAt_.size() - 1; }
    std::size_t byteOffset(std::int64_t utf16Offset) const;
    std::string_view slice(std::int64_t begin, std::int64_t end) const;
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
    // byteAt_[i]: byte offset of UTF-16 offset i; the second half of a pair maps to the pair's start.
    std::vector<std::uint32_t> byteAt_;
};

} // namespace vesk::utf16
