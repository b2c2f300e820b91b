// The folder data manager: state, start-up, item bookkeeping and the
// persisting of processing results — see BalancedDataManager.hpp.
#include "Trovix/indexing/BalancedDataManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/MemoryRelease.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "Trovix/indexing/FolderEvents.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/indexing/PimFilePresenter_v3.hpp"
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"
#include "Trovix/indexing/internal/Shared.hpp"
#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/PimItemsProcessingCloud.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/storage/HashStorageManager.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/ExcludedFileExtensions.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/FileImageMetadata.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <tbb/task_group.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace trovix::indexing {
using internal::setting;

namespace {

std::int64_t wholeSeconds(WallTime time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

WallTime systemNow() {
    return std::chrono::system_clock::now();
}

/// Every folder's writes of processing results, counted together: the text
/// of each document passes through the arena of whichever pool thread read,
/// laid out and wrote it.
platform::PeriodicMemoryRelease& processingMemoryRelease() {
    static platform::PeriodicMemoryRelease release(5000);
    return release;
}

/// A copy of `item` with the capture date `contentCreated`.
PimItem withContentCreated(const PimItem& item, WallTime contentCreated) {
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                   item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(), contentCreated, item.type(),
                   item.searchResultType(), item.processingState(), item.rootFolderUrl(), item.mailbox(),
                   item.indexedDate());
}

/// A copy of `item` with another processing state, type file and no mailbox.
PimItem withState(const PimItem& item, PimItemProcessingStates state) {
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                   item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                   item.fileContentCreatedDate(), PimItemTypes::file, item.searchResultType(), state,
                   item.rootFolderUrl(), std::nullopt, item.indexedDate());
}

// True when two of the items have one path: such a batch is handled one item
// after the other, so that a later version is checked against the earlier one.
bool holdsAPathTwice(const std::vector<PimItem>& items) {
    std::unordered_set<std::string_view> paths;
    for (const PimItem& item : items)
        if (!paths.insert(item.urlString()).second) return true;
    return false;
}

} // namespace

bool datesMatchToTheSecond(const std::optional<WallTime>& a, const std::optional<WallTime>& b) {
    return a && b && wholeSeconds(*a) == wholeSeconds(*b);
}

bool isItemOutdated(const PimItem& newItem, const PimItem& supersededItem) {
    const auto onDisk = ula::fileModificationDate(newItem.url());
    if (!onDisk) return false;
    if (datesMatchToTheSecond(onDisk, newItem.fileModifiedDate())) return false;
    return datesMatchToTheSecond(onDisk, supersededItem.fileModifiedDate());
}

