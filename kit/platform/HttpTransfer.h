#pragma once

// What the two ways of running an exchange share: our own client for plain http, libcurl for the rest.

#include "platform/Http.h"

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vesk {

// The receiving end of one exchange: the head is delivered once, before the first body byte.
struct HttpTransfer {
    const HttpRequest* request = nullptr;
    HttpHead head;
    bool headDelivered = false;
    std::size_t received = 0;
    std::function<void(const HttpHead&)> onHead;
    std::function<void(std::string_view)> onBody;

    void deliverHead() {
        if (headDelivered)
            return;
        headDelivered = true;
        if (onHead)
            onHead(head);
    }
    void deliverBody(std::string_view chunk);
};

// One line of a reply's head (without its line break) added to `headers`: "Name: value", or the
// continuation of the last header's value when it starts with a space or tab; anything else is dropped.
void addHeaderLine(HttpHeaders& headers, std::string_view line);

// The host of an address for error texts: never the path or query, which may carry secrets.
std::string hostOf(const std::string& url);
HttpError tooLargeError(const std::string& url);

// Runs `request` through libcurl, loaded on first use; follows at most `maxRedirects` redirects.
void runOverCurl(const HttpRequest& request, std::stop_token stop, HttpTransfer& t, long maxRedirects);

} // namespace vesk
