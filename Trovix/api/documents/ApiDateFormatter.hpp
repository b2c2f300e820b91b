#pragma once
// The two date-time texts of the local API, both ISO 8601 in UTC:
//   formatApiDate               2024-03-05T14:07:09Z       every date field of the API's answers
//   formatDiagnosticsTimestamp  2026-12-15T11:30:54.123Z   diagnostics events and snapshots
// Seconds and milliseconds are cut, not rounded. Pure; any thread.

#include "Platform/Clock.hpp"

#include <string>

namespace trovix::api {

std::string formatApiDate(platform::WallTime time);
std::string formatDiagnosticsTimestamp(platform::WallTime time);

} // namespace trovix::api
