#pragma once
// The number balancer of one root folder: routes operations to the folder's
// 20 number shards (NumbersSqlite) under the same first-come-first-served
// shard guard as the full-text balancer, and keeps each shard's store open
// once it opened cleanly (a shard that failed to open is tried again by the
// next operation).
//
// A processed document's digits are written through a Lease:
//   balancer.sqliteManager(hash % 20)->insertOrUpdate(...)
// Searches fan out over all shards and unite the per-shard sets (each shard
// applies the limit on its own). Any thread.

#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/NumbersSqlite.hpp"
#include "Trovix/storage/ShardStoreCache.hpp"

#include <cstdint>
#include <filesystem>
#include <set>

namespace trovix::storage {

class SqliteNumbersDatabaseBalancer {
public:
    using Lease = ShardStoreCache<NumbersSqlite>::Lease;

    SqliteNumbersDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                                  std::filesystem::path storageDirectory);

    /// Lends shard `balancerId`'s store for one store call; the shard is held
    /// until the Lease ends.
    Lease sqliteManager(std::uint32_t balancerId) { return stores.lease(balancerId); }

    /// Hashes of documents matching the query's number groups, over all shards.
    std::set<std::uint32_t> combinedHashes(const FtsQueryInput& query, std::int64_t limit);
    std::set<std::uint32_t> combinedHashes(const SearchParameters& parameters, std::int64_t limit);

    /// Removes these documents' rows from every shard. False when some shard failed.
    bool deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes);

    bool hasOpenStore(std::uint32_t balancerId) const { return stores.hasOpenStore(balancerId); }

private:
    const std::uint32_t loadBalancerCount;
    ShardStoreCache<NumbersSqlite> stores;
};

} // namespace trovix::storage
