#pragma once
// PimItemSqliteManager_v2: one shard of a folder's document metadata store,
// the file <storage>/balanced_db_v9/<shard>.sqlite.
//
// Table pimItemTable (column order as created; the last three come from
// migrations; dates are REAL seconds since 1970, hashes non-negative integers):
//
//   dbId                      INTEGER PRIMARY KEY NOT NULL   assigned by SQLite
//   combinedHash              INTEGER NOT NULL               document identity
//   contentHash               INTEGER NOT NULL
//   fileModificationTimestamp REAL NOT NULL
//   fileCreationTimestamp     REAL NOT NULL
//   fileContentCreated        REAL NOT NULL                  image capture date, else 0 (the
//                                                            item's, which the folder's data
//                                                            manager read from the file)
//   totalPageCount            INTEGER NOT NULL
//   pimItemProcessingState    INTEGER NOT NULL               raw value of the state
//   sqlitePath                TEXT                           urlString
//   sqliteFileName            TEXT                           fileName
//   lastSyncedCombinedHash    INTEGER       (version 1)      last hash reported to the phone; NULL = never
//   tombstone                 INTEGER NOT NULL DEFAULT 0 (1) 1 = removed, removal not yet reported
//   indexedAt                 REAL          (version 2)      when the document entered the index
//
//   index idx_pimItems_combinedHash (combinedHash), not unique; create() keeps
//   one row per combined hash.
//
// Schema version = user_version: 0 new or pre-sync, 1 sync columns, 2 indexedAt.
// A row is live when tombstone = 0 and dirty when live and its
// lastSyncedCombinedHash is NULL or differs from combinedHash.
//
// (1) Each migration step runs in one transaction and adds only the columns
//     that are missing, so an interrupted step never leaves a schema that the
//     next open cannot finish.
// (2) Operations never throw: they print "pim <operation> " + the error and
//     return their empty result; writes return false when nothing was stored.
//     A failure that says the file is damaged is noted (ShardHealth).
// (3) Writes of several rows run in one deferred transaction: all or nothing.
// (4) A missing shard file (ShardLayout.hpp) is an empty shard: reads answer
//     empty, updates and removals succeed, and the first write of rows makes
//     the file at the current schema version.
//
// Not shared between threads: the item balancer keeps one per shard and lends
// it under the shard's guard.

#include "Trovix/storage/AllDbDataResultPackage.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

namespace trovix::storage {
class StatementCache;

class PimItemSqliteManager_v2 : public ShardHealth {
public:
    static constexpr ShardKind kind = ShardKind::items;

    /// Files larger than this are not read for their image capture date
    /// (BalancedDataManager::captureDate).
    static constexpr std::int64_t captureDateMaxFileSize = 104857600;
    /// Most hashes bound by one statement.
    static constexpr std::size_t maxHashesPerStatement = 500;

    /// Opens the shard file under `storageDirectory` when it is there and
    /// brings its schema to version 2; a missing file is made by the first
    /// write. Never fails: a store whose file could not be opened has no
    /// connection and every operation returns its empty result. An empty
    /// `storageDirectory` opens nothing.
    PimItemSqliteManager_v2(std::uint32_t balancerId, std::filesystem::path rootFolderUrl,
                            const std::filesystem::path& storageDirectory);
    ~PimItemSqliteManager_v2();
    PimItemSqliteManager_v2(const PimItemSqliteManager_v2&) = delete;
    PimItemSqliteManager_v2& operator=(const PimItemSqliteManager_v2&) = delete;

    bool hasConnection() const { return connection != nullptr; }
    /// True when the file opened with its table and its schema at version 2:
    /// the store may be kept open and used again.
    bool isOpen() const { return connection != nullptr && tableReady && indexedAtColumn; }
    /// Writes the write-ahead log back and truncates it (checkpointShard);
    /// true when there is no connection.
    bool checkpoint();
    /// True once the schema check found version 2.
    bool hasIndexedAtColumn() const { return indexedAtColumn; }

    /// Inserts the row of the item's combined hash, or updates its file fields
    /// (keeping lastSyncedCombinedHash and indexedAt); a removed row saved
    /// again is live again. False when nothing was written.
    bool create(const PimItem& item);
    /// create() for each item, all in one transaction (documents that finished
    /// together): one result per item; a row that fails is rolled back alone.
    std::vector<bool> createAll(const std::vector<PimItem>& items);
    /// Records each hash as reported (lastSyncedCombinedHash = hash). An empty set is a success.
    bool markSynced(const std::set<std::uint32_t>& combinedHashes);
    /// Sets tombstone = 1 on the rows of these hashes. An empty set is a success.
    bool markTombstone(const std::set<std::uint32_t>& combinedHashes);
    /// Deletes the rows of these hashes that are tombstoned; live rows stay.
    bool purgeTombstones(const std::set<std::uint32_t>& combinedHashes);
    /// Live rows never reported or reported with another hash; rows that fail
    /// to decode are skipped; empty on failure.
    std::vector<PimItem> dirtyItems();
    /// Marks every live row reported and deletes every tombstoned row.
    bool markAllSyncedAndPurgeTombstones();
    /// Tombstoned rows; rows that fail to decode are skipped; empty on failure.
    std::vector<PimItem> tombstoneItems();
    /// The live rows of the shard; nothing without a connection. A failure
    /// part-way returns what was read until then.
    std::optional<AllDbDataResultPackage> getAllUrlPaths();
    /// The paths (sqlitePath) of the rows, live or tombstoned, with this
    /// combined hash; nothing when the shard can't be read.
    std::optional<std::vector<std::string>> pathsOfRows(std::uint32_t combinedHash);

private:
    void initDatabaseStructure();
    /// Opens the shard's file (making it when missing) and its schema, closing
    /// what the store had open first.
    void open();
    /// Opens the store before a write where ShardHealth::opensForWrite says so;
    /// true when the store has a connection.
    bool openForWrite();
    void migrateSchema();
    std::optional<int> userVersion();
    bool columnExists(const char* column);
    /// "SELECT <the columns pimItem() reads> FROM pimItemTable WHERE ", for a condition to follow.
    std::string selectItemColumns();
    /// Decodes one row of selectItemColumns(); throws when the row cannot be decoded.
    PimItem pimItem(SQLite::Statement& row) const;
    /// The decodable rows that meet `condition`.
    std::vector<PimItem> selectItems(const char* condition, const char* operation);
    bool updateHashesInSlices(const std::set<std::uint32_t>& combinedHashes, const char* sqlPrefix,
                              const char* sqlSuffix, const char* operation);

    std::unique_ptr<SQLite::Database> connection;
    std::unique_ptr<StatementCache> statements; // declared after connection: finalized before it
    bool tableReady = false;
    bool indexedAtColumn = false;
    std::filesystem::path rootFolderUrl;
    std::filesystem::path storageDirectory;
    std::uint32_t balancerId;
    bool fileMissing = false; // no file yet: reads answer as an empty shard
};

} // namespace trovix::storage
