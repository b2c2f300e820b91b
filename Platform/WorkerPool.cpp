// WorkerPool — see WorkerPool.hpp.
//
// An item is "started" when processQueue() moves it from `waiting` to
// `started` and counts it in `active`; a free worker then picks it up. There
// are as many slots as live workers, so a started item never waits long.
#include "Platform/WorkerPool.hpp"

#include "Platform/Scheduler.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>

namespace platform {

struct WorkerPool::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(Options given) : options(std::move(given)) {}

    const Options options;
    mutable std::mutex mutex;
    std::condition_variable workReady;    // an item was started, or the pool stops
    std::condition_variable roomOrIdle;   // the queue shrank, or nothing is left to do
    std::deque<Work> waiting;             // guarded by mutex; back = newest
    std::deque<Work> started;             // guarded by mutex; counted in `active`, not yet picked up
    std::int64_t active = 0;              // guarded by mutex
    std::int64_t done = 0;                // guarded by mutex
    std::int64_t failures = 0;            // guarded by mutex
    bool stopping = false;                // guarded by mutex
    bool retryScheduled = false;          // guarded by mutex
    std::optional<Instant> lastAttempt;   // guarded by mutex; the last failed start of a worker
    std::vector<std::thread> threads;     // guarded by mutex
    std::vector<std::thread::id> ids;     // guarded by mutex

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

    // Starts the workers still missing; a refusal is logged and retried later.
    void startMissingWorkersLocked() {
        while (!stopping && static_cast<std::int64_t>(threads.size()) < wanted()) {
            try {
                auto run = [self = shared_from_this()] { self->run(); };
                std::thread thread = options.startThread ? options.startThread(run) : std::thread(run);
                ids.push_back(thread.get_id());
                threads.push_back(std::move(thread));
                lastAttempt.reset();
            } catch (const std::system_error& error) {
                ++failures;
                lastAttempt = Scheduler::shared().clock().now();
                log("[" + options.label + "] could not start a worker thread (" + std::to_string(threads.size()) +
                    " of " + std::to_string(wanted()) + " running), retrying: " + error.what());
                scheduleRetryLocked();
                return;
            }
        }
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
        startMissingWorkersLocked();
        processQueueLocked();
        // Work still waits for a worker that couldn't start: try again later.
        if (static_cast<std::int64_t>(threads.size()) < wanted() && (!waiting.empty() || !started.empty()))
            scheduleRetryLocked();
    }

    // A post() retries missing workers at most once per retry interval.
    void retryOnPostLocked() {
        if (static_cast<std::int64_t>(threads.size()) >= wanted()) return;
        if (lastAttempt && toSeconds(Scheduler::shared().clock().now() - *lastAttempt) < options.retrySeconds) return;
        startMissingWorkersLocked();
    }

    void processQueueLocked() {
        bool startedAny = false;
        while (active < static_cast<std::int64_t>(threads.size()) && !waiting.empty()) {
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
        for (;;) {
            workReady.wait(lock, [&] { return stopping || !started.empty(); });
            if (started.empty()) return; // stopping, nothing started is left over
            Work work = std::move(started.front());
            started.pop_front();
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
            if (active == 0 && waiting.empty()) roomOrIdle.notify_all();
        }
    }
};

WorkerPool::WorkerPool(Options options)
    : wanted(std::max<std::int64_t>(1, options.workers)), shared(std::make_shared<Shared>(std::move(options))) {
    std::lock_guard lock(shared->mutex);
    shared->startMissingWorkersLocked();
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
    shared->retryOnPostLocked();
    const std::size_t capacity = shared->options.capacity;
    if (mayWait && capacity > 0 && !shared->isWorkerLocked())
        shared->roomOrIdle.wait(lock, [&] { return shared->stopping || shared->waiting.size() < capacity; });
    if (shared->stopping) return;
    shared->waiting.push_back(std::move(work));
    shared->processQueueLocked();
    if (static_cast<std::int64_t>(shared->threads.size()) < wanted) shared->scheduleRetryLocked();
}

void WorkerPool::waitUntilIdle() {
    std::unique_lock lock(shared->mutex);
    shared->roomOrIdle.wait(lock, [&] {
        return shared->active == 0 && (shared->waiting.empty() || shared->stopping);
    });
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
        shared->waiting.clear();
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
