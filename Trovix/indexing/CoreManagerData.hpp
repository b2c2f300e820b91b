#pragma once
// CoreManagerData — the registry of the indexing engine: one
// BalancedDataManager per registered root folder, the one client of the
// conversion service, the one task manager that bounds document work across
// all folders, and the progress actor of all folders.
//
// Folder key: the folder's path in composed Unicode form (NFC), so two
// spellings of one path reach the same manager.
//
// (1) At most one live manager per key. Registering a key that is registered
//     already shuts the earlier manager down (waiting for its writes) before
//     the new one is built, and registrations and removals are handled one at
//     a time, so two managers never write one folder's shards.
// (2) The task manager is created with the registry, so its workers run at the
//     priority of the thread that creates the registry, never at that of a
//     lowered upkeep or scan thread that happens to use it first. Its limits
//     are 1 per lane with "slowHardDrive", else all processors but one for
//     recognition and the smaller of that and 2 for texts; fixed once created.
//     The save pool of processing (ProcessingTasks) is created with it.
// (3) First scans run on a pool of firstScanWorkers threads, in the order the
//     folders were registered; when a scan ends without opening the manager's
//     readiness gate (it failed or was stopped), the registry opens it, so file
//     events never wait forever.
// (4) A folder is opening from the moment the start-up names it
//     (expectFolders) or its registration begins until its manager is
//     registered, loaded: a search that meets it then learns that it can't
//     answer yet (lookUpFolder), never that it holds nothing. The manager
//     is recorded and the folder stops opening under one lock, so a lookup
//     sees the one or the other.
//
// Actor: `mutex` guards the fields marked so and is never held while a
// manager, the progress actor, the scanner or a listener runs.
// `registrationMutex` serialises whole registrations and removals (it is held
// while managers are built, loaded and shut down, never by readers).

#include "Platform/Scheduler.hpp"
#include "Platform/WorkerPool.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/EngineDiagnostics.hpp"
#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/processing/PimItemsProcessing.hpp"
#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/storage/TaskManager.hpp"

#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvane {
class KelvaneApiClient;
}

namespace trovix::indexing {

/// What the state layer wants to hear from the registry. Every call comes on
/// the main executor. Empty members are skipped.
struct CoreManagerDataListener {
    /// A folder's manager was registered (subscribe to its refresh updaters).
    std::function<void(const std::shared_ptr<BalancedDataManager>&)> observeRootFolder;
    /// A folder's manager was dropped.
    std::function<void(const std::filesystem::path& rootFolderUrl)> stopObservingRootFolder;
    /// Recognised pages were counted (at most once a second): busy indicator on.
    std::function<void()> startBusyTimer;
    /// Every folder has settled: busy indicator off.
    std::function<void()> stopBusyTimer;
    /// The index stores can no longer be written (false: a folder's writes
    /// fail, its documents wait, or a shard of a folder can't be read), or
    /// every folder's writes work again and every folder can be read (true).
    /// False comes again when a folder that can't be read joins an episode
    /// (CoreManagerData::foldersWithUnreadableIndex).
    std::function<void(bool writable)> dataFolderWritableChanged;
    /// A path vanished from a folder, or the folder itself went out of reach:
    /// the recent scans at or below it stop counting.
    std::function<void(const std::filesystem::path& url)> markScanItemMissing;
    /// A document moved inside a folder: a recent scan of the old path follows it.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> updateScanItemUrl;
    /// Another folder or a link took a registered folder's place: the user
    /// must choose the folder again (BalancedDataManager::rootFolderState).
    std::function<void(const std::filesystem::path& rootFolderUrl)> rootFolderReplaced;
};

/// The first scan of a newly registered folder (the directory scanner):
/// arguments are the manager, the excluded extensions, the consent and the
/// conversion client. Blocks until the scan is done; it ends with the
/// manager's syncCleanup().
using FirstScan = std::function<void(const std::shared_ptr<BalancedDataManager>& manager,
                                     const std::set<std::string>& excludedExtensions, bool useCloudService,
                                     const std::shared_ptr<kelvane::KelvaneApiClient>& kelvaneClient)>;

class CoreManagerData : public ProgressRegistry, public std::enable_shared_from_this<CoreManagerData> {
public:
    /// The process-wide registry, created on first use.
    static CoreManagerData& shared();
    /// A registry of its own (tests); it must outlive its managers' work.
    static std::shared_ptr<CoreManagerData> create();
    ~CoreManagerData() override;
    CoreManagerData(const CoreManagerData&) = delete;
    CoreManagerData& operator=(const CoreManagerData&) = delete;

    /// The key of a folder: its path in composed form.
    static std::string folderKey(const std::filesystem::path& url);

    // --- Settings, read afresh ---------------------------------------------------
    bool useCloudService() const;
    bool lowResImages() const;
    bool excludeFilesWithPathExtensionActive() const;
    bool slowHardDrive() const;

    void setListener(CoreManagerDataListener listener);
    /// Replaces how a new folder's first scan runs (the directory scanner
    /// installs itself here). Without one, the readiness gate of a new
    /// folder opens at once.
    void setFirstScan(FirstScan firstScan);

