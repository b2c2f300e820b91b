// The folder registry — see CoreManagerData.hpp.
#include "Trovix/indexing/CoreManagerData.hpp"

#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/PimFilePresenter_v3.hpp"
#include "Trovix/indexing/ProcessingDrive.hpp"
#include "Trovix/processing/PimItemsProcessingCloud.hpp"

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Shutdown.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"
#include "Trovix/indexing/internal/Shared.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <sys/statvfs.h>
#include <tbb/task_group.h>

#include <chrono>
#include <exception>
#include <system_error>

namespace trovix::indexing {
using internal::secondsSince1970;
using internal::setting;

// Keeps the live folder managers by key and routes work to them. A registration builds and loads a
// manager under registrationMutex, records it under mutex and then queues its first scan; lookups
// take mutex briefly and hand out shared pointers, so a manager can outlive its entry. Listener
// members are copied under mutex and called after it is released, mostly by way of the main
// executor. Folders with a failing index and documents waiting for disk space are tracked under
// the same keys. Work has to be drained by shutdown() before the pools are stopped.
CoreManagerData& CoreManagerData::shared() {
    // Never destroyed: document jobs and scans may still run at exit. The
    // application's registry walks each new folder with the directory scanner.
    static CoreManagerData* registry = [] {
        auto* r = new CoreManagerData();
        r->setFirstScan(directoryScannerFirstScan(*r));
        // Set only here, so registries made by create() never put their folders into the
        // maintenance queue.
        r->queuesUpkeep = true;
        // When the cloud conversion has nothing left to poll, or its pause ends,
        // every folder resumes its pending cloud documents.
        processing::PimItemsProcessingCloud::setResumePendingCloudDocumentsHook([r] { resumePendingCloudDocuments(*r); });
        platform::registerProcessWorker([r] { r->stopWorkers(); });
        return r;
    }();
    return *registry;
}

std::shared_ptr<CoreManagerData> CoreManagerData::create() {
    // The constructor is private, so std::make_shared could not reach it. No first scan is
    // installed either: until setFirstScan() is called, new folders open their readiness gate at
    // once.
    return std::shared_ptr<CoreManagerData>(new CoreManagerData());
}

namespace {

platform::WorkerPool::Options firstScanPoolOptions() {
    platform::WorkerPool::Options options;
    options.label = "first scans";
    options.workers = CoreManagerData::firstScanWorkers;
    options.log = [](std::string_view line) { ula::logMessage(std::string(line)); };
    return options;
}

// Leaves the number of workers at the pool's default. Settlings and the runs of waiting documents
// count on taking turns on a single worker, so raising it would let them overlap.
platform::WorkerPool::Options upkeepPoolOptions() {
    platform::WorkerPool::Options options;
    options.label = "upkeep";
    options.log = [](std::string_view line) { ula::logMessage(std::string(line)); };
    return options;
}

} // namespace

// The progress actor receives this while the registry is still being built. That works because
// progress is declared last, so the other fields are already initialised when it is created.
CoreManagerData::CoreManagerData()
    : tasks(std::make_shared<storage::TaskManager>(storage::TaskManager::concurrencyLimits(
          setting(SettingsKeys::slowHardDrive), storage::TaskManager::activeProcessorCount()))),
      firstScans(firstScanPoolOptions()), upkeep(upkeepPoolOptions()), progress(ProgressActor::create(this)) {
    // The save pool starts here too, at this thread's priority (rule 2).
    processing::ProcessingTasks::shared();
    // Reads the listener when the timer has to stop, not now, so a listener set after construction
    // is still reached. It is called outside the lock, which lets it call back into the registry.
    progress->setStopBusyTimer([this] {
        std::function<void()> stop;
        {
            std::lock_guard lock(mutex);
            stop = listener.stopBusyTimer;
        }
        if (stop) stop();
    });
}

CoreManagerData::~CoreManagerData() {
    shutdown();
    // Upkeep jobs hold the progress actor by shared pointer, so it can outlive the registry. Its
    // callback captures a bare this and must be gone before the fields are.
    progress->setStopBusyTimer(nullptr);
}

void CoreManagerData::shutdown() {
    // The folders end side by side: each waits mostly for its own disk writes
    // (the hash buckets, its stores' logs), and a quit waits for the slowest
    // folder instead of all of them in a row.
    tbb::task_group folders;
    // Walks a copy of the map, so mutex stays free while the managers end, and each task holds its
    // own reference. The entries are not erased: a lookup after shutdown() still returns the
    // manager, now shut down.
    for (auto& [key, manager] : balancedDataManagerDict()) folders.run([manager = manager] { manager->shutdown(); });
    folders.wait();
    // Work is drained from its sources onwards: upkeep can start processing runs, so the document
    // lanes are waited for after it, and the saves come last because document jobs start them.
    // Waiting for the lanes first could miss jobs that are queued afterwards.
    waitForFirstScans();
    waitForUpkeep();
    tasks->waitUntilIdle();
    // Saves started by those jobs reach back to this registry through their
    // managers' page counter and progress updater.
    processing::ProcessingTasks::shared().waitUntilIdle();
}

// The full shutdown() comes first because a stopped pool drops what it is given; stopping earlier
// would lose work that the managers still expect to finish.
void CoreManagerData::stopWorkers() {
    shutdown();
    firstScans.stop();
    upkeep.stop();
    tasks->stop();
}

// For example, a folder named with "ü" as one code point and the same name with "u" plus a
// combining diaeresis give one key. Every map and set of folders here uses this form, so a raw
// path must not be used as a key.
std::string CoreManagerData::folderKey(const std::filesystem::path& url) {
    return ula::nfcPath(url).string();
}

bool CoreManagerData::useCloudService() const {
    return setting(SettingsKeys::useCloudServiceKey);
}
bool CoreManagerData::lowResImages() const {
    return setting(SettingsKeys::lowResImagesKey);
}
bool CoreManagerData::excludeFilesWithPathExtensionActive() const {
    return setting(SettingsKeys::excludeFilesWithPathExtensionActive);
}
bool CoreManagerData::slowHardDrive() const {
    return setting(SettingsKeys::slowHardDrive);
}

// Affects later reports only. Callbacks already posted hold copies of the earlier listener's
// members and still run, so whatever those capture must stay valid until the main executor has
// passed them.
void CoreManagerData::setListener(CoreManagerDataListener newListener) {
    std::lock_guard lock(mutex);
    listener = std::move(newListener);
}

void CoreManagerData::setFirstScan(FirstScan scan) {
    std::lock_guard lock(mutex);
    firstScan = std::move(scan);
}

void CoreManagerData::post(std::function<void()> work) const {
    platform::mainExecutor().post(std::move(work));
}

// The client is built outside the lock, so two threads may both build one on first use. The second
// check under the lock keeps the one stored first and drops the other, so all callers share a
// single client.
std::shared_ptr<kelvane::KelvaneApiClient> CoreManagerData::kelvaneClient() {
    {
        std::lock_guard lock(mutex);
        if (client) return client;
    }
    auto built = std::make_shared<kelvane::KelvaneApiClient>(kelvane::KelvaneConfiguration::fromSettings(
        [] { return OfficeConversionConsent::isCloudConversionAllowed(); }));
    std::lock_guard lock(mutex);
    if (!client) client = std::move(built);
    return client;
}

std::shared_ptr<storage::TaskManager> CoreManagerData::taskManager() {
    return tasks;
}

// The earlier manager is gone before the new one is built, so if create() or loadIndex() throws,
// the folder ends up unregistered and not opening. The exception reaches the caller.
std::shared_ptr<BalancedDataManager>
CoreManagerData::addBalancedDataManager(const std::filesystem::path& url, RootFolderTypes rootFolderType,
                                        std::shared_ptr<PimFilePresenter_v3> presenter) {
    std::lock_guard registration(registrationMutex);
    const std::string key = folderKey(url);
    {
        std::lock_guard lock(mutex);
        // Marked before the earlier manager is dropped, so that a search arriving between the two
        // managers learns that the folder is opening instead of finding it unknown.
        loadingFolders.insert(key);
    }
    // However the registration ends (a registered folder stopped opening
    // when its manager was recorded), the folder is no longer opening.
    struct Opened {
        CoreManagerData& registry;
        const std::string& key;
        // Runs before registrationMutex is released and while key still exists, since both were
        // declared earlier. After a successful registration the keys are already erased, and
        // erasing them again does nothing.
        ~Opened() {
            std::lock_guard lock(registry.mutex);
            registry.loadingFolders.erase(key);
            registry.expectedFolders.erase(key);
        }
    } opened{*this, key};
    // Two managers must never write one folder's shards: the earlier one is
    // shut down (its writes finished) before the new one is built.
    if (managerForKey(key)) unregisterLocked(key);

    auto manager = BalancedDataManager::create(url, std::move(presenter), rootFolderType, *this);
    auto excluded = manager->excludedFileExtensionSet().value_or(std::set<std::string>{});
    // Loading is finished before the manager enters the map, so no lookup can return one whose
    // index is only partly loaded.
    manager->loadIndex();
    std::function<void(const std::shared_ptr<BalancedDataManager>&)> observe;
    {
        std::lock_guard lock(mutex);
        managers[key] = manager;
        loadingFolders.erase(key);
        expectedFolders.erase(key);
        observe = listener.observeRootFolder;
    }
    // When a folder is registered again, unregisterLocked() has already posted
    // stopObservingRootFolder for the earlier manager, so this call is queued after it and the new
    // subscription is not the one removed.
    if (observe) post([observe, manager] { observe(manager); });
    startFirstScan(manager, std::move(excluded));
    // The application's folders get their one-time upkeep passes once start-up
    // releases the maintenance queue.
    if (queuesUpkeep) SearchIndexMaintenance::shared().enqueue(manager);
    return manager;
}

void CoreManagerData::startFirstScan(const std::shared_ptr<BalancedDataManager>& manager,
                                     std::set<std::string> excluded) {
    FirstScan scan;
    {
        std::lock_guard lock(mutex);
        scan = firstScan;
    }
    // With no scan to wait for, nothing would ever open the gate, and file events of the folder
    // would stay held back.
    if (!scan) {
        manager->markInitialized();
        return;
    }
    // Read once at registration and handed to the scan as a fixed value, even if the scan waits
    // behind others. The gate given to the client asks for the consent afresh each time it is
    // called.
    const bool consent = OfficeConversionConsent::isCloudConversionAllowed();
    auto conversionClient = kelvaneClient();
    // The job owns the manager, so removing the folder can't destroy it under a running scan. With
    // two workers, a third folder's scan starts when one of the first two ends.
    firstScans.post([manager, scan = std::move(scan), excluded = std::move(excluded), consent, conversionClient] {
        try {
            // Before the scan processes anything, so no row written meanwhile goes.
            manager->purgeRowsOfRemovedDocuments();
            scan(manager, excluded, consent, conversionClient);
        } catch (const std::exception& error) {
            ula::logMessage("handleWithBlocks fehlgeschlagen " + manager->rootFolderUrlString() + ": " + error.what());
        }
        // A scan that failed or was stopped never reached the clean-up; open
        // the gate so that file events of the folder don't wait forever.
        if (!manager->isInitialized()) manager->markInitialized();
    });
}

void CoreManagerData::waitForFirstScans() {
    firstScans.waitUntilIdle();
}

void CoreManagerData::waitForUpkeep() {
    upkeep.waitUntilIdle();
}

void CoreManagerData::removeBalancedDataManager(const std::filesystem::path& url) {
    std::lock_guard registration(registrationMutex);
    const std::string key = folderKey(url);
    if (auto found = managerForKey(key)) {
        // Cancelled before shutdown(), so that work which watches the token can stop early instead
        // of being waited for to its end.
        found->cancellationToken()->cancel();
        found->shutdown();
    }
    progress->removeRootFolder(url);
    // Uses the variant that expects registrationMutex to be held, because locking it a second time
    // here would deadlock. It calls shutdown() on the same manager again, so that call must
    // tolerate being repeated.
    unregisterLocked(key);
}

// Unlike removeBalancedDataManager(), this neither cancels the manager's token nor drops the
// folder's progress.
void CoreManagerData::unregisterBalancedDataManager(const std::string& key) {
    std::lock_guard registration(registrationMutex);
    unregisterLocked(key);
}

void CoreManagerData::unregisterLocked(const std::string& key) {
    const auto found = managerForKey(key);
    if (found) found->shutdown();
    std::function<void(const std::filesystem::path&)> stopObserving;
    {
        std::lock_guard lock(mutex);
        managers.erase(key);
        stopObserving = listener.stopObservingRootFolder;
        // Dropping a folder can end an episode of failing writes. If only this folder was failing,
        // the state goes from false to true and the listener is told; if another one still fails,
        // it stays false and nothing is reported. The state must be read before the erasures for
        // the comparison to work.
        const bool writable = indexWritableLocked();
        unwritableFolders.erase(key);
        unreadableFolders.erase(key);
        anyUnreadable = !unreadableFolders.empty();
        if (!writable && indexWritableLocked()) reportWritableLocked(true, key);
    }
    // Takes only the path along, so the posted call does not keep the dropped manager alive.
    if (found && stopObserving) post([stopObserving, root = found->rootFolderUrl()] { stopObserving(root); });
}

void CoreManagerData::noteFolderWritable(const std::filesystem::path& rootFolderUrl, bool writable) {
    const std::string key = folderKey(rootFolderUrl);
    std::lock_guard lock(mutex);
    // Only a change of the overall state is reported. If A fails, false is told; B failing too,
    // and then A recovering, change nothing; when B recovers as well, true is told.
    const bool before = indexWritableLocked();
    if (writable)
        unwritableFolders.erase(key);
    else
        unwritableFolders.insert(key);
    if (indexWritableLocked() != before) reportWritableLocked(!before, rootFolderUrl);
}

void CoreManagerData::noteIndexReadable(const std::filesystem::path& rootFolderUrl, bool readable) {
    // Searches call this often, and a readable folder matters only while some folder is listed as
    // unreadable. The atomic flag lets the usual case return without composing the key or taking
    // the lock.
    if (readable && !anyUnreadable.load()) return;
    const std::string key = folderKey(rootFolderUrl);
    std::lock_guard lock(mutex);
    const bool before = indexWritableLocked();
    if (readable) {
        // Nothing was erased, so this folder was not the unreadable one and the overall state
        // can't have changed.
        if (unreadableFolders.erase(key) == 0) return;
    } else {
        // The folder is listed already; without this return, each further search of it would log
        // the message and tell the listener again.
        if (!unreadableFolders.emplace(key, rootFolderUrl).second) return;
        ula::logMessage("[DataFolder] Part of the index of " + rootFolderUrl.string() +
                        " can't be read until its data folder can be written again; its searches are incomplete");
    }
    // Updated under the same lock as the map, so the flag that the early return reads follows its
    // contents.
    anyUnreadable = !unreadableFolders.empty();
    if (indexWritableLocked() != before) {
        reportWritableLocked(!before, rootFolderUrl);
    } else if (!readable) {
        // Already told that the index can't be written: the listener learns
        // that searches are incomplete too.
        if (const auto tell = listener.dataFolderWritableChanged) post([tell] { tell(false); });
    }
}

std::vector<std::filesystem::path> CoreManagerData::foldersWithUnreadableIndex() const {
    std::lock_guard lock(mutex);
    std::vector<std::filesystem::path> folders;
    for (const auto& [key, folder] : unreadableFolders) folders.push_back(folder);
    return folders;
}

// Under the lock, so that changes reach the log and the main executor in the
// order they happened; neither runs the listener here.
void CoreManagerData::reportWritableLocked(bool writable, const std::filesystem::path& rootFolderUrl) {
    if (writable)
        ula::logMessage("[DataFolder] The index can be written again; waiting documents are written now");
    else
        ula::logMessage("[DataFolder] The index of " + rootFolderUrl.string() + " can't be written (" +
                        existingStorageFolderUrl(rootFolderUrl).value_or(dataRootDirectoryUrl()).string() +
                        "); its documents wait and are written once it can be");
    if (const auto tell = listener.dataFolderWritableChanged) post([tell, writable] { tell(writable); });
}

void CoreManagerData::reportScanItemMissing(const std::filesystem::path& url) const {
    tellListener(&CoreManagerDataListener::markScanItemMissing, url);
}

void CoreManagerData::reportRootFolderReplaced(const std::filesystem::path& rootFolderUrl) const {
    tellListener(&CoreManagerDataListener::rootFolderReplaced, rootFolderUrl);
}

// The member pointer selects which path callback to use, so one function serves several of them.
// It is read under the lock and copied into the posted job, and an empty one is skipped.
void CoreManagerData::tellListener(PathListener CoreManagerDataListener::*member,
                                   const std::filesystem::path& url) const {
    PathListener tell;
    {
        std::lock_guard lock(mutex);
        tell = listener.*member;
    }
    if (tell) post([tell, url] { tell(url); });
}

void CoreManagerData::reportScanItemMoved(const std::filesystem::path& from, const std::filesystem::path& to) const {
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> tell;
    {
        std::lock_guard lock(mutex);
        tell = listener.updateScanItemUrl;
    }
    if (tell) post([tell, from, to] { tell(from, to); });
}

bool CoreManagerData::isDataFolderWritable() const {
    // Looks at reported write failures alone; indexWritableLocked() is the test that counts
    // unreadable folders too.
    std::lock_guard lock(mutex);
    return unwritableFolders.empty();
}

void CoreManagerData::processNow(const PimItem& item) {
    if (auto found = manager(item.rootFolderUrl())) ProcessingDrive(found, *this).processItem(item);
}

std::int64_t CoreManagerData::cloudFailedItemCount(const std::filesystem::path& rootFolderUrl) {
    auto found = manager(rootFolderUrl);
    return found ? ProcessingDrive(found, *this).cloudFailedItemCount() : 0;
}

void CoreManagerData::retryFailedCloudItems(const std::filesystem::path& rootFolderUrl) {
    if (auto found = manager(rootFolderUrl)) ProcessingDrive(found, *this).retryFailedCloudItems(true);
}

std::shared_ptr<BalancedDataManager> CoreManagerData::manager(const std::filesystem::path& url) const {
    return managerForKey(folderKey(url));
}

processing::DocumentFileOpening CoreManagerData::openDocumentFile(const PimItem& item) const {
    if (const auto found = manager(item.rootFolderUrl())) return found->openDocumentFile(item);
    return processing::openDocumentFile(item);
}

std::shared_ptr<BalancedDataManager> CoreManagerData::managerForKey(const std::string& key) const {
    std::lock_guard lock(mutex);
    const auto found = managers.find(key);
    return found == managers.end() ? nullptr : found->second;
}

CoreManagerData::FolderLookup CoreManagerData::lookUpFolder(const std::string& key) const {
    std::lock_guard lock(mutex);
    // A registered manager wins even if its key is also marked as opening. Both checks share one
    // lock, so a registration finishing in between can't make the folder seem unknown.
    if (const auto found = managers.find(key); found != managers.end()) return {found->second, false};
    return {nullptr, expectedFolders.contains(key) || loadingFolders.contains(key)};
}

bool CoreManagerData::anyFolderOpening() const {
    std::lock_guard lock(mutex);
    return !expectedFolders.empty() || !loadingFolders.empty();
}

// Folders that are registered already are left out, because only a registration or
// forgetExpectedFolders() removes a key again; they would otherwise keep anyFolderOpening() true.
void CoreManagerData::expectFolders(const std::vector<std::filesystem::path>& urls) {
    std::lock_guard lock(mutex);
    for (const auto& url : urls)
        if (const std::string key = folderKey(url); !managers.contains(key)) expectedFolders.insert(key);
}

void CoreManagerData::forgetExpectedFolders() {
    std::lock_guard lock(mutex);
    expectedFolders.clear();
}

std::map<std::string, std::shared_ptr<BalancedDataManager>> CoreManagerData::balancedDataManagerDict() const {
    std::lock_guard lock(mutex);
    return managers;
}

// Looks in three places, from the newest state to the widest search: the maps in memory, the item
// store by hash, then the store by path. The last step does not depend on the hash, so it can
// still find the document when its record has a different one.
std::optional<PimItem> CoreManagerData::currentItem(const PimItem& item) const {
    const auto found = manager(item.rootFolderUrl());
    if (!found) return std::nullopt;
    // A record under the item's hash with another path is another document;
    // one under another spelling of the same path is this one.
    const auto same = [&](const std::optional<PimItem>& record) {
        return record && ula::nfcPath(record->url()) == ula::nfcPath(item.url());
    };
    if (auto inMemory = found->pimItemsDict().pimItem(item.combinedHash()); same(inMemory)) return inMemory;
    if (auto stored = found->databaseBalancer().pimItemsHashesDict().pimItem(item.combinedHash(),
                                                                             balancerIdForHash(item.combinedHash()));
        same(stored))
        return stored;
    return found->storedItemForUrl(item.urlString());
}

std::shared_ptr<PimFilePresenter_v3> CoreManagerData::watchFolder(const std::filesystem::path& url) const {
    PimFilePresenter_v3::Environment environment;
    // The callbacks hold the diagnostics object itself and not the registry, so a watcher that
    // outlives the registry can still report.
    environment.incrementDiagnostics = [diagnostics = engineDiagnostics](std::string_view counter, std::int64_t by) {
        diagnostics->increment(counter, by);
    };
    environment.recordDiagnostics = [diagnostics = engineDiagnostics](std::string_view source,
                                                                      std::string_view detail) {
        diagnostics->record(source, detail);
    };
    return PimFilePresenter_v3::create(url, std::move(environment));
}

void CoreManagerData::countHandledPage(const std::filesystem::path& rootFolderUrl, processing::PageReading reading) {
    const bool recognised = reading == processing::PageReading::recognised;
    if (recognised) engineDiagnostics->increment("ocr.page");
    // Called for other pages too, with 0 recognised pages, because they still count as progress.
    progress->addHandledOcrPages(rootFolderUrl, recognised ? 1 : 0);
    const double now = secondsSince1970();
    std::function<void()> startBusy;
    {
        std::lock_guard lock(mutex);
        // Pages handled at 10.0, 10.4 and 11.0 s send a ping at 10.0 and 11.0; the one at 10.4
        // returns here. The time is stored under the same lock, so threads that finish pages
        // together send one ping.
        if (now - lastBusyPingTimeInterval < 1.0) return;
        lastBusyPingTimeInterval = now;
        startBusy = listener.startBusyTimer;
    }
    if (startBusy) post(startBusy);
}

// The cache is static and so shared by all registries. With force the cached value is not used,
// but the fresh one replaces it and later callers benefit. The volume is queried outside the cache
// lock, so a slow disk does not hold up others reading the cache.
double CoreManagerData::availableDiskSpace(bool force) {
    static std::mutex cacheMutex;
    static double cachedGiB = 0;
    static std::optional<std::chrono::steady_clock::time_point> cachedAt;
    constexpr auto cacheLifetime = std::chrono::seconds(30);

    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cacheMutex);
        if (!force && cachedAt && now - *cachedAt < cacheLifetime) return cachedGiB;
    }
    // The volume the index is written to, that of the data folder; its
    // nearest existing ancestor while the folder itself does not exist yet.
    std::filesystem::path folder = dataDirectoryUrl();
    std::error_code error;
    // If only /data exists of /data/a/b, the loop ends at /data. The comparison with the parent
    // ends it at the root, which is its own parent and would otherwise repeat for ever.
    while (!folder.empty() && !std::filesystem::exists(folder, error) && folder != folder.parent_path())
        folder = folder.parent_path();
    // Stays 0 when no folder is found or statvfs fails, so an unknown volume counts as full. As an
    // example of the sum below, 2,621,440 available blocks of 4,096 bytes are 10 GiB.
    double gib = 0;
    struct statvfs info {};
    if (!folder.empty() && statvfs(folder.c_str(), &info) == 0)
        gib = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / (1024.0 * 1024.0 * 1024.0);
    std::lock_guard lock(cacheMutex);
    cachedGiB = gib;
    cachedAt = now;
    return gib;
}

