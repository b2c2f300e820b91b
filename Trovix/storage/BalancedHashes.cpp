// BalancedHashes.cpp — per-shard hash sets behind one mutex.
#include "Trovix/storage/BalancedHashes.hpp"

namespace trovix::storage {

void BalancedHashes::insert(std::uint32_t hash, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    items[balancerId].insert(hash);
}

void BalancedHashes::insert(const HashSet& hashes, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    // operator[] creates the shard's entry on first use, so even an empty `hashes` leaves an empty
    // set behind.
    items[balancerId].insert(hashes.begin(), hashes.end());
}

std::int64_t BalancedHashes::totalCount() const
{
    std::lock_guard lock(mutex);
    std::int64_t total = 0;
    for (const auto& [shard, set] : items)
        total += static_cast<std::int64_t>(set.size());
    return total;
}

void BalancedHashes::remove(const HashSet& hashes, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    auto it = items.find(balancerId);
    // find() is used so that removing from an unknown shard creates no entry. A set emptied below
    // stays in the map.
    if (it == items.end())
        return;
    for (std::uint32_t hash : hashes)
        it->second.erase(hash);
}

BalancedHashes::HashSet BalancedHashes::hashes(std::uint32_t balancerId) const
{
    std::lock_guard lock(mutex);
    auto it = items.find(balancerId);
    // The copy is made while the lock is held, so the caller can iterate it freely but sees no
    // later change.
    return it == items.end() ? HashSet{} : it->second;
}

BalancedHashes::HashSet BalancedHashes::heldAmong(const HashSet& candidates, std::uint32_t balancerId) const
{
    std::lock_guard lock(mutex);
    HashSet held;
    const auto it = items.find(balancerId);
    if (it == items.end())
        return held;
    // Candidates come in ascending order, so the end() hint below always fits: {3, 8, 9} against a
    // shard holding {8, 9, 20} gives {8, 9}.
    for (const std::uint32_t hash : candidates)
        if (it->second.contains(hash))
            held.insert(held.end(), hash);
    return held;
}

} // namespace trovix::storage
