#include "components/RelativeDue.h"

#include "Clock.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <optional>

namespace vesk {

namespace {

std::optional<QDateTime> parseDate(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})$)"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    QString zone = match.captured(3);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        zone.remove(QLatin1Char(':'));
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        if (minutes >= 60)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    date.setTimeZone(QTimeZone(offset));
    const QString fraction = match.captured(2);
    if (!fraction.isEmpty())
        date = date.addMSecs(std::llround(QStringView(fraction).toDouble() * 1000));
    return date;
}

} // namespace

QString relativeDue(const QString& date, std::chrono::system_clock::time_point now) {
    const auto due = parseDate(date);
    if (!due)
        return {};
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const double t = std::max(0.0, static_cast<double>(due->toMSecsSinceEpoch() - nowMs) / 1000.0);
    struct Unit {
        double below;
        double size;
        const char* suffix;
    };
    static constexpr Unit units[] = {{3600, 60, "m"},
                                     {86400, 3600, "h"},
                                     {2592000, 86400, "d"},
                                     {31536000, 2592000, "mo"},
                                     {INFINITY, 31536000, "y"}};
    for (const auto& unit : units)
        if (t < unit.below) {
            long long value = std::llround(t / unit.size);
            if (unit.size == 60)
                value = std::max(1LL, value);
            return QString::asprintf("%lld%s", value, unit.suffix);
        }
    return {};
}

QString relativeDue(const QString& date, const Clock& clock) {
    return relativeDue(date, clock.date());
}

} // namespace vesk
