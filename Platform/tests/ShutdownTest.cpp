// Ending the process-wide workers: stopped queues and schedulers drop later
// work without leaving anyone waiting on it, and stopProcessWorkers() joins
// the background threads before it stops the registered objects, newest first.
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/Shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ShutdownTest, aStoppedSerialQueueRunsWhatWasQueuedAndDropsTheRest) {
    platform::SerialQueue queue("test");
    std::promise<void> gate;
    std::atomic<int> ran{0};
    queue.post([&] { gate.get_future().wait(); });
    queue.post([&] { ++ran; });
    std::thread stopper([&] { queue.stop(); });
    gate.set_value();
    stopper.join();
    EXPECT_EQ(ran, 1);

    // None of these may wait for work that will never run.
    queue.post([&] { ++ran; });
    queue.sync([&] { ++ran; });
    queue.drain();
    queue.stop();
    EXPECT_EQ(ran, 1);
}

TEST(ShutdownTest, aStoppedSchedulerDropsItsTimersAndLaterOnes) {
    platform::Scheduler scheduler(platform::Clock::system());
    std::atomic<int> ran{0};
    scheduler.after(platform::seconds(3600.0), [&] { ++ran; });
    scheduler.stop();
    EXPECT_EQ(scheduler.pending(), 0u);
    scheduler.after(platform::seconds(0.0), [&] { ++ran; });
    EXPECT_EQ(scheduler.pending(), 0u);
    scheduler.stop();
    EXPECT_EQ(ran, 0);
}

// Runs in a process of its own (the process-wide stop can happen only once)
// and exits 0 when every step happened in the expected order.
[[noreturn]] void stopEverythingAndCheckTheOrder() {
    std::mutex mutex;
    std::vector<std::string> steps;
    auto note = [&](const std::string& step) {
        std::lock_guard lock(mutex);
        steps.push_back(step);
    };
    platform::registerProcessWorker([&] { note("first"); });
    platform::registerProcessWorker([&] { note("second"); });
    platform::registerProcessWorker([&] {
        note("third");
        platform::registerProcessWorker([&] { note("registered while stopping"); });
    });
    // The background thread ends only once the gate opens, which may be
    // before or after stopProcessWorkers() has begun: either way it must
    // end before any registered stop runs.
    std::promise<void> gate;
    platform::startProcessThread([&, opened = gate.get_future().share()] {
        opened.wait();
        note("background thread");
    });
    std::thread opener([&] { gate.set_value(); });
    platform::stopProcessWorkers();
    opener.join();
    platform::registerProcessWorker([&] { note("registered afterwards"); });
    platform::startProcessThread([&] { note("started afterwards"); });
    note("returned");

    const std::vector<std::string> expected = {"background thread", "third",  "registered while stopping",
                                               "second",            "first",  "registered afterwards",
                                               "started afterwards", "returned"};
    std::exit(steps == expected ? 0 : 1);
}

TEST(ShutdownTest, stopProcessWorkersJoinsBackgroundThreadsThenStopsTheNewestFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopEverythingAndCheckTheOrder(), ::testing::ExitedWithCode(0), "");
}

} // namespace
