#pragma once
// Date templates for file names: "[YYYY]-[MM]-[dd]" and friends expanded with a
// date in the user's calendar, time zone and locale (ICU defaults), and the
// month name of a date. Pure functions; any thread.
//
// Placeholders, each matched only as a whole bracketed token (case-sensitive):
//   [YYYY] year   [YY] its last two characters   [MMMM] month name
//   [MM]/[M] month   [dd]/[d] day   [HH]/[H] hour 0-23   [mm]/[m] minute   [ss]/[s] second
// The doubled forms are two digits, the single ones have no leading zeros. Any
// other bracketed text stays as it is, brackets included.

#include "Platform/Clock.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ula {

/// `templateText` with every recognised placeholder replaced by its value for `date`.
std::string expandDateTemplate(std::string_view templateText, platform::WallTime date);

/// The texts inside square brackets, in order, matched by \[([^\]]+)\] without
/// overlap; "[[YYYY]]" gives "[YYYY".
std::vector<std::string> bracketedSegments(std::string_view in);

/// The full month name ("MMMM") of `of` in the ICU locale `locale` ("de_DE",
/// "en"), in the default calendar and time zone.
std::string monthName(platform::WallTime of, const std::string& locale);

} // namespace ula
