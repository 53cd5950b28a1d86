#pragma once

// Time in ms since the epoch (UTC), its wire text, and the clock a request reads "now" from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::server {

using Millis = std::int64_t;

// "YYYY-MM-DDTHH:MM:SSZ" (whole seconds, rounded down).
std::string isoTime(Millis ms);
// The same appended to `out`, without a string of its own.
void appendIsoTime(std::string& out, Millis ms);
// Reads ISO 8601 UTC text: "YYYY-MM-DDTHH:MM:SS[.fff]Z" (or "+00:00"); nullopt when malformed.
std::optional<Millis> parseIsoTime(std::string_view text);
// "YYYY-MM" of the UTC date.
std::string utcMonth(Millis ms);

// The system clock, or (for tests) the time written in a file, read at every call.
class Clock {
public:
    Clock() = default;
    explicit Clock(std::filesystem::path testClockFile) : file_(std::move(testClockFile)) {}
    // Throws std::runtime_error when the test clock file cannot be read.
    Millis now() const;

private:
    std::optional<std::filesystem::path> file_;
};

} // namespace vesk::server
