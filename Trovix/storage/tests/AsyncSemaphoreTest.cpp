/*
 * Checks the counting semaphore with real threads: that blocked callers are released one per
 * signal in the order they arrived, and that no more callers are inside at once than there are
 * units. Results shared between threads are kept under a mutex or in atomics, and the threads are
 * joined before the final checks.
 */
#include "Trovix/storage/AsyncSemaphore.hpp"

#include "TestSupport/SpinWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::storage {
namespace {

using testsupport::waitUntil;

TEST(AsyncSemaphoreTest, WaitersAreServedInArrivalOrderOnePerSignal) {
    AsyncSemaphore semaphore(1);
    semaphore.wait(); // the unit is taken
    EXPECT_EQ(semaphore.value(), 0);

    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&, i] {
            semaphore.wait();
            std::lock_guard lock(orderMutex);
            order.push_back(i);
        });
        // The next caller starts only once this one is counted as waiting, which fixes the arrival
        // order as 0, 1, 2.
        waitUntil([&] { return semaphore.waiterCount() == static_cast<std::size_t>(i + 1); });
    }
    auto resumed = [&] {
        std::lock_guard lock(orderMutex);
        return order.size();
    };
    for (std::size_t n = 1; n <= 3; ++n) {
        semaphore.signal();
        waitUntil([&] { return resumed() == n; });
        EXPECT_EQ(semaphore.value(), 0) << "the unit goes straight to the waiter";
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    semaphore.signal();
    EXPECT_EQ(semaphore.value(), 1);
    semaphore.signal();
    EXPECT_EQ(semaphore.value(), 2) << "no waiter: the free count grows";
}

TEST(AsyncSemaphoreTest, UnitsLimitConcurrency) {
    AsyncSemaphore semaphore(2);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                semaphore.wait();
                int now = ++inside;
                int seen = most.load();
                // Raises the peak unless another thread has stored a higher one; a failed exchange
                // reloads seen, so the comparison is made afresh.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --inside;
                semaphore.signal();
            }
        });
    }
    for (auto& w : workers) w.join();
    // At most 2, not exactly 2: the scheduler may never put two workers inside together.
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(semaphore.value(), 2);
}

} // namespace
} // namespace trovix::storage
