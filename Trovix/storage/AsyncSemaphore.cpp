/*
 * Hands a returned unit directly to the oldest queued waiter under the mutex, so free units and
 * queued waiters never exist together and a newcomer can't overtake the queue.
 */
#include "Trovix/storage/AsyncSemaphore.hpp"

namespace trovix::storage {

AsyncSemaphore::AsyncSemaphore(std::int64_t value) : freeUnits(value) {}

void AsyncSemaphore::wait() {
    std::unique_lock lock(mutex);
    if (freeUnits > 0) {
        --freeUnits;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiters.push_back(waiter);
    // The predicate absorbs spurious wake-ups, and the local shared_ptr keeps the condition alive
    // after signal() has dropped it from the queue.
    waiter->wake.wait(lock, [&waiter] { return waiter->resumed; });
}

void AsyncSemaphore::signal() {
    std::lock_guard lock(mutex);
    if (waiters.empty()) {
        ++freeUnits;
        return;
    }
    auto first = std::move(waiters.front());
    waiters.pop_front();
    first->resumed = true; // the unit passes straight to it
    first->wake.notify_one();
}

std::int64_t AsyncSemaphore::value() const {
    std::lock_guard lock(mutex);
    return freeUnits;
}

std::size_t AsyncSemaphore::waiterCount() const {
    std::lock_guard lock(mutex);
    return waiters.size();
}

} // namespace trovix::storage
