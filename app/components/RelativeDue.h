#pragma once

// The short relative time until a due date ("1m", "3h", "2d", "2mo", "1y"), as the grade buttons and the
// card quick view show it.

#include <QString>

#include <chrono>

namespace vesk {

class Clock;

// `date` is ISO 8601 ("2025-03-07T14:05:09Z", fractional seconds allowed, a zone as "Z", "+0100" or
// "+01:00"). A past date counts as now; a text that is no such date gives "".
QString relativeDue(const QString& date, std::chrono::system_clock::time_point now);
// The same, "now" read from the clock.
QString relativeDue(const QString& date, const Clock& clock);

} // namespace vesk