// Keeps shutdown() waiting while a write runs; refuses writes after shutdown.
class BalancedDataManager::WriteScope {
public:
    explicit WriteScope(BalancedDataManager& manager) : manager(manager), entered(manager.beginWrite()) {}
    ~WriteScope() {
        if (entered) manager.endWrite();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    explicit operator bool() const { return entered; }

private:
    BalancedDataManager& manager;
    const bool entered;
};

// Keeps a removal of the document waiting while its save runs; refuses the
// save of a document removed since it was registered. Waits first while a
// repair removes the document's rows (rule 9).
class BalancedDataManager::SaveScope {
public:
    SaveScope(BalancedDataManager& manager, std::uint32_t combinedHash)
        : repair(manager.repairClaims, combinedHash), manager(manager), hash(combinedHash) {
        std::lock_guard lock(manager.mutex);
        entered = manager.removedHashes.count(hash) == 0;
        if (entered) manager.savingHashes.insert(hash);
    }
    ~SaveScope() {
        if (!entered) return;
        std::lock_guard lock(manager.mutex);
        manager.savingHashes.erase(manager.savingHashes.find(hash));
        manager.savesEnded.notify_all();
    }
    SaveScope(const SaveScope&) = delete;
    SaveScope& operator=(const SaveScope&) = delete;
    explicit operator bool() const { return entered; }

private:
    const RepairClaims::Saving repair; // first: waits while a repair clears the document (rule 9)
    BalancedDataManager& manager;
    const std::uint32_t hash;
    bool entered = false;
};

std::shared_ptr<BalancedDataManager> BalancedDataManager::create(std::filesystem::path rootFolderUrl,
                                                                 std::shared_ptr<PimFilePresenter_v3> pimFilePresenter,
                                                                 RootFolderTypes rootFolderType,
                                                                 CoreManagerData& registry) {
    std::shared_ptr<BalancedDataManager> manager(
        new BalancedDataManager(std::move(rootFolderUrl), std::move(pimFilePresenter), rootFolderType, registry));
    const std::weak_ptr<BalancedDataManager> weak = manager;
    // The recent scans hear of moved documents and vanished folders through
    // the registry's listener, on the main executor.
    DocumentRemovalServices removalServices;
    removalServices.updateScanItemUrl = [&registry](const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
        registry.reportScanItemMoved(from, to);
    };
    manager->removal = DocumentRemoval::create(weak, std::move(removalServices));
    FolderEventServices services;
    services.markScanItemMissing = [&registry](const std::filesystem::path& url) {
        registry.reportScanItemMissing(url);
    };
    services.incrementDiagnostics = [diagnostics = registry.diagnostics()](std::string_view counter) {
        diagnostics->increment(counter);
    };
    services.recordDiagnostics = [diagnostics = registry.diagnostics()](std::string_view source,
                                                                        std::string_view detail) {
        diagnostics->record(source, detail);
    };
    services.seenByFirstScan = [weak](const std::filesystem::path& url) {
        const auto m = weak.lock();
        return m && m->wasSeenByFirstScan(url);
    };
    services.excludedFileExtensions = [weak]() -> std::optional<std::set<std::string>> {
        const auto m = weak.lock();
        return m ? m->excludedFileExtensionSet() : std::nullopt;
    };
    manager->events = FolderEvents::create(weak, manager->removal, registry, std::move(services));
    manager->writeRetries = WriteRetries::create(
        [weak](const std::vector<WriteRetries::Waiting>& documents) {
            if (const auto m = weak.lock()) m->retryWrites(documents);
        },
        [&registry, root = manager->rootFolder](bool writable) { registry.noteFolderWritable(root, writable); });
    const auto processShardAgain = [weak](storage::ShardKind kind) {
        return [weak, kind](std::uint32_t balancerId) {
            if (const auto m = weak.lock()) m->processShardAgain(kind, balancerId);
        };
    };
    manager->itemStore->setShardRecreatedHandler(processShardAgain(storage::ShardKind::items));
    manager->ftsStore->setShardRecreatedHandler(processShardAgain(storage::ShardKind::fullText));
    manager->numbersStore->setShardRecreatedHandler(processShardAgain(storage::ShardKind::numbers));
    manager->ocrStore->setShardRecreatedHandler(processShardAgain(storage::ShardKind::ocrRects));
    if (manager->presenter) {
        manager->presenter->setEventAction([events = std::weak_ptr<FolderEvents>(manager->events)](
                                               const std::filesystem::path& url, PimFilePresenter_v3::FileChangeType type) {
            if (const auto e = events.lock()) e->handlePresenterEvent(url, type);
        });
    }
    return manager;
}

BalancedDataManager::BalancedDataManager(std::filesystem::path rootFolderUrl,
                                         std::shared_ptr<PimFilePresenter_v3> pimFilePresenter,
                                         RootFolderTypes rootFolderType, CoreManagerData& registry)
    : registry(registry), rootFolder(std::move(rootFolderUrl)), rootFolderKey(ula::nfcPath(rootFolder).string()),
      folderType(rootFolderType), storageDirectory(rootFolderDataDirectoryUrl(rootFolder)),
      presenter(std::move(pimFilePresenter)) {
    auto hashStorageManager =
        std::make_shared<storage::HashStorageManager>(storageDirectory / storage::HashStorageManager::directoryName);
    hashStorageManager->createDirectoryIfNeeded();
    // Writes cut short by a kill leave their temporary files beside the
    // buckets and the folder's own files; they go as the folder opens.
    if (!storageDirectory.empty()) {
        platform::removeLeftoverTemporaries(storageDirectory);
        platform::removeLeftoverTemporaries(storageDirectory / storage::HashStorageManager::directoryName);
    }
    hashStorageActors = std::make_unique<storage::HashStorageActorManager>(std::move(hashStorageManager));
    progressUpdater = ThrottledProgressUpdater::create(rootFolder, registry.progressAync());
    ocrStore = std::make_unique<storage::SqliteOcrRectsDatabaseBalancer>(rootFolder, storageDirectory);
    itemStore = std::make_unique<storage::SqliteDatabaseBalancer>(loadBalancerCount, rootFolder, storageDirectory);
    ftsStore = std::make_unique<storage::SqliteFtsDatabaseBalancer>(loadBalancerCount, rootFolder, storageDirectory);
    numbersStore =
        std::make_unique<storage::SqliteNumbersDatabaseBalancer>(loadBalancerCount, rootFolder, storageDirectory);
    itemMaps = std::make_unique<storage::PimItemsUrlDictAsync>();
    rootIdentity = SecurityBookmarks::recordedIdentity(rootFolder);
    if (!rootIdentity) rootIdentity = ula::folderIdentity(rootFolder);
    if (!storageDirectory.empty())
        processingAiFolders = std::make_unique<aifolders::PimItemsProcessingAiFolders>(
            token, rootFolder, aifolders::AiFolderSetupManager(storageDirectory).load());
}

BalancedDataManager::~BalancedDataManager() = default;

bool BalancedDataManager::useCloudService() const {
    return setting(SettingsKeys::useCloudServiceKey);
}
bool BalancedDataManager::lowResImages() const {
    return setting(SettingsKeys::lowResImagesKey);
}
bool BalancedDataManager::excludeFilesWithPathExtensionActive() const {
    return setting(SettingsKeys::excludeFilesWithPathExtensionActive);
}
bool BalancedDataManager::slowHardDrive() const {
    return setting(SettingsKeys::slowHardDrive);
}
std::optional<std::set<std::string>> BalancedDataManager::excludedFileExtensionSet() const {
    return trovix::excludedFileExtensionSet(rootFolderUrl());
}

// --- Start-up and readiness ----------------------------------------------------

void BalancedDataManager::loadIndex() {
    // A folder without a shard file holds nothing that an earlier version
    // wrote: its one-time passes are done before they start, and the check
    // of complete documents without rows has nothing to look at, so fifty
    // new folders don't read every shard they are filling.
    const bool empty = storage::holdsNoShardFile(storageDirectory);
    if (empty) repairPasses().recordNothingToRepair();
    {
        std::lock_guard lock(mutex);
        indexStartedEmpty = empty;
    }
    tbb::task_group group;
    group.run([this] {
        tbb::task_group buckets;
        for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
            buckets.run([this, shard] {
                const auto actor = hashStorageActors->storageActor(shard);
                std::unordered_set<std::uint32_t> loaded;
                try {
                    if (auto stored = actor->storageManager()->load(shard)) loaded = std::move(*stored);
                } catch (const std::exception& error) {
                    ula::logMessage(std::string("hash bucket ") + std::to_string(shard) +
                                    " unreadable: " + error.what());
                }
                std::lock_guard lock(mutex);
                this->buckets[shard] = std::move(loaded);
            });
        }
        buckets.wait();
    });
    group.run([this] {
        // The item records are in memory now; the shards are opened again by
        // the writes that need them.
        itemStore->initializeAsync(rootFolder);
        itemStore->closeStores();
    });
    group.wait();
}

void BalancedDataManager::recordScannedHashes(const std::map<std::uint32_t, std::set<std::uint32_t>>& hashes) {
    std::lock_guard lock(mutex);
    for (const auto& [shard, set] : hashes) syncDeletedItems[shard].insert(set.begin(), set.end());
}

