#include "models/ModelTransport.h"

#include "models/ModelError.h"
#include "service/Coding.h"

namespace vesk {

namespace {

// Thrown from a line callback to stop reading a body that has said all it has to say.
struct StopReading {};

} // namespace

std::string endpointURL(std::string_view base, std::string_view path) {
    std::string url(base);
    if (!url.ends_with('/'))
        url += '/';
    url += path;
    return url;
}

std::string requestBodyText(const JSONValue& body) {
    return body.write({.escapeSlashes = false});
}

std::optional<JSONValue> parseAnswerBody(std::string_view body) {
    try {
        return JSONValue::parse(body);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

JSONValue parseEventPayload(std::string_view payload) {
    try {
        return JSONValue::parse(payload);
    } catch (const DecodingError& error) {
        throw ModelError(std::string("the model sent an event that is not JSON: ") + error.what());
    }
}

int fetchEventLines(const HttpRequest& request, std::stop_token stop,
                    const std::function<bool(std::string_view line)>& onLine, std::string& errorBody) {
    int status = 0;
    bool first = true;
    try {
        httpFetchLines(
            request, stop, [&](const HttpHead& head) { status = head.status; },
            [&](std::string_view line) {
                if (status != 200) {
                    if (!first)
                        errorBody += '\n';
                    first = false;
                    errorBody += line;
                } else if (!onLine(line)) {
                    throw StopReading();
                }
            });
    } catch (const StopReading&) {
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::tooLarge)
            throw ModelError("The model sent a reply too large to read.");
        throw;
    }
    return status;
}

} // namespace vesk