    /// The conversion client, built on first use with the consent as its gate.
    std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient();
    /// First scans that run at once; the others wait for one of them to end.
    static constexpr std::int64_t firstScanWorkers = 2;

    /// The task manager (rule 2).
    std::shared_ptr<storage::TaskManager> taskManager();
    ProgressActor& progressAync() { return *progress; }
    /// Where the counters and events of this registry's folders go: their
    /// event handling, their watchers made by watchFolder(), recognised pages.
    const std::shared_ptr<EngineDiagnostics>& diagnostics() const { return engineDiagnostics; }
    /// A watcher of the folder `url` that reports to diagnostics().
    std::shared_ptr<PimFilePresenter_v3> watchFolder(const std::filesystem::path& url) const;

    /// Registers `url` (rule 1): builds the manager, loads it, records it,
    /// tells the listener and starts the first scan without waiting for it.
    std::shared_ptr<BalancedDataManager> addBalancedDataManager(const std::filesystem::path& url,
                                                                RootFolderTypes rootFolderType,
                                                                std::shared_ptr<PimFilePresenter_v3> presenter);
    /// Shuts the folder's manager down, drops its progress and unregisters it.
    void removeBalancedDataManager(const std::filesystem::path& url);
    /// Shuts the manager under `key` down and forgets it.
    void unregisterBalancedDataManager(const std::string& key);

    std::shared_ptr<BalancedDataManager> manager(const std::filesystem::path& url) const;
    std::shared_ptr<BalancedDataManager> managerForKey(const std::string& key) const;

    /// What a search finds under a folder key (rule 4): the registered
    /// manager, or that the folder is still opening; neither for a folder
    /// that is not registered.
    struct FolderLookup {
        std::shared_ptr<BalancedDataManager> manager;
        bool opening = false;
    };
    FolderLookup lookUpFolder(const std::string& key) const;
    /// True while a folder is opening (rule 4): one of them may hold what a
    /// lookup did not find.
    bool anyFolderOpening() const;
    /// The folders the start-up registers one after another: each is opening
    /// until its registration ends (rule 4).
    void expectFolders(const std::vector<std::filesystem::path>& urls);
    /// The folders expected and not registered are no longer opening (the
    /// start-up stopped before it reached them).
    void forgetExpectedFolders();
    std::map<std::string, std::shared_ptr<BalancedDataManager>> balancedDataManagerDict() const;

    /// The stored version of a document: from its folder's maps, its item
    /// store, or by its path; nothing when the folder is not registered.
    std::optional<PimItem> currentItem(const PimItem& item) const;
    /// The file of `item`, opened for reading once, through its folder's
    /// manager (BalancedDataManager::openDocumentFile); the file of an item of
    /// no registered folder through its root folder opened by its path as
    /// itself (processing::openDocumentFile). The window's readers of a
    /// document's bytes (detail pane, Quick Look, page strip) use it.
    processing::DocumentFileOpening openDocumentFile(const PimItem& item) const;

    /// Processes a document that is not processed yet, now: through its
    /// folder's processing drive; nothing when the folder is not registered.
    void processNow(const PimItem& item);
    /// Documents of the folder whose cloud conversion failed; 0 when not registered.
    std::int64_t cloudFailedItemCount(const std::filesystem::path& rootFolderUrl);
    /// Sends the folder's failed and rejected cloud documents again.
    void retryFailedCloudItems(const std::filesystem::path& rootFolderUrl);

    /// A folder's writes started failing (false) or work again (true). When
    /// the first folder fails, and when the last one works again, the change
    /// is logged once and the listener told. Any thread.
    void noteFolderWritable(const std::filesystem::path& rootFolderUrl, bool writable);
    /// What a search of the folder found of its index: false when a shard of
    /// it can't be read (BalancedDataManager::indexPartlyUnreadable), true
    /// when none could not. Such a folder can't be written either, and counts
    /// as a folder whose writes fail until it can be read again (the change
    /// is logged once and the listener told as for noteFolderWritable). Cheap
    /// while every folder can be read. Any thread.
    void noteIndexReadable(const std::filesystem::path& rootFolderUrl, bool readable);
    /// The folders of which a search last found a shard that can't be read. Any thread.
    std::vector<std::filesystem::path> foldersWithUnreadableIndex() const;
    /// Tell the listener (on the main executor) that recent scans at or below
    /// `url` are missing, or that the scan at `from` moved to `to`. Any thread.
    void reportScanItemMissing(const std::filesystem::path& url) const;
    void reportScanItemMoved(const std::filesystem::path& from, const std::filesystem::path& to) const;
    /// Tell the listener (on the main executor) that a folder was replaced. Any thread.
    void reportRootFolderReplaced(const std::filesystem::path& rootFolderUrl) const;
    /// False while a registered folder's writes fail.
    bool isDataFolderWritable() const;