void BalancedDataManager::syncCleanup(const WalkOutcome& walk) {
    std::vector<PimItem> gone;
    if (!isShutDown()) {
        ShardHashes seen;
        {
            std::lock_guard lock(mutex);
            seen = syncDeletedItems;
        }
        StoredPaths stored;
        std::unordered_map<std::uint32_t, PimItem> storedItems;
        std::size_t storedCount = 0;
        for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
            const auto hashes = itemStore->combinedHashes(shard);
            const auto items =
                itemStore->pimItemsHashesDict().pimItems(shard, std::vector<std::uint32_t>(hashes.begin(), hashes.end()));
            for (const auto& [hash, item] : items) {
                stored[shard][hash] = item.urlString();
                storedItems.emplace(hash, item);
            }
            storedCount += items.size();
        }
        if (!walk.rootReadable || walk.cancelled)
            ula::logMessage("[SyncCleanup] Scan of " + rootFolderKey + " incomplete, no entries removed");
        else if (isEmptyRootOfAStoredIndex(walk, storedCount))
            ula::logMessage("[SyncCleanup] " + rootFolderKey + " is empty but its index holds " +
                            std::to_string(storedCount) + " documents; nothing removed (is its disk mounted?)");
        else if (!walk.unreadableFolders.empty())
            ula::logMessage("[SyncCleanup] " + std::to_string(walk.unreadableFolders.size()) +
                            " folders of " + rootFolderKey + " could not be read; their documents are kept");
        std::set<std::uint32_t> goneHashes;
        for (const auto& [shard, hashes] : orphanedHashes(stored, seen, walk))
            for (const std::uint32_t hash : hashes) {
                gone.push_back(storedItems.at(hash));
                goneHashes.insert(hash);
            }
        if (!gone.empty()) {
            ula::logMessage("[SyncCleanup] Removing " + std::to_string(gone.size()) +
                            " orphaned DB entries (files deleted from disk)");
            removal->removeItems(gone, false);
        }
        // The scan registered what it found: once that is every stored
        // document the clean-up kept, the catalogue holds the folder and
        // searches need the item store no more.
        std::vector<std::string_view> kept;
        kept.reserve(storedItems.size());
        for (const auto& [hash, item] : storedItems)
            if (!goneHashes.contains(hash)) kept.push_back(item.urlString());
        if (!itemMaps->holdFolder(kept))
            ula::logMessage("[SyncCleanup] " + rootFolderKey +
                            ": the scan did not register every stored document; searches also read the item store");
    }
    markInitialized();
    // The first scan's walk, its blocks and this clean-up freed about as much
    // as the folder's maps hold, spread over the arenas of the threads that
    // ran them: it stays resident until it is handed back.
    platform::releaseFreedMemory();
}

void BalancedDataManager::markInitialized() {
    std::lock_guard lock(mutex);
    initialized = true;
    gateOpened.notify_all();
}

void BalancedDataManager::waitForInitToComplete() {
    std::unique_lock lock(mutex);
    gateOpened.wait(lock, [&] { return initialized || shutDown; });
}

bool BalancedDataManager::isInitialized() const {
    std::lock_guard lock(mutex);
    return initialized;
}

bool BalancedDataManager::setRootReachable(bool reachable) {
    std::lock_guard lock(mutex);
    return std::exchange(rootReachable, reachable);
}

bool BalancedDataManager::isRootReachable() const {
    std::lock_guard lock(mutex);
    return rootReachable;
}

bool BalancedDataManager::indexPartlyUnreadable() {
    const bool unreadable = storage::holdsUnreadableShard(storageDirectory);
    registry.noteIndexReadable(rootFolder, !unreadable);
    return unreadable;
}

BalancedDataManager::RootFolderState BalancedDataManager::rootFolderState() {
    struct stat itself {};
    if (::lstat(rootFolder.c_str(), &itself) != 0) return noteRootFolder(std::nullopt, errno);
    if (!S_ISDIR(itself.st_mode)) return noteRootFolder(std::nullopt, ENOTDIR);
    return noteRootFolder(ula::FolderIdentity{static_cast<std::uint64_t>(itself.st_dev),
                                              static_cast<std::uint64_t>(itself.st_ino)},
                          0);
}

platform::UniqueFd BalancedDataManager::openRootFolder() {
    auto root = platform::openDirectoryItself(rootFolder);
    const int error = errno;
    const auto found = root ? ula::folderIdentity(root.get()) : std::nullopt;
    const auto state = noteRootFolder(found, error);
    if (state == RootFolderState::chosen) return root;
    errno = state == RootFolderState::missing ? error : EXDEV;
    return platform::UniqueFd();
}

processing::DocumentFileOpening BalancedDataManager::openDocumentFile(const std::string& urlString) {
    const auto root = openRootFolder();
    if (!root) {
        if (rootFolderState() == RootFolderState::missing)
            return processing::RefusedDocumentFile{processing::DocumentFileRefusal::missing,
                                                   platform::errorText(ENOENT)};
        return processing::RefusedDocumentFile{processing::DocumentFileRefusal::folderReplaced,
                                               "its search folder is no longer the folder that was chosen"};
    }
    return processing::openDocumentBelow(root.get(), rootFolder, rootFolderKey, urlString);
}

WallTime BalancedDataManager::captureDate(const std::string& urlString) {
    const auto opening = openDocumentFile(urlString);
    const auto* file = std::get_if<processing::DocumentFile>(&opening);
    if (!file || file->isFolder()) return WallTime{};
    return ula::imageCaptureDate(file->readable(), storage::PimItemSqliteManager_v2::captureDateMaxFileSize)
        .value_or(WallTime{});
}

processing::DocumentFileOpening BalancedDataManager::openDocumentFile(const PimItem& item) {
    return openDocumentFile(item.urlString());
}

processing::OpenDocumentFile BalancedDataManager::documentFiles() {
    return [weak = weak_from_this()](const PimItem& item) -> processing::DocumentFileOpening {
        if (const auto manager = weak.lock()) return manager->openDocumentFile(item);
        return processing::RefusedDocumentFile{processing::DocumentFileRefusal::missing, platform::errorText(ENOENT)};
    };
}

void BalancedDataManager::removeDocument(const PimItem& item) {
    removal->handleRemovedUrl(item.url());
}

BalancedDataManager::RootFolderState
BalancedDataManager::noteRootFolder(const std::optional<ula::FolderIdentity>& found, int error) {
    if (!found && (error == ENOENT || error == EACCES || error == EIO)) return RootFolderState::missing;
    bool newlyReplaced = false;
    RootFolderState state = RootFolderState::chosen;
    {
        std::lock_guard lock(mutex);
        // A folder without a record that was missing when the manager was
        // made is the first folder seen at its path.
        if (found && !rootIdentity) rootIdentity = found;
        if (!found || !ula::isRecordedFolder(*rootIdentity, *found)) state = RootFolderState::replaced;
        const bool replaced = state == RootFolderState::replaced;
        newlyReplaced = replaced && !rootReplaced;
        rootReplaced = replaced;
    }
    if (newlyReplaced) {
        ula::logMessage("[RootFolder] " + rootFolderKey +
                        " is no longer the folder that was chosen (another folder or a link took its place); "
                        "nothing in it is read until it is chosen again");
        registry.reportRootFolderReplaced(rootFolder);
    }
    return state;
}

// --- Document identity -----------------------------------------------------------

std::uint32_t BalancedDataManager::documentIdentity(const std::string& urlString, std::uint32_t computed) {
    return itemStore->identityFor(urlString, computed);
}

