// Worker pools: the order waiting work starts in, back-pressure on producers
// (but never on the pool's own workers), work that throws, workers the system
// refuses to start, and stopping with work still waiting.
#include "Platform/WorkerPool.hpp"

#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using platform::WorkerPool;
using namespace std::chrono_literals;

/// Waits (bounded) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::yield();
    }
    return condition();
}

WorkerPool::Options options(std::int64_t workers, std::size_t capacity, WorkerPool::Order order) {
    WorkerPool::Options o;
    o.label = "test";
    o.workers = workers;
    o.capacity = capacity;
    o.order = order;
    o.log = [](std::string_view) {};
    return o;
}

TEST(WorkerPoolTest, WaitingWorkStartsInTheOrderOfThePool) {
    struct Case {
        WorkerPool::Order order;
        std::vector<int> starts;
    } cases[] = {
        {WorkerPool::Order::fifo, {0, 1, 2, 3}},
        {WorkerPool::Order::lifo, {0, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        WorkerPool pool(options(1, 0, c.order));
        std::mutex mutex;
        std::vector<int> starts;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        for (int n = 0; n < 4; ++n) {
            pool.post([&, n, released] {
                {
                    std::lock_guard lock(mutex);
                    starts.push_back(n);
                }
                if (n == 0) released.wait();
            });
        }
        EXPECT_EQ(pool.running(), 1) << "the first item starts inside post()";
        EXPECT_EQ(pool.queued(), 3);
        release.set_value();
        pool.waitUntilIdle();
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(pool.completed(), 4);
    }
}

TEST(WorkerPoolTest, AProducerWaitsWhileTheQueueIsFull) {
    constexpr std::size_t capacity = 2;
    WorkerPool pool(options(1, capacity, WorkerPool::Order::fifo));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first item holds the only worker until a helper sees the queue full;
    // without back-pressure the producer would have queued everything by then.
    std::thread helper([&] {
        eventually([&] { return pool.queued() == static_cast<std::int64_t>(capacity); });
        release.set_value();
    });
    std::int64_t mostWaiting = 0;
    pool.post([released] { released.wait(); });
    for (int n = 0; n < 10; ++n) {
        pool.post([] {});
        mostWaiting = std::max(mostWaiting, pool.queued());
    }
    helper.join();
    pool.waitUntilIdle();
    EXPECT_LE(mostWaiting, static_cast<std::int64_t>(capacity));
    EXPECT_EQ(pool.completed(), 11);
}

TEST(WorkerPoolTest, WorkMayQueueMoreWorkIntoItsFullPoolAndThrowingWorkStillCounts) {
    WorkerPool pool(options(1, 1, WorkerPool::Order::fifo));
    std::atomic<int> children{0};
    pool.post([&] {
        for (int n = 0; n < 5; ++n) pool.post([&] { ++children; });  // would block a producer at the second
        throw std::runtime_error("broken document");
    });
    pool.waitUntilIdle();
    EXPECT_EQ(children.load(), 5);
    EXPECT_EQ(pool.completed(), 6);
}

TEST(WorkerPoolTest, AWorkerTheSystemRefusesIsRetriedAndItsWorkWaits) {
    testsupport::ManualTime time;
    std::atomic<int> refusals{2};
    std::vector<std::string> lines;
    auto o = options(1, 0, WorkerPool::Order::fifo);
    o.retrySeconds = 1.0;
    o.log = [&](std::string_view line) { lines.emplace_back(line); };
    o.startThread = [&](std::function<void()> run) {
        if (refusals-- > 0) throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
        return std::thread(std::move(run));
    };
    WorkerPool pool(o);
    EXPECT_EQ(pool.workers(), 0);
    EXPECT_EQ(pool.startFailures(), 1);

    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_EQ(pool.queued(), 1) << "the work waits for a worker, it is not dropped";
    time.advance(1.0); // the retry fails once more
    EXPECT_EQ(pool.startFailures(), 2);
    EXPECT_FALSE(ran.load());
    time.advance(1.0); // and then succeeds
    pool.waitUntilIdle();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(pool.workers(), 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("could not start a worker thread"), std::string::npos);
    EXPECT_NE(lines[0].find("retrying"), std::string::npos);
}

TEST(WorkerPoolTest, StopDropsWaitingWorkAndReleasesABlockedProducer) {
    WorkerPool pool(options(1, 1, WorkerPool::Order::fifo));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    pool.post([&, released] {
        released.wait();
        ++ran;
    });
    pool.post([&] { ++ran; });               // fills the queue
    std::thread producer([&] { pool.post([&] { ++ran; }); }); // blocks until the pool stops
    std::thread stopper([&] { pool.stop(); });
    ASSERT_TRUE(eventually([&] { return pool.queued() == 0; }));
    producer.join();
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), 1) << "only the running item finished";
    pool.post([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1) << "a stopped pool runs nothing";
}

} // namespace
