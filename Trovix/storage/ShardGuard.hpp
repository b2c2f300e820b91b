#pragma once
// The shard guard of a balancer: keeps two operations of one balancer off the
// same shard file at the same time.
//
// (1) Callers of one shard are served one at a time, in the order in which
//     they asked (a ticket guard: each caller draws the next ticket and waits
//     until its number is served; leaving serves the next number).
// (2) Different shards are independent and run in parallel.
// (3) Not re-entrant: a caller that holds a shard must not ask for the same
//     shard again (it would wait for itself).
// (4) Leaving passes the shard straight to the longest waiter; a newcomer can
//     never overtake a waiter.
//
// Locking: one mutex guards every field; waiting happens on the shard's own
// condition variable with that mutex released. Any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace trovix::storage {

class ShardGuard {
public:
    ShardGuard() = default;
    ShardGuard(const ShardGuard&) = delete;
    ShardGuard& operator=(const ShardGuard&) = delete;

    /// Enters the guard of `balancerId`; blocks while another caller holds it
    /// or asked for it earlier.
    void waitForCreateSqliteManager(std::uint32_t balancerId);
    /// Leaves the guard of `balancerId`; the longest waiter (if any) enters.
    /// Must be called exactly once per entry, on every path.
    void finishCreateSqliteManager(std::uint32_t balancerId);

    /// Scoped entry: enters on construction, leaves on destruction.
    class Hold {
    public:
        Hold(ShardGuard& guard, std::uint32_t balancerId);
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;

    private:
        ShardGuard* guard;
        std::uint32_t balancerId;
    };

    /// Enters the guard of `balancerId` for the life of the returned object.
    [[nodiscard]] Hold hold(std::uint32_t balancerId) { return Hold(*this, balancerId); }

    /// True while someone holds the guard of `balancerId`.
    bool isBusy(std::uint32_t balancerId) const;
    /// Number of callers waiting (not holding) for `balancerId`.
    std::size_t waitingCount(std::uint32_t balancerId) const;

private:
    struct Lane {
        std::uint64_t nextTicket = 0;  // ticket the next caller draws
        std::uint64_t nowServing = 0;  // ticket allowed in; == nextTicket when idle
        std::condition_variable turn;  // signalled whenever nowServing moves
    };

    mutable std::mutex mutex;
    std::map<std::uint32_t, Lane> lanes;  // guarded by mutex; nodes never move
};

} // namespace trovix::storage