    /// Counts one handled page of `rootFolderUrl`: a recognised page as
    /// "ocr.page" and in the folder's OCR pages, any page as progress, then
    /// the busy indicator at most once per second.
    void countHandledPage(const std::filesystem::path& rootFolderUrl, processing::PageReading reading);
    /// Free space in GiB of the volume the index is written to, the data
    /// folder's (cached for 30 s).
    static double availableDiskSpace(bool force);
    /// Where this registry's folders read the free space (`force` bypasses a
    /// cache): availableDiskSpace unless replaced (tests).
    double freeSpace(bool force) const;
    void setFreeSpaceSource(std::function<double(bool force)> source);

    /// Documents of `rootFolderUrl` that a run left unregistered because the
    /// volume had less free space than processing needs: they wait, and once
    /// a check finds room (every spaceRecheckSeconds while documents wait,
    /// from the cached free space, which the disk-full sheet's Retry reads
    /// afresh) they are processed on the upkeep worker. Any thread.
    void documentsWaitForSpace(const std::filesystem::path& rootFolderUrl, processing::BatchWaitingForSpace batch);
    /// Documents waiting for space, all folders.
    std::int64_t documentsWaitingForSpace() const;
    static constexpr double spaceRecheckSeconds = 5.0;

    /// Waits until no first scan started by this registry runs.
    void waitForFirstScans();
    /// Waits until the upkeep work queued so far is done: the folders'
    /// settlings (folderSettled) and the runs of documents that waited for
    /// space (documentsWaitForSpace).
    void waitForUpkeep();
    /// The orderly end of the engine: shuts every registered manager down,
    /// the folders at once (their writes under way finish), then waits for the first scans, the
    /// document jobs and the saves those jobs started. The program calls it
    /// once when it quits; the destructor does the same.
    void shutdown();
    /// shutdown(), then the first-scan pool and the document lanes end their
    /// threads: later scans and jobs are dropped. The shared registry is
    /// stopped this way when the process ends.
    void stopWorkers();

    // ProgressRegistry
    std::int64_t pendingDocumentJobs() override;
    std::shared_ptr<ThrottledProgressUpdater> throttledProgressUpdater(const std::string& composedPath) override;
    std::optional<FolderDocumentCounts> documentCounts(const std::string& composedPath) override;
    /// Merges the folder's index segments, truncates its write-ahead logs and
    /// closes its stores (BalancedDataManager::checkpointStores) on the
    /// upkeep worker, one folder after another; a folder whose logs were
    /// not all written back (a search was reading one) settles again
    /// (ProgressActor::settlingFailed).
    void folderSettled(const std::string& composedPath) override;

private:
    CoreManagerData();
    void startFirstScan(const std::shared_ptr<BalancedDataManager>& manager, std::set<std::string> excluded);
    void post(std::function<void()> work) const;
    using PathListener = std::function<void(const std::filesystem::path&)>;
    /// Posts the listener's `member`, as set now, with `url` to the main executor.
    void tellListener(PathListener CoreManagerDataListener::*member, const std::filesystem::path& url) const;
    void unregisterLocked(const std::string& key); // requires registrationMutex
    /// Runs the documents waiting for space when there is room, else checks again later.
    void checkSpaceForWaitingDocuments();
    /// Reports a change of the data folder's writability (log and listener).
    void reportWritableLocked(bool writable, const std::filesystem::path& rootFolderUrl); // requires mutex
    /// No folder's writes fail and every folder can be read. Requires mutex.
    bool indexWritableLocked() const { return unwritableFolders.empty() && unreadableFolders.empty(); }

    std::mutex registrationMutex; // one registration or removal at a time

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<BalancedDataManager>> managers; // guarded by mutex
    std::set<std::string> expectedFolders;                                // guarded by mutex; keys (rule 4)
    std::set<std::string> loadingFolders;                                 // guarded by mutex; keys (rule 4)
    std::shared_ptr<kelvane::KelvaneApiClient> client;                    // guarded by mutex
    const std::shared_ptr<storage::TaskManager> tasks;                    // immutable
    const std::shared_ptr<EngineDiagnostics> engineDiagnostics = std::make_shared<EngineDiagnostics>(); // immutable
    double lastBusyPingTimeInterval = 0;                                  // guarded by mutex
    CoreManagerDataListener listener;                                     // guarded by mutex
    FirstScan firstScan;                                                  // guarded by mutex
    std::set<std::string> unwritableFolders;                              // guarded by mutex; folder keys
    std::map<std::string, std::filesystem::path> unreadableFolders;       // guarded by mutex; key → folder
    std::atomic<bool> anyUnreadable{false};                               // !unreadableFolders.empty()
    std::function<double(bool force)> freeSpaceSource;                    // guarded by mutex; empty: availableDiskSpace
    std::map<std::string, processing::BatchWaitingForSpace> waitingForSpace; // guarded by mutex; folder key → batch
    std::optional<platform::Scheduler::TimerId> spaceCheck;                  // guarded by mutex; while documents wait
    bool queuesUpkeep = false; // the application's registry: set once in shared(), then read only

    // Created after the fields they read, destroyed first.
    platform::WorkerPool firstScans;
    platform::WorkerPool upkeep; // one worker: the folders' settling work and waiting documents' runs, in turn
    std::shared_ptr<ProgressActor> progress;
};

} // namespace trovix::indexing
