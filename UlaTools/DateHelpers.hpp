#pragma once
// Date formatting and parsing shortcuts, and the reference-date numbers and
// text form in which dates are stored.
//
// Formatting uses ICU date patterns ("yyyy", "MMM", ...) with the defaults:
// the current locale, its calendar and the local time zone; a new formatter per
// call. "Today" and "yesterday" are taken from the shared scheduler's clock, so
// tests that install ManualTime decide what now is. Any thread; nothing fails
// except dateFromDayText, which gives nothing for text that does not parse.

#include "Platform/Clock.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ula {

/// `date` formatted with the ICU pattern `pattern` in the defaults.
std::string dateString(platform::WallTime date, std::string_view pattern);
/// Abbreviated month name in the current locale (pattern "MMM").
std::string monthAbbreviation(platform::WallTime date);
/// Month as two digits 01-12 (pattern "MM").
std::string monthNumber(platform::WallTime date);
/// Year as four digits (pattern "yyyy").
std::string yearFourDigits(platform::WallTime date);
/// Year as its last two digits (pattern "yy").
std::string yearTwoDigits(platform::WallTime date);

/// True when `date` lies on today's date in the local time zone.
bool isToday(platform::WallTime date);
/// True when `date` lies on yesterday's date in the local time zone.
bool isYesterday(platform::WallTime date);

/// Midnight UTC of the day written as "yyyy-MM-dd" (fixed POSIX locale, UTC
/// whatever the machine's zone); nothing when the whole text is not such a day
/// or the day lies beyond what a WallTime holds (wallTimeFromSeconds).
std::optional<platform::WallTime> dateFromDayText(std::string_view text);

// --- Seconds since the reference date -------------------------------------------
// Stored dates are seconds since 2001-01-01 00:00:00 UTC (the reference date)
// as a double. Whole seconds and the nanoseconds left over are converted
// apart: a double can't hold a nanosecond count since 1970, but it holds these
// seconds to well below a microsecond, and converting a number back and forth
// gives it unchanged.

/// `date` as seconds since the reference date.
double secondsSinceReferenceDate(platform::WallTime date);
/// The date `seconds` after the reference date (to the nanosecond); nothing
/// for a number that is no date the clock can hold (wallTimeFromSeconds).
std::optional<platform::WallTime> dateSinceReferenceDate(double seconds);

/// The text form of a date setting: secondsSinceReferenceDate as the shortest
/// decimal text that reads back as the same number, with ".0" for whole
/// numbers ("0.0" for the reference date itself, "-0.5", "757382400.25").
std::string dateRawValue(platform::WallTime date);
/// The date of a text written by dateRawValue: the whole text read as a
/// decimal number (no blanks around it); a text that is no finite number, or
/// no date the clock can hold, gives the reference date, never nothing.
platform::WallTime dateFromRawValue(std::string_view text);

} // namespace ula
