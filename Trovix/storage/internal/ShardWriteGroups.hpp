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
//     previous write, a search or an upkeep pass), so a lone write is never
//     held back and a busy shard takes one commit and one segment flush for
//     many documents. Durability is that of every commit of the shard.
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

/// Runs write(i) for i = 0 .. count - 1 in one IMMEDIATE transaction, each under
/// a savepoint of its own: a write that throws is rolled back alone and handed
/// to `failed`. One result per write; all false when the transaction could not
/// begin or commit (that error goes to `failed` too).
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
        auto mine = std::make_shared<Pending>(std::move(row));
        {
            std::lock_guard lock(mutex);
            queues[balancerId].push_back(mine);
        }
        auto lease = lend(balancerId);
        std::vector<std::shared_ptr<Pending>> group;
        {
            std::lock_guard lock(mutex);
            if (mine->done) return mine->written;
            group.swap(queues[balancerId]);
        }
        std::vector<Row> rows;
        rows.reserve(group.size());
        for (auto& pending : group) rows.push_back(std::move(pending->row));
        const std::vector<bool> written = writeAll(lease.store(), rows);
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i]->written = i < written.size() && written[i];
            group[i]->done = true;
        }
        return mine->written;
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
