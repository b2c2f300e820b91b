// File and folder events of one searchable folder — see FolderEvents.hpp.
#include "Trovix/indexing/FolderEvents.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "Trovix/indexing/FolderScanRun.hpp"
#include "Trovix/indexing/internal/Shared.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <sys/stat.h>
#include <tbb/task_group.h>

#include <cerrno>
#include <chrono>

namespace trovix::indexing {
using internal::epoch;

namespace {

using FileChangeType = PimFilePresenter_v3::FileChangeType;

/// A row that only tells the interface which entry appeared or went away;
/// never stored.
PimItem placeholder(const std::string& composedPath, const std::filesystem::path& root, PimItemTypes type,
                    WallTime modified) {
    return PimItem(stableUuid(composedPath), composedPath, std::filesystem::path(composedPath).filename().string(), 0,
                   0, 0, modified, epoch, epoch, type, SearchResultTypes::normal, PimItemProcessingStates::complete,
                   root, std::nullopt, std::nullopt);
}

/// Blocks for `seconds` on the shared scheduler, so tests on a manual clock step it.
void waitOnScheduler(double seconds) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool fired = false; // guarded by mutex
    };
    // Shared with the timer callback, which may still be inside notify_all() when the waiter has
    // already woken and returned. The fired flag covers a callback that runs before the wait
    // begins.
    auto wait = std::make_shared<Wait>();
    platform::Scheduler::shared().after(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)), [wait] {
            std::lock_guard lock(wait->mutex);
            wait->fired = true;
            wait->done.notify_all();
        });
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->fired; });
}

} // namespace

std::shared_ptr<FolderEvents> FolderEvents::create(std::weak_ptr<BalancedDataManager> manager,
                                                   std::shared_ptr<DocumentRemoval> removal, CoreManagerData& registry,
                                                   FolderEventServices services) {
    // The constructor is private, so make_shared can't reach it. The object has to be owned by a
    // shared_ptr because post() and the settle timer call shared_from_this() and weak_from_this().
    return std::shared_ptr<FolderEvents>(
        new FolderEvents(std::move(manager), std::move(removal), registry, std::move(services)));
}

FolderEvents::FolderEvents(std::weak_ptr<BalancedDataManager> manager, std::shared_ptr<DocumentRemoval> removal,
                           CoreManagerData& registry, FolderEventServices services)
    : manager(std::move(manager)), removal(std::move(removal)), registry(registry), services(std::move(services)) {}

FolderEvents::~FolderEvents() = default;

// Gives null both when the manager is destroyed and when it is shut down but still referenced.
// Callers keep the returned pointer for the whole step, so the manager can't be destroyed under
// them; each later step asks again, because a shutdown may fall between two steps.
std::shared_ptr<BalancedDataManager> FolderEvents::liveManager() const {
    auto live = manager.lock();
    if (!live || live->isShutDown()) return nullptr;
    return live;
}

void FolderEvents::post(std::function<void()> work) {
    platform::WorkerPool* queue = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!worker) {
            platform::WorkerPool::Options options;
            options.label = "file events " + (manager.lock() ? manager.lock()->rootFolderUrl().filename().string() : "");
            options.log = [](std::string_view line) { ula::logMessage(std::string(line)); };
            worker = std::make_unique<platform::WorkerPool>(std::move(options));
        }
        queue = worker.get(); // lives as long as this object: created once, never replaced
        // Counted before the task is queued and under the same lock: otherwise waitUntilIdle()
        // could see zero while a report is on its way to the worker, or the task could finish
        // before it was counted.
        ++outstandingWork;
    }
    queue->post([self = shared_from_this(), work = std::move(work)] {
        work();
        self->finishWork();
    });
}

void FolderEvents::finishWork() {
    std::lock_guard lock(mutex);
    if (--outstandingWork == 0) workFinished.notify_all();
}

void FolderEvents::waitUntilIdle() {
    std::unique_lock lock(mutex);
    workFinished.wait(lock, [&] { return outstandingWork == 0; });
}

// Ends only the settling of added files: reports already queued on the worker still run. The
// stopped flag is never reset, so a file that reaches handleAfterSettling() later is dropped
// there.
void FolderEvents::stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    for (const auto timer : settleTimers)
        if (settleScheduler && settleScheduler->cancel(timer)) --outstandingWork;
    settleTimers.clear();
    if (outstandingWork == 0) workFinished.notify_all();
}

