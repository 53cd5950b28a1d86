#include "platform/Log.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesk {

namespace {

LogLevel threshold() {
    static const LogLevel level = [] {
        const char* value = std::getenv("VESK_LOG");
        const std::string_view name = value ? value : "";
        if (name == "debug")
            return LogLevel::debug;
        if (name == "warning")
            return LogLevel::warning;
        if (name == "error")
            return LogLevel::error;
        return LogLevel::info;
    }();
    return level;
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::warning:
        return "warning";
    case LogLevel::error:
        return "error";
    }
    return "info";
}

} // namespace

void logMessage(std::string_view category, LogLevel level, std::string_view message) {
    if (level < threshold())
        return;
    std::string line = "vesk[";
    line += category;
    line += "] ";
    line += levelName(level);
    line += ": ";
    // One line per message: a newline inside would let a message forge another.
    for (char c : message)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // One write so that lines of concurrent threads do not interleave.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace vesk
