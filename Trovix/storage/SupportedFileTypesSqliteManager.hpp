#pragma once
// The database of file-type statistics: <data folder>/supported_file_types.sqlite3,
// one row per extension (by the merge rule of SupportedFileTypesManager, not
// by a constraint). Busy timeout 5 s; unlike the shard stores it sets no
// journal mode or synchronous level.
//
//   table "supportedFileTypesChatTable"
//   dbId           INTEGER PRIMARY KEY NOT NULL
//   fileExtension  TEXT NOT NULL     compared exactly (case-sensitive)
//   fileCount      INTEGER NOT NULL  files seen
//   handledCount   INTEGER NOT NULL  written as 0, never changed here
//   supported      INTEGER NOT NULL  1 = supported
//
// Every statement runs on the serial queue "SupportedFileTypesSqliteManager";
// the public methods submit themselves to it synchronously (from the queue
// itself they run at once). Nothing throws: failures print one line on
// standard output; without a connection reads give nothing and writes do
// nothing.

#include "Platform/Executor.hpp"
#include "Trovix/storage/SupportedFileTypesItem.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}

namespace trovix::storage {

class SupportedFileTypesSqliteManager {
public:
    static constexpr const char* fileName = "supported_file_types.sqlite3";

    /// Opens (creating) the database in `workFolderUrl` and creates the table.
    explicit SupportedFileTypesSqliteManager(std::filesystem::path workFolderUrl);
    ~SupportedFileTypesSqliteManager();
    SupportedFileTypesSqliteManager(const SupportedFileTypesSqliteManager&) = delete;
    SupportedFileTypesSqliteManager& operator=(const SupportedFileTypesSqliteManager&) = delete;

    /// The first row of `fileExtension`; nothing when there is none or on failure.
    std::optional<SupportedFileTypesItem> fileTypeItemFor(const std::string& fileExtension);
    /// Inserts one row with handledCount 0.
    void createDeveloperChatItem(const std::string& fileExtension, bool supported, std::int64_t fileCount);
    /// Sets fileCount, then (only if that worked) supported, in the extension's rows.
    void updateFileCountFor(const std::string& fileExtension, std::int64_t fileCount, bool supported);

    bool hasConnection() const { return connection != nullptr; }
    const std::filesystem::path& workFolderUrl() const { return folder; }

private:
    void openDatabaseFile();
    void initDatabaseStructure();

    const std::filesystem::path folder;
    std::unique_ptr<SQLite::Database> connection;                         // used only on serialQueue
    platform::SerialQueue serialQueue{"SupportedFileTypesSqliteManager"}; // last: stops before the connection closes
};

} // namespace trovix::storage
