#include "base/Clock.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::server {

namespace {

using namespace std::chrono;

bool readNumber(std::string_view text, std::size_t at, std::size_t width, int& out) {
    if (at + width > text.size())
        return false;
    for (std::size_t i = at; i < at + width; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    std::from_chars(text.data() + at, text.data() + at + width, out);
    return true;
}

} // namespace

void appendIsoTime(std::string& out, Millis ms) {
    auto tp = sys_time<milliseconds>(milliseconds(ms));
    auto day = floor<days>(tp);
    year_month_day ymd(day);
    hh_mm_ss<seconds> hms(floor<seconds>(tp - day));
    int year = static_cast<int>(ymd.year());
    if (year < 0 || year > 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year,
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
        return;
    }
    char text[] = "0000-00-00T00:00:00Z";
    auto two = [&](int at, long value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    two(5, static_cast<unsigned>(ymd.month()));
    two(8, static_cast<unsigned>(ymd.day()));
    two(11, hms.hours().count());
    two(14, hms.minutes().count());
    two(17, hms.seconds().count());
    out.append(text, sizeof text - 1);
}

std::string isoTime(Millis ms) {
    std::string out;
    appendIsoTime(out, ms);
    return out;
}

std::string utcMonth(Millis ms) {
    return isoTime(ms).substr(0, 7);
}

std::optional<Millis> parseIsoTime(std::string_view text) {
    int y, mo, d, h, mi, s;
    if (!readNumber(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !readNumber(text, 5, 2, mo) ||
        text[7] != '-' || !readNumber(text, 8, 2, d) || text[10] != 'T' || !readNumber(text, 11, 2, h) ||
        text[13] != ':' || !readNumber(text, 14, 2, mi) || text[16] != ':' || !readNumber(text, 17, 2, s))
        return std::nullopt;
    std::size_t at = 19;
    int fractionMs = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t digits = 0;
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (digits < 3)
                fractionMs = fractionMs * 10 + (text[at] - '0');
            ++digits, ++at;
        }
        if (digits == 0)
            return std::nullopt;
        for (std::size_t k = digits; k < 3; ++k)
            fractionMs *= 10;
    }
    std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "+00:00")
        return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + milliseconds(fractionMs);
    return duration_cast<milliseconds>(tp.time_since_epoch()).count();
}

Millis Clock::now() const {
    if (!file_)
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::ifstream in(*file_);
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    auto parsed = parseIsoTime(value);
    if (!in || !parsed)
        throw std::runtime_error(
            fmt::format("the test clock file {} holds no ISO 8601 time", file_->string()));
    return *parsed;
}

} // namespace vesk::server
