/*
 * Gathers items in a vector and, on flush, turns each into a lookup followed by an update or an
 * insert. The vector and the database pointer are touched only inside serialQueue.sync(), which
 * keeps callers on different threads apart.
 */
#include "Trovix/storage/SupportedFileTypesManager.hpp"

#include "Platform/Shutdown.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

namespace trovix::storage {

SupportedFileTypesManager::SupportedFileTypesManager(std::optional<std::filesystem::path> folder)
    : dataFolder(std::move(folder)) {}

SupportedFileTypesManager& SupportedFileTypesManager::shared() {
    // The static initializer runs once even when threads race here, so the worker is registered
    // once.
    static SupportedFileTypesManager* instance = [] {
        auto* m = new SupportedFileTypesManager(); // never destroyed: reached until the end
        platform::registerProcessWorker([m] { m->stop(); });
        return m;
    }();
    return *instance;
}

void SupportedFileTypesManager::stop() {
    // Closing goes through the queue, so it can't cut into a running flush, and has to come before
    // the queue itself is stopped.
    serialQueue.sync([this] { sqlite.reset(); });
    serialQueue.stop();
}

void SupportedFileTypesManager::addToCache(SupportedFileTypesItem item) {
    serialQueue.sync([&] { cache.push_back(std::move(item)); });
}

void SupportedFileTypesManager::flush() {
    serialQueue.sync([this] {
        if (cache.empty()) return;
        if (!sqlite)
            sqlite = std::make_unique<SupportedFileTypesSqliteManager>(dataFolder ? *dataFolder : dataDirectoryUrl());
        // The lookup is repeated for each item, so duplicates add up: with no row for "pdf",
        // cached counts 2 and 3 insert 2, then update to 2 + 3 = 5.
        for (const auto& item : cache) {
            if (auto stored = sqlite->fileTypeItemFor(item.fileExtension))
                sqlite->updateFileCountFor(item.fileExtension, stored->fileCount + item.fileCount, item.supported);
            else
                sqlite->createDeveloperChatItem(item.fileExtension, item.supported, item.fileCount);
        }
        cache.clear();
    });
}

std::vector<SupportedFileTypesItem> SupportedFileTypesManager::cacheArray() {
    std::vector<SupportedFileTypesItem> copy;
    serialQueue.sync([&] { copy = cache; });
    return copy;
}

// The pointer stays owned by this object and dangles once stop() has reset `sqlite`.
SupportedFileTypesSqliteManager* SupportedFileTypesManager::database() {
    SupportedFileTypesSqliteManager* db = nullptr;
    serialQueue.sync([&] { db = sqlite.get(); });
    return db;
}

} // namespace trovix::storage
