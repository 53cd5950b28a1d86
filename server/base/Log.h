#pragma once

// The service's log on stderr: one line per request and a few lines of its own. Never a header, body,
// token, code, query string or key.

#include <string>
#include <string_view>

namespace vesk::server {

// Client bytes as a log may hold them: valid UTF-8 as it is, a backslash doubled, control characters and
// bytes that are not valid UTF-8 as \xHH, so that no line can be forged and the log stays UTF-8.
std::string logSafe(std::string_view text);

void logLine(std::string_view text);
// time, method, path (without the query), status, duration in ms
void logRequest(std::string_view method, std::string_view path, int status, double milliseconds);

} // namespace vesk::server
