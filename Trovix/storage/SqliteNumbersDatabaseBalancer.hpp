#pragma once
// The number balancer of one root folder: routes operations to the folder's
// 20 number shards (NumbersSqlite) under the same first-come-first-served
// shard guard as the full-text balancer, and keeps each shard's store open
// once it opened cleanly (a shard that failed to open is tried again by the
// next operation).
//
// A processed document's digits are written with insertOrUpdate(), grouped
// with the other rows handed in for the shard while it is busy (one
// transaction, internal/ShardWriteGroups.hpp). Searches fan out over all
// shards and unite the per-shard sets (each shard applies the limit on its
// own). A damaged file is set aside and replaced by a new shard, which the
// recreated-shard handler learns (ShardStoreCache.hpp). Any thread.

#include "Trovix/storage/DocumentTextRow.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/NumbersSqlite.hpp"
#include "Trovix/storage/ShardStoreCache.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::storage::internal {
struct FtsRowValues;
template <typename Row> class ShardWriteGroups;
} // namespace trovix::storage::internal

namespace trovix::storage {

class SqliteNumbersDatabaseBalancer {
public:
    using Lease = ShardStoreCache<NumbersSqlite>::Lease;

    SqliteNumbersDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                                  std::filesystem::path storageDirectory);
    ~SqliteNumbersDatabaseBalancer();
    SqliteNumbersDatabaseBalancer(const SqliteNumbersDatabaseBalancer&) = delete;
    SqliteNumbersDatabaseBalancer& operator=(const SqliteNumbersDatabaseBalancer&) = delete;

    /// Writes a document's digit row (NumbersSqlite::insertOrUpdate) together
    /// with the rows handed in for its shard meanwhile. True when committed.
    bool insertOrUpdate(std::uint32_t combinedHash, std::string_view urlString, std::string_view fileName,
                        std::string_view text, NumbersSqlite::Time creationDate, NumbersSqlite::Time modificationDate,
                        NumbersSqlite::Time contentCreated);
    /// Writes the digit rows of documents that finished together: one
    /// transaction per shard, the shards in parallel. One result per document.
    std::vector<bool> insertOrUpdateAll(const std::vector<DocumentTextRow>& documents);

    /// Lends shard `balancerId`'s store for one store call; the shard is held
    /// until the Lease ends.
    Lease sqliteManager(std::uint32_t balancerId) { return stores.lease(balancerId); }

    /// Hashes of documents matching the query's number groups, over all shards.
    std::set<std::uint32_t> combinedHashes(const FtsQueryInput& query, std::int64_t limit);
    std::set<std::uint32_t> combinedHashes(const SearchParameters& parameters, std::int64_t limit);

    /// Removes these documents' rows from every shard. False when some shard failed.
    bool deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes);

    /// Up to `limit` rows of shard `balancerId` above row id `afterRowId`, in
    /// row-id order, under one hold of the shard; absent when the shard could
    /// not be read.
    std::optional<std::vector<StoredRowPath>> rowPathsAfter(std::uint32_t balancerId, std::int64_t afterRowId,
                                                            std::size_t limit) {
        return stores.lease(balancerId)->rowPathsAfter(afterRowId, limit);
    }

    bool hasOpenStore(std::uint32_t balancerId) const { return stores.hasOpenStore(balancerId); }
    /// Truncates the write-ahead logs of the shards kept open; true when each completed.
    bool checkpoint() { return stores.checkpointOpenStores(); }
    /// Merges the index segments of every shard that has a file into one
    /// each and gives the pages freed back to the file system
    /// (NumbersSqlite::compact), shard after shard until `stop` asks to stop (a
    /// shard stopped in its merge stays as it was); true when each completed.
    bool compact(const StopRequested& stop) {
        return stores.forEachShardUntil(loadBalancerCount, stop, [&](auto& store) { return store.compact(stop); });
    }
    /// Closes the shards kept open (no -wal or -shm file stays beside them).
    void closeStores() { stores.closeOpenStores(); }

    /// Who learns of a shard whose damaged file was replaced.
    void setShardRecreatedHandler(ShardStoreCache<NumbersSqlite>::ShardRecreated handler) {
        stores.setShardRecreatedHandler(std::move(handler));
    }

private:
    const std::uint32_t loadBalancerCount;
    ShardStoreCache<NumbersSqlite> stores;
    std::unique_ptr<internal::ShardWriteGroups<internal::FtsRowValues>> writes;
};

} // namespace trovix::storage
