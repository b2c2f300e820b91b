/*
 * Checks timers and serial queues, the two ways of running work later or elsewhere. Timer order is
 * tested on a manual clock that moves when the test advances it, so exact times can be compared;
 * one test uses the shared scheduler and real time to show that due work runs at all. The queue
 * tests check order, thread identity and that sync waits for what was posted before.
 */
#include "Platform/Scheduler.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <vector>

using namespace std::chrono_literals;

TEST(SchedulerTest, ManualTimeRunsTimersInDeadlineOrderWithoutSleeping) {
    testsupport::ManualTime time;
    std::vector<std::pair<int, double>> ran;
    auto t0 = time.clock.now();
    auto note = [&](int n) { ran.emplace_back(n, platform::toSeconds(time.clock.now() - t0)); };
    // Scheduled before the one-second timer but due after it, so running in order of scheduling
    // would fail the test.
    time.scheduler.after(platform::seconds(2.0), [&] { note(2); });
    time.scheduler.after(platform::seconds(1.0), [&] {
        note(1);
        // Due at 1.0 + 0.5 = 1.5, within the same advance that runs its parent. The clock must
        // therefore stand at each deadline while its timer runs, not at the end of the advance.
        time.scheduler.after(platform::seconds(0.5), [&] { note(3); });  // scheduled from a timer
    });
    auto cancelled = time.scheduler.after(platform::seconds(0.2), [&] { note(99); });
    EXPECT_EQ(time.scheduler.nextDeadline(), t0 + platform::seconds(0.2));
    EXPECT_TRUE(time.scheduler.cancel(cancelled));
    EXPECT_EQ(time.scheduler.nextDeadline(), t0 + platform::seconds(1.0));

    time.advance(0.9);
    EXPECT_TRUE(ran.empty());
    time.advance(5.0);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], std::make_pair(1, 1.0));
    EXPECT_EQ(ran[1], std::make_pair(3, 1.5));
    EXPECT_EQ(ran[2], std::make_pair(2, 2.0));
    // 0.9 + 5.0: after the last timer the clock still moves on to the full time asked for.
    EXPECT_DOUBLE_EQ(platform::toSeconds(time.clock.now() - t0), 5.9);
    // A timer cancelled before can't be cancelled again; the answer is false, not an error.
    EXPECT_FALSE(time.scheduler.cancel(cancelled));
    EXPECT_EQ(time.scheduler.nextDeadline(), std::nullopt);
}

TEST(SchedulerTest, TheRealSchedulerRunsDueWork) {
    std::promise<void> ran;
    platform::Scheduler::shared().after(platform::seconds(0.001), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SchedulerTest, SecondsConversionRejectsNonsense) {
    EXPECT_EQ(platform::seconds(-1.0), platform::Duration::zero());
    EXPECT_EQ(platform::seconds(std::nan("")), platform::Duration::zero());
    // A huge number of seconds must not overflow into a small or negative duration.
    EXPECT_GT(platform::seconds(1e300), platform::seconds(1e9));
    EXPECT_EQ(platform::seconds(0.25), 250ms);
}

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
    platform::SerialQueue queue("test");
    std::vector<int> order;
    bool onQueue = false;
    for (int i = 0; i < 100; ++i) queue.post([&, i] { order.push_back(i); });
    // sync returns after the work posted before it has run, so order and onQueue can then be read
    // from this thread without a lock.
    queue.sync([&] { onQueue = queue.isCurrent(); });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, TheMainExecutorIsASeparateThreadInTests) {
    std::promise<bool> onMain;
    platform::mainExecutor().post([&] { onMain.set_value(platform::isMainThread()); });
    EXPECT_TRUE(onMain.get_future().get());
    EXPECT_FALSE(platform::isMainThread());
}
