/*
 * Drives the reply scheduler with a manual clock and records what it asks for: triggers passed to
 * its check callback and wakes passed to a separate one. The scheduler is created, used and
 * released on the main executor, while the test thread blocks until each step is done. Moving the
 * clock makes timers due, and draining the executor then lets their callbacks run before anything
 * is compared.
 */
#include "OrvFeedbackKit/FeedbackReplyScheduler.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using Trigger = orv::ReplyCheckTrigger;

class FeedbackReplySchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        onSchedulerMain([&] {
            scheduler = orv::FeedbackReplyScheduler::create(
                10, [this](Trigger t) { checks.push_back(t); }, [this] { ++wakes; }, time.scheduler);
        });
    }
    void TearDown() override {
        onSchedulerMain([&] { scheduler.reset(); });
    }

    // Capturing locals by reference works because the caller waits until the work has run. Calling
    // this from the main executor would deadlock, as the posted task could not start.
    void onSchedulerMain(const std::function<void()>& work) {
        std::promise<void> done;
        platform::mainExecutor().post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    void advance(double seconds) {
        time.advance(seconds);
        platform::drainMainExecutor();
    }

    // Drains first so that callbacks already posted are included, then copies on the executor that
    // writes to the list.
    std::vector<Trigger> seen() {
        platform::drainMainExecutor();
        std::vector<Trigger> copy;
        onSchedulerMain([&] { copy = checks; });
        return copy;
    }

    testsupport::ManualTime time;
    std::shared_ptr<orv::FeedbackReplyScheduler> scheduler;
    std::vector<Trigger> checks; // main executor only
    int wakes = 0;               // main executor only
};

} // namespace

TEST_F(FeedbackReplySchedulerTest, TheLaunchCheckComesAfterItsDelayUnlessStoppedBefore) {
    onSchedulerMain([&] { scheduler->start(true); });
    advance(9.9);
    EXPECT_TRUE(seen().empty());
    advance(0.1);
    EXPECT_EQ(seen(), (std::vector<Trigger>{Trigger::launch}));

    // The list of checks is not cleared, so the one launch trigger from the first half is still in
    // it at the end.
    onSchedulerMain([&] {
        scheduler = orv::FeedbackReplyScheduler::create(
            10, [this](Trigger t) { checks.push_back(t); }, [this] { ++wakes; }, time.scheduler);
        scheduler->start(true);
    });
    advance(5);
    onSchedulerMain([&] { scheduler->stop(); });
    advance(10);
    EXPECT_EQ(seen().size(), 1u) << "stopped before the delay: no launch check";
}

TEST_F(FeedbackReplySchedulerTest, TheTimerKeepsOneDateAndItsFirstTolerance) {
    onSchedulerMain([&] { scheduler->start(false); });
    const auto at = time.clock.wallNow() + std::chrono::seconds(60);
    // The second call names the same date, so it changes nothing: the tolerance stays 6 instead of
    // becoming 9. A different date, as below, replaces the timer, and one pending entry remains.
    onSchedulerMain([&] {
        scheduler->schedule(at, 6);
        scheduler->schedule(at, 9);
    });
    EXPECT_EQ(scheduler->tolerance(), 6);
    EXPECT_EQ(time.scheduler.pending(), 1u);
    onSchedulerMain([&] { scheduler->schedule(at + std::chrono::seconds(1), -3); });
    EXPECT_EQ(scheduler->tolerance(), 0) << "a negative tolerance counts as 0";
    EXPECT_EQ(time.scheduler.pending(), 1u);
    // 61 s reaches the replaced date, 60 + 1 s after the start. The first date also lies within
    // this span, so a leftover timer would show up as a second trigger.
    advance(61);
    EXPECT_EQ(seen(), (std::vector<Trigger>{Trigger::timer}));
    advance(3600);
    EXPECT_EQ(seen().size(), 1u) << "the timer is not re-armed by itself";

    onSchedulerMain([&] {
        scheduler->schedule(time.clock.wallNow() + std::chrono::seconds(10), 1);
        scheduler->schedule(std::nullopt, 1);
    });
    advance(20);
    EXPECT_EQ(seen().size(), 1u) << "no date cancels the timer";
}

TEST_F(FeedbackReplySchedulerTest, MomentsOfTheApplicationAskForChecksAndAWakeOnlyCallsWake) {
    onSchedulerMain([&] { scheduler->menuDidBeginTracking(); });
    EXPECT_TRUE(seen().empty()) << "nothing is heard before start";
    // Two menu openings give two triggers, since the scheduler does not merge or throttle them.
    // The wake leaves no trigger between activation and connectivity and shows only in the wake
    // count.
    onSchedulerMain([&] {
        scheduler->start(false);
        scheduler->menuDidBeginTracking();
        scheduler->menuDidBeginTracking();
        scheduler->applicationDidBecomeActive();
        scheduler->systemDidWake();
        scheduler->connectivityRestored();
    });
    EXPECT_EQ(seen(), (std::vector<Trigger>{Trigger::menuOpened, Trigger::menuOpened, Trigger::activation,
                                            Trigger::connectivity}));
    onSchedulerMain([&] { EXPECT_EQ(wakes, 1); });
}
