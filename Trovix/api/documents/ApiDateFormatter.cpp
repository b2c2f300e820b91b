/*
 * Splits a time point into whole seconds and the milliseconds left over, breaks the seconds into
 * UTC calendar fields and prints them. Both public functions run through the same helper and
 * differ only in whether the milliseconds are printed.
 */
#include "Trovix/api/documents/ApiDateFormatter.hpp"

#include <cstdio>
#include <ctime>

namespace trovix::api {
namespace {

std::string formatUtc(platform::WallTime time, bool milliseconds) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // floor and not duration_cast, which cuts towards zero: 1 ms before 1970 becomes second -1
    // with 999 ms, printed as 23:59:59.999, where cutting would leave -1 ms.
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm parts{};
    // The variant that fills the caller's struct, so threads share no result buffer.
    gmtime_r(&t, &parts);
    char text[96];
    if (milliseconds)
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace

std::string formatApiDate(platform::WallTime time) { return formatUtc(time, false); }

std::string formatDiagnosticsTimestamp(platform::WallTime time) { return formatUtc(time, true); }

} // namespace trovix::api
