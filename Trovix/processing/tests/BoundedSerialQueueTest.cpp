// The process-wide serial queues (image writes, text-layer merges): order,
// the bound on outstanding blocks, and that the queue survives a throwing block.
#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"
#include "Trovix/processing/ThumbnailWriteQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::processing {
namespace {

struct Backlog {
    int accepted = 0;        ///< enqueue calls that returned while the first block was held
    bool producerWaits = false; ///< the next caller was blocked in enqueue()
    std::vector<int> order;  ///< the order the blocks ran in
};

// Holds the first block and enqueues `attempts` blocks from a producer thread
// until the producer is blocked (or done), then lets everything run.
Backlog backlogWhileFirstBlockHeld(BoundedSerialQueue& queue, int attempts) {
    Backlog backlog;
    std::atomic<bool> release{false};
    std::atomic<int> returned{0};
    std::mutex orderMutex;
    std::thread producer([&] {
        for (int i = 0; i < attempts; ++i) {
            queue.enqueue([&, i] {
                release.wait(false);
                std::lock_guard lock(orderMutex);
                backlog.order.push_back(i);
            });
            ++returned;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.waitingEnqueuers() == 0 && returned < attempts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    backlog.producerWaits = queue.waitingEnqueuers() == 1;
    backlog.accepted = returned;
    release = true;
    release.notify_all();
    producer.join();
    queue.drain();
    return backlog;
}

TEST(BoundedSerialQueueTest, acceptsExactlyItsBoundThenMakesTheCallerWait) {
    ThumbnailWriteQueue writes(3);
    DigitalTextEnrichmentQueue merges(2);
    struct Case {
        const char* name;
        BoundedSerialQueue& queue;
        int bound;
    };
    const std::vector<Case> cases = {
        {"image writes (3)", writes, 3},
        {"text-layer merges (2)", merges, 2},
        {"shared image writes", ThumbnailWriteQueue::shared(), 8},
        {"shared text-layer merges", DigitalTextEnrichmentQueue::shared(), 4},
    };
    for (const auto& c : cases) {
        const int attempts = c.bound + 3;
        const auto backlog = backlogWhileFirstBlockHeld(c.queue, attempts);
        EXPECT_TRUE(backlog.producerWaits) << c.name;
        EXPECT_EQ(backlog.accepted, c.bound) << c.name;
        std::vector<int> expected;
        for (int i = 0; i < attempts; ++i) expected.push_back(i);
        EXPECT_EQ(backlog.order, expected) << c.name;
    }
}

TEST(BoundedSerialQueueTest, aThrowingBlockIsReportedAndFreesItsPlace) {
    std::vector<std::string> failures;
    BoundedSerialQueue queue("test", 1, [&](const std::string& message) { failures.push_back(message); });
    queue.enqueue([] { throw std::runtime_error("disk full"); });
    bool ran = false;
    queue.enqueue([&] { ran = true; }); // would wait forever if the failed block kept its place
    queue.drain();
    EXPECT_TRUE(ran);
    EXPECT_EQ(failures, std::vector<std::string>{"disk full"});
}

TEST(BoundedSerialQueueTest, stopReleasesAWaitingProducerAndDropsLaterBlocks) {
    BoundedSerialQueue queue("test", 1);
    std::promise<void> gate;
    std::atomic<int> ran{0};
    queue.enqueue([&] { gate.get_future().wait(); });
    std::thread producer([&] { queue.enqueue([&] { ++ran; }); }); // waits: the bound is taken
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.waitingEnqueuers() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(queue.waitingEnqueuers(), 1);
    // stop() waits for the held block, so it runs beside the test.
    std::thread stopper([&] { queue.stop(); });
    producer.join(); // returns without its block having been queued
    gate.set_value();
    stopper.join();
    queue.enqueue([&] { ++ran; }); // returns at once although nothing will run it
    queue.drain();
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace trovix::processing
