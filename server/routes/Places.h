#pragma once

#include "service/Place.h"

// Places: where a text was captured (a page, a file, a chat, a window), keyed so the same place finds
// its material again.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::server {

using vesk::PlaceFacts;

// "url\nhttps://host[:port]/path[?query]" for an http(s) URL curl can read (scheme and host lower-cased,
// fragment dropped); nullopt otherwise.
std::optional<std::string> canonicalURL(std::string_view url);

// The canonical text of the place (url, else file, else app + chat, else app + title).
std::string placeText(const PlaceFacts& facts);

// "pk_" + the first 40 hex digits of SHA-256 of the canonical text.
std::string placeKey(const PlaceFacts& facts);

} // namespace vesk::server