IdentityOf BalancedDataManager::identities() {
    return [weak = weak_from_this()](const std::string& urlString, std::uint32_t computed) {
        const auto manager = weak.lock();
        return manager ? manager->documentIdentity(urlString, computed) : computed;
    };
}

// --- Item bookkeeping ------------------------------------------------------------

std::set<std::uint32_t> BalancedDataManager::storedCombinedHashes(std::uint32_t balancerId,
                                                                  const std::set<std::uint32_t>& candidates) {
    return itemStore->combinedHashesAmong(candidates, balancerId);
}

std::vector<PimItem> BalancedDataManager::makeItem(std::uint32_t balancerId,
                                                   const std::vector<std::pair<std::uint32_t, PimItem>>& items) {
    std::vector<std::uint32_t> hashes;
    hashes.reserve(items.size());
    for (const auto& pair : items) hashes.push_back(pair.first);
    const auto stored = itemStore->pimItemsHashesDict().pimItems(balancerId, hashes);

    std::vector<PimItem> merged;
    for (const auto& [hash, fresh] : items) {
        const auto found = stored.find(hash);
        if (found == stored.end()) continue;
        const PimItem& known = found->second;
        merged.emplace_back(known, fresh.id(), fresh.urlString(), fresh.fileName(), fresh.combinedHash(),
                            known.contentHash(), known.totalPageCount(), fresh.fileModifiedDate(),
                            fresh.fileCreatedDate(), fresh.fileContentCreatedDate(), PimItemTypes::file,
                            fresh.searchResultType(), known.processingState(), fresh.rootFolderUrl(), std::nullopt,
                            known.indexedDate() ? known.indexedDate() : fresh.indexedDate());
    }
    return merged;
}

void BalancedDataManager::addToCombinedHashDict(const std::vector<PimItem>& items) {
    std::lock_guard lock(mutex);
    for (const PimItem& item : items) {
        combinedHashes[balancerIdForHash(item.combinedHash())].insert(item.combinedHash());
        removedHashes.erase(item.combinedHash()); // registered again: its results count
    }
}

void BalancedDataManager::purgeRowsOfRemovedDocuments() {
    std::vector<PimItem> removed;
    std::map<std::uint32_t, std::set<std::uint32_t>> live;
    for (PimItem& item : itemStore->allTombstoneItems()) {
        const std::uint32_t shard = balancerIdForHash(item.combinedHash());
        auto [held, first] = live.try_emplace(shard);
        if (first) held->second = itemStore->combinedHashes(shard);
        if (!held->second.count(item.combinedHash())) removed.push_back(std::move(item));
    }
    if (removed.empty()) return;
    ula::logMessage("Removed documents' rows purged: " + std::to_string(removed.size()));
    purgeRemovedDocuments(removed);
}

void BalancedDataManager::beginRemoval(const std::vector<PimItem>& items) {
    std::unique_lock lock(mutex);
    savesEnded.wait(lock, [&] {
        for (const PimItem& item : items)
            if (savingHashes.count(item.combinedHash()) != 0) return false;
        return true;
    });
    for (const PimItem& item : items) removedHashes.insert(item.combinedHash());
}

void BalancedDataManager::recordFinalHashes(const std::vector<PimItem>& items) {
    // A bucket file only ever gains hashes: one it held when the folder
    // opened needs no write. A start's first scan registers every stored
    // document again, and each addition would restart the bucket's timer and
    // rewrite the bucket with what it holds.
    std::map<std::uint32_t, std::vector<std::uint32_t>> added;
    {
        std::lock_guard lock(mutex);
        for (const PimItem& item : items) {
            if (!isTerminal(item.processingState())) continue;
            const std::uint32_t shard = balancerIdForHash(item.combinedHash());
            const auto loaded = buckets.find(shard);
            if (loaded == buckets.end() || !loaded->second.contains(item.combinedHash()))
                added[shard].push_back(item.combinedHash());
        }
    }
    for (const auto& [shard, hashes] : added) hashStorageActors->storageActor(shard)->add(hashes);
}

void BalancedDataManager::reportHandled(std::int64_t count) {
    progressUpdater->addHandled(count);
}

void BalancedDataManager::registerItems(const std::vector<PimItem>& items, std::int64_t handledCount) {
    registerItemsOf(items, handledCount, false);
}

void BalancedDataManager::registerStoredItems(const std::vector<PimItem>& items, std::int64_t handledCount) {
    registerItemsOf(items, handledCount, true);
}

void BalancedDataManager::registerItemsOf(const std::vector<PimItem>& items, std::int64_t handledCount,
                                          bool storedVersions) {
    WriteScope write{*this};
    if (!write) return;
    std::vector<PimItem> current;
    current.reserve(items.size());
    if (!items.empty()) {
        const auto superseded = itemMaps->outdatedPimItemsByUrl(items);
        for (const PimItem& item : items) {
            const auto found = superseded.find(item.urlString());
            if (found == superseded.end() || !isItemOutdated(item, found->second)) current.push_back(item);
        }
    }
    addToCombinedHashDict(current);
    if (!storedVersions) return recordRegistered(current, handledCount);
    // What the readers of the catalogue were shown changes only where it held
    // another version of the record; one it did not hold they read from the
    // item store, which holds this one.
    std::vector<PimItem> changed;
    for (const PimItem& item : current) {
        const auto held = itemMaps->pimItem(item.urlString());
        if (held && (held->combinedHash() != item.combinedHash() || held->processingState() != item.processingState() ||
                     held->totalPageCount() != item.totalPageCount()))
            changed.push_back(item);
    }
    recordRegistered(current, handledCount, &changed);
}

// The four records of a registration are short in-memory updates: one after
// another they cost less than handing each to a task of its own.
void BalancedDataManager::recordRegistered(const std::vector<PimItem>& items, std::int64_t handledCount,
                                           const std::vector<PimItem>* published) {
    recordFinalHashes(items);
    for (const PimItem& item : items) itemMaps->addPimItem(item);
    modifiedFilesUpdater.add(published ? *published : items);
    reportHandled(handledCount);
}

void BalancedDataManager::updateItem(const PimItem& item, std::int64_t handledCount) {
    updateItems({item}, handledCount);
}

void BalancedDataManager::updateItems(const std::vector<PimItem>& items, std::int64_t handledCount) {
    WriteScope write{*this};
    if (!write || items.empty()) return;
    if (items.size() > 1 && holdsAPathTwice(items)) {
        for (const PimItem& each : items) updateItems({each}, handledCount);
        return;
    }
    std::vector<PimItem> current;
    current.reserve(items.size());
    for (const PimItem& item : items)
        if (!isOutdated(item)) current.push_back(item);
    addToCombinedHashDict(current);
    recordRegistered(current, handledCount * static_cast<std::int64_t>(items.size()));
}

