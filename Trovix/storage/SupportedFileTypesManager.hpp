#pragma once
// Collects file-type statistics in memory (`cacheArray`) and merges them into
// the database when flushed; the application flushes it when it is about to
// terminate. The database object, and with it the file, is created only by the
// first flush that has items.
//
// Merge rule per cached item, in cache order: when the extension has a row,
// its fileCount becomes stored + cached and its supported flag the cached one;
// otherwise a row is inserted with the cached values and handledCount 0.
//
// Runs on the serial queue "SupportedFileTypesManager": the public methods
// submit themselves to it synchronously (from the queue itself they run at
// once), and each database step waits for the database queue.

#include "Platform/Executor.hpp"
#include "Trovix/storage/SupportedFileTypesItem.hpp"
#include "Trovix/storage/SupportedFileTypesSqliteManager.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace trovix::storage {

class SupportedFileTypesManager {
public:
    /// `dataFolder` is where the database goes; by default the data folder in
    /// use at the first flush that has items.
    explicit SupportedFileTypesManager(std::optional<std::filesystem::path> dataFolder = std::nullopt);

    /// The process-wide instance.
    static SupportedFileTypesManager& shared();

    /// Appends `item` to the statistics waiting for the next flush.
    void addToCache(SupportedFileTypesItem item);
    /// Merges the cached items into the database and empties the cache. An
    /// empty cache returns at once without touching the database.
    void flush();

    std::vector<SupportedFileTypesItem> cacheArray();
    /// The database object; null until a flush with items created it.
    SupportedFileTypesSqliteManager* database();
    /// Closes the database and ends the queue's thread; later calls do
    /// nothing (cacheArray() is empty, database() null). Safe to call again.
    void stop();

private:
    const std::optional<std::filesystem::path> dataFolder;
    std::vector<SupportedFileTypesItem> cache;                      // used only on serialQueue
    std::unique_ptr<SupportedFileTypesSqliteManager> sqlite;        // used only on serialQueue
    platform::SerialQueue serialQueue{"SupportedFileTypesManager"}; // last: stops first
};

} // namespace trovix::storage
