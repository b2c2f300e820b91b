// Group commit: the rows queued for a shard while it is busy are written by
// the next holder in one go, and each caller learns its own row's fate.

#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include "Trovix/storage/ShardGuard.hpp"

#include "TestSupport/SpinWait.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace trovix::storage
