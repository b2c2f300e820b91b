#pragma once
// SqliteDatabaseBalancer: the front of a root folder's 20 item shards
// (PimItemSqliteManager_v2) and the in-memory views of its documents.
//
// Views kept in step with the shard files:
//   sqlitePathHashLookup  djb2Hash(urlString) → the combined hash of the live
//                         item of every URL with that hash (one per URL, so
//                         colliding URLs both stay; the items themselves are
//                         in pimItemsHashesDict); lookups by URL are answered
//                         from it alone, in O(1)
//   pimItemsHashesDict    per shard, combined hash → item
//   combinedHashSet       per shard, the combined hashes of live documents
//
// Every operation on a shard file runs inside that shard's guard (FIFO, one
// operation per shard at a time) with the shard's store, which stays open
// within the process-wide budget of open connections (ShardStoreCache.hpp); a
// shard that fails to open is simply tried again by the next operation, and a
// damaged file is set aside and replaced by a new shard, which the
// recreated-shard handler learns. Folder-wide operations run the shards in
// parallel and gather results in completion order, not shard order.
//
// Writes update the in-memory views first, then the file; they return false
// when the file write failed (the views keep the new state until the next load).
// Nothing throws.
//
// Actor: `mutex` guards sqlitePathHashLookup only and is never held while
// calling the hash-set actors, the shard guard or a store. Any thread; no
// method may be called while the caller holds one of this balancer's shards.

#include "Trovix/storage/AllDbDataResultPackage.hpp"
#include "Trovix/storage/BalancedHashes.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/PimItemsHashesAsync.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardStoreCache.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trovix::storage {

class SqliteDatabaseBalancer {
public:
    /// A balancer over the shards 0 .. loadBalancerCount - 1 (20 in the
    /// application) of `rootFolderUrl`, whose files lie under `storageDirectory`
    /// (the folder's storage directory from the data directories).
    SqliteDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                           std::filesystem::path storageDirectory);
    SqliteDatabaseBalancer(const SqliteDatabaseBalancer&) = delete;
    SqliteDatabaseBalancer& operator=(const SqliteDatabaseBalancer&) = delete;

    /// Loads the live rows of every shard into the views (shards in parallel),
    /// then logs "initializeAsyncCompleted <folder name> <hash count>".
    /// `rootFolderUrl` names the folder in that line only. Run once at folder start.
    void initializeAsync(const std::filesystem::path& rootFolderUrl);

    /// The combined hashes of the shard's live documents.
    std::set<std::uint32_t> combinedHashes(std::uint32_t balancerId) const;
    /// The live document whose urlString equals `urlString` exactly. Answered
    /// from the path lookup alone, never by scanning the folder's items.
    std::optional<PimItem> pimItem(std::string_view urlString) const;
    /// The documents whose urlString names an entry directly inside
    /// `folderPath` (exact text), each the one pimItem() gives for its
    /// urlString; one pass over the views instead of a lookup per path.
    std::vector<PimItem> pimItemsInFolder(std::string_view folderPath) const;
    /// Records the document in the views and in its shard file. An item
    /// without indexedDate keeps the date of the record held under its
    /// combined hash, or gets the current time. False when the file write failed.
    bool insertPimItem(const PimItem& item);
    /// Removes the documents from the views and marks their rows removed
    /// (tombstone). False when a shard write failed.
    bool markTombstones(const std::set<std::uint32_t>& combinedHashes);
    /// Live rows not yet reported to the phone, over all shards.
    std::vector<PimItem> allDirtyItems();
    /// Removed rows not yet reported, over all shards.
    std::vector<PimItem> allTombstoneItems();
    /// Per shard: records `combinedHashes` as reported, then deletes the
    /// tombstoned rows of `purgeHashes`. Shards with neither are not opened.
    /// False when a shard write failed.
    bool markSynced(const std::set<std::uint32_t>& combinedHashes, const std::set<std::uint32_t>& purgeHashes);
    /// Every shard: all live rows reported, all tombstoned rows deleted.
    bool markAllSyncedAndPurgeTombstones();

    /// The per-shard combined hashes of live documents (processing walks them).
    BalancedHashes& combinedHashSet() { return hashSet; }
    /// The per-shard items by combined hash (lookups by hash go here).
    PimItemsHashesAsync& pimItemsHashesDict() { return itemsByHash; }

    /// Who learns of a shard whose damaged file was replaced.
    void setShardRecreatedHandler(ShardStoreCache<PimItemSqliteManager_v2>::ShardRecreated handler) {
        stores.setShardRecreatedHandler(std::move(handler));
    }

    std::uint32_t loadBalancerCount() const { return shardLimit; }
    const std::filesystem::path& rootFolderUrl() const { return rootFolder; }

private:
    void loadAllShards();
    void asyncModifyPimItemsDict(std::uint32_t balancerId, const std::optional<AllDbDataResultPackage>& package);
    /// The item of `urlString` among the combined hashes of its path hash.
    std::optional<PimItem> itemOfPathLocked(std::string_view urlString) const;  // requires mutex
    void rememberPathLocked(const PimItem& item);                                // requires mutex
    void forgetPathLocked(const PimItem& item);                                  // requires mutex
    /// Runs `operation(store)` on the shard's store inside its guard.
    template <typename Operation>
    auto withShard(std::uint32_t balancerId, Operation&& operation);

    const std::uint32_t shardLimit;
    const std::filesystem::path rootFolder;
    BalancedHashes hashSet;
    PimItemsHashesAsync itemsByHash;
    ShardStoreCache<PimItemSqliteManager_v2> stores;

    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> sqlitePathHashLookup;  // guarded by mutex
};

} // namespace trovix::storage
