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
// Document identity. The combined hash computed from a file's path and
// modification second is a document's usual identity, but two files can
// compute the same value. The item store is the authority on identities:
//   (1) No two live documents of the folder share one: a document whose
//       computed value another document holds (stored and live, or handed
//       out this run and not stored yet, or a removed document's row still
//       kept for another path) gets the next free value of the same shard,
//       computed + 20·k.
//   (2) The identity is stored with the item (its combinedHash column) and read
//       back from there: the same version of a file keeps it across restarts;
//       a new version gets one anew by (1).
//   (3) A value handed out (identityFor) is held for its path until the
//       document is stored or withdrawn, or another version of the path is
//       handed one.
//
// Actor: `mutex` guards the path lookup and the identity tables and is never
// held while calling the shard guard or a store (the hash-set actors are
// leaves and may be called under it); `assignmentMutex` makes identity
// assignments one at a time and is held while a store is asked whether a
// value is free. Any thread; no method may be called while the caller holds
// one of this balancer's shards.

#include "Trovix/storage/AllDbDataResultPackage.hpp"
#include "Trovix/storage/BalancedHashes.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/PimItemsHashesAsync.hpp"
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
    /// Those of `candidates` that are combined hashes of the shard's live
    /// documents (a scan block asks about its files, not the whole shard).
    std::set<std::uint32_t> combinedHashesAmong(const std::set<std::uint32_t>& candidates,
                                                std::uint32_t balancerId) const {
        return hashSet.heldAmong(candidates, balancerId);
    }
    /// The live document whose urlString equals `urlString` exactly. Answered
    /// from the path lookup alone, never by scanning the folder's items.
    std::optional<PimItem> pimItem(std::string_view urlString) const;
    /// The documents whose urlString names an entry directly inside
    /// `folderPath` (exact text), each the one pimItem() gives for its
    /// urlString; one pass over the views instead of a lookup per path.
    std::vector<PimItem> pimItemsInFolder(std::string_view folderPath) const;
    /// The documents whose urlString, lower-cased, contains the lower-cased
    /// `text` ("" matches every document), each the one pimItem() gives for
    /// its urlString. A pass over every document, not an index: for the
    /// time after a start before the catalogue has them all.
    std::vector<PimItem> pimItemsWithUrlContaining(std::string_view text) const;
    /// The identity of the document at `urlString` (composed path) whose
    /// combined hash computed from path and modification second is `computed`:
    /// the one the same version has already (stored, or handed out this run),
    /// else `computed` unless another document holds it, else the next free
    /// value of its shard (rule 1, logged). Hands the value out (rule 3).
    std::uint32_t identityFor(const std::string& urlString, std::uint32_t computed);
    /// The identity the same version of the document already has, or
    /// `computed` when no other document holds it; nothing when it would need
    /// a value of its own. Hands nothing out.
    std::optional<std::uint32_t> knownIdentity(const std::string& urlString, std::uint32_t computed) const;
    /// True while a document holds `identity`: stored and live, or handed out.
    bool isHeld(std::uint32_t identity) const;

    /// Records the document in the views and in its shard file. An item
    /// without indexedDate keeps the date of the record held under its
    /// combined hash, or gets the current time. False when the file write failed.
    bool insertPimItem(const PimItem& item);
    /// insertPimItem() for each item (in order for the views); the rows of
    /// each shard in one transaction, the shards in parallel. One result per item.
    std::vector<bool> insertPimItems(const std::vector<PimItem>& items);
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

    /// Truncates the write-ahead logs of the shards kept open; true when each completed.
    bool checkpoint() { return stores.checkpointOpenStores(); }
    /// Closes the shards kept open (no -wal or -shm file stays beside them).
    void closeStores() { stores.closeOpenStores(); }

    /// Who learns of a shard whose damaged file was replaced.
    void setShardRecreatedHandler(ShardStoreCache<PimItemSqliteManager_v2>::ShardRecreated handler) {
        stores.setShardRecreatedHandler(std::move(handler));
    }

    std::uint32_t loadBalancerCount() const { return shardLimit; }
    const std::filesystem::path& rootFolderUrl() const { return rootFolder; }

private:
    /// An identity other than the computed value of its path and time: handed
    /// out and not stored yet, or stored after a collision (rule 1).
    struct Assignment {
        std::uint32_t computed = 0;
        std::uint32_t identity = 0;
        bool stored = false;
    };

    void loadAllShards();
    void asyncModifyPimItemsDict(std::uint32_t balancerId, const std::optional<AllDbDataResultPackage>& package);
    /// The item of `urlString` among the combined hashes of its path hash.
    std::optional<PimItem> itemOfPathLocked(std::string_view urlString) const;  // requires mutex
    /// Drops every item that is not the live version of its path (the one its path bucket names).
    void keepLiveVersions(std::vector<PimItem>& items) const;
    void rememberPathLocked(const PimItem& item);                                // requires mutex
    void forgetPathLocked(const PimItem& item);                                  // requires mutex
    /// The path of the document holding `identity`: handed out or stored live.
    std::optional<std::string> holderLocked(std::uint32_t identity) const;      // requires mutex
    /// Hands `identity` out to the path, releasing a value handed out to it before.
    void handOutLocked(const std::string& urlString, std::uint32_t computed, std::uint32_t identity); // requires mutex
    /// The identity's document was stored, or withdrawn (`stored` false).
    void settleIdentityLocked(const std::string& urlString, std::uint32_t identity, bool stored); // requires mutex
    /// The next value after `identity` in its shard that is not 0.
    static std::uint32_t nextInShard(std::uint32_t identity);
    /// True unless a row of the item store, live or removed, has `identity`
    /// for another path (a removed document's row waits to be reported to the
    /// phone, and its rows may be kept for a restore).
    bool rowsAllowLocked(const std::string& urlString, std::uint32_t identity); // requires assignmentMutex
    /// Runs `operation(store)` on the shard's store inside its guard.
    template <typename Operation>
    auto withShard(std::uint32_t balancerId, Operation&& operation);

    const std::uint32_t shardLimit;
    const std::filesystem::path rootFolder;
    BalancedHashes hashSet;
    PimItemsHashesAsync itemsByHash;
    ShardStoreCache<PimItemSqliteManager_v2> stores;

    std::mutex assignmentMutex;
    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> sqlitePathHashLookup;  // guarded by mutex
    std::unordered_map<std::string, Assignment> assignments;        // guarded by mutex; by urlString
    std::unordered_map<std::uint32_t, std::string> handedOut;       // guarded by mutex; identity → urlString, not stored yet
};

} // namespace trovix::storage
