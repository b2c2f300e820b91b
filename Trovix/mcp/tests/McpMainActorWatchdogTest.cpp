// The main-thread watchdog of tool calls, on a manual clock: a free main
// thread never cuts a call short, a held one does after two failed probes.
#include "Trovix/mcp/McpMainActorWatchdog.hpp"

#include "TestSupport/ManualTime.hpp"
#include "Trovix/api/tests/TestApi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace trovix::mcp {
namespace {

using api::testing::MainThreadBlock;

// Time until a check of the main thread comes due. Like the limit below it is measured on the
// manual clock, so no test waits these seconds for real.
constexpr auto checkEvery = std::chrono::seconds(5);
constexpr auto probeLimit = std::chrono::seconds(2);

/// An operation that runs until released and then answers "done".
class HeldOperation {
public:
    std::function<McpToolResult()> operation() {
        // Captures copies of the shared future and the shared flag instead of this. The operation
        // can then outlive the call that started it without depending on the object's address.
        return [released = released, finished = finished] {
            released.wait();
            finished->store(true);
            return McpToolResult{{McpToolContent::textItem("done")}, false, std::nullopt};
        };
    }
    // May be called only once per object, since a second set_value on the same promise throws.
    void release() { gate.set_value(); }
    bool hasFinished() const { return finished->load(); }

private:
    // Must stay declared before released, whose initialiser takes the future from it.
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

class McpMainActorWatchdogTest : public ::testing::Test {
protected:
    // Counts the probes and then runs the real check against the manual scheduler. The counter is
    // atomic because probes can start on a thread other than the test's.
    McpMainActorWatchdog::Probe probe() {
        return [this](McpMainActorWatchdog::ProbeAnswer answer) {
            ++probes;
            McpMainActorWatchdog::mainActorResponds(probeLimit, platform::mainExecutor(), time.scheduler,
                                                    std::move(answer));
        };
    }
    // The watched call blocks until it has an answer, so it runs on its own thread. The future
    // comes from std::async and waits in its destructor, so a test must let the call end before
    // leaving.
    std::future<McpToolResult> runWatched(std::function<McpToolResult()> operation) {
        auto call = std::async(std::launch::async, [this, operation] {
            return McpMainActorWatchdog::run(true, checkEvery, time.scheduler, probe(), operation);
        });
        // Waits until the first check is scheduled. Advancing the clock earlier would find no
        // timer to fire.
        waitForPendingTimers(1);
        return call;
    }
    void waitForPendingTimers(std::size_t count) {
        // Uses real time, because the other thread has to make progress by itself. The 30 seconds
        // only keep a broken test from hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (time.scheduler.pending() != count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_EQ(time.scheduler.pending(), count);
    }
    void advanceToNextTimer() {
        // Moves the clock exactly to the earliest deadline, so later timers do not fire along with
        // it.
        const auto next = time.scheduler.nextDeadline();
        ASSERT_TRUE(next);
        time.scheduler.advance(*next - time.clock.now());
    }
    /// One probe round: the check comes due; then the main thread answers, or
    /// (while it is held) the probe's limit passes.
    void probeRound(bool mainThreadFree) {
        // Fires the due check, which starts the probe. With a held main thread the second advance
        // then reaches the probe's limit, so the caller must keep a MainThreadBlock alive for a
        // missed round.
        advanceToNextTimer();
        if (mainThreadFree)
            platform::drainMainExecutor();
        else
            advanceToNextTimer();
    }

