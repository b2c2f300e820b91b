#pragma once
// Running work on the main executor or a background thread, and cancellable
// sleeps.
//
// Every delay goes through platform::Scheduler::shared(), so tests step time
// with testsupport::ManualTime.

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

/// `seconds` truncated to whole nanoseconds.
void sleepSeconds(double seconds, std::stop_token cancel = {});

} // namespace ula
