#pragma once
// Waiting for another thread to reach a state that no event announces (a
// waiter queued on a guard or semaphore, work done in the background), by
// polling without any timer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace testsupport {

/// Spins until `done` holds; fails the test after a generous bound.
template <typename Condition> void waitUntil(Condition done) {
    for (long i = 0; i < 200'000'000 && !done(); ++i) std::this_thread::yield();
    ASSERT_TRUE(done());
}

/// Polls `condition` until it holds; false when it still doesn't after two
/// minutes (generous, for loaded machines).
template <typename Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace testsupport
