#pragma once
// Date formatting and parsing shortcuts.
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
/// whatever the machine's zone); nothing when the whole text is not such a day.
std::optional<platform::WallTime> dateFromDayText(std::string_view text);

} // namespace ula
