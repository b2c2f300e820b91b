#pragma once
// The injectable clock behind every timer, delay, debounce and poll.
//
// `now()` is monotonic time for intervals; `wallNow()` is calendar time for
// dates that are shown or stored. ManualClock moves only when a test says so.

#include <atomic>
#include <chrono>
#include <optional>

namespace platform {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

/// Seconds as a 64-bit floating-point count, the unit in which delays and
/// intervals are written throughout this program, to a Duration.
/// Negative, NaN and infinite values become zero; huge values saturate.
Duration seconds(double s);
/// A Duration as seconds.
double toSeconds(Duration d);
/// The instant `secondsSince1970` after 1970-01-01 UTC, for times read from
/// files and answers: whole seconds exactly, the fraction to the nearest
/// nanosecond; nothing for a value that is not finite or lies further than
/// 9.2e9 s (about 290 years) from 1970, which a WallTime can't hold. Every
/// number of seconds that becomes a WallTime goes through here.
std::optional<WallTime> wallTimeFromSeconds(double secondsSince1970);

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual WallTime wallNow() const = 0;
    /// The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

/// A clock for tests: starts at a fixed instant and moves only through
/// advance() (directly, or through Scheduler::advance to fire timers). Any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));
    Instant now() const override;
    WallTime wallNow() const override;
    void advance(Duration d);
    void setNow(Instant t);  ///< moves both clocks to `t`; never backwards

private:
    const WallTime wallStart;
    const Instant start;
    std::atomic<Instant::rep> current;
};

} // namespace platform
