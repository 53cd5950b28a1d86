#pragma once

// libcurl's URL API with ownership: a parsed URL and its parts as strings.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk {

using CurlURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// `text` as libcurl reads an absolute URL; null when it does not.
CurlURL parseURL(const std::string& text);

// One part of the URL, or nullopt when it has none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which, unsigned flags = 0);

} // namespace vesk
