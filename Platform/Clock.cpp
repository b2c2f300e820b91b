#include "Platform/Clock.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

std::optional<WallTime> wallTimeFromSeconds(double secondsSince1970) {
    if (!(std::abs(secondsSince1970) <= 9.2e9)) return std::nullopt;
    // The whole seconds go over in integers and only the fraction through
    // floating point: seconds times 1e9 as a double is rounded to 53 bits,
    // which puts a whole second of later centuries a few hundred nanoseconds
    // early, and truncation then makes that a second early.
    const double whole = std::floor(secondsSince1970);
    const auto fraction = std::chrono::round<WallTime::duration>(std::chrono::duration<double>(secondsSince1970 - whole));
    return WallTime(std::chrono::seconds(static_cast<std::int64_t>(whole)) + fraction);
}

Duration seconds(double s) {
    if (!(s > 0.0) || std::isnan(s)) return Duration::zero();
    const double ns = s * 1e9;
    if (!std::isfinite(ns) || ns >= static_cast<double>(std::numeric_limits<Duration::rep>::max() / 2))
        return Duration(std::numeric_limits<Duration::rep>::max() / 2);
    return Duration(static_cast<Duration::rep>(ns));
}

double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

Clock& Clock::system() {
    static SystemClock* clock = new SystemClock();  // lives for the process
    return *clock;
}

ManualClock::ManualClock(WallTime wallStartTime)
    : wallStart(wallStartTime), start(Instant(std::chrono::hours(1000))), current(start.time_since_epoch().count()) {}

Instant ManualClock::now() const { return Instant(Instant::duration(current.load())); }

WallTime ManualClock::wallNow() const {
    return wallStart + std::chrono::duration_cast<WallTime::duration>(now() - start);
}

void ManualClock::advance(Duration d) {
    if (d > Duration::zero()) current.fetch_add(std::chrono::duration_cast<Instant::duration>(d).count());
}

void ManualClock::setNow(Instant t) {
    auto want = t.time_since_epoch().count();
    auto have = current.load();
    while (want > have && !current.compare_exchange_weak(have, want)) {
    }
}

} // namespace platform
