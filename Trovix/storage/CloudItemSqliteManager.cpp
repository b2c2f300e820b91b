/*
 * Reads and updates rows through one SQLite connection, with each statement run in a block on the
 * serial queue. Since sync() returns only after its block has run, the blocks fill the caller's
 * local result by reference. The constructor opens the file and then creates the table; if opening
 * fails, the connection stays null and usable() turns later operations into empty results.
 * Exceptions from statements and row decoding are caught inside the blocks, so they don't reach
 * the caller.
 */
#include "Trovix/storage/CloudItemSqliteManager.hpp"

#include "Trovix/storage/ShardLayout.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace trovix::storage {

// Maps the stored number to a state. 2 and numbers outside 1 to 6 give nothing, which
// pimCloudItemFile turns into preparing, while countByState still reports them under their raw
// number.
std::optional<CloudItemProcessingStates> cloudItemProcessingStatesFromRawValue(std::int64_t raw) {
    switch (raw) {
    case 1:
        return CloudItemProcessingStates::preparing;
    case 3:
        return CloudItemProcessingStates::uploadFinished;
    case 4:
        return CloudItemProcessingStates::processing;
    case 5:
        return CloudItemProcessingStates::notSupported;
    case 6:
        return CloudItemProcessingStates::completed;
    }
    return std::nullopt;
}

namespace {

// Readers take these columns by position, from 0 for uuidString to 7 for serverPort, so a column
// added in the middle would shift the indexes in pimCloudItemFile and getAllUploaded. Callers
// append their own WHERE clause.
constexpr const char* selectColumns = "SELECT \"uuidString\", \"dbId\", \"urlPath\", \"fileModificationTimestamp\", "
                                      "\"isDeleted\", \"CloudItemProcessingState\", \"serverHost\", \"serverPort\" "
                                      "FROM \"cloudItemTable\"";

// A NULL path becomes an empty one, so in getAllUploaded all rows without a path fall together
// into a single empty entry.
std::filesystem::path pathOf(const SQLite::Column& column) {
    return column.isNull() ? std::filesystem::path() : std::filesystem::path(column.getString());
}

} // namespace

CloudItemSqliteManager::CloudItemSqliteManager(std::filesystem::path workFolderUrl) : folder(std::move(workFolderUrl)) {
    // The order matters: creating the table needs the connection that the first block opens. The
    // queue is the last member declared, so everything the blocks touch is already constructed.
    serialQueue.sync([this] { openDatabaseFile(); });
    serialQueue.sync([this] { initDatabaseStructure(); });
}

// Defaulted here because the header only forward-declares SQLite::Database, and unique_ptr needs
// the complete type to delete it.
CloudItemSqliteManager::~CloudItemSqliteManager() = default;

