#pragma once
// Running work on the main executor or a background thread, cancellable
// sleeps, a stopwatch and a throttle.
//
// Every delay goes through platform::Scheduler::shared() (or the scheduler a
// Throttle is given), so tests step time with testsupport::ManualTime.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace ula {

/// Runs `work` on the main executor: at once when `immediately` is set (the
/// delay is then ignored), else `after` seconds from now (0 or less: as soon as
/// the main executor gets to it). Returns at once. Any thread.
void runOnMainQueue(double after, bool immediately, std::function<void()> work);
/// runOnMainQueue(0, true, work).
inline void runOnMainQueue(std::function<void()> work) {
    runOnMainQueue(0, true, std::move(work));
}

/// How much CPU a background run may take from the interface.
enum class QualityOfService { userInteractive, userInitiated, defaultQos, utility, background };

/// Lowers the calling thread's priority for the lower qualities of service
/// (utility and background); a failure keeps the priority. Any thread.
void applyQualityOfService(QualityOfService qos);

namespace detail {
/// Runs `job` on a new thread of its own with `qos`, at once or `after` seconds from now.
void startBackgroundThread(QualityOfService qos, double after, bool immediately, std::function<void()> job);
} // namespace detail

/// Runs `work` on a thread of its own (a new one per call, so two calls never
/// wait for each other), at once or `after` seconds from now, and hands its
/// result to `completion` on the main executor. Returns at once. Any thread.
template <typename Work, typename Completion>
void runOnBackgroundQueue(QualityOfService qos, double after, bool immediately, Work work, Completion completion) {
    using Result = std::invoke_result_t<Work&>;
    detail::startBackgroundThread(
        qos, after, immediately, [work = std::move(work), completion = std::move(completion)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                platform::mainExecutor().post(std::move(completion));
            } else {
                platform::mainExecutor().post(
                    [completion = std::move(completion), result = work()]() mutable { completion(std::move(result)); });
            }
        });
}

// Sleeps block the calling thread until the time has passed on the shared
// scheduler's clock or `cancel` is requested, whichever comes first; a
// cancellation ends the sleep early and silently. Any thread; never on the
// main thread. Negative, NaN and infinite durations sleep zero; durations too
// large for the clock sleep until cancelled.

/// 5 to 30 ms in whole milliseconds, uniformly.
void sleepRandomMilliseconds(std::stop_token cancel = {});
/// 1.0 to 2.5 s in steps of 0.1 s, uniformly.
void sleepRandomSeconds(std::stop_token cancel = {});
/// 5.0 to 7.5 s in steps of 0.5 s, uniformly.
void sleepRandomLong(std::stop_token cancel = {});
/// `seconds` truncated to whole nanoseconds.
void sleepSeconds(double seconds, std::stop_token cancel = {});
/// `wholeSeconds` seconds.
void sleepWholeSeconds(std::int64_t wholeSeconds, std::stop_token cancel = {});

/// Measures running time over several start/stop periods. New stopwatches are
/// stopped with nothing accumulated. No lock: use one instance from one thread.
class Stopwatch {
public:
    explicit Stopwatch(const platform::Clock& clock = platform::Clock::system()) : clock(clock) {}

    /// Start of the running period; nullopt while stopped.
    std::optional<platform::Instant> startTime() const { return runningSince; }
    /// Seconds of all finished running periods.
    double accumulatedTime() const { return accumulated; }

    /// Starts a new running period; a period already running is discarded.
    void start();
    /// Adds the running period to accumulatedTime(); nothing while stopped.
    void stop();
    /// Stopped with nothing accumulated.
    void reset();
    /// accumulatedTime() plus the running period, in seconds.
    double elapsedTime() const;

private:
    const platform::Clock& clock;
    std::optional<platform::Instant> runningSince;
    double accumulated = 0;
};

/// Gates bursts of calls. Immediate runs happen on the calling thread,
/// deferred runs on the main executor. No lock: use one instance from one
/// thread (the main thread). A pending deferred run is cancelled when the
/// throttle is destroyed.
class Throttle {
public:
    explicit Throttle(platform::Scheduler& scheduler = platform::Scheduler::shared());
    ~Throttle();
    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    /// The moment of the last immediate run; the construction time before one.
    platform::Instant lastFired() const { return lastFiredAt; }
    /// The pending deferred run's timer, if one was scheduled.
    std::optional<platform::Scheduler::TimerId> timer() const { return pendingTimer; }

    /// Cancels a pending deferred run. Leading: runs `action` at once when
    /// `interval` seconds have passed since lastFired() (and moves lastFired()),
    /// else defers it by the full interval. Trailing: always defers it by the
    /// full interval, so a burst runs once, one interval after its last call.
    void trigger(double interval, bool leading, std::function<void()> action);

private:
    platform::Scheduler& scheduler;
    platform::Instant lastFiredAt;
    std::optional<platform::Scheduler::TimerId> pendingTimer;
};

} // namespace ula
