// Worker pools: the order waiting work starts in, back-pressure on producers
// (but never on the pool's own workers), work that throws, workers that start
// as work needs them and end when the pool idles, workers the system refuses
// to start, and stopping with work still waiting.
#include "Platform/WorkerPool.hpp"

#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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

/// Work that holds its worker until release() is called.
class HeldWork {
public:
    WorkerPool::Work work() {
        return [released = released] { released.wait(); };
    }
    void release() { gate.set_value(); }

private:
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
};

TEST(WorkerPoolTest, WorkersStartAsWorkNeedsThemAndAllButOneEndWhenThePoolIdles) {
    testsupport::ManualTime time;
    auto o = options(4, 0, WorkerPool::Order::fifo);
    o.idleSeconds = 60;
    WorkerPool pool(o);
    EXPECT_EQ(pool.workers(), 1) << "an idle pool holds one thread";

    // Each item that takes the last free worker starts the next one, so a
    // free worker waits for the next item, up to the pool's bound.
    HeldWork held;
    for (int n = 1; n <= 5; ++n) {
        pool.post(held.work());
        const std::int64_t expected = std::min<std::int64_t>(4, n + 1);
        ASSERT_TRUE(eventually([&] { return pool.workers() == expected; })) << n << " items: " << pool.workers();
        ASSERT_TRUE(eventually([&] { return pool.running() == std::min(n, 4); }));
    }
    EXPECT_EQ(pool.queued(), 1);
    held.release();
    pool.waitUntilIdle();
    EXPECT_EQ(pool.completed(), 5);

    // Work within the idle time keeps the workers; a whole idle time without
    // any ends all but one of them.
    time.advance(59);
    pool.post([] {});
    pool.waitUntilIdle();
    time.advance(1);
    EXPECT_EQ(pool.workers(), 4);
    time.advance(60);
    ASSERT_TRUE(eventually([&] { return pool.workers() == 1; })) << pool.workers();

    // The pool grows again for the next work.
    HeldWork again;
    pool.post(again.work());
    pool.post(again.work());
    ASSERT_TRUE(eventually([&] { return pool.running() == 2; }));
    again.release();
    pool.waitUntilIdle();
    EXPECT_EQ(pool.completed(), 8);
}

TEST(WorkerPoolTest, WorkersRunAtThePriorityOfTheThreadThatMadeThePoolWhoeverPosts) {
    const auto niceness = [] {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const int creator = niceness();
    WorkerPool pool(options(3, 0, WorkerPool::Order::fifo));
    std::mutex mutex;
    std::vector<int> seen;
    HeldWork held;
    // A producer below normal priority (an upkeep pass) posts the work that
    // makes the pool grow: the new workers must not inherit its priority.
    std::thread producer([&] {
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), creator + 5), 0);
        for (int n = 0; n < 3; ++n)
            pool.post([&, work = held.work()] {
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(niceness());
                }
                work();
            });
    });
    producer.join();
    ASSERT_TRUE(eventually([&] { return pool.running() == 3; }));
    held.release();
    pool.waitUntilIdle();
    EXPECT_EQ(seen, std::vector<int>(3, creator));
}

TEST(WorkerPoolTest, APoolWhoseNextWorkerIsRefusedGoesOnWithTheWorkersItHas) {
    testsupport::ManualTime time;
    std::atomic<int> starts{0};
    std::vector<std::string> lines;
    std::mutex linesMutex;
    auto o = options(4, 0, WorkerPool::Order::fifo);
    o.log = [&](std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    };
    // The system gives this pool two threads, as under a tight address-space limit.
    o.startThread = [&](std::function<void()> run) {
        if (starts++ >= 2) throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
        return std::thread(std::move(run));
    };
    WorkerPool pool(o);
    std::atomic<int> ran{0};
    HeldWork held;
    pool.post(held.work());
    for (int n = 0; n < 6; ++n) pool.post([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran.load() == 6; })) << "the second worker runs the rest";
    EXPECT_EQ(pool.workers(), 2);
    EXPECT_GE(pool.startFailures(), 1);
    held.release();
    pool.waitUntilIdle();
    EXPECT_EQ(pool.completed(), 7);
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("could not start a worker thread (2 of 4 running)"), std::string::npos) << lines.front();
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
