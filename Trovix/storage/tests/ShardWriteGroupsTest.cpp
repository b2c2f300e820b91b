// Group commit: the rows queued for a shard while it is busy are written by
// the next holder in one go, and each caller learns its own row's fate.

#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include "Trovix/storage/ShardGuard.hpp"
#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/Database.h>

#include "TestSupport/SpinWait.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace trovix::storage {
namespace {

// A shard "store" that records the groups it was given.
struct FakeStore {
    std::vector<std::vector<int>> groups;
};

// The lease of a shard: its guard held, the store lent.
struct FakeLease {
    ShardGuard::Hold hold;
    FakeStore* lent;
    FakeStore& store() const { return *lent; }
};

using testsupport::waitUntil;

TEST(ShardWriteGroupsTest, RowsQueuedWhileTheShardIsBusyShareOneWriteAndKeepTheirOwnResults) {
    ShardGuard guard;
    FakeStore store;
    internal::ShardWriteGroups<int> groups;
    const auto lend = [&](std::uint32_t shard) { return FakeLease{guard.hold(shard), &store}; };
    // Odd rows fail; the others are written.
    const auto writeAll = [](FakeStore& target, const std::vector<int>& rows) {
        target.groups.push_back(rows);
        std::vector<bool> written;
        for (int row : rows) written.push_back(row % 2 == 0);
        return written;
    };

    std::vector<int> results(4, -1);
    std::vector<std::thread> writers;
    {
        auto busy = guard.hold(7); // a search, say, holds the shard
        for (int row = 0; row < 4; ++row) {
            writers.emplace_back(
                [&, row] { results[static_cast<std::size_t>(row)] = groups.write(7, row, lend, writeAll); });
            waitUntil([&] { return guard.waitingCount(7) == static_cast<std::size_t>(row + 1); });
        }
    }
    for (auto& writer : writers) writer.join();

    ASSERT_EQ(store.groups.size(), 1u) << "one write for the whole group";
    EXPECT_EQ(store.groups.front(), (std::vector<int>{0, 1, 2, 3})) << "in arrival order";
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 0}));

    // A lone write is written at once, by its own caller.
    EXPECT_TRUE(groups.write(7, 8, lend, writeAll));
    EXPECT_EQ(store.groups.back(), std::vector<int>{8});
}

TEST(ShardWriteGroupsTest, RowsHandedInTogetherAreWrittenTogetherPerShard) {
    ShardGuard guard;
    std::map<std::uint32_t, FakeStore> stores;
    internal::ShardWriteGroups<int> groups;
    const auto lend = [&](std::uint32_t shard) { return FakeLease{guard.hold(shard), &stores[shard]}; };
    const auto writeAll = [](FakeStore& target, const std::vector<int>& rows) {
        target.groups.push_back(rows);
        return std::vector<bool>(rows.size(), true);
    };
    stores[3];
    stores[5]; // made before the shards' writers run side by side

    const auto written = groups.writeAcrossShards({3, 5, 3, 3}, {10, 11, 12, 13}, lend, writeAll);

    EXPECT_EQ(written, std::vector<bool>(4, true));
    EXPECT_EQ(stores[3].groups, (std::vector<std::vector<int>>{{10, 12, 13}})) << "one write for the shard's rows";
    EXPECT_EQ(stores[5].groups, (std::vector<std::vector<int>>{{11}}));
}

TEST(ShardWriteGroupsTest, AFailingWriteOfAGroupIsRolledBackAloneAndReportedOnce) {
    testsupport::TempHome home;
    SQLite::Database db((home.scratch() / "group.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (v INTEGER CHECK (v <> 2))");
    int reported = 0;
    const auto insertValues = [&](std::vector<int> values) {
        return internal::writeInOneTransaction(
            db, values.size(),
            [&](std::size_t i) { db.exec("INSERT INTO t VALUES (" + std::to_string(values[i]) + ")"); },
            [&](const std::exception&) { ++reported; });
    };

    EXPECT_EQ(insertValues({1, 3}), (std::vector<bool>{true, true}));
    EXPECT_EQ(insertValues({4, 2, 5}), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v)").getString(), "1,3,4,5");
}

} // namespace
} // namespace trovix::storage
