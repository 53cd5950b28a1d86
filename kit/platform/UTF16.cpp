#include "platform/UTF16.h"

#include <cstdint>

namespace vesk::utf16 {
namespace {

struct Decoded {
    char32_t scalar;
    std::size_t bytes; // bytes consumed, at least 1
};

constexpr char32_t replacement = 0xFFFD;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one scalar at `at`; a malformed sequence consumes one byte and yields U+FFFD.
Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t count = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return {replacement, 1};
    }
    if (at + count > text.size())
        return {replacement, 1};
    for (std::size_t i = 1; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte))
            return {replacement, 1};
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return {replacement, 1};
    return {scalar, count};
}

std::size_t unitsOf(char32_t scalar) {
    return scalar >= 0x10000 ? 2 : 1;
}

void appendUTF8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

} // namespace

std::size_t length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decodeAt(utf8, at);
        units += unitsOf(decoded.scalar);
        at += decoded.bytes;
    }
    return units;
}

std::size_t byteOffset(std::string_view utf8, std::size_t utf16Offset) {
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto decoded = decodeAt(utf8, at);
        if (units + unitsOf(decoded.scalar) > utf16Offset)
            break;
        units += unitsOf(decoded.scalar);
        at += decoded.bytes;
    }
    return at;
}

std::size_t utf16Offset(std::string_view utf8, std::size_t byteOffset) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decodeAt(utf8, at);
        if (at + decoded.bytes > byteOffset)
            break;
        units += unitsOf(decoded.scalar);
        at += decoded.bytes;
    }
    return units;
}

std::string_view slice(std::string_view utf8, std::size_t begin, std::size_t end) {
    const std::size_t from = byteOffset(utf8, begin);
    if (end <= begin)
        return utf8.substr(from, 0);
    const std::size_t to = byteOffset(utf8, end);
    return utf8.substr(from, to > from ? to - from : 0);
}

std::u16string toUTF16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decodeAt(utf8, at);
        if (decoded.scalar >= 0x10000) {
            const char32_t v = decoded.scalar - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(decoded.scalar);
        }
        at += decoded.bytes;
    }
    return out;
}

std::string toUTF8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUTF8(out, replacement);
        } else {
            appendUTF8(out, unit);
        }
    }
    return out;
}

OffsetTable::OffsetTable(std::string_view utf8) : text_(utf8) {
    byteAt_.reserve(utf8.size() + 1);
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decodeAt(utf8, at);
        for (std::size_t unit = 0; unit < unitsOf(decoded.scalar); ++unit)
            byteAt_.push_back(static_cast<std::uint32_t>(at));
        at += decoded.bytes;
    }
    byteAt_.push_back(static_cast<std::uint32_t>(utf8.size()));
}

std::size_t OffsetTable::byteOffset(std::int64_t utf16Offset) const {
    if (utf16Offset <= 0)
        return 0;
    if (static_cast<std::uint64_t>(utf16Offset) >= byteAt_.size())
        return text_.size();
    return byteAt_[static_cast<std::size_t>(utf16Offset)];
}

std::string_view OffsetTable::slice(std::int64_t begin, std::int64_t end) const {
    const std::size_t from = byteOffset(begin);
    const std::size_t to = end <= begin ? from : byteOffset(end);
    return text_.substr(from, to > from ? to - from : 0);
}

} // namespace vesk::utf16