void FolderEvents::increment(std::string_view counter) const {
    if (services.incrementDiagnostics) services.incrementDiagnostics(counter);
}

std::optional<std::set<std::string>> FolderEvents::excluded() const {
    if (!services.excludedFileExtensions) return std::nullopt;
    return services.excludedFileExtensions();
}

void FolderEvents::handlePresenterEvent(const std::filesystem::path& url, FileChangeType changeType) {
    post([self = shared_from_this(), url, changeType] {
        if (!self->passesGate(url, changeType)) return;
        // Only an added file needs settling. Added folders and changed paths go on at once on the
        // worker, while a settling file leaves the worker and comes back through a timer.
        if (changeType == FileChangeType::added && !ula::isPlainDirectory(url))
            self->handleAfterSettling(url);
        else
            self->handleChangedPath(url);
    });
}

void FolderEvents::handleEvent(const std::filesystem::path& url, FileChangeType changeType) {
    if (!passesGate(url, changeType)) return;
    if (changeType == FileChangeType::added && !ula::isPlainDirectory(url)) waitOnScheduler(addedFileSettleSeconds);
    handleChangedPath(url);
}

// Splits the wait from the worker: the timer is counted as outstanding work, and when it fires it
// queues handleChangedPath() as a new task. Other reports may therefore be handled between the
// gate and that task, which is why handleChangedPath() looks up the manager and the stored item
// afresh.
void FolderEvents::handleAfterSettling(const std::filesystem::path& url) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    ++outstandingWork;
    settleScheduler = &platform::Scheduler::shared();
    const std::weak_ptr<FolderEvents> weak = weak_from_this();
    // The callback needs its own timer id, which is known only once after() has returned, so the
    // id lives in a shared slot. The mutex is held until the slot is filled and the id is in
    // settleTimers; a callback that fires early waits for it and finds both. It holds the object
    // weakly, so a pending timer doesn't keep it alive.
    auto timer = std::make_shared<platform::Scheduler::TimerId>();
    *timer = settleScheduler->after(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(addedFileSettleSeconds)),
        [weak, url, timer] {
            const auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex);
                if (self->settleTimers.erase(*timer) == 0) return; // dropped by stop()
            }
            // Queue first, then finish: the count goes from 1 to 2 and back to 1. The other way
            // round it would touch 0, and waitUntilIdle() could return before the file was
            // handled.
            self->post([self, url] { self->handleChangedPath(url); });
            self->finishWork();
        });
    settleTimers.insert(*timer);
}

bool FolderEvents::passesGate(const std::filesystem::path& url, FileChangeType changeType) {
    // The readiness wait can be long, so whether the manager is still running is checked after it
    // and not before.
    if (const auto waiting = manager.lock()) waiting->waitForInitToComplete();
    auto bdm = liveManager();
    if (!bdm) return false;

    // The root itself moved away, was deleted or unmounted, or another folder
    // or a link took its place: its documents are not gone, the folder is out
    // of reach. Keep the index until it is back, then walk it again (what
    // changed meanwhile is found like at a start).
    if (bdm->rootFolderState() != BalancedDataManager::RootFolderState::chosen) {
        // The result is taken as the previous state: only the report that finds the root newly out
        // of reach logs and marks the scans missing. Every report that arrives while it stays away
        // ends here, removals included, so no document is dropped from the index on its account.
        if (bdm->setRootReachable(false)) {
            ula::logMessage("[FolderEvents] " + bdm->rootFolderUrlString() + " is out of reach; its index is kept");
            if (services.markScanItemMissing) services.markScanItemMissing(bdm->rootFolderUrl());
        }
        return false;
    }
    if (!bdm->setRootReachable(true)) {
        ula::logMessage("[FolderEvents] " + bdm->rootFolderUrlString() + " is back; walking it again");
        std::set<std::string> excludedExtensions;
        if (const auto extensions = excluded()) excludedExtensions = *extensions;
        // The new walk covers the whole folder, so the report that noticed the return needs no
        // handling of its own, even if it was a removal.
        directoryScannerFirstScan(registry)(bdm, excludedExtensions, OfficeConversionConsent::isCloudConversionAllowed(),
                                            registry.kelvaneClient());
        return false;
    }

    if (services.seenByFirstScan && services.seenByFirstScan(url)) {
        ula::logMessage("Was willst Du? Du bist fertig!! " + url.filename().string());
        return false;
    }

    if (changeType == FileChangeType::removed) {
        handleRemoval(*bdm, url);
        return false;
    }
    return true;
}

