#pragma once

// What both HTTP model back ends do the same way: the endpoint address, the request body's text, reading
// an answer body, and a streamed exchange read line by line.

#include "models/ModelError.h"
#include "models/ModelStream.h"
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
// A reply of 16,000 tokens is a few MiB of events, each far below a MiB; more is no model's reply.
inline constexpr std::size_t modelReplyLimit = std::size_t(16) << 20;
inline constexpr std::size_t modelEventLimit = std::size_t(1) << 20;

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
// Transfer failures throw HttpError, a stop request Cancelled; a reply or a line over the request's limits
// throws ModelError.
int fetchEventLines(const HttpRequest& request, std::stop_token stop,
                    const std::function<bool(std::string_view line)>& onLine, std::string& errorBody);

// A streamed reply read on a producer thread: `makeRequest` builds the request (a failure fails the stream),
// each body line goes to the protocol's `Reader` until it gives the closing message; a status other than 200
// fails with `errorText`, and lines that end early go to the reader's `endOfLines`.
template <class Reader, class MakeRequest>
ModelStream streamEvents(MakeRequest makeRequest,
                         std::string (*errorText)(int status, const std::optional<JSONValue>& body)) {
    HttpRequest request;
    try {
        request = makeRequest();
    } catch (...) {
        return ModelStream::failed(std::current_exception());
    }
    return ModelStream::start([request = std::move(request), errorText](auto& out, std::stop_token stop) {
        Reader reader;
        const auto emit = [&out](ModelEvent event) { out.send(std::move(event)); };
        bool ended = false;
        std::string errorBody;
        const int status = fetchEventLines(
            request, stop,
            [&](std::string_view line) {
                if (auto message = reader.handleLine(line, emit)) {
                    emit(std::move(*message));
                    ended = true;
                    return false;
                }
                return true;
            },
            errorBody);
        if (status != 200)
            throw ModelError(errorText(status, parseAnswerBody(errorBody)));
        if (!ended)
            emit(reader.endOfLines(emit));
    });
}

} // namespace vesk