double CoreManagerData::freeSpace(bool force) const {
    std::function<double(bool)> source;
    {
        std::lock_guard lock(mutex);
        // Copied so that the source runs without the lock; a slow or replaced source may then use
        // the registry itself.
        source = freeSpaceSource;
    }
    return source ? source(force) : availableDiskSpace(force);
}

void CoreManagerData::setFreeSpaceSource(std::function<double(bool force)> source) {
    std::lock_guard lock(mutex);
    freeSpaceSource = std::move(source);
}

void CoreManagerData::documentsWaitForSpace(const std::filesystem::path& rootFolderUrl,
                                            processing::BatchWaitingForSpace batch) {
    std::lock_guard lock(mutex);
    auto& waiting = waitingForSpace[folderKey(rootFolderUrl)];
    // Batches of one folder are joined shard by shard, so a later run that finds the disk full
    // adds its documents to those already waiting instead of replacing them.
    for (auto& [shard, items] : batch.items) waiting.items[shard].merge(items);
    for (auto& [shard, hashes] : batch.toProcess) waiting.toProcess[shard].merge(hashes);
    for (auto& [shard, hashes] : batch.notSupported) waiting.notSupported[shard].merge(hashes);
    if (spaceCheck) return;
    spaceCheck =
        platform::Scheduler::shared().after(platform::seconds(spaceRecheckSeconds), [weakSelf = weak_from_this()] {
            if (auto self = weakSelf.lock()) self->checkSpaceForWaitingDocuments();
        });
}

