// Main-executor hops, background threads and cancellable sleeps, all timed
// through the shared scheduler.
#include "UlaTools/Dispatch.hpp"

#include "Platform/Shutdown.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace ula {

void applyQualityOfService(QualityOfService qos) {
    // The value is absolute, not added to the current niceness. Linux normally lets an
    // unprivileged thread raise its niceness but not lower it again, so this suits threads that
    // won't go back to more urgent work.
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
        // The flag covers a wake-up that comes before the wait begins, and spurious ones during
        // it.
        bool done = false; // guarded by mutex
        void fire() {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            condition.notify_all();
        }
    };
    // Shared with the timer's function, which can then still fire without touching a dead stack
    // frame.
    auto wake = std::make_shared<Wake>();
    auto& scheduler = platform::Scheduler::shared();
    const auto timer = scheduler.after(duration, [wake] { wake->fire(); });
    {
        // A stop already requested runs fire() right here, so the mutex must not be held yet. The
        // lock is declared after the callback and is therefore released first; otherwise the
        // callback's destructor could wait for a fire() that is itself waiting for the mutex.
        std::stop_callback onCancel(cancel, [&] { wake->fire(); });
        std::unique_lock lock(wake->mutex);
        wake->condition.wait(lock, [&] { return wake->done; });
    }
    // After an early cancellation the timer is still pending and is dropped here.
    scheduler.cancel(timer);
}

} // namespace

void runOnMainQueue(double after, bool immediately, std::function<void()> work) {
    if (immediately) {
        platform::mainExecutor().post(std::move(work));
        return;
    }
    platform::Scheduler::shared().after(platform::seconds(after), [work = std::move(work)]() mutable {
        // The timer only hands the work over, so the scheduler is not held up by it.
        platform::mainExecutor().post(std::move(work));
    });
}

namespace detail {

void startBackgroundThread(QualityOfService qos, double after, bool immediately, std::function<void()> job) {
    auto start = [qos, job = std::move(job)]() mutable {
        platform::startProcessThread([qos, job = std::move(job)] {
            // Runs on the new thread before the job, because the priority change affects the
            // calling thread only.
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

void sleepSeconds(double seconds, std::stop_token cancel) {
    sleepFor(platform::seconds(seconds), std::move(cancel));
}

} // namespace ula
