/*
 * Checks who may enter a shard and when: callers of one shard go in singly and in arrival order,
 * different shards don't block each other, and a surplus leave opens no second place. The main
 * thread occupies a shard first, then other threads queue behind it through hold(), whose returned
 * object leaves the shard when destroyed. Entering with waitForCreateSqliteManager() needs an
 * explicit finishCreateSqliteManager() instead.
 */
#include "Trovix/storage/ShardGuard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trovix::storage {
namespace {

// Waits (yielding) until `guard` has `count` callers queued on `shard`: the
// callers are threads that have not yet entered, so this is state, not time.
void waitForWaiters(const ShardGuard& guard, std::uint32_t shard, std::size_t count) {
    while (guard.waitingCount(shard) != count)
        std::this_thread::yield();
}

TEST(ShardGuard, WaitersOfOneShardEnterInArrivalOrderOneAtATime) {
    ShardGuard guard;
    std::mutex logMutex;
    std::vector<std::string> log;
    // The log's mutex covers a single line, not an enter/leave pair, so two callers inside the
    // shard together could still show up as "enter A", "enter B".
    auto record = [&](std::string line) {
        std::lock_guard lock(logMutex);
        log.push_back(std::move(line));
    };

    guard.waitForCreateSqliteManager(3);
    std::vector<std::thread> callers;
    for (const char* name : {"A", "B", "C"}) {
        // The count is 0, 1, 2 for A, B, C. Starting the next thread only after the one before is
        // queued fixes the arrival order that the log is compared with.
        const std::size_t before = guard.waitingCount(3);
        callers.emplace_back([&, name] {
            auto hold = guard.hold(3);
            record(std::string("enter ") + name);
            record(std::string("leave ") + name);
        });
        waitForWaiters(guard, 3, before + 1);
    }
    EXPECT_TRUE(guard.isBusy(3));
    guard.finishCreateSqliteManager(3);
    for (auto& t : callers)
        t.join();

    EXPECT_EQ(log, (std::vector<std::string>{"enter A", "leave A", "enter B", "leave B", "enter C", "leave C"}));
    EXPECT_FALSE(guard.isBusy(3));
    EXPECT_EQ(guard.waitingCount(3), 0u);
}

TEST(ShardGuard, DifferentShardsDoNotWaitForEachOther) {
    ShardGuard guard;
    auto held = guard.hold(1);
    std::atomic<bool> ranOnOtherShard{false};
    std::thread other([&] {
        auto hold = guard.hold(2);
        ranOnOtherShard = true;
    });
    other.join();  // would hang if shard 2 waited for shard 1
    EXPECT_TRUE(ranOnOtherShard);
    EXPECT_TRUE(guard.isBusy(1));
    EXPECT_FALSE(guard.isBusy(2));
}

TEST(ShardGuard, LeavingAnIdleShardDoesNotLetTwoCallersIn) {
    ShardGuard guard;
    guard.finishCreateSqliteManager(5);  // stray leave on an idle shard
    guard.waitForCreateSqliteManager(5);
    std::atomic<bool> entered{false};
    std::thread second([&] {
        auto hold = guard.hold(5);
        entered = true;
    });
    // Once the second caller is queued, the check below shows that it was held back, not merely
    // that its thread had not started.
    waitForWaiters(guard, 5, 1);
    EXPECT_FALSE(entered);
    guard.finishCreateSqliteManager(5);
    second.join();
    EXPECT_TRUE(entered);
}

} // namespace
} // namespace trovix::storage
