#pragma once
// The dates the result cells write, through formatters made once and shared
// by every row: the added date of a file (short date and time, "Today" and
// "Yesterday" where they apply), the received date of a mail (medium date,
// short time), the date of a scan (long date, short time), and the day
// headers of the recent scans in the style the user chose for them.
// Main thread.

#include "Platform/Clock.hpp"

#include <optional>
#include <string>

namespace platform {
class SettingsStore;
}

namespace trovix::ui::list {

/// How the day headers of the recent scans write their date ("long" and
/// "short" carry a trailing underscore, being words of the language).
enum class ScanDateFormatStyle { full = 0, long_ = 1, medium = 2, short_ = 3 };

/// The style of a raw value 0 to 3; nothing for any other.
std::optional<ScanDateFormatStyle> scanDateFormatStyleFromRawValue(long long raw);
/// The stored style ("scanDateFormatStyleKey"); a missing or unknown value is long_.
ScanDateFormatStyle storedScanDateFormatStyle(const platform::SettingsStore& settings);
/// The menu text: the style's name, then today's date in that style in brackets.
std::string menuTitle(ScanDateFormatStyle style);

std::string addedDateText(platform::WallTime date);
std::string mailDateText(platform::WallTime date);
std::string scanDateText(platform::WallTime date);
/// The day in `style` (no time).
std::string dayText(platform::WallTime date, ScanDateFormatStyle style);
/// "Today, " or "Yesterday, " ("Heute, ", "Gestern, " in German) before the
/// day in `style`; no prefix for other days.
std::string headerTitle(platform::WallTime date, ScanDateFormatStyle style, const std::string& languageCode);

} // namespace trovix::ui::list
