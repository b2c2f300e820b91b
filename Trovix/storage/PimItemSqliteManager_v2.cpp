// PimItemSqliteManager_v2.cpp — schema, migrations and row operations of one item shard.
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/FolderName.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace trovix::storage {
using internal::folderName;

namespace {

// A new shard gets the columns of every migration step at once, spelled as
// the steps add them, so that it has the schema of a migrated file.
constexpr const char* createCurrentTableSql =
    "CREATE TABLE pimItemTable ("
    "dbId INTEGER PRIMARY KEY NOT NULL, "
    "combinedHash INTEGER NOT NULL, "
    "contentHash INTEGER NOT NULL, "
    "fileModificationTimestamp REAL NOT NULL, "
    "fileCreationTimestamp REAL NOT NULL, "
    "fileContentCreated REAL NOT NULL, "
    "totalPageCount INTEGER NOT NULL, "
    "pimItemProcessingState INTEGER NOT NULL, "
    "sqlitePath TEXT, "
    "sqliteFileName TEXT, "
    "lastSyncedCombinedHash INTEGER, "
    "tombstone INTEGER NOT NULL DEFAULT 0, "
    "indexedAt REAL)";
// Must name the version whose columns createCurrentTableSql already holds. A new file is stamped
// 2, so both steps of migrateSchema() pass it by; a new migration step needs its column in the
// table text and this number raised together.
constexpr int currentSchemaVersion = 2;
// The index isn't unique, so the schema itself doesn't stop two rows with one combinedHash;
// createAll() looks for a row before it inserts.
constexpr const char* createIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_pimItems_combinedHash ON pimItemTable (combinedHash)";

// Seconds since 1970 as a double, fractions kept: a time 1500 ms after the epoch is stored as 1.5.
double toStoredSeconds(WallTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A stored time the clock can't hold (a damaged row) reads as 1970, no date.
WallTime fromStoredSeconds(double seconds)
{
    return platform::wallTimeFromSeconds(seconds).value_or(WallTime{});
}

// Reads a hash column back into 32 bits, throwing instead of narrowing. Without the range test a
// damaged value of 4294967296 would be cast to 0 and pass for another document's hash.
std::uint32_t storedHash(const SQLite::Column& column)
{
    const std::int64_t value = column.getInt64();
    // SQLite reads NULL as the integer 0, which is a valid hash, so NULL has to be tested apart
    // from the range.
    if (column.isNull() || value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        throw std::out_of_range(std::string("stored ") + column.getName() + " out of range");
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Opens the shard only when its file is there. While it is missing, fileMissing lets the reads and
// marks answer as for an empty shard, and createAll() is what can open it later.
PimItemSqliteManager_v2::PimItemSqliteManager_v2(std::uint32_t balancerId, std::filesystem::path rootFolderUrl,
                                                 const std::filesystem::path& storageDirectory)
    : rootFolderUrl(std::move(rootFolderUrl)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId))
{
    if (!fileMissing)
        open();
}

// Also serves to reopen, so it first closes what is open. The statement cache refers to the
// connection and is made anew for each one.
void PimItemSqliteManager_v2::open()
{
    statements.reset(); // before the connection they were prepared on
    connection.reset();
    auto opened = openShardDatabase(storageDirectory, kind, balancerId, rootFolderUrl.string());
    noteOpened(opened);
    connection = std::move(opened.connection);
    if (connection) statements = std::make_unique<StatementCache>(*connection);
    // Without a connection the call only prints the failure line. With one, the schema work is
    // done when openShardDatabase() reports the file as configured.
    if (!connection || opened.configured)
        initDatabaseStructure();
}

// Called by createAll() alone. The marking and purging methods don't need it: where no file exists
// there are no rows to change, and they report success without making one.
bool PimItemSqliteManager_v2::openForWrite()
{
    if (opensForWrite(fileMissing, storageDirectory, kind, balancerId)) open();
    return connection != nullptr;
}

PimItemSqliteManager_v2::~PimItemSqliteManager_v2() = default;

bool PimItemSqliteManager_v2::checkpoint() { return !connection || checkpointShard(*connection); }

// Brings the file to a usable schema: a file without the table gets the current one in a single
// transaction, an existing table keeps its rows and gets the index if it lacks it. Both then go
// through migrateSchema(), which finds nothing to add in a new file.
void PimItemSqliteManager_v2::initDatabaseStructure()
{
    if (!connection) {
        printStoreLine("Sqlite connection failed ula2411a");
        return;
    }
    try {
        SQLite::Statement exists(*connection,
                                 "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pimItemTable'");
        if (!exists.executeStep()) {
            // Table, index and version number are committed together. A table left with
            // user_version 0 would be taken for an old file and sent through the migration steps.
            SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::IMMEDIATE);
            connection->exec(createCurrentTableSql);
            connection->exec(createIndexSql);
            connection->exec("PRAGMA user_version = " + std::to_string(currentSchemaVersion));
            transaction.commit();
        } else {
            // An earlier file: its table is migrated below; the index may be missing.
            connection->exec(createIndexSql);
        }
    } catch (const std::exception& error) {
        reportFailure("pim init ", error);
        return;
    }
    // Set before the migrations, since a failed step doesn't make the table unusable:
    // selectItemColumns() and createAll() both cope with a missing indexedAt.
    tableReady = true;
    migrateSchema();
}

std::optional<int> PimItemSqliteManager_v2::userVersion()
{
    try {
        return connection->execAndGet("PRAGMA user_version").getInt();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the name as a bound value through the table-valued form of table_info. It throws on an SQL
// error, so the migration steps call it inside their try blocks.
bool PimItemSqliteManager_v2::columnExists(const char* column)
{
    SQLite::Statement info(*connection, "SELECT 1 FROM pragma_table_info('pimItemTable') WHERE name = ?");
    info.bind(1, column);
    return info.executeStep();
}

// Runs the steps in order, reading the version from the file again before each decision. A file at
// 0 takes both steps, one at 1 only the second, one at 2 neither. If the first step fails, its
// rollback leaves the version below 1 and the second is not tried.
void PimItemSqliteManager_v2::migrateSchema()
{
    const std::string folder = folderName(rootFolderUrl);

    // Version 1: the two columns of mobile synchronisation. One transaction,
    // and only missing columns are added, so a file left half-migrated by an
    // older build still reaches version 1.
    const auto first = userVersion();
    if (!first || *first < 1) {
        try {
            SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
            if (!columnExists("lastSyncedCombinedHash"))
                connection->exec("ALTER TABLE pimItemTable ADD COLUMN lastSyncedCombinedHash INTEGER");
            // SQLite accepts a NOT NULL column in ADD COLUMN only with a default that isn't NULL.
            // The default also makes every existing row count as not deleted.
            if (!columnExists("tombstone"))
                connection->exec("ALTER TABLE pimItemTable ADD COLUMN tombstone INTEGER NOT NULL DEFAULT 0");
            // The version number is part of the transaction, so a rollback takes it back along
            // with the columns.
            connection->exec("PRAGMA user_version = 1");
            transaction.commit();
            printStoreLine("pim migration v1: lastSyncedCombinedHash + tombstone added (" + folder + ")");
        } catch (const std::exception& error) {
            reportFailure("pim migration v1 failed: ", error);
        }
    }

    // Version 2: indexedAt, filled from the later of creation and
    // modification time of every existing row.
    if (userVersion() == 1) {
        try {
            SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
            if (!columnExists("indexedAt"))
                connection->exec("ALTER TABLE pimItemTable ADD COLUMN indexedAt REAL");
            // Two-argument MAX works within one row: created at 100 and modified at 250 gives 250.
            // The IS NULL test keeps dates that are already there.
            connection->exec("UPDATE pimItemTable SET indexedAt = MAX(fileCreationTimestamp, "
                             "fileModificationTimestamp) WHERE indexedAt IS NULL");
            connection->exec("PRAGMA user_version = 2");
            transaction.commit();
            printStoreLine("pim migration v2: indexedAt added (" + folder + ")");
        } catch (const std::exception& error) {
            reportFailure("pim migration v2 failed: ", error);
        }
    }

    const auto last = userVersion();
    // Taken from the version actually stored, not from the steps having run. createAll() names the
    // column in its INSERT only when this is true, as naming a missing column would make every
    // insert fail.
    indexedAtColumn = last && *last > 1;
}

// front() relies on createAll() giving one result per item, also when the shard can't be opened.
bool PimItemSqliteManager_v2::create(const PimItem& item)
{
    return createAll({item}).front();
}

// Writes each item by combinedHash: rows with that hash are updated in place, otherwise one is
// inserted. The lookup sees the batch's earlier writes, so a hash occurring twice is inserted
// first and then updated, and the later item's values stay.
std::vector<bool> PimItemSqliteManager_v2::createAll(const std::vector<PimItem>& items)
{
    if (items.empty())
        return {};
    if (!openForWrite()) return std::vector<bool>(items.size(), false);
    std::string insertSql = "INSERT INTO pimItemTable (combinedHash, contentHash, fileCreationTimestamp, "
                            "fileModificationTimestamp, fileContentCreated, totalPageCount, pimItemProcessingState, "
                            "sqlitePath, sqliteFileName";
    // The placeholders must match the columns: ten with indexedAt, nine without. The flag tested
    // here is tested again where the tenth value is bound.
    insertSql += indexedAtColumn ? ", indexedAt) VALUES (?,?,?,?,?,?,?,?,?,?)" : ") VALUES (?,?,?,?,?,?,?,?,?)";

    const auto write = [&](std::size_t i) {
        const PimItem& item = items[i];
        const auto hash = static_cast<std::int64_t>(item.combinedHash());
        bool stored = false;
        {
            auto lookup = statements->get("SELECT 1 FROM pimItemTable WHERE combinedHash = ? LIMIT 1");
            lookup->bind(1, hash);
            stored = lookup->executeStep();
        }
        if (stored) {
            // Clears the tombstone, so a document marked as deleted comes back when it is written
            // again. indexedAt and lastSyncedCombinedHash are left out on purpose of the SET
            // list's reach: the row keeps its first index date and its sync mark.
            auto update = statements->get("UPDATE pimItemTable SET fileCreationTimestamp = ?, contentHash = ?, "
                                          "fileModificationTimestamp = ?, fileContentCreated = ?, totalPageCount = ?, "
                                          "pimItemProcessingState = ?, sqlitePath = ?, sqliteFileName = ?, "
                                          "tombstone = 0 WHERE combinedHash = ?");
            update->bind(1, toStoredSeconds(item.fileCreatedDate()));
            update->bind(2, static_cast<std::int64_t>(item.contentHash()));
            update->bind(3, toStoredSeconds(item.fileModifiedDate()));
            update->bind(4, toStoredSeconds(item.fileContentCreatedDate()));
            update->bind(5, item.totalPageCount());
            update->bind(6, rawValue(item.processingState()));
            update->bind(7, item.urlString());
            update->bind(8, item.fileName());
            update->bind(9, hash);
            update->exec();
            return;
        }
        auto insert = statements->get(insertSql);
        insert->bind(1, hash);
        insert->bind(2, static_cast<std::int64_t>(item.contentHash()));
        insert->bind(3, toStoredSeconds(item.fileCreatedDate()));
        insert->bind(4, toStoredSeconds(item.fileModifiedDate()));
        insert->bind(5, toStoredSeconds(item.fileContentCreatedDate()));
        insert->bind(6, item.totalPageCount());
        insert->bind(7, rawValue(item.processingState()));
        insert->bind(8, item.urlString());
        insert->bind(9, item.fileName());
        if (indexedAtColumn) {
            // An item without an index date gets the present time of the shared scheduler's clock.
            const WallTime indexed = item.indexedDate().value_or(platform::Scheduler::shared().clock().wallNow());
            insert->bind(10, toStoredSeconds(indexed));
        }
        insert->exec();
    };
    return internal::writeInOneTransaction(*connection, items.size(), write,
                                           [this](const std::exception& error) { reportFailure("pim create ", error); });
}

// Stores each hash as its row's own sync mark, which is what takes the row out of dirtyItems(). A
// hash without a row changes nothing and still counts as success; an error rolls back the whole
// set.
bool PimItemSqliteManager_v2::markSynced(const std::set<std::uint32_t>& combinedHashes)
{
    if (fileMissing)
        return true;
    if (!connection)
        return false;
    if (combinedHashes.empty())
        return true;
    try {
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        SQLite::Statement update(*connection,
                                 "UPDATE pimItemTable SET lastSyncedCombinedHash = ? WHERE combinedHash = ?");
        for (std::uint32_t hash : combinedHashes) {
            update.bind(1, static_cast<std::int64_t>(hash));
            update.bind(2, static_cast<std::int64_t>(hash));
            update.exec();
            // A statement that has run must be reset before it can be bound and run again. Both
            // parameters are bound anew in each round.
            update.reset();
        }
        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        reportFailure("pim markSynced ", error);
        return false;
    }
}

// Runs one statement over any number of hashes by cutting the list into slices, since SQLite
// limits the parameters of a statement. The prefix must end in IN; the suffix follows the closing
// bracket. With a limit of 3, seven hashes would take slices of 3, 3 and 1.
bool PimItemSqliteManager_v2::updateHashesInSlices(const std::set<std::uint32_t>& combinedHashes,
                                                   const char* sqlPrefix, const char* sqlSuffix,
                                                   const char* operation)
{
    if (fileMissing)
        return true;
    if (!connection)
        return false;
    if (combinedHashes.empty())
        return true;
    const std::vector<std::uint32_t> hashes(combinedHashes.begin(), combinedHashes.end());
    try {
        // One transaction spans all slices, so a failure in a later slice also undoes the earlier
        // ones.
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        for (std::size_t start = 0; start < hashes.size(); start += maxHashesPerStatement) {
            const std::size_t count = std::min(maxHashesPerStatement, hashes.size() - start);
            SQLite::Statement statement(*connection,
                                        std::string(sqlPrefix) + " (" + placeholders(count) + ")" + sqlSuffix);
            for (std::size_t i = 0; i < count; ++i)
                statement.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(hashes[start + i]));
            statement.exec();
        }
        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        reportFailure(std::string("pim ") + operation + " ", error);
        return false;
    }
}

// The row stays in the table but leaves dirtyItems() and getAllUrlPaths(), and shows up in
// tombstoneItems() until it is purged or written again.
bool PimItemSqliteManager_v2::markTombstone(const std::set<std::uint32_t>& combinedHashes)
{
    return updateHashesInSlices(combinedHashes, "UPDATE pimItemTable SET tombstone = 1 WHERE combinedHash IN", "",
                                "markTombstone");
}

bool PimItemSqliteManager_v2::purgeTombstones(const std::set<std::uint32_t>& combinedHashes)
{
    // The suffix spares a document that createAll() has written again since it was marked: its
    // tombstone is 0 by then.
    return updateHashesInSlices(combinedHashes, "DELETE FROM pimItemTable WHERE combinedHash IN",
                                " AND tombstone = 1", "purgeTombstones");
}

std::string PimItemSqliteManager_v2::selectItemColumns()
{
    // By position, in the order pimItem() reads them: looked up by name, the
    // columns of every row of a shard cost more than the rest of its decoding.
    // A file before version 2 has no indexedAt: its items have no date.
    const bool withIndexedAt = indexedAtColumn || columnExists("indexedAt");
    // NULL takes the place of a missing indexedAt so that there are always ten columns and
    // position 9 can be read. The text ends in WHERE, so the caller has to append a condition.
    return std::string("SELECT combinedHash, contentHash, fileModificationTimestamp, fileCreationTimestamp, "
                       "fileContentCreated, totalPageCount, pimItemProcessingState, sqlitePath, sqliteFileName, ") +
           (withIndexedAt ? "indexedAt" : "NULL") + " FROM pimItemTable WHERE ";
}

// The condition is joined to the SQL as it stands, so it must be fixed text, not input. A row that
// can't be decoded costs only itself, while a failing step drops the rows already read; an empty
// result therefore doesn't prove that no row matches.
std::vector<PimItem> PimItemSqliteManager_v2::selectItems(const char* condition, const char* operation)
{
    std::vector<PimItem> items;
    if (!connection)
        return items;
    try {
        SQLite::Statement query(*connection, selectItemColumns() + condition);
        while (query.executeStep()) {
            try {
                items.push_back(pimItem(query));
            } catch (const std::exception&) {
                // An undecodable row is skipped; the others still count.
            }
        }
    } catch (const std::exception& error) {
        reportFailure(std::string("pim ") + operation + " ", error);
        return {};
    }
    return items;
}

std::vector<PimItem> PimItemSqliteManager_v2::dirtyItems()
{
    // The NULL test is needed because comparing NULL with != is never true in SQL: a newly
    // inserted row, which has no sync mark, would otherwise be missed.
    return selectItems("tombstone = 0 AND "
                       "(lastSyncedCombinedHash IS NULL OR lastSyncedCombinedHash != combinedHash)",
                       "dirtyItems");
}

bool PimItemSqliteManager_v2::markAllSyncedAndPurgeTombstones()
{
    if (fileMissing)
        return true;
    if (!connection)
        return false;
    try {
        // Both statements commit together, so the shard is never left with its live rows marked
        // and its tombstones still present.
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        connection->exec("UPDATE pimItemTable SET lastSyncedCombinedHash = combinedHash WHERE tombstone = 0");
        connection->exec("DELETE FROM pimItemTable WHERE tombstone = 1");
        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        reportFailure("pim markAllSyncedAndPurgeTombstones ", error);
        return false;
    }
}

std::vector<PimItem> PimItemSqliteManager_v2::tombstoneItems()
{
    return selectItems("tombstone = 1", "tombstoneItems");
}

std::optional<AllDbDataResultPackage> PimItemSqliteManager_v2::getAllUrlPaths()
{
    // An empty package says the shard has no documents; nothing, returned below, says it has no
    // connection to ask.
    if (fileMissing)
        return AllDbDataResultPackage();
    if (!connection)
        return std::nullopt;
    AllDbDataResultPackage package;
    try {
        SQLite::Statement query(*connection, selectItemColumns() + "tombstone = 0");
        while (query.executeStep()) {
            PimItem item = pimItem(query);
            // Taken before the item is moved into the dictionary. Of two rows with the same hash,
            // the one read later stays.
            const std::uint32_t hash = item.combinedHash();
            package.combinedUrlHashesDict.insert(hash);
            package.pimItemsHashesDict.insert_or_assign(hash, std::move(item));
        }
    } catch (const std::exception& error) {
        reportFailure("pim getAllUrlPaths ", error);
    }
    return package;
}

// Gives one entry per row, tombstoned rows included. An empty list means that no row has the hash,
// nothing that the shard couldn't be read.
std::optional<std::vector<std::string>> PimItemSqliteManager_v2::pathsOfRows(std::uint32_t combinedHash)
{
    if (fileMissing)
        return std::vector<std::string>();
    if (!connection)
        return std::nullopt;
    try {
        // Asked once for every processed document: the statement is kept.
        auto lookup = statements->get("SELECT sqlitePath FROM pimItemTable WHERE combinedHash = ?");
        lookup->bind(1, static_cast<std::int64_t>(combinedHash));
        std::vector<std::string> paths;
        // A NULL path becomes an empty string, so the size of the list still equals the number of
        // rows.
        while (lookup->executeStep())
            paths.push_back(lookup->getColumn(0).isNull() ? std::string() : lookup->getColumn(0).getString());
        return paths;
    } catch (const std::exception& error) {
        reportFailure("pim pathsOfRows ", error);
        return std::nullopt;
    }
}

// Decodes by position and depends on the column order of selectItemColumns(); a change to one
// needs the same change in the other. It throws when a hash is NULL or out of range.
PimItem PimItemSqliteManager_v2::pimItem(SQLite::Statement& row) const
{
    const auto textOrEmpty = [&](int column) {
        const SQLite::Column value = row.getColumn(column);
        return value.isNull() ? std::string() : value.getString();
    };
    std::optional<WallTime> indexedDate;
    if (const SQLite::Column indexedAt = row.getColumn(9); !indexedAt.isNull())
        indexedDate = fromStoredSeconds(indexedAt.getDouble());
    std::string urlString = textOrEmpty(7);
    // A raw value that is no known state reads as notProcessed instead of failing the row.
    const auto state = pimItemProcessingStatesFromRawValue(row.getColumn(6).getInt64())
                           .value_or(PimItemProcessingStates::notProcessed);
    // The id is derived from the path, not stored, and has to be computed before urlString is
    // moved into the item.
    ula::Uuid id = stableUuid(urlString);
    return PimItem(std::move(id), std::move(urlString), textOrEmpty(8), storedHash(row.getColumn(0)),
                   storedHash(row.getColumn(1)), row.getColumn(5).getInt64(),
                   fromStoredSeconds(row.getColumn(2).getDouble()), fromStoredSeconds(row.getColumn(3).getDouble()),
                   fromStoredSeconds(row.getColumn(4).getDouble()), PimItemTypes::file, SearchResultTypes::normal,
                   state, rootFolderUrl, std::nullopt, indexedDate);
}

} // namespace trovix::storage
