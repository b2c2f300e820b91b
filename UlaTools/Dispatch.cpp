// Main-executor hops, background threads, cancellable sleeps, Stopwatch and
// Throttle, all timed through the shared scheduler.
#include "UlaTools/Dispatch.hpp"

#include "Platform/Shutdown.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace ula {

void applyQualityOfService(QualityOfService qos) {
    int niceness = 0;
    switch (qos) {
    case QualityOfService::userInteractive:
    case QualityOfService::userInitiated:
    case QualityOfService::defaultQos:
        return;
    case QualityOfService::utility:
        niceness = 5;
        break;
    case QualityOfService::background:
        niceness = 10;
        break;
    }
    // On Linux a thread id names a single thread here; failure keeps the priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceness);
}

namespace {

void sleepFor(platform::Duration duration, std::stop_token cancel) {
    struct Wake {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false; // guarded by mutex
        void fire() {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            condition.notify_all();
        }
    };
    auto wake = std::make_shared<Wake>();
    auto& scheduler = platform::Scheduler::shared();
    const auto timer = scheduler.after(duration, [wake] { wake->fire(); });
    {
        std::stop_callback onCancel(cancel, [&] { wake->fire(); });
        std::unique_lock lock(wake->mutex);
        wake->condition.wait(lock, [&] { return wake->done; });
    }
    scheduler.cancel(timer);
}

/// A uniform integer in 0..<bound.
int uniformBelow(int bound) {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, bound - 1)(generator);
}

} // namespace

void runOnMainQueue(double after, bool immediately, std::function<void()> work) {
    if (immediately) {
        platform::mainExecutor().post(std::move(work));
        return;
    }
    platform::Scheduler::shared().after(platform::seconds(after), [work = std::move(work)]() mutable {
        platform::mainExecutor().post(std::move(work));
    });
}

namespace detail {

void startBackgroundThread(QualityOfService qos, double after, bool immediately, std::function<void()> job) {
    auto start = [qos, job = std::move(job)]() mutable {
        platform::startProcessThread([qos, job = std::move(job)] {
            applyQualityOfService(qos);
            job();
        });
    };
    if (immediately)
        start();
    else
        platform::Scheduler::shared().after(platform::seconds(after), std::move(start));
}

} // namespace detail

void sleepRandomMilliseconds(std::stop_token cancel) {
    sleepFor(std::chrono::milliseconds(5 + uniformBelow(26)), std::move(cancel));
}

void sleepRandomSeconds(std::stop_token cancel) {
    sleepFor(std::chrono::milliseconds(100 * (10 + uniformBelow(16))), std::move(cancel));
}

void sleepRandomLong(std::stop_token cancel) {
    sleepFor(std::chrono::milliseconds(500 * (10 + uniformBelow(6))), std::move(cancel));
}

void sleepSeconds(double seconds, std::stop_token cancel) {
    sleepFor(platform::seconds(seconds), std::move(cancel));
}

void sleepWholeSeconds(std::int64_t wholeSeconds, std::stop_token cancel) {
    sleepFor(platform::seconds(static_cast<double>(wholeSeconds)), std::move(cancel));
}

// --- Stopwatch -----------------------------------------------------------------

void Stopwatch::start() {
    runningSince = clock.now();
}

void Stopwatch::stop() {
    if (!runningSince) return;
    accumulated += platform::toSeconds(clock.now() - *runningSince);
    runningSince.reset();
}

void Stopwatch::reset() {
    accumulated = 0;
    runningSince.reset();
}

double Stopwatch::elapsedTime() const {
    return accumulated + (runningSince ? platform::toSeconds(clock.now() - *runningSince) : 0.0);
}

// --- Throttle ------------------------------------------------------------------

Throttle::Throttle(platform::Scheduler& scheduler) : scheduler(scheduler), lastFiredAt(scheduler.clock().now()) {}

Throttle::~Throttle() {
    if (pendingTimer) scheduler.cancel(*pendingTimer);
}

void Throttle::trigger(double interval, bool leading, std::function<void()> action) {
    if (pendingTimer) scheduler.cancel(*pendingTimer);
    const platform::Instant now = scheduler.clock().now();
    if (leading && now - lastFiredAt >= platform::seconds(interval)) {
        action();
        lastFiredAt = scheduler.clock().now();
        return;
    }
    pendingTimer = scheduler.after(platform::seconds(interval), [action = std::move(action)]() mutable {
        platform::mainExecutor().post(std::move(action));
    });
}

} // namespace ula
