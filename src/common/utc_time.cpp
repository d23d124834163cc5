/*
 * Converts between fixed-width UTC text and seconds since 1970, leaving the calendar to
 * std::chrono. Both directions split a time into whole days of 86400 seconds and a rest within the
 * day, so neither local time nor leap seconds play a part.
 */
#include "common/utc_time.h"

#include <chrono>
#include <cstdio>

namespace vesk {
namespace {

// The caller must have checked that at + n lies within text. At most four digits are asked for
// here, so the int cannot overflow.
std::optional<int> digits(std::string_view text, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    // The length is tested first because it makes the fixed indexes here and below valid.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *y < 1970 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // Refuses dates such as month 13 or 30 February, whose digits alone look fine.
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // For example, 1970-01-02T01:00:00Z is 1 * 86400 + 3600 = 90000.
    return std::int64_t{days} * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::string formatUtcTime(std::int64_t seconds) {
    // Rounds down before 1970 too, which keeps rest within 0 to 86399: for -1 the day is (-1 -
    // 86399) / 86400 = -1, that is 1969-12-31, and rest is 86399, or 23:59:59.
    const std::chrono::sys_days day{std::chrono::days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400)};
    const std::int64_t rest = seconds - std::int64_t{day.time_since_epoch().count()} * 86400;
    const std::chrono::year_month_day date(day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buf;
}

std::int64_t utcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vesk
