// ShardGuard.cpp — FIFO ticket guard per shard number.
#include "Trovix/storage/ShardGuard.hpp"

namespace trovix::storage {

// Serves the callers of each shard in ticket order, with one lane per shard number that is created
// on first use and kept. Entering draws a ticket and sleeps until nowServing reaches it; finishing
// advances nowServing and wakes the lane. A lane is idle when both counters are equal. Hold ties
// one entry and its finish to a scope.
void ShardGuard::waitForCreateSqliteManager(std::uint32_t balancerId)
{
    std::unique_lock lock(mutex);
    Lane& lane = lanes[balancerId];
    const std::uint64_t ticket = lane.nextTicket++;
    lane.turn.wait(lock, [&] { return lane.nowServing == ticket; });
}

void ShardGuard::finishCreateSqliteManager(std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    auto it = lanes.find(balancerId);
    // Leaving a shard nobody holds would let two callers in later; ignore it.
    if (it == lanes.end() || it->second.nowServing == it->second.nextTicket)
        return;
    ++it->second.nowServing;
    // All waiters of a lane share one condition variable, so waking just one could pick a ticket
    // whose turn has not come.
    it->second.turn.notify_all();
}

bool ShardGuard::isBusy(std::uint32_t balancerId) const
{
    std::lock_guard lock(mutex);
    auto it = lanes.find(balancerId);
    return it != lanes.end() && it->second.nowServing != it->second.nextTicket;
}

std::size_t ShardGuard::waitingCount(std::uint32_t balancerId) const
{
    std::lock_guard lock(mutex);
    auto it = lanes.find(balancerId);
    if (it == lanes.end() || it->second.nowServing == it->second.nextTicket)
        return 0;
    // The 1 is the holder: nextTicket 5 and nowServing 2 leave tickets 3 and 4 waiting.
    return static_cast<std::size_t>(it->second.nextTicket - it->second.nowServing - 1);
}

ShardGuard::Hold::Hold(ShardGuard& guard, std::uint32_t balancerId) : guard(&guard), balancerId(balancerId)
{
    guard.waitForCreateSqliteManager(balancerId);
}

ShardGuard::Hold::~Hold()
{
    if (guard)
        guard->finishCreateSqliteManager(balancerId);
}

ShardGuard::Hold::Hold(Hold&& other) noexcept : guard(other.guard), balancerId(other.balancerId)
{
    // The emptied source skips its finish, so the entry is left once.
    other.guard = nullptr;
}

} // namespace trovix::storage