void BalancedDataManager::saveItem(const PimItem& item) { saveItems({item}); }

void BalancedDataManager::saveItems(const std::vector<PimItem>& items) {
    WriteScope write{*this};
    if (!write) return;
    // A path twice among them: one after the other, so that the later version
    // finds the earlier one stored (and withdraws it, or is stale against it).
    if (items.size() > 1 && holdsAPathTwice(items)) {
        for (const PimItem& each : items) saveItems({each});
        return;
    }
    std::vector<PimItem> toStore;
    std::vector<std::vector<PimItem>> superseded;
    for (const PimItem& item : items) {
        std::vector<PimItem> older = supersededItems(item);
        if (!older.empty() && isItemOutdated(item, older.front())) {
            logStale(item);
            continue;
        }
        toStore.push_back(item);
        superseded.push_back(std::move(older));
    }
    if (toStore.empty()) return;
    const std::vector<bool> stored = itemStore->insertPimItems(toStore);
    for (std::size_t i = 0; i < toStore.size(); ++i) {
        if (stored[i]) {
            writeRetries->succeeded(toStore[i].combinedHash());
            // A final state stored ends the document's repair (rule 9).
            if (isTerminal(toStore[i].processingState())) repairClaims.release(toStore[i].combinedHash());
        } else {
            writeRetries->failed(toStore[i], WriteRetries::Write::record);
        }
        deleteItem(superseded[i], toStore[i]);
    }
}

void BalancedDataManager::deleteItem(const std::vector<PimItem>& supersededItems, const PimItem& successor) {
    for (const PimItem& old : supersededItems) {
        ula::logMessage("Alten Eintrag zurueckgezogen: " + old.fileName() + " " + std::to_string(old.combinedHash()) +
                        " -> " + std::to_string(successor.combinedHash()));
        if (!withdrawItems({old}, false)) return;
    }
}

bool BalancedDataManager::withdrawItems(const std::vector<PimItem>& items, bool keepIndexRows) {
    WriteScope write{*this};
    if (!write) return false;
    if (items.empty()) return true;
    std::map<std::uint32_t, std::vector<PimItem>> byShard;
    std::set<std::uint32_t> hashes;
    for (const PimItem& item : items) {
        byShard[balancerIdForHash(item.combinedHash())].push_back(item);
        hashes.insert(item.combinedHash());
    }
    writeRetries->forget(std::vector<std::uint32_t>(hashes.begin(), hashes.end()));
    {
        std::lock_guard lock(mutex);
        for (const auto& [shard, group] : byShard) {
            for (const PimItem& item : group) {
                if (const auto found = combinedHashes.find(shard); found != combinedHashes.end())
                    found->second.erase(item.combinedHash());
            }
        }
    }
    for (const auto& [shard, group] : byShard) itemMaps->removePimItems(shard, group);

    // The stored entry goes first: were the rows removed while the entry still
    // says the document is extracted, the folder would hold a complete
    // document without text, also after the next start. When the entry can't
    // be tombstoned, the rows stay.
    if (!itemStore->markTombstones(hashes)) {
        ula::logMessage("Stored entries could not be removed: " + std::to_string(hashes.size()));
        return false;
    }
    // A document's OCR rectangles go with its text: left behind they would
    // only ever be found again under a hash no item has any more.
    if (!keepIndexRows) purgeRemovedDocuments(items);
    return true;
}

std::vector<PimItem> BalancedDataManager::supersededItems(const PimItem& item) {
    std::vector<PimItem> inMemory = itemMaps->outdatedPimItems(item);
    if (!inMemory.empty()) return inMemory;
    const auto stored = itemStore->pimItem(item.urlString());
    if (!stored || stored->combinedHash() == item.combinedHash()) return {};
    return {*stored};
}

void BalancedDataManager::logStale(const PimItem& item) const {
    ula::logMessage("Veraltetes Item verworfen: " + item.fileName() + " " + std::to_string(item.combinedHash()));
}

bool BalancedDataManager::isOutdated(const PimItem& item) {
    const std::vector<PimItem> superseded = supersededItems(item);
    if ((superseded.empty() || !isItemOutdated(item, superseded.front())) && !isOlderThanHandedIn(item)) return false;
    logStale(item);
    return true;
}

bool BalancedDataManager::isOlderThanHandedIn(const PimItem& item) const {
    std::lock_guard lock(mutex);
    const auto handedIn = fileSignatures.find(item.combinedHash());
    // Stored times are seconds in a double: a tenth of a microsecond.
    return handedIn != fileSignatures.end() &&
           item.fileModifiedDate() + std::chrono::microseconds(1) <= handedIn->second.modified;
}

std::optional<PimItem> BalancedDataManager::itemForUrl(const std::string& urlString) {
    if (auto item = itemMaps->pimItem(urlString)) return item;
    return itemStore->pimItem(urlString);
}

std::optional<PimItem> BalancedDataManager::storedItemForUrl(const std::string& urlString) {
    return itemForUrl(urlString);
}

std::unordered_set<std::uint32_t> BalancedDataManager::allItems() {
    return itemMaps->allCombinedHashes();
}

WallTime BalancedDataManager::effectiveCreationDate(const PimItem& item) {
    if (wholeSeconds(item.fileCreatedDate()) > 0) return item.fileCreatedDate();
    if (const auto onDisk = ula::fileCreationDate(item.url())) return *onDisk;
    return systemNow();
}

// --- Persisting results ------------------------------------------------------------

void BalancedDataManager::saveProcessingResult(const PimItem& item, const std::string& text,
                                               const storage::OcrRectsDataPackage& ocrRects,
                                               const std::optional<std::string>& ftsContent) {
    saveProcessingResults({{item, text, ocrRects, ftsContent}});
}

