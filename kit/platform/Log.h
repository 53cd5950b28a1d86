#pragma once

// One line per message on stderr: "vesk[category] level: message". Callers never pass a token, a key or
// a body. Messages below the level named by $VESK_LOG ("debug", "info", "warning", "error"; default
// "info") are dropped.

#include <string_view>

namespace vesk {

enum class LogLevel { debug, info, warning, error };

void logMessage(std::string_view category, LogLevel level, std::string_view message);

inline void logDebug(std::string_view category, std::string_view message) {
    logMessage(category, LogLevel::debug, message);
}
inline void logInfo(std::string_view category, std::string_view message) {
    logMessage(category, LogLevel::info, message);
}
inline void logWarning(std::string_view category, std::string_view message) {
    logMessage(category, LogLevel::warning, message);
}
inline void logError(std::string_view category, std::string_view message) {
    logMessage(category, LogLevel::error, message);
}

} // namespace vesk
