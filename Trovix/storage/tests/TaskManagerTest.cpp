/*
 * Pins down how TaskManager schedules jobs: each lane has its own limit, a free slot goes to the
 * newest waiting job, and a job may add further jobs. Most tests make the order of events certain
 * by holding jobs in a JobLog, looking at the counters or the start order meanwhile, then
 * releasing the jobs and waiting until the manager is idle. That final wait is needed because the
 * jobs refer to locals of the test. The last test pairs the manager with a CancellationToken,
 * which a job has to poll itself.
 */
#include "Trovix/storage/TaskManager.hpp"

#include "Trovix/storage/CancellationToken.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovix::storage {
namespace {

// Records which jobs started, in order, and holds chosen jobs until released.
class JobLog {
public:
    // The start is logged before the job waits, so waitForStarts can count a job that is still
    // held. The job keeps a pointer to this log, which the tests declare after the manager and
    // which is therefore destroyed first; they must wait until idle before they return.
    TaskManager::Job blocking(const std::string& name) {
        return [this, name] {
            started(name);
            std::unique_lock lock(mutex);
            // The predicate looks at the stored release, so a release that comes before the job
            // starts isn't lost.
            changed.wait(lock, [&] { return released.count(name) > 0; });
        };
    }
    TaskManager::Job quick(const std::string& name) {
        return [this, name] { started(name); };
    }
    void release(const std::string& name) {
        std::lock_guard lock(mutex);
        // A release is never taken back: a later job of the same name would run straight through.
        released.insert({name, true});
        changed.notify_all();
    }
    void waitForStarts(std::size_t count) {
        std::unique_lock lock(mutex);
        // There is no timeout, so a test hangs here if fewer than count jobs ever start.
        changed.wait(lock, [&] { return order.size() >= count; });
    }
    std::vector<std::string> starts() {
        std::lock_guard lock(mutex);
        return order;
    }

private:
    void started(const std::string& name) {
        std::lock_guard lock(mutex);
        order.push_back(name);
        // Held jobs and waitForStarts share one condition variable, so all waiters must be woken;
        // waking just one could pick a thread whose condition still doesn't hold.
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    std::map<std::string, bool> released;
};

TEST(TaskManager, LimitsFollowTheMachineAndNeverFallBelowOne) {
    struct Case {
        bool slow;
        std::int64_t processors;
        std::int64_t text;
        std::int64_t recognition; // and layout
    };
    // On a machine that isn't slow, recognition gets one less than the processors but at least
    // one: 8 gives 7, 3 gives 2, and both 1 and 0 give 1. Text stays at 2 from three processors up
    // in these cases. A slow machine gets 1 everywhere, even with 8 processors.
    for (const Case& c : {Case{true, 8, 1, 1}, Case{false, 8, 2, 7}, Case{false, 3, 2, 2}, Case{false, 2, 1, 1},
                          Case{false, 1, 1, 1}, Case{false, 0, 1, 1}}) {
        const auto limits = TaskManager::concurrencyLimits(c.slow, c.processors);
        EXPECT_EQ(limits.text, c.text) << "slow " << c.slow << " processors " << c.processors;
        EXPECT_EQ(limits.recognition, c.recognition) << "slow " << c.slow << " processors " << c.processors;
        EXPECT_EQ(limits.layout, c.recognition) << "slow " << c.slow << " processors " << c.processors;
    }
    EXPECT_GE(TaskManager::activeProcessorCount(), 1);

    TaskManager zero(0);  // a limit of 0 would never start anything
    EXPECT_EQ(zero.maxConcurrentTasks(TaskLane::text), 1);
    EXPECT_EQ(zero.maxConcurrentTasks(TaskLane::recognition), 1);
    EXPECT_EQ(zero.maxConcurrentTasks(TaskLane::layout), 1);
    JobLog log;
    zero.addTask(log.quick("only"));
    zero.waitUntilIdle();
    EXPECT_EQ(log.starts(), std::vector<std::string>{"only"});
}

TEST(TaskManager, ATextNeverWaitsBehindRecognition) {
    TaskManager manager(TaskManager::Limits{.text = 1, .recognition = 1});
    JobLog log;
    manager.addTask(TaskLane::recognition, log.blocking("scan 1"));
    manager.addTask(TaskLane::recognition, log.blocking("scan 2"));
    log.waitForStarts(1);
    manager.addTask(TaskLane::text, log.quick("text"));
    // The second start can only be the text, because scan 1 holds the single recognition slot
    // until it is released.
    log.waitForStarts(2);  // while both scans still hold or wait for the recognition lane
    EXPECT_EQ(log.starts(), (std::vector<std::string>{"scan 1", "text"}));
    log.release("scan 1");
    log.release("scan 2");
    manager.waitUntilIdle();
    EXPECT_EQ(manager.totalCompleted(), 3);
}

TEST(TaskManager, WithLimitOneTheFirstStartsAtOnceAndTheLastAddedNext) {
    TaskManager manager(1);
    JobLog log;
    manager.addTask(log.blocking("A"));
    EXPECT_EQ(manager.activeTasks(), 1);  // started inside addTask
    manager.addTask(log.quick("B"));
    manager.addTask(log.quick("C"));
    EXPECT_EQ(manager.queuedTasks(), 2);
    // Pending jobs are the running ones plus the queued ones, here 1 + 2.
    EXPECT_EQ(manager.pendingTasks(), 3);
    log.release("A");
    manager.waitUntilIdle();
    // C was added after B and overtakes it once A frees the only slot.
    EXPECT_EQ(log.starts(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(manager.pendingTasks(), 0);
    EXPECT_EQ(manager.totalCompleted(), 3);
}

TEST(TaskManager, WithLimitTwoTwoRunAndTheNewestWaitingJobGoesFirst) {
    TaskManager manager(2);
    JobLog log;
    manager.addTask(log.blocking("A"));
    manager.addTask(log.blocking("B"));
    manager.addTask(log.blocking("C"));
    manager.addTask(log.blocking("D"));
    // A and B may log their starts in either order, so the test checks the number of starts and
    // later just the last name.
    log.waitForStarts(2);
    EXPECT_EQ(manager.activeTasks(), 2);
    EXPECT_EQ(manager.queuedTasks(), 2);
    log.release("A");
    log.waitForStarts(3);
    // B still holds its slot, so the one A frees goes to D, the newer of the two waiting jobs.
    EXPECT_EQ(log.starts().back(), "D");
    log.release("B");
    log.release("C");
    log.release("D");
    manager.waitUntilIdle();
    EXPECT_EQ(log.starts().size(), 4u);
    EXPECT_EQ(manager.totalCompleted(), 4);
}

TEST(TaskManager, NeverRunsMoreThanTheLimitAndCountsEveryJob) {
    TaskManager manager(2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    constexpr int jobs = 40;
    for (int i = 0; i < jobs; ++i) {
        manager.addTask([&] {
            const int now = ++running;
            int seen = most.load();
            // Raises the recorded maximum without a lock. A failed exchange reloads seen, and the
            // loop ends as soon as another job has stored a value at least as high: with now 2 and
            // seen 1 it retries until 2 is stored or found.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            --running;
        });
    }
    manager.waitUntilIdle();
    // This is an upper bound only, since such short jobs may happen never to overlap.
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(manager.totalCompleted(), jobs);
    EXPECT_EQ(manager.activeTasks() + manager.queuedTasks(), 0);
}

TEST(TaskManager, AJobHandsWorkOnToTheOtherLaneWithoutWaitingForRoomThere) {
    TaskManager manager(TaskManager::Limits{.text = 1, .recognition = 1});
    JobLog log;
    manager.addTask(TaskLane::recognition, log.blocking("scan"));
    log.waitForStarts(1);
    // The held scan occupies the lane's only slot, so these empty jobs stay queued and fill the
    // queue to its capacity.
    for (std::size_t i = 0; i < TaskManager::queueCapacity; ++i) manager.addTask(TaskLane::recognition, [] {});
    std::promise<void> handedOn;
    manager.addTask(TaskLane::text, [&] {
        manager.addTask(TaskLane::recognition, log.quick("recognise the text's document"));
        handedOn.set_value();
    });
    // The time limit turns an add that blocks into a failed check; the release below then lets the
    // rest of the test go on.
    const bool returned = handedOn.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the text job waited for room in the full recognition lane";
    log.release("scan");
    manager.waitUntilIdle();
    // The three on top of the fillers are the scan, the text job and the job it handed on.
    EXPECT_EQ(manager.totalCompleted(), static_cast<std::int64_t>(TaskManager::queueCapacity) + 3);
}

TEST(TaskManager, JobsMayAddJobsAndAThrowingJobStillCompletes) {
    TaskManager manager(1);
    JobLog log;
    // The child is added while its parent holds the only slot, so it can start only if the
    // throwing parent gives that slot back. The idle wait must cover the child as well, or the
    // count of 2 couldn't be relied on.
    manager.addTask([&] {
        manager.addTask(log.quick("child"));
        throw std::runtime_error("broken document");
    });
    manager.waitUntilIdle();
    EXPECT_EQ(log.starts(), std::vector<std::string>{"child"});
    EXPECT_EQ(manager.totalCompleted(), 2);
}

TEST(CancellationToken, RunningJobStopsOnlyAtItsNextCheckpoint) {
    auto token = std::make_shared<CancellationToken>();
    EXPECT_FALSE(token->isCancelled());
    TaskManager manager(1);
    std::promise<void> firstStepRunning;
    std::promise<void> cancelSet;
    std::atomic<int> stepsDone{0};
    manager.addTask([&, token] {
        for (int step = 0; step < 100; ++step) {
            if (token->isCancelled())
                return;
            if (step == 0) {
                // Limited to step 0 because a promise can be set only once; a second set_value
                // would throw.
                firstStepRunning.set_value();
                cancelSet.get_future().wait();  // the step in progress finishes regardless
            }
            ++stepsDone;
        }
    });
    // By now the job has passed the check of step 0, so the cancel falls in the middle of a step.
    firstStepRunning.get_future().wait();
    token->cancel();
    cancelSet.set_value();
    manager.waitUntilIdle();
    // Step 0 still counts after the cancel, then step 1 sees the token and returns, which leaves
    // exactly 1.
    EXPECT_EQ(stepsDone.load(), 1);
    EXPECT_TRUE(token->isCancelled());
}

} // namespace
} // namespace trovix::storage
