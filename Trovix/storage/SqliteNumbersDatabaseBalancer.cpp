// SqliteNumbersDatabaseBalancer: fan-out and lending over the number shards.

#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <atomic>

namespace trovix::storage {

SqliteNumbersDatabaseBalancer::SqliteNumbersDatabaseBalancer(std::uint32_t loadBalancerCount,
                                                             std::filesystem::path rootFolderUrl,
                                                             std::filesystem::path storageDirectory)
    : loadBalancerCount(loadBalancerCount), stores(std::move(rootFolderUrl), std::move(storageDirectory)) {}

std::set<std::uint32_t> SqliteNumbersDatabaseBalancer::combinedHashes(const FtsQueryInput& query, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    if (NumbersSqlite::queryNumbers(query.searchText).empty())
        return hashes; // no group of 3 or more digits: no shard needs to be touched
    fanOutOverShards(
        loadBalancerCount, [&](std::uint32_t shard) { return stores.lease(shard)->combinedHashes(query, limit); },
        [&](std::uint32_t, std::set<std::uint32_t> found) { hashes.merge(found); });
    return hashes;
}

std::set<std::uint32_t> SqliteNumbersDatabaseBalancer::combinedHashes(const SearchParameters& parameters,
                                                                      std::int64_t limit) {
    return combinedHashes(queryInput(parameters), limit);
}

bool SqliteNumbersDatabaseBalancer::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    std::atomic<bool> allDone{true};
    forEachShardInParallel(loadBalancerCount, [&](std::uint32_t shard) {
        if (!stores.lease(shard)->deleteCombinedHashes(combinedHashes)) allDone = false;
    });
    return allDone;
}

} // namespace trovix::storage
