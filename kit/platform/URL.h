#pragma once

// Percent-encoding of URL parts (RFC 3986).

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Letters, digits, "-", ".", "_" and "~": what any part of a URL holds unencoded.
constexpr bool isUnreservedURLCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// `text` with every byte that `keep` refuses written as "%XX" (upper-case hexadecimal digits).
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char) = isUnreservedURLCharacter);

// `text` with its "%XX" escapes decoded, and "+" read as a space when `plusIsSpace`; nullopt when an escape
// is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

} // namespace vesk
