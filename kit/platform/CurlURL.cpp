#include "platform/CurlURL.h"

namespace vesk {

CurlURL parseURL(const std::string& text) {
    CurlURL url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return CurlURL(nullptr, curl_url_cleanup);
    return url;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace vesk