std::int64_t CoreManagerData::documentsWaitingForSpace() const {
    std::lock_guard lock(mutex);
    std::int64_t count = 0;
    for (const auto& [key, batch] : waitingForSpace)
        for (const auto& [shard, items] : batch.items) count += static_cast<std::int64_t>(items.size());
    return count;
}

// On the scheduler's thread: a cached read of the free space, and the runs
// handed to the upkeep worker.
void CoreManagerData::checkSpaceForWaitingDocuments() {
    // Read before the lock is taken, because freeSpace() locks mutex itself and would deadlock
    // inside it.
    const bool room = freeSpace(false) >= processing::PimItemsProcessing::minimumFreeSpaceGiB;
    std::map<std::string, processing::BatchWaitingForSpace> resumed;
    {
        std::lock_guard lock(mutex);
        spaceCheck.reset();
        if (room) {
            // Takes all batches and leaves an empty map in one step, so no batch is run twice and
            // documents that arrive from now on gather separately.
            resumed.swap(waitingForSpace);
        } else if (!waitingForSpace.empty()) {
            spaceCheck = platform::Scheduler::shared().after(platform::seconds(spaceRecheckSeconds),
                                                             [weakSelf = weak_from_this()] {
                                                                 if (auto self = weakSelf.lock())
                                                                     self->checkSpaceForWaitingDocuments();
                                                             });
        }
    }
    if (resumed.empty()) return;
    ula::logMessage("[DataFolder] There is room on the data volume again; documents that waited for it are processed");
    upkeep.postWithoutWaiting([this, resumed = std::move(resumed)] {
        // The manager is looked up only now, when the run starts. If its folder was removed or
        // shut down in the meantime, the batch is dropped; the cloud setting is likewise the one
        // in force at this moment.
        for (const auto& [key, batch] : resumed)
            if (const auto manager = managerForKey(key); manager && !manager->isShutDown())
                manager->makeItemsProcessing(useCloudService(), kelvaneClient())
                    ->process(batch.items, batch.toProcess, batch.notSupported);
    });
}