std::optional<PimItem> BalancedDataManager::resultToWrite(const PimItem& item, const std::string& text) {
    // A document whose text can't be read (a locked PDF, a text over the size
    // limit, a damaged file) keeps the final state its processor gave it and
    // gets no rows: it is never "complete" with only its name searchable.
    if (const auto state = item.processingState(); state == PimItemProcessingStates::notSupported ||
                                                   state == PimItemProcessingStates::pdfLocked ||
                                                   state == PimItemProcessingStates::error) {
        const PimItem dated = withContentCreated(item, captureDate(item.urlString()));
        updateItem(dated, 1);
        saveItem(dated);
        return std::nullopt;
    }
    // A result made from an older version of the file than the one registered
    // since is dropped before any row is written; it still counts as handled.
    if (isOutdated(item)) {
        writeRetries->forget({item.combinedHash()});
        reportHandled(1);
        return std::nullopt;
    }

    const std::uint32_t shard = balancerIdForHash(item.combinedHash());
    std::optional<WallTime> indexedDate = item.indexedDate();
    if (!indexedDate)
        if (const auto stored = itemStore->pimItemsHashesDict().pimItem(item.combinedHash(), shard))
            indexedDate = stored->indexedDate();
    if (!indexedDate) indexedDate = systemNow();

    // The row, the item store and the document's item carry the one capture date read now.
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), ula::contentHash(text),
                   item.totalPageCount(), item.fileModifiedDate(), effectiveCreationDate(item),
                   captureDate(item.urlString()), PimItemTypes::file, item.searchResultType(), item.processingState(),
                   item.rootFolderUrl(), std::nullopt, indexedDate);
}

void BalancedDataManager::saveProcessingResults(const std::vector<processing::ProcessingResult>& results) {
    WriteScope write{*this};
    if (!write) return;
    processingMemoryRelease().count(results.size());
    // The documents whose rows are written, each with the item its rows
    // describe; their save scopes hold off removals until they are recorded.
    std::vector<std::unique_ptr<SaveScope>> scopes;
    std::vector<const processing::ProcessingResult*> toWrite;
    std::vector<PimItem> written;
    for (const auto& given : results) {
        auto saving = std::make_unique<SaveScope>(*this, given.item.combinedHash());
        if (!*saving) {
            ula::logMessage("Entfernt waehrend der Verarbeitung, verworfen: " + given.item.fileName());
            writeRetries->forget({given.item.combinedHash()});
            reportHandled(1);
            continue;
        }
        auto result = resultToWrite(given.item, given.text);
        if (!result) continue;
        scopes.push_back(std::move(saving));
        toWrite.push_back(&given);
        written.push_back(std::move(*result));
    }
    if (toWrite.empty()) return;

    // Documents that finished together share one transaction per shard and
    // kind. A document is complete only when all its rows were written.
    // Otherwise it keeps the state it came with and gets no stored entry, so
    // the next scan of the folder processes it again (and a shard that was
    // found damaged and recreated queues its documents at once).
    std::vector<storage::DocumentTextRow> texts, digits;
    std::vector<storage::OcrRectsDataPackage> rectangles;
    for (std::size_t i = 0; i < toWrite.size(); ++i) {
        const PimItem& result = written[i];
        const auto& given = *toWrite[i];
        const storage::DocumentTextRow row{result.combinedHash(),       result.urlString(),
                                           result.fileName(),           given.text,
                                           result.fileCreatedDate(),    result.fileModifiedDate(),
                                           result.fileContentCreatedDate()};
        digits.push_back(row);
        texts.push_back(row);
        if (given.ftsContent) texts.back().text = *given.ftsContent;
        rectangles.push_back(given.ocrRects);
    }
    std::vector<bool> textWritten, numbersWritten, rectanglesWritten;
    saveArena.execute([&] {
        tbb::task_group rows;
        rows.run([&] { textWritten = ftsStore->insertOrUpdateAll(texts); });
        rows.run([&] { numbersWritten = numbersStore->insertOrUpdateAll(digits); });
        rows.run([&] { rectanglesWritten = ocrStore->insertAll(rectangles); });
        rows.wait();
    });

    std::vector<PimItem> completed;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const PimItem& result = written[i];
        if (!textWritten[i] || !numbersWritten[i] || !rectanglesWritten[i]) {
            ula::logMessage("Indexzeilen nicht geschrieben, Dokument bleibt offen: " + result.fileName() + " " +
                            std::to_string(result.combinedHash()));
            // Not done: it waits for the retry pass, and counts as waiting.
            updateItem(result, 0);
            writeRetries->failed(result, WriteRetries::Write::rows);
            continue;
        }
        completed.push_back(withState(result, PimItemProcessingStates::complete));
    }
    saveArena.execute([&] {
        tbb::task_group record;
        record.run([&] { updateItems(completed, 1); });
        record.run([&] { saveItems(completed); });
        record.wait();
    });
}

bool BalancedDataManager::writeFtsRow(const PimItem& item, const std::string& content) {
    return ftsStore->insertOrUpdate(item.urlString(), item.fileName(), item.combinedHash(), content,
                                    item.fileCreatedDate(), item.fileModifiedDate(), item.fileContentCreatedDate());
}

void BalancedDataManager::saveFtsContent(const PimItem& item, const std::string& content) {
    WriteScope write{*this};
    if (write) writeFtsRow(item, content);
}

std::optional<processing::RestoredDocument> BalancedDataManager::restoreRemovedDocument(const PimItem& item) {
    return removal->restoreRemovedDocument(item);
}

void BalancedDataManager::forgetScannedHashes(const std::vector<PimItem>& items) {
    std::lock_guard lock(mutex);
    for (const PimItem& item : items)
        if (const auto found = syncDeletedItems.find(balancerIdForHash(item.combinedHash()));
            found != syncDeletedItems.end())
            found->second.erase(item.combinedHash());
}

bool BalancedDataManager::wasSeenByFirstScan(const std::filesystem::path& url) const {
    const auto onDisk = FastDirectoryEnumerator::handleUrlNow(url, rootFolder, std::nullopt);
    if (!onDisk || !onDisk->pimItem) return false;
    const auto identity = itemStore->knownIdentity(onDisk->pimItem->urlString(), onDisk->combinedHash);
    if (!identity) return false;
    std::lock_guard lock(mutex);
    const auto seen = syncDeletedItems.find(balancerIdForHash(*identity));
    if (seen == syncDeletedItems.end() || seen->second.count(*identity) == 0) return false;
    const auto walked = fileSignatures.find(*identity);
    return walked != fileSignatures.end() && walked->second == signatureOf(*onDisk);
}

IndexRepairPasses BalancedDataManager::repairPasses() {
    // A document a pass finds wanting is handled again like a changed file.
    return IndexRepairPasses(FolderIndexParts::of(*this), repairClaims, [this](const PimItem& item) {
        registry.progressAync().addItemsToProcess(rootFolder, 1);
        events->handleFileEvent(item.url());
    });
}

