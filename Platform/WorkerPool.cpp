// WorkerPool — see WorkerPool.hpp.
//
// An item is "started" when processQueue() moves it from `waiting` to
// `started` and counts it in `active`; a free worker then picks it up. There
// are as many slots as live workers, so a started item never waits long.
#include "Platform/WorkerPool.hpp"

#include "Platform/Scheduler.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>

namespace platform {

namespace {

// The calling thread's nice value; nothing when it can't be read.
std::optional<int> niceness() {
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0) return std::nullopt;
    return value;
}

} // namespace

struct WorkerPool::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(Options given) : options(std::move(given)), creatorNiceness(niceness()) {}

    const Options options;
    const std::optional<int> creatorNiceness; // the priority every worker runs at (rule 3)
    mutable std::mutex mutex;
    std::condition_variable workReady;    // an item was started, workers are to end, or the pool stops
    std::condition_variable roomOrIdle;   // the queue shrank, or nothing is left to do
    std::deque<Work> waiting;             // guarded by mutex; back = newest
    std::deque<Work> started;             // guarded by mutex; counted in `active`, not yet picked up
    std::int64_t active = 0;              // guarded by mutex
    std::int64_t done = 0;                // guarded by mutex
    std::int64_t failures = 0;            // guarded by mutex
    bool stopping = false;                // guarded by mutex
    bool retryScheduled = false;          // guarded by mutex
    std::optional<Instant> lastAttempt;   // guarded by mutex; the last failed start of a worker
    std::vector<std::thread> threads;     // guarded by mutex; the running workers
    std::vector<std::thread::id> ids;     // guarded by mutex; their ids, in the same order
    std::int64_t toEnd = 0;               // guarded by mutex; idle workers asked to end
    std::uint64_t busyGeneration = 0;     // guarded by mutex; counts the times work came to an idle pool
    bool idleCheckScheduled = false;      // guarded by mutex

    void log(const std::string& line) const {
        if (options.log)
            options.log(line);
        else
            std::cerr << line << '\n';
    }

    bool isWorkerLocked() const {
        return std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end();
    }

    std::int64_t wanted() const { return std::max<std::int64_t>(1, options.workers); }
    std::int64_t live() const { return static_cast<std::int64_t>(threads.size()); }
    bool idleLocked() const { return active == 0 && waiting.empty(); }

    // The workers the pool's work needs now (rule 3): one for each item
    // running or waiting, and one free for the next item.
    std::int64_t neededLocked() const {
        return std::min(wanted(), active + static_cast<std::int64_t>(waiting.size()) + 1);
    }

    // Starts workers until the work has the workers it needs; a refusal is
    // logged and retried later (rule 4).
    void startNeededWorkersLocked() {
        while (!stopping && live() < neededLocked()) {
            try {
                auto run = [self = shared_from_this()] { self->run(); };
                std::thread thread = options.startThread ? options.startThread(run) : std::thread(run);
                ids.push_back(thread.get_id());
                threads.push_back(std::move(thread));
                lastAttempt.reset();
            } catch (const std::system_error& error) {
                ++failures;
                lastAttempt = Scheduler::shared().clock().now();
                log("[" + options.label + "] could not start a worker thread (" + std::to_string(live()) +
                    " of " + std::to_string(wanted()) + " running), retrying: " + error.what());
                scheduleRetryLocked();
                return;
            }
        }
    }

    // After a refusal, a start is tried again at most once per retry interval.
    bool mayRetryLocked() const {
        return !lastAttempt || toSeconds(Scheduler::shared().clock().now() - *lastAttempt) >= options.retrySeconds;
    }

    void scheduleRetryLocked() {
        if (retryScheduled || stopping) return;
        retryScheduled = true;
        const std::weak_ptr<Shared> weak = weak_from_this();
        Scheduler::shared().after(seconds(options.retrySeconds), [weak] {
            if (const auto self = weak.lock()) self->retry();
        });
    }

    void retry() {
        std::lock_guard lock(mutex);
        retryScheduled = false;
        startNeededWorkersLocked();
        processQueueLocked();
        // Work still waits for a worker that couldn't start: try again later.
        if (live() < neededLocked() && (!waiting.empty() || !started.empty())) scheduleRetryLocked();
    }

    // A pool left with nothing to do ends its workers but one once it has
    // stayed so for idleSeconds: no work came meanwhile (rule 3).
    void scheduleIdleCheckLocked() {
        if (idleCheckScheduled || stopping || live() <= 1) return;
        idleCheckScheduled = true;
        const std::weak_ptr<Shared> weak = weak_from_this();
        Scheduler::shared().after(seconds(options.idleSeconds), [weak, generation = busyGeneration] {
            if (const auto self = weak.lock()) self->idleCheck(generation);
        });
    }

    void idleCheck(std::uint64_t generation) {
        std::lock_guard lock(mutex);
        idleCheckScheduled = false;
        if (stopping || !idleLocked()) return; // the end of that work schedules the next check
        if (generation != busyGeneration) {
            scheduleIdleCheckLocked();
            return;
        }
        toEnd = live() - 1;
        if (toEnd > 0) workReady.notify_all();
    }

    // Called by a worker that ends for idleness, under the lock. Its thread
    // runs on detached only to return: it holds `self`, so the pool's state
    // outlives it, and it touches nothing else.
    void leaveLocked() {
        const auto self = std::find(ids.begin(), ids.end(), std::this_thread::get_id());
        const auto index = static_cast<std::size_t>(self - ids.begin());
        threads[index].detach();
        threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(index));
        ids.erase(self);
    }

    void processQueueLocked() {
        bool startedAny = false;
        while (active < live() && !waiting.empty()) {
            if (options.order == Order::lifo) {
                started.push_back(std::move(waiting.back()));
                waiting.pop_back();
            } else {
                started.push_back(std::move(waiting.front()));
                waiting.pop_front();
            }
            ++active;
            startedAny = true;
        }
        if (startedAny) {
            workReady.notify_all();
            roomOrIdle.notify_all();
        }
    }

    void run() {
        std::unique_lock lock(mutex);
        processQueueLocked(); // a worker started for waiting work takes it
        for (;;) {
            workReady.wait(lock, [&] { return stopping || !started.empty() || toEnd > 0; });
            if (started.empty()) {
                if (!stopping) {
                    --toEnd;
                    leaveLocked();
                }
                return; // stopping, nothing started is left over; or ending for idleness
            }
            Work work = std::move(started.front());
            started.pop_front();
            // This worker took the last free place: the next one starts now,
            // from a thread of the pool (rule 3).
            if (active >= live() && mayRetryLocked()) startNeededWorkersLocked();
            lock.unlock();
            try {
                work();
            } catch (const std::exception& error) {
                log("[" + options.label + "] work failed: " + error.what());
            } catch (...) {
                log("[" + options.label + "] work failed");
            }
            work = nullptr; // what the work captured goes before it counts as done
            lock.lock();
            --active;
            ++done;
            processQueueLocked();
            if (idleLocked()) {
                roomOrIdle.notify_all();
                scheduleIdleCheckLocked();
            }
        }
    }
};

