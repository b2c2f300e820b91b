#pragma once
// Group commit of a balancer's document writes: the rows that callers hand in
// for one shard while that shard is busy are written together, in one
// transaction, by whoever gets the shard next.
//
// (1) A caller queues its row for the shard, then waits for the shard's guard
//     (first come, first served). Holding it, it either finds its row already
//     written by an earlier holder, or writes every row queued for the shard
//     so far, its own among them, in one transaction.
// (2) Each caller learns whether its own row was committed; one row that
//     fails (it runs under a savepoint of its own) keeps no other row out.
// (3) No timer: the group is what arrived while the shard was busy (with the
//     previous write, a search or an upkeep pass), and what one caller hands
//     in at once (writeMany: documents whose processing finished together),
//     so a lone write is never held back and a busy shard takes one commit
//     and one segment flush for many documents. Durability is that of every
//     commit of the shard.
//
// Locking: `mutex` guards the queues and the results and is never held while
// waiting for a shard or writing. Any thread.

#include "Trovix/storage/ShardLayout.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace trovix::storage::internal {

/// Runs write(i) for i = 0 .. count - 1 in one IMMEDIATE transaction. A group
/// is first written as it is (FTS4 then flushes its pending terms once); when
/// a write throws, everything is rolled back and written again, each write
/// under a savepoint of its own: the one that throws is rolled back alone and
/// handed to `failed`. One result per write; all false when the transaction
/// could not begin or commit (that error goes to `failed` too).
std::vector<bool> writeInOneTransaction(SQLite::Database& db, std::size_t count,
                                        const std::function<void(std::size_t)>& write,
                                        const std::function<void(const std::exception&)>& failed);

template <typename Row> class ShardWriteGroups {
public:
    /// Writes `row` to shard `balancerId` together with the rows queued for
    /// that shard meanwhile. `lend(balancerId)` enters the shard (a lease of a
    /// ShardStoreCache); `writeAll(store, rows)` writes rows in one transaction
    /// and answers one result per row. True when `row` was committed.
    template <typename Lend, typename WriteAll>
    bool write(std::uint32_t balancerId, Row row, Lend&& lend, WriteAll&& writeAll) {
        std::vector<Row> rows;
        rows.push_back(std::move(row));
        return writeMany(balancerId, std::move(rows), std::forward<Lend>(lend), std::forward<WriteAll>(writeAll))
            .front();
    }

    /// write() for several rows of the same shard at once (documents that
    /// finished together): they are queued together and so written in the
    /// same transaction. One result per row, in order.
    template <typename Lend, typename WriteAll>
    std::vector<bool> writeMany(std::uint32_t balancerId, std::vector<Row> rows, Lend&& lend, WriteAll&& writeAll) {
        if (rows.empty()) return {};
        std::vector<std::shared_ptr<Pending>> mine;
        mine.reserve(rows.size());
        for (auto& row : rows) mine.push_back(std::make_shared<Pending>(std::move(row)));
        {
            std::lock_guard lock(mutex);
            auto& queue = queues[balancerId];
            queue.insert(queue.end(), mine.begin(), mine.end());
        }
        auto lease = lend(balancerId);
        std::vector<std::shared_ptr<Pending>> group;
        {
            std::lock_guard lock(mutex);
            // Rows queued together are taken together: all of them or none are done.
            if (!mine.front()->done) group.swap(queues[balancerId]);
        }
        if (!group.empty()) {
            std::vector<Row> values;
            values.reserve(group.size());
            for (auto& pending : group) values.push_back(std::move(pending->row));
            const std::vector<bool> written = writeAll(lease.store(), values);
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < group.size(); ++i) {
                group[i]->written = i < written.size() && written[i];
                group[i]->done = true;
            }
        }
        std::vector<bool> results;
        results.reserve(mine.size());
        std::lock_guard lock(mutex);
        for (const auto& pending : mine) results.push_back(pending->written);
        return results;
    }

    /// writeMany() for rows of many shards: `rows[i]` goes to shard
    /// `shards[i]`; the shards are written in parallel. One result per row.
    template <typename Lend, typename WriteAll>
    std::vector<bool> writeAcrossShards(const std::vector<std::uint32_t>& shards, std::vector<Row> rows, Lend&& lend,
                                        WriteAll&& writeAll) {
        std::map<std::uint32_t, std::vector<std::size_t>> positions;
        for (std::size_t i = 0; i < shards.size(); ++i) positions[shards[i]].push_back(i);
        // Bytes, not std::vector<bool>: the shards' tasks set their places at once.
        std::vector<char> results(rows.size(), 0);
        std::vector<std::uint32_t> touched;
        for (const auto& entry : positions) touched.push_back(entry.first);
        forEachShardInParallel(touched, [&](std::uint32_t shard) {
            const auto& at = positions.at(shard);
            std::vector<Row> own;
            own.reserve(at.size());
            for (const std::size_t i : at) own.push_back(std::move(rows[i]));
            const std::vector<bool> written = writeMany(shard, std::move(own), lend, writeAll);
            for (std::size_t k = 0; k < at.size(); ++k) results[at[k]] = written[k] ? 1 : 0;
        });
        return std::vector<bool>(results.begin(), results.end());
    }

private:
    struct Pending {
        explicit Pending(Row row) : row(std::move(row)) {}
        Row row;
        bool done = false;    // guarded by mutex
        bool written = false; // guarded by mutex
    };

    std::mutex mutex;
    std::map<std::uint32_t, std::vector<std::shared_ptr<Pending>>> queues; // guarded by mutex
};

} // namespace trovix::storage::internal