void FolderEvents::handleChangedPath(const std::filesystem::path& url) {
    // For an added file the settling time has passed since the gate, and the manager may have shut
    // down meanwhile.
    const auto bdm = liveManager();
    if (!bdm) return;
    const std::string key = CoreManagerData::folderKey(url);
    if (const auto stored = bdm->itemForUrl(key)) {
        // Unchanged only when the very version is stored: a second save within
        // the same second has the same combined hash but another time, size
        // or inode.
        const auto onDisk = FastDirectoryEnumerator::handleUrlNow(url, bdm->rootFolderUrl(), std::nullopt);
        if (onDisk && onDisk->pimItem &&
            bdm->isStoredVersion(*stored, onDisk->pimItem->fileModifiedDate(), signatureOf(*onDisk))) {
            increment("bdm.event.unchanged_skip");
            bdm->throttledModififiedFilesUpdater().add(*stored);
            return;
        }
    }

    if (ula::isPlainDirectory(url)) {
        increment("bdm.event.folder");
        handleFolderEvent(url);
    } else {
        increment("bdm.event.file");
        handleFileEvent(url);
    }
}

// Shows the removal to the interface and takes the documents out of the index side by side, then
// decides about the list. The tasks capture locals by reference, so the wait must come before this
// method goes on or returns.
void FolderEvents::handleRemoval(BalancedDataManager& bdm, const std::filesystem::path& url) {
    increment("bdm.event.removed");
    if (services.markScanItemMissing) services.markScanItemMissing(url);

    const std::string key = CoreManagerData::folderKey(url);
    const WallTime modified = ula::fileModificationDate(url).value_or(epoch);
    // A removed path can no longer be examined for its kind, so it is reported both as a folder
    // and as a file.
    tbb::task_group children;
    children.run([&] {
        bdm.throttledRemovedFilesUpdater().add(placeholder(key, bdm.rootFolderUrl(), PimItemTypes::folder, epoch));
    });
    children.run([&] {
        bdm.throttledRemovedFilesUpdater().add(placeholder(key, bdm.rootFolderUrl(), PimItemTypes::file, modified));
    });
    children.run([&] {
        if (removal) removal->handleRemovedUrl(url);
    });
    children.wait();

    if (!services.contentListUrlString || !services.requestListReload) return;
    // The slash keeps siblings apart: removing "/a/doc" reloads a list that shows "/a/doc" or
    // "/a/doc/x", but not one that shows "/a/docs".
    const std::string below = key.ends_with('/') ? key : key + "/";
    const std::optional<std::string> shown = services.contentListUrlString();
    if (shown && (*shown == key || shown->starts_with(below))) services.requestListReload();
}

