#pragma once
// The cloud-conversion work items of one searchable folder, in
// <folder storage directory>/cloud.sqlite3 (WAL, synchronous NORMAL, busy
// timeout 5 s). The HTTP API's cloud-conversion endpoints open one store per
// request to count, list and clean up items; whatever adds rows lies outside
// this store.
//
//   table "cloudItemTable"
//   "uuidString"                TEXT, nullable        uuid (canonical text)
//   "dbId"                      INTEGER PRIMARY KEY   dbId
//   "urlPath"                   TEXT, nullable        pimItemUrl: NFC path without '"'
//   "fileModificationTimestamp" REAL NOT NULL         seconds since 1970
//   "isDeleted"                 INTEGER NOT NULL      1 = removed (not in the record)
//   "CloudItemProcessingState"  INTEGER NOT NULL      processingState raw value
//   "serverHost"                TEXT, nullable        serverHost ("" when NULL)
//   "serverPort"                INTEGER, nullable     serverPort (0 when NULL)
//
// Every statement runs on the serial queue "CloudItemSqliteManager"; the public
// methods submit themselves to it synchronously (from the queue itself they
// run at once). Nothing throws: failures print one line on standard output and
// give the empty or partial result. After closeDatabase() every operation
// returns its empty result at once.

#include "Platform/Executor.hpp"
#include "Trovix/storage/PimCloudItemFile.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage {

class CloudItemSqliteManager {
public:
    static constexpr const char* fileName = "cloud.sqlite3";

    /// Opens (creating) the folder's cloud.sqlite3 and creates the table.
    explicit CloudItemSqliteManager(std::filesystem::path workFolderUrl);
    ~CloudItemSqliteManager();
    CloudItemSqliteManager(const CloudItemSqliteManager&) = delete;
    CloudItemSqliteManager& operator=(const CloudItemSqliteManager&) = delete;

    /// The documents of all rows not marked deleted, whatever their state.
    std::set<std::filesystem::path> getAllUploaded();
    /// Raw state → number of rows not marked deleted.
    std::map<std::int64_t, std::int64_t> countByState();
    /// The work item of `document` (looked up by its NFC path without '"'), with
    /// `fileData` attached; nothing when there is none or it can't be decoded.
    std::optional<PimCloudItemFile> pimCloudItemFileFor(const std::filesystem::path& document,
                                                        std::optional<std::vector<std::uint8_t>> fileData = {});
    /// Marks every completed row deleted.
    void markAllCompletedAsDeleted();
    /// From now on every operation returns its empty result.
    void closeDatabase();

    bool isConnectionClosed() const { return closed.load(); }
    const std::filesystem::path& workFolderUrl() const { return folder; }

private:
    void openDatabaseFile();
    void initDatabaseStructure();
    bool usable() const { return connection && !closed.load(); }
    PimCloudItemFile pimCloudItemFile(SQLite::Statement& row, std::optional<std::vector<std::uint8_t>> fileData);

    const std::filesystem::path folder;
    std::atomic<bool> closed{false};
    std::unique_ptr<SQLite::Database> connection;                // used only on serialQueue
    platform::SerialQueue serialQueue{"CloudItemSqliteManager"}; // last: stops before the connection closes
};

} // namespace trovix::storage
