#pragma once

// SHA-256, Base64 and the comparison of secrets over OpenSSL's libcrypto; secure randomness from the kernel.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

std::array<unsigned char, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// `count` bytes from the system's cryptographically secure source; throws std::runtime_error when the
// source fails (never falls back to a weaker one).
std::string secureRandomBytes(std::size_t count);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// Base64 with the URL alphabet ("-" and "_") and without padding.
std::string base64URL(std::string_view bytes);

// Whether `a` and `b` are equal, in time that depends on their lengths only (for comparing secrets).
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace vesk
