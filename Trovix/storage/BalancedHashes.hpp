#pragma once
// BalancedHashes: per shard number, a set of 32-bit hashes, in memory only.
//
// The item balancer keeps the combined hashes of each shard's live documents
// here, so that callers get a shard's hashes without opening its database.
// The shard number is the caller's (combined hash % 20); this class only uses
// it as a key and does not check that a hash belongs to its shard.
//
// Actor: public methods lock `mutex`; nothing calls out while holding it.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace trovix::storage {

class BalancedHashes {
public:
    using HashSet = std::set<std::uint32_t>;

    /// Adds one hash to the shard's set.
    void insert(std::uint32_t hash, std::uint32_t balancerId);
    /// Unites `hashes` into the shard's set.
    void insert(const HashSet& hashes, std::uint32_t balancerId);
    /// Sum of the sizes of all shard sets (a hash in two shards counts twice).
    std::int64_t totalCount() const;
    /// Removes `hashes` from the shard's set; hashes not held are ignored.
    void remove(const HashSet& hashes, std::uint32_t balancerId);
    /// A copy of the shard's set; empty when the shard has none.
    HashSet hashes(std::uint32_t balancerId) const;
    /// The hashes of `candidates` the shard's set holds: costs what is
    /// asked, not what the shard holds.
    HashSet heldAmong(const HashSet& candidates, std::uint32_t balancerId) const;

private:
    mutable std::mutex mutex;
    std::map<std::uint32_t, HashSet> items;  // guarded by mutex; shard → hashes
};

} // namespace trovix::storage
