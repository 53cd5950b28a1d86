#pragma once

// Random tokens and row ids. Hashing and Base64 are the kit's (platform/Crypto.h).

#include "platform/Crypto.h"

#include <string>
#include <string_view>

namespace vesk::server {

// 32 random bytes in base64url without padding: 43 characters (sign-in codes, session tokens).
std::string randomToken();

// prefix + "_" + 26 Crockford base32 characters of 130 random bits.
std::string newId(char prefix);

// True for prefix + "_" + 26 of [0-9A-Z] (the wire's id pattern, for any lower-case prefix when prefix is 0).
bool isId(std::string_view text, char prefix = 0);

} // namespace vesk::server