// The passes write the stores: each runs inside a write, so shutdown() waits
// for a pass under way and a pass after shutdown does nothing.
void BalancedDataManager::refoldSearchIndexIfNeeded() {
    if (WriteScope write{*this}) repairPasses().refoldSearchIndexIfNeeded();
}
void BalancedDataManager::repairEmptiedContentIfNeeded() {
    // The check for complete documents without their rows runs at every
    // start of a stored index; the one-time repair of emptied rows after it.
    if (startedEmpty()) return;
    if (WriteScope write{*this}) {
        auto passes = repairPasses();
        passes.requeueDocumentsWithoutIndexRows();
        passes.repairEmptiedContentIfNeeded();
    }
}

void BalancedDataManager::processShardAgain(storage::ShardKind kind, std::uint32_t balancerId) {
    // What is saved into the new shard from now on was written after it
    // replaced the damaged one.
    const RepairClaims::Moment replacedAt = repairClaims.now();
    processing::ProcessingTasks::shared().start([weak = weak_from_this(), kind, balancerId, replacedAt] {
        const auto self = weak.lock();
        if (!self) return;
        WriteScope write{*self};
        if (!write) return;
        // A recreated item shard lost every entry; the other kinds lost the
        // rows of the complete documents.
        auto& items = *self->itemStore;
        const std::set<std::uint32_t> hashes = items.combinedHashes(balancerId);
        std::vector<PimItem> documents;
        for (auto& [hash, item] : items.pimItemsHashesDict().pimItems(
                 balancerId, std::vector<std::uint32_t>(hashes.begin(), hashes.end())))
            if (kind == storage::ShardKind::items || item.processingState() == PimItemProcessingStates::complete)
                documents.push_back(item);
        if (const std::int64_t queued = self->repairPasses().processAgain(documents, replacedAt); queued > 0)
            ula::logMessage("Shard " + std::to_string(balancerId) + " neu angelegt, Dokumente neu eingereiht: " +
                            std::to_string(queued));
    });
}
void BalancedDataManager::retryWrites(const std::vector<WriteRetries::Waiting>& documents) {
    processing::ProcessingTasks::shared().start([weak = weak_from_this(), documents] {
        const auto self = weak.lock();
        if (!self) return;
        WriteScope write{*self};
        if (!write) return;
        processing::PimItemsProcessing::Items items;
        processing::PimItemsProcessing::HashSets toProcess;
        for (const auto& [item, what] : documents) {
            const std::uint32_t identity = item.combinedHash();
            const std::uint32_t shard = balancerIdForHash(identity);
            if (what == WriteRetries::Write::record) {
                self->saveItem(item);
                continue;
            }
            // Its record was written meanwhile (another version, a repair):
            // nothing of this attempt is left to write.
            if (self->itemStore->pimItemsHashesDict().pimItem(identity, shard)) {
                self->writeRetries->forget({identity});
                continue;
            }
            const auto state = item.processingState() == PimItemProcessingStates::complete
                                   ? PimItemProcessingStates::readyForProcessing
                                   : item.processingState();
            items[shard][identity] = withState(item, state);
            toProcess[shard].insert(identity);
        }
        if (items.empty()) return;
        ula::logMessage("Schreiben erneut versucht: " + std::to_string(documents.size()) + " Dokumente");
        self->makeItemsProcessing(OfficeConversionConsent::isCloudConversionAllowed(), nullptr)
            ->process(items, toProcess, {});
    });
}

void BalancedDataManager::deduplicateOcrRectsIfNeeded() {
    if (WriteScope write{*this}) repairPasses().deduplicateOcrRectsIfNeeded();
}
void BalancedDataManager::repairTextLayerTailsIfNeeded() {
    if (WriteScope write{*this}) repairPasses().repairTextLayerTailsIfNeeded();
}
void BalancedDataManager::upkeepDone() {
    closeStores();
}

bool BalancedDataManager::startedEmpty() const {
    std::lock_guard lock(mutex);
    return indexStartedEmpty;
}

void BalancedDataManager::purgeRemovedDocuments(const std::vector<PimItem>& items) {
    WriteScope write{*this};
    if (!write || items.empty()) return;
    // An identity a document holds again (a file that came back, or another
    // file given the value meanwhile) has that document's rows now.
    std::set<std::uint32_t> hashes;
    for (const PimItem& item : items)
        if (!itemStore->isHeld(item.combinedHash())) hashes.insert(item.combinedHash());
    if (hashes.empty()) return;
    ftsStore->deleteCombinedHashes(hashes);
    numbersStore->deleteCombinedHashes(hashes);
    ocrStore->deleteOcrRects(hashes);
}

// --- Processing runs -------------------------------------------------------------

bool BalancedDataManager::isStoredVersion(const PimItem& stored, WallTime modifiedOnDisk,
                                          const std::optional<FileSignature>& onDisk) const {
    // The item store keeps times as seconds in a double: a tenth of a microsecond.
    if (std::chrono::abs(stored.fileModifiedDate() - modifiedOnDisk) >= std::chrono::microseconds(1)) return false;
    if (!onDisk) return true;
    std::lock_guard lock(mutex);
    const auto known = fileSignatures.find(stored.combinedHash());
    return known == fileSignatures.end() || known->second == *onDisk;
}

void BalancedDataManager::processFiles(const ScanBlock& block, bool useCloudService,
                                       std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient) {
    std::vector<PimItem> changed;
    for (const auto& [shard, entries] : block.items) {
        for (const auto& [hash, candidate] : entries) {
            if (!candidate) continue;
            const auto stored = itemStore->pimItemsHashesDict().pimItem(hash, shard);
            if (!stored) continue;
            const auto signature = block.signatures.find(hash);
            if (!isStoredVersion(*stored, candidate->fileModifiedDate(),
                                 signature == block.signatures.end() ? std::nullopt
                                                                     : std::optional(signature->second)))
                changed.push_back(*stored);
        }
    }
    for (const PimItem& item : changed)
        ula::logMessage("Saved again within the same second, indexed again: " + item.fileName());
    if (!withdrawItems(changed, false)) return;
    {
        std::lock_guard lock(mutex);
        for (const auto& [hash, signature] : block.signatures) fileSignatures[hash] = signature;
    }
    makeItemsProcessing(useCloudService, std::move(kelvaneClient))
        ->process(block.items, block.processingHashes, block.notSupportedHashes);
}

