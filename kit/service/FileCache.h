#pragma once

// Addresses of the service's speech and picture files, and the names their cached copies get. The cache
// operations themselves are VeskAPI::cachedFile, audioFile, audioData and imageFile.

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct FileAddress {
    std::string url;       // absolute, as fetched (query kept, fragment dropped)
    std::string cacheName; // SHA-256 hex of the address without query and fragment, plus its extension
};

// `path` read as a reference relative to `base` (RFC 3986). Nothing when it is no address, or when the
// result is not http or https.
std::optional<FileAddress> resolveFileAddress(const std::string& base, std::string_view path);

// Whether both absolute addresses have the same scheme, host and port (default ports filled in).
bool sameOrigin(const std::string& a, const std::string& b);

} // namespace vesk
