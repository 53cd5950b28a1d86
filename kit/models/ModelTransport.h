#pragma once

// What both HTTP model back ends do the same way: the endpoint address, the request body's text, reading
// an answer body, and a streamed exchange read line by line.

#include "platform/Http.h"
#include "service/JSONValue.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::chrono::seconds streamedIdleTimeout{600};
inline constexpr std::chrono::seconds forcedIdleTimeout{60};

// `base` with one path appended, joined by exactly one slash.
std::string endpointURL(std::string_view base, std::string_view path);

// Compact JSON with unescaped slashes. Throws EncodingError for a value that JSON cannot hold.
std::string requestBodyText(const JSONValue& body);

// The body as JSON, or nothing when it is not JSON.
std::optional<JSONValue> parseAnswerBody(std::string_view body);

// The payload of a "data:" line as JSON; throws ModelError naming the fault when it is not JSON.
JSONValue parseEventPayload(std::string_view payload);

// Sends a streamed request. With status 200 each body line goes to `onLine` until it returns false (the rest
// is not read) and the result is 200. Any other status is returned with the whole body in `errorBody`.
// Transfer failures throw HttpError, a stop request Cancelled.
int fetchEventLines(const HttpRequest& request, std::stop_token stop,
                    const std::function<bool(std::string_view line)>& onLine, std::string& errorBody);

} // namespace vesk