void CloudItemSqliteManager::openDatabaseFile() {
    const auto directory = sqliteDataDirectoryUrl(folder);
    if (directory.empty()) return;
    configureSqlite();
    try {
        connection = std::make_unique<SQLite::Database>((directory / fileName).string(),
                                                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        connection->exec("PRAGMA journal_mode=WAL");
        connection->exec("PRAGMA synchronous=NORMAL");
        connection->setBusyTimeout(5000);
    } catch (const std::exception& error) {
        // A connection that opened stays in use even when a pragma failed.
        std::cout << "cloudItem openDatabaseFile " << error.what() << " " << folder.string() << std::endl;
    }
}

void CloudItemSqliteManager::initDatabaseStructure() {
    if (!connection) {
        std::cout << "Sqlite connection failed ula2388" << std::endl;
        return;
    }
    try {
        // IF NOT EXISTS leaves a table that is already there untouched, so a changed column list
        // here reaches only newly created files.
        connection->exec("CREATE TABLE IF NOT EXISTS \"cloudItemTable\" ("
                         "\"uuidString\" TEXT, "
                         "\"dbId\" INTEGER PRIMARY KEY NOT NULL, "
                         "\"urlPath\" TEXT, "
                         "\"fileModificationTimestamp\" REAL NOT NULL, "
                         "\"isDeleted\" INTEGER NOT NULL, "
                         "\"CloudItemProcessingState\" INTEGER NOT NULL, "
                         "\"serverHost\" TEXT, "
                         "\"serverPort\" INTEGER)");
    } catch (const std::exception& error) {
        std::cout << "cloudItem initDatabaseStructure " << error.what() << " " << folder.string() << std::endl;
    }
}

std::set<std::filesystem::path> CloudItemSqliteManager::getAllUploaded() {
    std::set<std::filesystem::path> urls;
    serialQueue.sync([&] {
        if (!usable()) return;
        try {
            SQLite::Statement query(*connection, std::string(selectColumns) + " WHERE \"isDeleted\" = 0");
            while (query.executeStep()) urls.insert(pathOf(query.getColumn(2)));
        } catch (const std::exception& error) {
            std::cout << "cloudItem getAllUploaded " << error.what() << std::endl;
        }
    });
    return urls;
}

std::map<std::int64_t, std::int64_t> CloudItemSqliteManager::countByState() {
    std::map<std::int64_t, std::int64_t> counts;
    serialQueue.sync([&] {
        if (!usable()) return;
        try {
            // States without live rows get no entry: live rows in states 1, 6 and 6 give {1: 1, 6:
            // 2}.
            SQLite::Statement query(*connection,
                                    "SELECT \"CloudItemProcessingState\", count(*) FROM \"cloudItemTable\" "
                                    "WHERE \"isDeleted\" = 0 GROUP BY \"CloudItemProcessingState\"");
            while (query.executeStep()) counts[query.getColumn(0).getInt64()] = query.getColumn(1).getInt64();
        } catch (const std::exception& error) {
            std::cout << "cloudItem countByState " << error.what() << std::endl;
        }
    });
    return counts;
}

std::optional<PimCloudItemFile>
CloudItemSqliteManager::pimCloudItemFileFor(const std::filesystem::path& document,
                                            std::optional<std::vector<std::uint8_t>> fileData) {
    std::optional<PimCloudItemFile> result;
    serialQueue.sync([&] {
        if (!usable()) return;
        // SQLite compares the text byte by byte here, so the path must be brought to the stored
        // form first: a"b.pdf is looked up as ab.pdf, and an accent written as a separate
        // combining mark is composed with its letter.
        std::string path = document.string();
        path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
        path = ula::nfcPath(path).string();
        try {
            SQLite::Statement query(*connection,
                                    std::string(selectColumns) + " WHERE \"isDeleted\" = 0 AND \"urlPath\" = ?");
            query.bind(1, path);
            // The table doesn't force urlPath to be unique; only the first row returned is
            // decoded, and `fileData` is moved into that item.
            if (query.executeStep()) result = pimCloudItemFile(query, std::move(fileData));
        } catch (const std::exception& error) {
            std::cout << "cloudItem pimCloudItemFileFor " << error.what() << std::endl;
            result.reset();
        }
    });
    return result;
}

PimCloudItemFile CloudItemSqliteManager::pimCloudItemFile(SQLite::Statement& row,
                                                          std::optional<std::vector<std::uint8_t>> fileData) {
    // SQLite reads a NULL number as 0, which would pass for a real value. Throwing instead makes
    // pimCloudItemFileFor return nothing for the row.
    auto required = [&row](int index, const char* name) {
        SQLite::Column column = row.getColumn(index);
        if (column.isNull()) throw std::runtime_error(std::string("column ") + name + " is NULL");
        return column;
    };
    PimCloudItemFile item;
    item.dbId = required(1, "dbId").getInt64();
    const auto uuidColumn = row.getColumn(0);
    std::optional<ula::Uuid> uuid;
    if (!uuidColumn.isNull()) uuid = ula::Uuid::fromString(uuidColumn.getString());
    // A missing or unparsable uuid is replaced by a random one that is not written back, so two
    // look-ups of such a row give different uuids; dbId is what stays the same.
    item.uuid = uuid ? *uuid : ula::Uuid::random();
    item.fileModificationTimestamp = required(3, "fileModificationTimestamp").getDouble();
    item.processingState = cloudItemProcessingStatesFromRawValue(required(5, "CloudItemProcessingState").getInt64())
                               .value_or(CloudItemProcessingStates::preparing);
    item.pimItemUrl = pathOf(row.getColumn(2));
    item.fileData = std::move(fileData);
    const auto host = row.getColumn(6);
    item.serverHost = host.isNull() ? std::string() : host.getString();
    const auto port = row.getColumn(7);
    item.serverPort = port.isNull() ? 0 : port.getInt64();
    return item;
}

void CloudItemSqliteManager::markAllCompletedAsDeleted() {
    serialQueue.sync([&] {
        if (!usable()) return;
        try {
            // The literal 6 is the raw value of `completed` and must stay in step with
            // cloudItemProcessingStatesFromRawValue. The rows remain in the file and only drop out
            // of the readers, which all filter on isDeleted = 0.
            connection->exec("UPDATE \"cloudItemTable\" SET \"isDeleted\" = 1 "
                             "WHERE \"isDeleted\" = 0 AND \"CloudItemProcessingState\" = 6");
        } catch (const std::exception& error) {
            std::cout << "cloudItem markAllCompletedAsDeleted " << error.what() << std::endl;
        }
    });
}

void CloudItemSqliteManager::closeDatabase() {
    // Only sets the flag, without going through the queue: a block past its usable() check still
    // finishes, later ones return early, and the connection itself stays open until destruction.
    closed.store(true);
}

} // namespace trovix::storage