    testsupport::ManualTime time;
    std::atomic<int> probes{0};
};

TEST_F(McpMainActorWatchdogTest, unwatchedCallsRunDirectly) {
    // With watching switched off the operation runs on the calling thread, and no timer is ever
    // left behind.
    const auto caller = std::this_thread::get_id();
    const auto result = McpMainActorWatchdog::run(false, checkEvery, time.scheduler, probe(), [caller] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        return McpToolResult{{McpToolContent::textItem("own")}, false, std::nullopt};
    });
    EXPECT_EQ(result.content.at(0).text, "own");
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(McpMainActorWatchdogTest, aQuickCallNeverProbes) {
    const auto result = McpMainActorWatchdog::run(true, checkEvery, time.scheduler, probe(), [] {
        return McpToolResult{{McpToolContent::textItem("quick")}, false, std::nullopt};
    });
    EXPECT_EQ(result.content.at(0).text, "quick");
    waitForPendingTimers(0);
    // 60 seconds would have room for twelve checks 5 seconds apart, so a timer that survived the
    // call would show up in the probe count.
    time.advance(60);
    EXPECT_EQ(probes.load(), 0);
}

TEST_F(McpMainActorWatchdogTest, oneMissedProbeFollowedByAnAnswerLetsTheCallFinish) {
    HeldOperation tool;
    auto call = runWatched(tool.operation());
    {
        MainThreadBlock block;
        probeRound(false); // missed
    }
    probeRound(true); // answered: the count starts again
    {
        MainThreadBlock block;
        probeRound(false); // missed once more, still only one in a row
    }
    // Two probes were missed in all, but never two in a row, so the call must still be running. A
    // wait of zero seconds asks this without blocking.
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Has to come before get(), which would otherwise wait forever for the held operation.
    tool.release();
    const auto result = call.get();
    EXPECT_FALSE(result.isError);
    EXPECT_EQ(result.content.at(0).text, "done");
    // One missed, one answered, one missed.
    EXPECT_EQ(probes.load(), 3);
}

TEST_F(McpMainActorWatchdogTest, aHeldMainThreadEndsTheCallAfterTwoMissedProbesWhileTheToolRunsOn) {
    HeldOperation tool;
    auto call = runWatched(tool.operation());
    MainThreadBlock block;
    probeRound(false);
    // A single missed probe does not end the call yet; the second round below does.
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    probeRound(false);
    const auto result = call.get();
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.content.at(0).text, "Trovix is waiting for an open window or dialog (for example \"Update "
                                         "available\"). Close it in the app, then call the tool again.");
    EXPECT_FALSE(result.structuredContent);
    EXPECT_FALSE(tool.hasFinished()) << "the tool is not cancelled";
    EXPECT_EQ(time.scheduler.pending(), 0u) << "no more probes";
    // The answer went out while the operation was still waiting. Releasing it now lets its thread
    // finish.
    tool.release();
    block.release();
}

TEST_F(McpMainActorWatchdogTest, aToolThatGivesUpOnTheHeldMainThreadIsAnsweredWithTheWatchdogsAdvice) {
    // A window route stops waiting for the main thread after a while and
    // fails; after a missed probe, one more probe decides whose answer goes out.
    const std::string gaveUp = "The application window did not answer";
    struct Case {
        std::string name;
        bool mainThreadFreeAgain;
        std::string answer;
    };
    const Case cases[] = {
        {"still held: the advice to close the window", false,
         McpMainActorWatchdog::blockedResult().content.at(0).text.value()},
        {"free again: the tool's own answer", true, gaveUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the count starts again for each of them and the wait for
        // the second probe below stays valid.
        probes = 0;
        std::promise<void> giveUp;
        auto call = runWatched([gaveUp, failed = giveUp.get_future().share()] {
            failed.wait();
            return McpToolResult::failure(gaveUp);
        });
        MainThreadBlock block;
        probeRound(false);
        // Must happen before the tool gives up, so that the extra probe already finds a free main
        // thread.
        if (c.mainThreadFreeAgain) block.release();
        giveUp.set_value();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (probes.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_EQ(probes.load(), 2) << "the failure is checked with one more probe";
        // Free again, the drain lets the queued probe answer. Still held, the probe can only end
        // by its limit, so its timer has to be pending before the clock moves.
        if (c.mainThreadFreeAgain) {
            platform::drainMainExecutor();
        } else {
            waitForPendingTimers(1);
            advanceToNextTimer();
        }
        const auto result = call.get();
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.content.at(0).text, c.answer);
        block.release();
        // Runs what the probes left queued on the main thread, so nothing from this row reaches
        // into the next one.
        platform::drainMainExecutor();
        EXPECT_EQ(time.scheduler.pending(), 0u);
    }
    // A failure without a missed probe is the tool's own, at once.
    const auto quick = McpMainActorWatchdog::run(true, checkEvery, time.scheduler, probe(),
                                                 [] { return McpToolResult::failure("Document not found"); });
    EXPECT_EQ(quick.content.at(0).text, "Document not found");
    // Still the two probes of the last row: the quick failure added none.
    EXPECT_EQ(probes.load(), 2);
}

TEST_F(McpMainActorWatchdogTest, aMainThreadThatStartsAfterTheLimitAnswersFalseOnce) {
    std::vector<bool> answers;
    std::mutex mutex;
    {
        MainThreadBlock block;
        McpMainActorWatchdog::mainActorResponds(probeLimit, platform::mainExecutor(), time.scheduler, [&](bool r) {
            // The callback may arrive on another thread than the test's, so the list is guarded
            // wherever it is read or written.
            std::lock_guard lock(mutex);
            answers.push_back(r);
        });
        time.advance(1.9);
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(answers.empty());
        }
        // 1.9 + 0.1 seconds reach the limit of 2 exactly, with the main thread still held. This is
        // where the false answer is due.
        time.advance(0.1);
    }
    // The main thread now gets to the queued probe, too late. The list must still hold the single
    // false, with no true after it.
    platform::drainMainExecutor();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, std::vector<bool>{false});
}

} // namespace
} // namespace trovix::mcp