void FolderEvents::handleFileEvent(const std::filesystem::path& given) {
    const auto bdm = liveManager();
    if (!bdm) return;
    // Like the walk, never a symbolic link (it may lead out of the folder) nor
    // anything else that is not a regular file or a document package.
    struct stat info {};
    bool exists = ::lstat(given.c_str(), &info) == 0;
    std::filesystem::path url = given;
    if (!exists && errno == ENOENT) {
        // A stored path is composed; the file may be written decomposed: as
        // the document's file is opened, so it is found.
        const auto opening = bdm->openDocumentFile(CoreManagerData::folderKey(given));
        // Assigns the spelling on disk to url while testing it, so the extension, the dates and
        // the classification below all use the name that can really be opened.
        if (const auto* file = std::get_if<processing::DocumentFile>(&opening))
            exists = ::lstat((url = file->onDisk).c_str(), &info) == 0;
    }
    if (exists && !S_ISREG(info.st_mode) && !(S_ISDIR(info.st_mode) && lowercasedExtension(url) == "rtfd")) return;

    // Stored directly, without a processing run. An extension that is supported but excluded by
    // the user doesn't end here; it goes on to the classification below, which is given the
    // excluded set.
    if (!supportedFileExtensionsLowercased().contains(lowercasedExtension(url))) {
        const std::string key = CoreManagerData::folderKey(url);
        const WallTime now = platform::Scheduler::shared().clock().wallNow();
        const PimItem item(stableUuid(key), key, url.filename().string(),
                           bdm->documentIdentity(key, combinedHash(url, std::nullopt)), 0, 0,
                           ula::fileModificationDate(url).value_or(now), ula::fileCreationDate(url).value_or(now), now,
                           PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::notSupported,
                           bdm->rootFolderUrl(), std::nullopt, std::nullopt);
        bdm->updateItem(item, 1);
        bdm->saveItem(item);
        return;
    }

    auto found = FastDirectoryEnumerator::handleUrlNow(url, bdm->rootFolderUrl(), excluded());
    if (!found || !found->pimItem) return;
    // The identity must be settled before the block is filled, because the shard, the item's key,
    // the hash set and the signature all use it. Mixing in the computed hash would file the
    // signature under another document when two files collide.
    const auto result = withIdentity(*found, bdm->documentIdentity(found->pimItem->urlString(), found->combinedHash));
    // A block of one file takes the same path as a walked block. A result that doesn't say whether
    // it is to be processed counts as not supported.
    ScanBlock block;
    block.items[result.balancerId][result.combinedHash] = result.pimItem;
    auto& target = result.isProcessingItem.value_or(false) ? block.processingHashes : block.notSupportedHashes;
    target[result.balancerId].insert(result.combinedHash);
    block.signatures[result.combinedHash] = signatureOf(result);
    bdm->processFiles(block, OfficeConversionConsent::isCloudConversionAllowed(), registry.kelvaneClient());
}

void FolderEvents::handleFolderEvent(const std::filesystem::path& url) {
    const auto bdm = liveManager();
    if (!bdm) return;
    if (ula::isEmptyDirectory(url)) {
        bdm->throttledModififiedFilesUpdater().add(
            placeholder(CoreManagerData::folderKey(url), bdm->rootFolderUrl(), PimItemTypes::folder, epoch));
        return;
    }

    const std::string key = CoreManagerData::folderKey(url);
    {
        std::lock_guard lock(mutex);
        // A request that finds a rescan running only leaves its key and returns without waiting.
        // With one rescan running and three more requests, the set still holds the key once, so
        // one further rescan follows.
        if (runningFolderScans.contains(key)) {
            pendingFolderRescans.insert(key);
            increment("bdm.folderscan.coalesced");
            return;
        }
        runningFolderScans.insert(key);
    }
    if (services.recordDiagnostics)
        services.recordDiagnostics("bdm.folderscan." + bdm->rootFolderUrl().filename().string(),
                                   url.filename().string());

    rescanFolder(url);

    bool again = false;
    {
        // Both sets change under one lock: a request either arrives before this and is seen as
        // pending, or after it and starts a rescan itself. None falls in between.
        std::lock_guard lock(mutex);
        runningFolderScans.erase(key);
        again = pendingFolderRescans.erase(key) > 0;
    }
    // Starts again from the top and not at rescanFolder(), so a folder that was emptied meanwhile
    // only shows its row, and a shutdown ends the chain.
    if (again) handleFolderEvent(url);
}

void FolderEvents::rescanFolder(const std::filesystem::path& url) {
    const auto bdm = liveManager();
    if (!bdm) return;
    // The enumerator gets the searchable folder as its root even though the walk begins at the
    // sub-folder. The opener holds its own reference to the manager.
    FastDirectoryEnumerator enumerator(bdm->rootFolderUrl(), excluded(), bdm->identities(),
                                       [bdm] { return bdm->openRootFolder(); });
    CoreManagerData* const owner = &registry;
    platform::WorkerPool blocks(scanBlockQueueOptions("rescan " + url.filename().string()));
    const auto handBlock = [&](ScanBlock block) {
        blocks.post([owner, bdm, block = std::move(block)] { processScanBlock(*owner, bdm, block); });
    };
    enumerator.walk(url, *bdm->cancellationToken(), handBlock);
    // Posted once walk() has returned, so it is queued behind all the walked blocks, and also when
    // the walk was cancelled or found nothing.
    ScanBlock last;
    last.isFinal = true;
    handBlock(std::move(last));
    // Keeps the caller's key in runningFolderScans until the blocks are handled and not merely
    // listed, so a request that arrives during processing is still coalesced.
    blocks.waitUntilIdle();
}

} // namespace trovix::indexing
