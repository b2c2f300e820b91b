#pragma once
// A counting semaphore that serves its waiters strictly in arrival order.
//
// wait() returns when the caller holds a unit; signal() gives one back, and
// when callers wait it goes straight to the one that came first (`value` does
// not change). There is no timeout: a waiting caller waits until a unit is
// passed to it. The OCR balancer keeps one with one unit per shard; the
// indexing engine one with four units for concurrent PDF text-layer reads.
//
// Actor: public methods lock `mutex`; waiting happens on a per-waiter
// condition, never with another lock held. Any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace trovix::storage {

class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::int64_t value);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    /// Blocks until the caller holds a unit.
    void wait();
    /// Gives a unit back: to the first waiter, or to the free count.
    void signal();

    /// Free units.
    std::int64_t value() const;
    /// Callers waiting now.
    std::size_t waiterCount() const;

private:
    struct Waiter {
        bool resumed = false; // guarded by AsyncSemaphore::mutex
        std::condition_variable wake;
    };

    mutable std::mutex mutex;
    std::int64_t freeUnits;                      // guarded by mutex
    std::deque<std::shared_ptr<Waiter>> waiters; // guarded by mutex; arrival order
};

} // namespace trovix::storage