WorkerPool::WorkerPool(Options options)
    : wanted(std::max<std::int64_t>(1, options.workers)), shared(std::make_shared<Shared>(std::move(options))) {
    std::lock_guard lock(shared->mutex);
    shared->startNeededWorkersLocked();
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::post(Work work) {
    queue(std::move(work), true);
}

void WorkerPool::postWithoutWaiting(Work work) {
    queue(std::move(work), false);
}

void WorkerPool::queue(Work work, bool mayWait) {
    std::unique_lock lock(shared->mutex);
    if (shared->stopping) return;
    const std::size_t capacity = shared->options.capacity;
    if (mayWait && capacity > 0 && !shared->isWorkerLocked())
        shared->roomOrIdle.wait(lock, [&] { return shared->stopping || shared->waiting.size() < capacity; });
    if (shared->stopping) return;
    if (shared->idleLocked()) ++shared->busyGeneration;
    shared->toEnd = 0; // work came: no idle worker ends for now
    shared->waiting.push_back(std::move(work));
    shared->processQueueLocked();
    if (shared->live() >= shared->neededLocked()) return;
    // A producer at the pool's priority starts the workers the work needs
    // itself, so the work starts at once; one at another priority leaves
    // that to the workers (rule 3), as the new threads would take on its
    // priority. After a refusal any producer tries again (rule 4), or a
    // timer does.
    const bool samePriority = shared->creatorNiceness && niceness() == shared->creatorNiceness;
    if ((samePriority || shared->lastAttempt) && shared->mayRetryLocked()) {
        shared->startNeededWorkersLocked();
        shared->processQueueLocked();
    }
    if (shared->lastAttempt && shared->live() < shared->neededLocked()) shared->scheduleRetryLocked();
}

void WorkerPool::waitUntilIdle() {
    std::unique_lock lock(shared->mutex);
    shared->roomOrIdle.wait(lock, [&] {
        return shared->active == 0 && (shared->waiting.empty() || shared->stopping);
    });
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    std::deque<Work> dropped; // goes after the workers, without the lock: what it holds may post again
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
        dropped.swap(shared->waiting);
        threads.swap(shared->threads);
        shared->workReady.notify_all();
        shared->roomOrIdle.notify_all();
    }
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        // A worker that stops its own pool (its work dropped the pool's last
        // owner) ends by itself once its work returns: it holds `shared`.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

bool WorkerPool::isWorkerThread() const {
    std::lock_guard lock(shared->mutex);
    return shared->isWorkerLocked();
}

std::int64_t WorkerPool::running() const {
    std::lock_guard lock(shared->mutex);
    return shared->active;
}

std::int64_t WorkerPool::queued() const {
    std::lock_guard lock(shared->mutex);
    return static_cast<std::int64_t>(shared->waiting.size());
}

std::int64_t WorkerPool::pending() const {
    std::lock_guard lock(shared->mutex);
    return shared->active + static_cast<std::int64_t>(shared->waiting.size());
}

std::int64_t WorkerPool::completed() const {
    std::lock_guard lock(shared->mutex);
    return shared->done;
}

std::int64_t WorkerPool::workers() const {
    std::lock_guard lock(shared->mutex);
    return static_cast<std::int64_t>(shared->ids.size());
}

std::int64_t WorkerPool::startFailures() const {
    std::lock_guard lock(shared->mutex);
    return shared->failures;
}

} // namespace platform
