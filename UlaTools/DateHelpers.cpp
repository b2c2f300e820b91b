/*
 * Converts between wall-clock times and text, day comparisons and stored numbers. The formatting
 * shortcuts all go through dateString, and the day tests compare calendar fields taken from ICU in
 * the local zone. Stored dates pass through secondsSinceReferenceDate on the way out and
 * dateSinceReferenceDate on the way in, with the text forms layered on top. Parsing a day is the
 * exception to the local defaults: it uses a fixed locale and UTC.
 */
#include "UlaTools/DateHelpers.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/internal/Shared.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <charconv>
#include <chrono>
#include <memory>

namespace ula {
using internal::toUDate;

namespace {

// 2001-01-01 00:00:00 UTC.
constexpr std::chrono::seconds referenceDate{978'307'200};

// The day starting at `d`, or nothing when the clock can't hold all of it.
std::optional<platform::WallTime> dayFromUDate(UDate d) {
    // UDate counts milliseconds, hence the division. Testing the end of the day first means a
    // caller can add 24 hours to the result without leaving the clock's range.
    if (!platform::wallTimeFromSeconds(d / 1000 + 86'400)) return std::nullopt;
    return platform::wallTimeFromSeconds(d / 1000);
}

// (extended year, day of year) of `t` in the default calendar and time zone,
// moved by `dayOffset` days first.
std::optional<std::pair<int32_t, int32_t>> dayOf(platform::WallTime t, int dayOffset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status)) return std::nullopt;
    calendar->setTime(toUDate(t), status);
    // The calendar moves by a date, not by 24 hours, so days of 23 or 25 hours at clock changes
    // still count as one. From 1 January 2024, an offset of -1 gives year 2023, day 365.
    if (dayOffset != 0) calendar->add(UCAL_DATE, dayOffset, status);
    int32_t year = calendar->get(UCAL_EXTENDED_YEAR, status);
    int32_t day = calendar->get(UCAL_DAY_OF_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::pair{year, day};
}

bool sameDay(platform::WallTime date, int offsetOfNow) {
    auto day = dayOf(date, 0);
    auto reference = dayOf(platform::Scheduler::shared().clock().wallNow(), offsetOfNow);
    // Year and day of year are compared together, since the day number alone repeats each year. If
    // either side could not be computed the answer is false.
    return day && reference && *day == *reference;
}

} // namespace

std::string dateString(platform::WallTime date, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString icuPattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    icu::SimpleDateFormat format(icuPattern, status);
    // A pattern ICU rejects gives an empty string.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    format.format(toUDate(date), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::string monthAbbreviation(platform::WallTime date) {
    return dateString(date, "MMM");
}
std::string monthNumber(platform::WallTime date) {
    return dateString(date, "MM");
}
std::string yearFourDigits(platform::WallTime date) {
    return dateString(date, "yyyy");
}
std::string yearTwoDigits(platform::WallTime date) {
    return dateString(date, "yy");
}

bool isToday(platform::WallTime date) {
    return sameDay(date, 0);
}
bool isYesterday(platform::WallTime date) {
    return sameDay(date, -1);
}

std::optional<platform::WallTime> dateFromDayText(std::string_view text) {
    // Made once a thread (a format is not shared between threads): making it
    // took longer than the parse, and a dated search parses two days.
    thread_local const std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd"),
                                                            icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>();
        made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
        // Strict parsing refuses days that don't exist; a lenient calendar would roll 2023-02-30
        // over into March.
        made->setLenient(false);
        return made;
    }();
    if (!format) return std::nullopt;
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate parsed = format->parse(input, position);
    // ICU stops quietly at the first character it can't use, so "2024-05-01x" parses up to the x.
    // Comparing the end position with the input length rejects such trailing text.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return dayFromUDate(parsed);
}

double secondsSinceReferenceDate(platform::WallTime date) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch() - referenceDate);
    // Rounding down keeps the remainder between 0 and 999,999,999 ns for dates before 2001 too.
    // For -0.25 s, whole is -1 and the remainder 750,000,000 ns, and -1 + 0.75 gives -0.25.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) + static_cast<double>((since - whole).count()) / 1e9;
}

std::optional<platform::WallTime> dateSinceReferenceDate(double seconds) {
    // The offset is added in whole seconds, so the conversion stays exact;
    // the sum in a double only tells whether the clock holds the date.
    const auto sinceReference = platform::wallTimeFromSeconds(seconds);
    if (!sinceReference || !platform::wallTimeFromSeconds(seconds + static_cast<double>(referenceDate.count())))
        return std::nullopt;
    // The first conversion treats the offset as if it counted from 1970, and this shift moves it
    // into place: 0.5 becomes half a second after 1970 began, then half a second after 2001 began.
    return *sinceReference + referenceDate;
}

std::string dateRawValue(platform::WallTime date) {
    char text[64];
    // Fixed notation without a precision writes the shortest digits that read back to the same
    // double, and avoids an exponent for large values.
    const auto written = std::to_chars(text, text + sizeof text, secondsSinceReferenceDate(date), std::chars_format::fixed);
    std::string value(text, written.ptr);
    // A whole number comes out without a point, so 757382400 becomes "757382400.0".
    if (value.find('.') == std::string::npos) value += ".0";
    return value;
}

platform::WallTime dateFromRawValue(std::string_view text) {
    double seconds = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The end pointer must reach the end of the text: "12abc" stops after 12 and counts as 0, as
    // does empty text. "inf" and "nan" are read here but turned away by the conversion below.
    if (read.ec != std::errc() || read.ptr != text.data() + text.size()) seconds = 0;
    return dateSinceReferenceDate(seconds).value_or(platform::WallTime(referenceDate));
}

} // namespace ula
