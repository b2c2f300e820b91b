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
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(DispatchTest, RunOnMainQueueAfterADelayWaitsForTheClock) {
    std::vector<double> ranAt; // touched on the main executor only; read after draining
    ula::runOnMainQueue(0.5, false, [&] { ranAt.push_back(now()); });
    ula::runOnMainQueue(-1.0, false, [&] { ranAt.push_back(-now()); });
    time.advance(0);
    platform::drainMainExecutor();
    ASSERT_EQ(ranAt.size(), 1u); // a delay of 0 or less runs as soon as possible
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
    time.advance(8.9);
    EXPECT_FALSE(started);
    time.advance(0.1);
    auto future = completed.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(workOnMain);
    EXPECT_EQ(future.get(), std::make_pair(true, 42));
}

TEST_F(DispatchTest, RunOnBackgroundQueueImmediatelyWithoutAResult) {
    std::promise<void> completed;
    std::atomic<bool> worked{false};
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
    const std::vector<Case> cases = {
        {[] { ula::sleepRandomMilliseconds(); }, 0.005, 0.030},
        {[] { ula::sleepRandomSeconds(); }, 1.0, 2.5},
        {[] { ula::sleepRandomLong(); }, 5.0, 7.5},
        {[] { ula::sleepSeconds(1.25); }, 1.25, 1.25},
        {[] { ula::sleepWholeSeconds(3); }, 3.0, 3.0},
        {[] { ula::sleepSeconds(-4.0); }, 0.0, 0.0},
        {[] { ula::sleepSeconds(std::nan("")); }, 0.0, 0.0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::thread sleeper(cases[i].sleep);
        waitForPending(1);
        if (cases[i].shortest > 0.001) {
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
        ula::sleepRandomLong(stop.get_token());
        returned = true;
    });
    waitForPending(1);
    stop.request_stop();
    sleeper.join(); // no time moved: only the cancellation can end the sleep
    EXPECT_TRUE(returned);
    EXPECT_EQ(time.scheduler.pending(), 0u); // its timer is gone too

    ula::sleepWholeSeconds(1'000'000'000'000, stop.get_token()); // already cancelled: returns at once
}

TEST_F(DispatchTest, StopwatchAddsRunningPeriods) {
    ula::Stopwatch watch(time.clock);
    EXPECT_EQ(watch.elapsedTime(), 0.0);
    EXPECT_FALSE(watch.startTime());
    watch.stop(); // stopping a stopped watch changes nothing
    EXPECT_EQ(watch.accumulatedTime(), 0.0);

    watch.start();
    time.advance(1);
    watch.stop();
    time.advance(10);
    watch.start();
    time.advance(2);
    EXPECT_DOUBLE_EQ(watch.elapsedTime(), 3.0);
    EXPECT_DOUBLE_EQ(watch.accumulatedTime(), 1.0);
    watch.stop();
    time.advance(5);
    EXPECT_DOUBLE_EQ(watch.elapsedTime(), 3.0);

    watch.start();
    time.advance(1);
    watch.start(); // restarting discards the running period
    time.advance(1);
    EXPECT_DOUBLE_EQ(watch.elapsedTime(), 4.0);

    watch.reset();
    EXPECT_EQ(watch.elapsedTime(), 0.0);
    EXPECT_FALSE(watch.startTime());
}

TEST_F(DispatchTest, TrailingThrottleRunsABurstOnceAfterTheLastCall) {
    ula::Throttle throttle(time.scheduler);
    std::vector<double> runs; // main executor only; read after draining
    for (double at : {0.0, 0.3, 0.6}) {
        time.advance(at - now());
        throttle.trigger(1.0, false, [&] { runs.push_back(now()); });
    }
    time.advance(0.99);
    platform::drainMainExecutor();
    EXPECT_TRUE(runs.empty());
    time.advance(0.01);
    platform::drainMainExecutor();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_DOUBLE_EQ(runs[0], 1.6);
    EXPECT_EQ(throttle.lastFired(), t0); // trailing mode never moves it
    time.advance(5);
    platform::drainMainExecutor();
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(DispatchTest, LeadingThrottleRunsAtOnceAfterAQuietIntervalThenDefers) {
    ula::Throttle throttle(time.scheduler);
    std::vector<std::pair<char, double>> runs;
    auto action = [&](char tag) { return [&, tag] { runs.emplace_back(tag, now()); }; };

    throttle.trigger(1.0, true, action('c')); // within the first interval after construction: deferred
    time.advance(1.0);
    platform::drainMainExecutor();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::make_pair('c', 1.0));
    EXPECT_EQ(throttle.lastFired(), t0); // a deferred run leaves it alone

    time.advance(4.0);
    throttle.trigger(1.0, true, action('a')); // at 5.0: runs at once, on this thread
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], std::make_pair('a', 5.0));
    EXPECT_EQ(throttle.lastFired(), t0 + platform::seconds(5.0));

    time.advance(0.2);
    throttle.trigger(1.0, true, action('b')); // at 5.2: deferred by the full interval
    time.advance(0.99);
    platform::drainMainExecutor();
    EXPECT_EQ(runs.size(), 2u);
    time.advance(0.01);
    platform::drainMainExecutor();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].first, 'b');
    EXPECT_DOUBLE_EQ(runs[2].second, 6.2);
    EXPECT_EQ(throttle.lastFired(), t0 + platform::seconds(5.0));
}

TEST_F(DispatchTest, DestroyingAThrottleCancelsItsDeferredRun) {
    bool ran = false;
    {
        ula::Throttle throttle(time.scheduler);
        throttle.trigger(1.0, false, [&] { ran = true; });
        EXPECT_TRUE(throttle.timer());
    }
    time.advance(2);
    platform::drainMainExecutor();
    EXPECT_FALSE(ran);
}
