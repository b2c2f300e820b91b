/*
 * Tests running work on the main and background queues, with and without a delay, and sleeping
 * that can be cancelled. Delays and sleeps follow a manual clock, so a test first lets the timer
 * be scheduled and then moves time to fire it. Work on other threads is awaited through real time
 * limits, joins or by draining the main executor before results are read.
 */
#include "UlaTools/Dispatch.hpp"

#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    testsupport::ManualTime time;
    // Declared after `time` because members are initialised in order and this reads its clock.
    const platform::Instant t0 = time.clock.now();

    double now() const { return platform::toSeconds(time.clock.now() - t0); }

    /// Waits (without moving time) until `count` timers are pending: a sleeping
    /// thread has then scheduled its wake-up.
    void waitForPending(std::size_t count) {
        while (time.scheduler.pending() != count) std::this_thread::yield();
    }
};

} // namespace

TEST_F(DispatchTest, RunOnMainQueueImmediatelyIgnoresTheDelay) {
    std::atomic<bool> onMain{false};
    ula::runOnMainQueue(2.0, true, [&] { onMain = platform::isMainThread(); });
    platform::drainMainExecutor();
    EXPECT_TRUE(onMain);
    // No timer was ever scheduled, so the delay of 2 seconds was dropped and not merely shortened.
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(DispatchTest, RunOnMainQueueAfterADelayWaitsForTheClock) {
    std::vector<double> ranAt; // touched on the main executor only; read after draining
    ula::runOnMainQueue(0.5, false, [&] { ranAt.push_back(now()); });
    ula::runOnMainQueue(-1.0, false, [&] { ranAt.push_back(-now()); });
    time.advance(0);
    platform::drainMainExecutor();
    ASSERT_EQ(ranAt.size(), 1u); // a delay of 0 or less runs as soon as possible
    // 0.4 seconds is short of the 0.5 asked for; the further 0.1 below reaches it.
    time.advance(0.4);
    platform::drainMainExecutor();
    EXPECT_EQ(ranAt.size(), 1u);
    time.advance(0.1);
    platform::drainMainExecutor();
    ASSERT_EQ(ranAt.size(), 2u);
    EXPECT_DOUBLE_EQ(ranAt[1], 0.5);
}

TEST_F(DispatchTest, RunOnBackgroundQueueWorksOffMainAndCompletesOnMain) {
    std::promise<std::pair<bool, int>> completed;
    // Starts as true, so that false at the end can only come from the work itself.
    std::atomic<bool> workOnMain{true};
    std::atomic<bool> started{false};
    ula::runOnBackgroundQueue(
        ula::QualityOfService::background, 9.0, false,
        [&] {
            started = true;
            workOnMain = platform::isMainThread();
            return 42;
        },
        [&](int result) {
            completed.set_value({platform::isMainThread(), result});
        });
    // 0.1 seconds before the delay of 9 ends, the work must not have begun.
    time.advance(8.9);
    EXPECT_FALSE(started);
    time.advance(0.1);
    auto future = completed.get_future();
    // This limit is real time: the background thread is not driven by the manual clock, and the
    // completion sets the promise once the work is done.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(workOnMain);
    EXPECT_EQ(future.get(), std::make_pair(true, 42));
}

TEST_F(DispatchTest, RunOnBackgroundQueueImmediatelyWithoutAResult) {
    std::promise<void> completed;
    std::atomic<bool> worked{false};
    // The immediate flag skips the 5 second delay, as the clock is never advanced here. Without a
    // result the completion takes no argument.
    ula::runOnBackgroundQueue(
        ula::QualityOfService::utility, 5.0, true, [&] { worked = true; }, [&] { completed.set_value(); });
    ASSERT_EQ(completed.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(worked);
}

TEST_F(DispatchTest, SleepsEndWhenTheClockPassesTheirDuration) {
    struct Case {
        std::function<void()> sleep;
        double shortest, longest;
    };
    // A negative duration and NaN count as 0. They still schedule a timer, which the wait for one
    // pending timer below relies on.
    const std::vector<Case> cases = {
        {[] { ula::sleepSeconds(1.25); }, 1.25, 1.25},
        {[] { ula::sleepSeconds(-4.0); }, 0.0, 0.0},
        {[] { ula::sleepSeconds(std::nan("")); }, 0.0, 0.0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::thread sleeper(cases[i].sleep);
        // Moving the clock before the sleeper has scheduled its timer would shift its wake-up to a
        // later time and leave it asleep.
        waitForPending(1);
        if (cases[i].shortest > 0.001) {
            // For 1.25 seconds the clock first moves to 1.249, where the timer must still be
            // pending; the next step takes it past the end.
            time.advance(cases[i].shortest - 0.001);
            EXPECT_EQ(time.scheduler.pending(), 1u) << "case " << i << " woke too early";
        }
        time.advance(cases[i].longest);
        EXPECT_EQ(time.scheduler.pending(), 0u) << "case " << i << " still asleep";
        sleeper.join();
    }
}

TEST_F(DispatchTest, CancellingASleepEndsItAtOnce) {
    std::stop_source stop;
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
        ula::sleepSeconds(6.0, stop.get_token());
        returned = true;
    });
    // Makes sure the stop interrupts a sleep in progress, not one that has yet to begin.
    waitForPending(1);
    stop.request_stop();
    sleeper.join(); // no time moved: only the cancellation can end the sleep
    EXPECT_TRUE(returned);
    EXPECT_EQ(time.scheduler.pending(), 0u); // its timer is gone too

    // Runs on the test thread, where nobody would move the clock; if the stopped token were
    // ignored, the test would hang here.
    ula::sleepSeconds(1e12, stop.get_token()); // already cancelled: returns at once
}
