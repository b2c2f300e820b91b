#pragma once
// The process-wide instrument panel: named counters, a bounded list of recent
// events and, per event source, the times of its recent events. Hot paths feed
// it with increment() (a counter) and record() (an event, which also counts
// and is timed); the diagnostics routes and the MCP host's report read it.
// Nothing is persisted: it starts empty with the process.
//
// Names are lower-case words joined by dots, area first ("bdm.event.folder",
// "fsevent.deliver.<folder name>", "mcp.unauthorized").
//
// Bounds: (1) `events` is trimmed to the newest 500 when it reaches 1000, so
// it holds at most 999; (2) each source's times are trimmed to the newest 2048
// when they reach 4096. Trimming half at a time keeps the average cost of a
// call constant. Sources never age out; counters only grow.
//
// Actor: every operation takes `mutex` once and only works on the maps and
// lists under it (recentEvents also formats the times). Any thread.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// The rate figures of one event source.
struct DiagRate {
    std::string source;
    std::int64_t total = 0;  ///< the counter of the same name (0 when none)
    double perSec5s = 0;     ///< events per second over the last 5 s, rounded to 2 decimals
    double perSec60s = 0;    ///< events per second over the last 60 s, rounded to 2 decimals
};

/// One event in text form.
struct DiagEventDTO {
    std::string time;   ///< ISO 8601 UTC with milliseconds
    std::string source;
    std::string detail;
};

class DiagnosticsCollector {
public:
    static constexpr std::size_t maxEvents = 500;
    static constexpr std::size_t maxTimesPerSource = 2048;

    /// The process-wide collector on the system clock, created on first use.
    static DiagnosticsCollector& shared();
    /// A collector on `clock` (wall time), which must outlive it.
    explicit DiagnosticsCollector(const platform::Clock& clock);

    /// Adds `amount` to the counter `key` (a missing counter counts as 0).
    void increment(std::string_view key, std::int64_t amount = 1);
    /// Counts `source`, appends the event and its time (both taken before the lock).
    void record(std::string_view source, std::string_view detail);

    std::map<std::string, std::int64_t> counterValues() const;
    /// One entry per recorded source, highest perSec5s first. `now` is in
    /// seconds since 1970; a stored time later than now counts in both windows.
    std::vector<DiagRate> rates(double now) const;
    /// The last `limit` events, oldest first; none for a limit of 0 or below.
    std::vector<DiagEventDTO> recentEvents(std::int64_t limit) const;

    const platform::Clock& clock() const { return wallClock; }

private:
    struct Event {
        platform::WallTime time;
        std::string source;
        std::string detail;
    };

    const platform::Clock& wallClock;
    mutable std::mutex mutex;
    std::map<std::string, std::int64_t, std::less<>> counters;      // guarded by mutex
    std::vector<Event> events;                                       // guarded by mutex; oldest first
    std::map<std::string, std::vector<double>, std::less<>> times;  // guarded by mutex; per source, oldest first
};

/// `value` rounded to 2 decimals, halves away from zero (0.125 → 0.13, −0.125 → −0.13).
double roundTo2Decimals(double value);

/// Seconds since 1970 of a wall time.
double secondsSince1970(platform::WallTime time);

} // namespace trovix::api