std::shared_ptr<processing::PimItemsProcessing>
BalancedDataManager::makeItemsProcessing(bool useCloudService,
                                         std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient) {
    CoreManagerData* const owner = &registry;
    const std::filesystem::path root = rootFolder;
    const auto countPage = [owner, root](processing::PageReading reading) { owner->countHandledPage(root, reading); };
    processing::PdfProcessing pdfProcessing(token, countPage);

    processing::PimItemsProcessing::Configuration configuration{
        .bdm = shared_from_this(),
        .pimItemsProcessingImage = {},
        .pimItemsProcessingPdf = processing::PimItemsProcessingPdf(std::move(pdfProcessing)),
        .pimItemsProcessingText = {},
        .pimItemsProcessingCloud = nullptr,
        .rootFolderUrl = rootFolder,
        .cancellationToken = token,
        .useCloudService = useCloudService,
        .lowResImages = lowResImages(),
        .slowHardDrive = slowHardDrive(),
        .extensions = {cloudFileExtensions(), imageFileExtensions(), textFileExtensions()},
        .services = {registry.taskManager(),
                     [owner](const std::filesystem::path& url, processing::PageReading reading) {
                         owner->countHandledPage(url, reading);
                     },
                     [owner] { return owner->freeSpace(false); },
                     [owner, root](processing::BatchWaitingForSpace batch) {
                         owner->documentsWaitForSpace(root, std::move(batch));
                     }},
    };

    // The cloud conversion reports back to a twin of the run without a cloud
    // part of its own: the run holds the conversion, the conversion holds the
    // twin, and no cycle keeps either alive after their work is done.
    const auto resultSink = processing::PimItemsProcessing::create(configuration);
    processing::PimItemsProcessingCloud::Environment cloudEnvironment;
    cloudEnvironment.uploads.openDocument = documentFiles();
    auto cloud = processing::PimItemsProcessingCloud::create(
        useCloudService, configuration.lowResImages, std::make_shared<processing::PdfProcessing>(token, countPage),
        kelvaneClient ? std::move(kelvaneClient) : registry.kelvaneClient(), token, std::nullopt,
        std::move(cloudEnvironment));
    cloud->setCallbacks(
        [resultSink](PimItem item, processing::SlimOcrResult result) {
            resultSink->startCloudResultTask(std::move(item), std::move(result));
        },
        [resultSink](PimItem item) { resultSink->startSaveItemTask(std::move(item)); });
    configuration.pimItemsProcessingCloud = [cloud](const PimItem& item) { cloud->process(item); };
    return processing::PimItemsProcessing::create(std::move(configuration));
}

bool BalancedDataManager::beginWrite() {
    std::lock_guard lock(mutex);
    if (shutDown) return false;
    ++activeWrites;
    return true;
}

void BalancedDataManager::endWrite() {
    std::lock_guard lock(mutex);
    if (--activeWrites == 0) writesFinished.notify_all();
}

void BalancedDataManager::shutdown() {
    token->cancel();
    writeRetries->stop();
    {
        std::lock_guard lock(mutex);
        shutDown = true;
        gateOpened.notify_all();
    }
    if (presenter) presenter->stop();
    events->stop();
    events->waitUntilIdle();
    {
        std::unique_lock lock(mutex);
        writesFinished.wait(lock, [&] { return activeWrites == 0; });
    }
    // The hash buckets and the stores are files of their own, written side
    // by side: a quit waits for the slowest of them, not for all in a row.
    // The index segments are merged when the folder settles, not here: a
    // merge still running then was stopped by the token and kept its steps
    // done, and the next settling goes on. A connection left open keeps its
    // shard's -shm file (32 KB) on disk after the process ends: at quit every
    // folder closes its stores once their logs are back.
    tbb::task_group ending;
    ending.run([this] { hashStorageActors->flushAll(); });
    checkpointAndCloseStores();
    ending.wait();
    registry.progressAync().removeRootFolder(rootFolder);
}

bool BalancedDataManager::checkpointStores() {
    WriteScope write{*this};
    if (!write) return false;
    const bool merged = mergeTextIndexes();
    if (token->isCancelled()) return false; // the shutdown checkpoints
    return checkpointAndCloseStores() && merged;
}

bool BalancedDataManager::mergeTextIndexes() {
    // Each write transaction left an index segment of its own, and a shard
    // written in many keeps its terms many times over. The merge costs what
    // was written since the last one: a shard not written since has nothing
    // to do. The shutdown's cancellation stops a merge between or in its steps.
    const storage::StopRequested stop = [token = token] { return token->isCancelled(); };
    const bool textMerged = ftsStore->compact(stop);
    const bool numbersMerged = numbersStore->compact(stop);
    return textMerged && numbersMerged;
}

bool BalancedDataManager::checkpointAndCloseStores() {
    std::atomic<bool> complete{true};
    eachStoreSideBySide([&](auto& store) {
        if (!store.checkpoint()) complete = false;
        store.closeStores();
    });
    return complete;
}

void BalancedDataManager::closeStores() {
    eachStoreSideBySide([](auto& store) { store.closeStores(); });
}

// Each kind of store is written side by side, and so are its shards.
template <typename Step> void BalancedDataManager::eachStoreSideBySide(const Step& step) {
    tbb::task_group stores;
    stores.run([&] { step(*itemStore); });
    stores.run([&] { step(*ftsStore); });
    stores.run([&] { step(*numbersStore); });
    stores.run([&] { step(*ocrStore); });
    stores.wait();
}

bool BalancedDataManager::isShutDown() const {
    std::lock_guard lock(mutex);
    return shutDown;
}

// --- Parts -----------------------------------------------------------------------

std::map<std::uint32_t, std::unordered_set<std::uint32_t>> BalancedDataManager::hashStorage() const {
    std::lock_guard lock(mutex);
    return buckets;
}

std::map<std::uint32_t, std::set<std::uint32_t>> BalancedDataManager::combinedHashDict() const {
    std::lock_guard lock(mutex);
    return combinedHashes;
}

std::int64_t BalancedDataManager::waitingDocumentCount() const {
    return writeRetries->waitingCount();
}

std::map<PimItemProcessingStates, std::int64_t> BalancedDataManager::processingStateCounts() const {
    auto counts = itemMaps->processingStateCounts();
    for (const std::uint32_t identity : writeRetries->waitingIdentities()) {
        const auto item = itemMaps->pimItem(identity);
        if (!item || item->processingState() == PimItemProcessingStates::notProcessed) continue;
        if (auto held = counts.find(item->processingState()); held != counts.end() && --held->second == 0)
            counts.erase(held);
        ++counts[PimItemProcessingStates::notProcessed];
    }
    return counts;
}

} // namespace trovix::indexing
