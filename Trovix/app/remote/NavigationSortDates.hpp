#pragma once
// The dates a client may give the search filter's date range, read in the
// user's local time zone (the process's TZ):
//
//   2024-01-31T00:00:00Z, 2024-01-31T00:00:00+01:00   that instant, as it stands
//   2024-01-31T00:00:00.250Z                           with a fraction of a second
//   2024-01-31                                         that day in local time: its
//                                                      start for the lower end of a
//                                                      range, 23:59:59 for the upper
//
// A day is exactly ten characters, three groups of decimal digits between
// two "-"; it must exist in the calendar (2024-02-30 does not). A date-time
// without a zone, another date form (31.01.2024, 2024-1-31) and anything else
// give nothing. Spaces and tabs around the text are ignored. Pure; any thread.

#include "Platform/Clock.hpp"

#include <optional>
#include <string_view>

namespace trovix::app::remote {

/// `text` without the spaces and tabs at both ends (line breaks stay).
std::string_view trimHorizontalSpace(std::string_view text);

/// The instant `text` names; `upperEnd` chooses the end of a day given
/// without a time. Nothing when the text is no such date.
std::optional<platform::WallTime> parseFilterDate(std::string_view text, bool upperEnd);

} // namespace trovix::app::remote
