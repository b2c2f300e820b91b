/*
 * Turns the text of a filter date into an instant. The text is trimmed, then tried as a full
 * date-time with a zone, then as a bare day in local time. Both readers check the form and the
 * calendar before they compute, and each failure gives an empty optional rather than an exception.
 * Only the bare day depends on the local time zone and on which end of the range is asked for.
 */
#include "Trovix/app/remote/NavigationSortDates.hpp"

#include <charconv>
#include <chrono>
#include <ctime>

namespace trovix::app::remote {

namespace {

/// The number written by exactly the `count` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked before the loop, so that text too short for the field gives nothing instead of a
    // read past its end.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

/// yyyy-MM-ddTHH:mm:ss, an optional fraction of a second, then Z or ±HH:MM.
std::optional<platform::WallTime> internetDateTime(std::string_view text) {
    // The length test comes first because the tests after it index up to position 16. Twenty is
    // the shortest valid form: 19 characters up to the seconds plus "Z".
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // A seconds value of 60 is refused, so leap seconds aren't accepted.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The month and day ranges are left to the calendar: month 13 and 30 February both end here.
    if (!date.ok()) return std::nullopt;

    std::size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        const std::size_t first = ++at;
        // The first digit counts 100,000,000 ns and each further one a tenth of that. ".25" gives
        // 200,000,000 + 50,000,000 ns, a quarter of a second. After nine digits the scale is 0, so
        // further digits are accepted but add nothing.
        long long scale = 100'000'000;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        // A point without a digit after it is no fraction.
        if (at == first) return std::nullopt;
    }
    const std::string_view zone = text.substr(at);
    int offsetMinutes = 0;
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        const auto zoneHours = digits(zone, 1, 2), zoneMinutes = digits(zone, 4, 2);
        if (!zoneHours || !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59) return std::nullopt;
        // Local time is ahead of UTC by the offset, so it is subtracted below: 00:00 at +01:00
        // gives 60 minutes and becomes 23:00Z of the day before.
        offsetMinutes = (zone[0] == '+' ? 1 : -1) * (*zoneHours * 60 + *zoneMinutes);
    }
    // In whole seconds first: a year the clock can't hold (after 2262) is no date.
    const std::chrono::sys_seconds whole = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                           std::chrono::minutes(*minute - offsetMinutes) +
                                           std::chrono::seconds(*second);
    const auto instant = platform::wallTimeFromSeconds(static_cast<double>(whole.time_since_epoch().count()));
    if (!instant) return std::nullopt;
    // The fraction is added only now, as whole nanoseconds, because a double of present-day
    // seconds is too coarse to carry them.
    return *instant + fraction;
}

/// A decimal integer as the calendar fields take it: digits with an optional "+".
std::optional<int> dayField(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Both tests are needed: from_chars stops quietly at the first character that is no digit, so
    // "1x" would otherwise pass as 1.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

/// The local start of the day year-month-day plus `dayOffset` days; nothing
/// when the fields name no day of the calendar.
std::optional<std::time_t> localStartOfDay(int year, int month, int day, int dayOffset) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    // The day may run past the end of the month, as mktime normalises it: 31 January plus 1 is
    // passed as 32 January and becomes 1 February.
    local.tm_mday = day + dayOffset;
    local.tm_isdst = -1; // the zone's rules decide for that day
    const std::time_t start = std::mktime(&local);
    if (start == static_cast<std::time_t>(-1)) return std::nullopt;
    return start;
}

/// Exactly ten characters: year, month and day between two "-", each non-empty.
std::optional<platform::WallTime> dayInLocalTime(std::string_view text, bool upperEnd) {
    if (text.size() != 10) return std::nullopt;
    const std::size_t firstDash = text.find('-');
    const std::size_t secondDash = firstDash == std::string_view::npos ? firstDash : text.find('-', firstDash + 1);
    // Exactly two dashes are allowed, so a sign can't slip into one of the three pieces as a
    // minus.
    if (secondDash == std::string_view::npos || text.find('-', secondDash + 1) != std::string_view::npos)
        return std::nullopt;
    const auto year = dayField(text.substr(0, firstDash));
    const auto month = dayField(text.substr(firstDash + 1, secondDash - firstDash - 1));
    const auto day = dayField(text.substr(secondDash + 1));
    if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;

    const auto start = localStartOfDay(*year, *month, *day, upperEnd ? 1 : 0);
    if (!start) return std::nullopt;
    const auto instant = platform::wallTimeFromSeconds(static_cast<double>(*start));
    if (!instant) return std::nullopt;
    // The upper end is the next day's start less one second. That gives 23:59:59 on days of 23 or
    // 25 hours too, where adding a fixed day length would miss it.
    return upperEnd ? *instant - std::chrono::seconds(1) : *instant;
}

} // namespace

std::string_view trimHorizontalSpace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks only ends here, since the length below needs a first character to count from.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<platform::WallTime> parseFilterDate(std::string_view text, bool upperEnd) {
    text = trimHorizontalSpace(text);
    // The two forms can't be confused, as one needs at least 20 characters and the other exactly
    // ten. A full date-time ignores upperEnd.
    if (auto instant = internetDateTime(text)) return instant;
    return dayInLocalTime(text, upperEnd);
}

} // namespace trovix::app::remote