std::int64_t CoreManagerData::pendingDocumentJobs() {
    return taskManager()->pendingTasks();
}

std::shared_ptr<ThrottledProgressUpdater> CoreManagerData::throttledProgressUpdater(const std::string& composedPath) {
    const auto found = managerForKey(composedPath);
    return found ? found->throttledProgressUpdater() : nullptr;
}

std::optional<FolderDocumentCounts> CoreManagerData::documentCounts(const std::string& composedPath) {
    const auto found = managerForKey(composedPath);
    if (!found) return std::nullopt;
    return FolderDocumentCounts::of(found->processingStateCounts(), found->waitingDocumentCount());
}

void CoreManagerData::folderSettled(const std::string& composedPath) {
    auto found = managerForKey(composedPath);
    if (!found) return;
    // Not a document job: on a lane it would count as pending work, and the
    // next folder's settling would wait for it.
    upkeep.postWithoutWaiting([manager = std::move(found), progress = progress] {
        // A failed checkpoint is reported so that the folder settles again, but not once the
        // manager is shut down, since its stores are then no longer in use. The job holds the
        // manager and the progress actor themselves, not the registry.
        if (!manager->checkpointStores() && !manager->isShutDown()) progress->settlingFailed(manager->rootFolderUrl());
    });
}

} // namespace trovix::indexing
