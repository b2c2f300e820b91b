/*
 * Stores per-extension file counts in one SQLite table, with each database step run synchronously
 * on the object's serial queue. The constructor opens the file and creates the table; if opening
 * fails, `connection` stays null and later reads and writes return without effect. SQLite errors
 * are caught and printed inside each step, so callers see them only as an empty lookup or an
 * unchanged table.
 */
#include "Trovix/storage/SupportedFileTypesSqliteManager.hpp"

#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <iostream>

namespace trovix::storage {

SupportedFileTypesSqliteManager::SupportedFileTypesSqliteManager(std::filesystem::path workFolderUrl)
    : folder(std::move(workFolderUrl)) {
    // Opening comes first because the table is created through `connection`. Both steps are
    // finished when the constructor returns, so the first call from outside already finds the
    // table if they succeeded.
    serialQueue.sync([this] {
        openDatabaseFile();
        initDatabaseStructure();
    });
}

SupportedFileTypesSqliteManager::~SupportedFileTypesSqliteManager() = default;

void SupportedFileTypesSqliteManager::openDatabaseFile() {
    configureSqlite();
    try {
        // Held in a local until it is fully set up: if opening or setting the timeout throws,
        // `connection` remains null, which the other methods test for.
        auto db = std::make_unique<SQLite::Database>((folder / fileName).string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A statement that meets another connection's lock retries for up to 5000 ms before it
        // fails as busy.
        db->setBusyTimeout(5000);
        connection = std::move(db);
    } catch (const std::exception& error) {
        std::cout << "supported openDatabaseFile " << error.what() << " " << folder.string() << std::endl;
    }
}

void SupportedFileTypesSqliteManager::initDatabaseStructure() {
    if (!connection) {
        std::cout << "Sqlite connection failed ula2sqn4121" << std::endl;
        return;
    }
    try {
        // An existing table is left as it is, rows included. `dbId` is an INTEGER PRIMARY KEY, so
        // SQLite assigns it when an insert leaves it out. `fileExtension` has no UNIQUE
        // constraint: one row per extension holds only as long as callers look the extension up
        // before inserting.
        connection->exec("CREATE TABLE IF NOT EXISTS \"supportedFileTypesChatTable\" ("
                         "\"dbId\" INTEGER PRIMARY KEY NOT NULL, "
                         "\"fileExtension\" TEXT NOT NULL, "
                         "\"fileCount\" INTEGER NOT NULL, "
                         "\"handledCount\" INTEGER NOT NULL, "
                         "\"supported\" INTEGER NOT NULL)");
    } catch (const std::exception& error) {
        std::cout << "supported initDatabaseStructure " << error.what() << " " << folder.string() << std::endl;
    }
}

// An empty result means that no row matched, that there is no connection, or that the query
// failed. The match is exact under SQLite's default text comparison, so "PDF" and "pdf" are
// different extensions.
std::optional<SupportedFileTypesItem> SupportedFileTypesSqliteManager::fileTypeItemFor(const std::string& extension) {
    std::optional<SupportedFileTypesItem> result;
    // Capturing locals by reference works because sync() returns only after the lambda has run.
    serialQueue.sync([&] {
        if (!connection) return;
        try {
            SQLite::Statement query(
                *connection, "SELECT \"dbId\", \"fileExtension\", \"fileCount\", \"handledCount\", \"supported\" "
                             "FROM \"supportedFileTypesChatTable\" WHERE \"fileExtension\" = ?");
            query.bind(1, extension);
            if (query.executeStep()) {
                // Columns count from 0, unlike bound parameters, which count from 1. Column 0 is
                // `dbId`, which the item doesn't carry, so reading starts at 1.
                result = SupportedFileTypesItem{query.getColumn(1).getString(), query.getColumn(2).getInt64(),
                                                query.getColumn(3).getInt64(), query.getColumn(4).getInt64() != 0};
            }
        } catch (const std::exception& error) {
            std::cout << "supported fileTypeItemFor " << error.what() << std::endl;
            result.reset();
        }
    });
    return result;
}

// Inserts without checking for an existing row: a second call with the same extension adds a
// second row. handledCount starts at 0.
void SupportedFileTypesSqliteManager::createDeveloperChatItem(const std::string& extension, bool supported,
                                                              std::int64_t fileCount) {
    serialQueue.sync([&] {
        if (!connection) return;
        try {
            SQLite::Statement insert(*connection, "INSERT INTO \"supportedFileTypesChatTable\" "
                                                  "(\"fileExtension\", \"fileCount\", \"handledCount\", \"supported\") "
                                                  "VALUES (?, ?, 0, ?)");
            insert.bind(1, extension);
            insert.bind(2, static_cast<int64_t>(fileCount));
            insert.bind(3, supported ? 1 : 0);
            insert.exec();
        } catch (const std::exception& error) {
            std::cout << "supported createDeveloperChatItem " << error.what() << std::endl;
        }
    });
}

// `fileCount` is the new total, not an increment: to add 3 files to a stored 10, the caller passes
// 13. handledCount keeps its value, and an extension without a row changes nothing and raises no
// error.
void SupportedFileTypesSqliteManager::updateFileCountFor(const std::string& extension, std::int64_t fileCount,
                                                         bool supported) {
    serialQueue.sync([&] {
        if (!connection) return;
        try {
            SQLite::Statement count(*connection, "UPDATE \"supportedFileTypesChatTable\" SET \"fileCount\" = ? "
                                                 "WHERE \"fileExtension\" = ?");
            count.bind(1, static_cast<int64_t>(fileCount));
            count.bind(2, extension);
            count.exec();
            // Runs only if the count was written, since an exception above jumps to the catch.
            // Outside a transaction each UPDATE commits by itself, so the new count is already
            // stored at this point.
            SQLite::Statement flag(*connection, "UPDATE \"supportedFileTypesChatTable\" SET \"supported\" = ? "
                                                "WHERE \"fileExtension\" = ?");
            flag.bind(1, supported ? 1 : 0);
            flag.bind(2, extension);
            flag.exec();
        } catch (const std::exception& error) {
            std::cout << "supported updateFileCountFor " << error.what() << std::endl;
        }
    });
}

} // namespace trovix::storage
