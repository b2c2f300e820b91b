#pragma once
// BalancedDataManager — the indexing engine of one registered searchable
// folder (the root folder). The folder registry (CoreManagerData) creates
// exactly one per root folder and drops it when the folder is unregistered.
//
// The manager owns everything that belongs to the folder's index: the four
// sharded stores (items, full text, numbers, OCR rectangles; a document's
// shard is combinedHash % 20), the in-memory item maps, the persisted hash
// buckets, the notifiers that tell the interface about changed and removed
// rows, the folder's progress updater, its file presenter and its
// cancellation token. Construction opens no database; loadIndex() loads the
// hash buckets and the item maps.
//
// Readiness gate: file events wait in waitForInitToComplete() until the first
// scan has delivered its last batch and the clean-up has run (markInitialized).
// The gate also opens when the manager shuts down, so no waiter is left
// behind by a folder that is removed or whose first scan fails.
//
// Bookkeeping rules:
//   (1) A superseded item (same urlString, other combined hash) is withdrawn
//       when its successor is saved: log "Alten Eintrag zurueckgezogen: ",
//       tombstone in the item store, index rows deleted.
//   (2) Stale results: an item made from an older version of a file than the
//       entry registered since (isItemOutdated) is dropped, with the log line
//       "Veraltetes Item verworfen: " + file name + " " + combined hash; a
//       processing result is dropped before any of its rows is written.
//   (3) A document removed while its processing is under way stays removed:
//       a removal waits for the document's save in progress, and a result that
//       arrives after the removal is dropped unless the file was registered
//       again since (it came back).
//   (4) After shutdown() the manager writes nothing more: writes already
//       under way finish, shutdown() waits for them, later ones are refused.
//       So a folder registered again never has two managers writing its shards.
//       Every write goes through the manager's own methods for that reason
//       (removals, purges, the clean-up and the upkeep passes too); the store
//       accessors below are for reading.
//   (5) A document is stored as complete only after its full-text, number
//       and rectangle rows were all written; a shard whose damaged file was
//       replaced queues its documents for processing again.
//   (6) Every file taken in gets its identity from the item store
//       (documentIdentity): no two live documents of the folder share one,
//       and a stored document's identity is read, never computed again.
//   (7) A result older than the version of its file handed to processing
//       since (an earlier save within the same second) is dropped like a
//       stale one (rule 2).
//   (8) A document whose rows or item record could not be written waits and
//       is written again by the folder's timed retry passes (WriteRetries),
//       within the session; the registry learns when the folder's writes
//       start failing and when they work again.
//   (9) A document is repaired by one repair at a time (RepairClaims): from
//       the pass that queues it again until its final state is stored, no
//       other pass tombstones it or removes its rows, nor does a pass that
//       read it before that repair saved. A save of the document waits while
//       a repair tombstones it and removes its rows, so the rows it writes
//       are never the ones removed.
//
// Actor: public methods lock `mutex` only around the manager's own fields (the
// list below); the stores, the maps, the updaters and the registry are called
// with no lock held. Methods block until done and may be called from any
// thread. Create with create(); the manager must be owned by a shared_ptr.

#include "Trovix/aifolders/PimItemsProcessingAiFolders.hpp"
#include "Trovix/indexing/FolderScan.hpp"
#include "Trovix/indexing/RepairClaims.hpp"
#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/indexing/WriteRetries.hpp"
#include "Trovix/processing/PimItemsProcessing.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/HashStorageActorManager.hpp"
#include "Trovix/storage/OcrRectsDataPackage.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"
#include "Platform/DirectoryHandles.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <tbb/task_arena.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvane {
class KelvaneApiClient;
}

namespace trovix::indexing {

class CoreManagerData;
class DocumentRemoval;
class FolderEvents;
class IndexRepairPasses;
class PimFilePresenter_v3;
class ThrottledProgressUpdater;

enum class RootFolderTypes { invalid, searchableFolder, isAliasBookmark, aiFolder, appleMailSource };

/// The stale-result rule: true when `newItem` was made from an older version of
/// its file than `supersededItem` describes, i.e. the file's modification
/// second on disk equals the superseded item's and not the new item's. False
/// when the file's date can't be read. Reads the file system.
bool isItemOutdated(const PimItem& newItem, const PimItem& supersededItem);

/// Both dates present and equal in whole seconds since 1970 (truncated).
bool datesMatchToTheSecond(const std::optional<WallTime>& a, const std::optional<WallTime>& b);

class BalancedDataManager : public processing::ProcessingDataManager,
                            public MaintainedFolder,
                            public std::enable_shared_from_this<BalancedDataManager> {
public:
    /// The folder's manager. `registry` provides the task manager, the
    /// conversion client and the progress actor; it must outlive the manager.
    /// `pimFilePresenter` may be null (no file events). Opens no database.
    static std::shared_ptr<BalancedDataManager> create(std::filesystem::path rootFolderUrl,
                                                       std::shared_ptr<PimFilePresenter_v3> pimFilePresenter,
                                                       RootFolderTypes rootFolderType, CoreManagerData& registry);
    ~BalancedDataManager() override;
    BalancedDataManager(const BalancedDataManager&) = delete;
    BalancedDataManager& operator=(const BalancedDataManager&) = delete;

    // --- Settings, read afresh on every call --------------------------------
    bool useCloudService() const;
    bool lowResImages() const;
    bool excludeFilesWithPathExtensionActive() const;
    bool slowHardDrive() const;
    /// The extensions this folder's scans and file events register as not
    /// supported: none while the exclusion switch is off, else the folder's
    /// own list. Read afresh on every call.
    std::optional<std::set<std::string>> excludedFileExtensionSet() const;

    // --- Start-up and readiness ----------------------------------------------
    /// Loads the 20 hash buckets (in parallel; a missing or unreadable bucket
    /// is an empty set) and the item store's maps. A folder without any
    /// shard file gets its one-time upkeep passes recorded as done
    /// (IndexRepairPasses::recordNothingToRepair), and its upkeep reads
    /// nothing (startedEmpty()).
    void loadIndex();
    /// True when loadIndex() found no shard file: every row of the folder is
    /// written by this process.
    bool startedEmpty() const;
    /// Adds the hashes one batch of the first scan saw on disk.
    void recordScannedHashes(const std::map<std::uint32_t, std::set<std::uint32_t>>& hashes);
    /// After the first scan: removes the stored documents the walk shows to
    /// be gone (orphanedHashes(); their index rows go with them), then opens
    /// the readiness gate. An empty root over a stored index removes nothing
    /// and says so in the log.
    void syncCleanup(const WalkOutcome& walk);
    /// Opens the readiness gate and releases every waiter in arrival order.
    void markInitialized();
    /// Returns once the gate is open (at once when it is, or after shutdown).
    void waitForInitToComplete();
    bool isInitialized() const;
    /// Records whether the root folder can be reached (a root moved away or
    /// unmounted keeps its index); returns what was recorded before, true at
    /// first.
    bool setRootReachable(bool reachable);
    bool isRootReachable() const;

    // --- The root folder itself ----------------------------------------------
    /// Whether the folder at the root's path is still the folder that was
    /// chosen: the device and inode its bookmark recorded (a folder without
    /// one: what was there when the manager was made), and no link. Another
    /// folder or a link in its place is `replaced`: nothing in it is scanned,
    /// searched or served until the user chooses it again (which registers
    /// the folder anew). A replaced root is reported once, until it is the
    /// chosen one again: logged, and to the registry's listener.
    enum class RootFolderState { chosen, missing, replaced };
    RootFolderState rootFolderState();
    /// True when a shard of the folder's index can't be read now (a write-ahead
    /// log without its index in a data folder that can't be written,
    /// storage::holdsUnreadableShard): its searches miss what that shard holds.
    /// Tells the registry what it found (CoreManagerData::noteIndexReadable).
    /// Asked after a search, which opens the shards it reads. Any thread.
    bool indexPartlyUnreadable();
    /// The root folder, opened for reading what lies below it (never through
    /// a link at its path): valid only while it is the chosen one (checked
    /// on the descriptor), reported as rootFolderState() does otherwise;
    /// invalid with errno EXDEV when another folder or a link is there.
    platform::UniqueFd openRootFolder();
    /// The file of the document `urlString` (composed path), opened for
    /// reading once, through the root folder opened as openRootFolder() does
    /// (processing/DocumentFile.hpp): every reader of a document's bytes, for
    /// processing and for display, reads only what this opened.
    processing::DocumentFileOpening openDocumentFile(const std::string& urlString);
    processing::DocumentFileOpening openDocumentFile(const PimItem& item) override;
    /// openDocumentFile for readers that may outlive the manager (the uploads
    /// of the cloud conversion); holds it weakly: once it is gone, every file
    /// is missing.
    processing::OpenDocumentFile documentFiles();
    /// Takes a document whose path no longer leads to a file of the folder out
    /// of it, as a path that vanished is (DocumentRemoval::handleRemovedUrl).
    void removeDocument(const PimItem& item) override;

    // --- Document identity -----------------------------------------------------
    /// The identity of the document at `urlString` (composed path) whose
    /// combined hash from path and modification second is `computed`
    /// (SqliteDatabaseBalancer::identityFor).
    std::uint32_t documentIdentity(const std::string& urlString, std::uint32_t computed);
    /// documentIdentity for a walk of the folder (holds the manager weakly;
    /// once it is gone every file keeps its computed value).
    IdentityOf identities();

    // --- Item bookkeeping -----------------------------------------------------
    std::set<std::uint32_t> storedCombinedHashes(std::uint32_t balancerId,
                                                 const std::set<std::uint32_t>& candidates) override;
    std::vector<PimItem> makeItem(std::uint32_t balancerId,
                                  const std::vector<std::pair<std::uint32_t, PimItem>>& items) override;
    void registerItems(const std::vector<PimItem>& items, std::int64_t handledCount) override;
    /// Publishes (throttledModififiedFilesUpdater) only the records whose
    /// identity, state or page count differ from the catalogue's: one the
    /// catalogue does not hold yet is shown from the item store already.
    void registerStoredItems(const std::vector<PimItem>& items, std::int64_t handledCount) override;
    void updateItem(const PimItem& item, std::int64_t handledCount) override;
    /// updateItem() for each item, recorded and reported once for all of them.
    void updateItems(const std::vector<PimItem>& items, std::int64_t handledCount) override;
    void saveItem(const PimItem& item) override;
    /// saveItem() for each item; the item store's rows of each shard in one
    /// transaction (documents that finished together).
    void saveItems(const std::vector<PimItem>& items);
    /// Withdraws `supersededItems` in favour of `successor` (rule 1).
    void deleteItem(const std::vector<PimItem>& supersededItems, const PimItem& successor);
    /// Entries for the item's path with another combined hash: the in-memory
    /// ones, else the item store's entry for the path.
    std::vector<PimItem> supersededItems(const PimItem& item);
    /// True (and logged) when the item is stale against its first superseded entry.
    bool isOutdated(const PimItem& item);
    std::optional<PimItem> itemForUrl(const std::string& urlString);
    std::optional<PimItem> storedItemForUrl(const std::string& urlString);
    /// The combined hashes of every item the folder holds in memory.
    std::unordered_set<std::uint32_t> allItems();
    /// The item's creation date when after 1970, else the file's, else now.
    static WallTime effectiveCreationDate(const PimItem& item);

    // --- Persisting results -----------------------------------------------
    /// Full-text, number and rectangle rows in parallel, then the item record as
    /// complete; when a row could not be written the document keeps its state
    /// and gets no stored entry, so that it is processed again. A stale result
    /// (rule 2) writes nothing and only counts as handled. A result in a final
    /// state without text (notSupported, pdfLocked, error) is recorded in that
    /// state, without rows.
    void saveProcessingResult(const PimItem& item, const std::string& text,
                              const storage::OcrRectsDataPackage& ocrRects,
                              const std::optional<std::string>& ftsContent = std::nullopt) override;
    /// saveProcessingResult() for documents that finished together: the rows
    /// of each kind are written in one transaction per shard.
    void saveProcessingResults(const std::vector<processing::ProcessingResult>& results) override;
    void saveFtsContent(const PimItem& item, const std::string& content) override;
    std::optional<processing::RestoredDocument> restoreRemovedDocument(const PimItem& item) override;
    /// Deletes the full-text, number and OCR rows of the items, except those
    /// of an identity a document holds now.
    void purgeRemovedDocuments(const std::vector<PimItem>& items);
    /// Deletes the full-text, number and OCR rows of removed documents that
    /// no live document shares: rows a removal kept for a restore that never
    /// came (the cache of removed documents lives in memory only). Run before
    /// the first scan processes anything.
    void purgeRowsOfRemovedDocuments();
    /// Before a removal of `items` (rule 3): waits until no save of theirs is
    /// under way and makes later results of theirs be dropped until they are
    /// registered again.
    void beginRemoval(const std::vector<PimItem>& items);
    /// Takes the items out of the folder: the item maps, tombstones in the
    /// item store and then, unless `keepIndexRows`, their full-text, number
    /// and OCR rows. False after shutdown (nothing written) and when the
    /// tombstones could not be written (the rows stay).
    bool withdrawItems(const std::vector<PimItem>& items, bool keepIndexRows);
    /// True when the first scan of this run saw the file at `url` in the
    /// version now on disk: its identity among the scan's and the same
    /// modification time, size and inode as when the scan walked it.
    bool wasSeenByFirstScan(const std::filesystem::path& url) const;
    /// Forgets that the first scan saw these file versions: they left the
    /// folder, and when they come back (renamed back, moved back) their
    /// reports are handled.
    void forgetScannedHashes(const std::vector<PimItem>& items);

    // --- Upkeep passes (run by the maintenance queue) ---------------------------
    void refoldSearchIndexIfNeeded() override;
    void repairEmptiedContentIfNeeded() override;
    void deduplicateOcrRectsIfNeeded() override;
    void repairTextLayerTailsIfNeeded() override;
    /// Closes the stores the passes opened (closeStores()).
    void upkeepDone() override;
    /// Closes every store kept open, the kinds side by side (SQLite's close
    /// writes a log back); the next operation on a shard opens it again. A
    /// folder keeps no shard open that it doesn't use: each open connection
    /// holds its page cache, its schema and three descriptors, and costs its
    /// close at quit, and a folder of few documents would pay for every shard
    /// that a start, an upkeep pass or a search once read.
    void closeStores();

    // --- Processing runs -----------------------------------------------------
    /// Runs walked or reported files through a new processing run of the
    /// folder. A file whose combined hash is stored but whose version differs
    /// from the stored one (saved again within the same second, so its hash
    /// is the same) has its stored entry and rows withdrawn first: it is
    /// processed again instead of being taken for known. Remembers the size
    /// and inode of every file version it is given.
    void processFiles(const ScanBlock& block, bool useCloudService,
                      std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient);
    /// True when `stored` describes the file version on disk: the same
    /// modification time to the microsecond the item store keeps, and, when
    /// known, the size and inode its version had when it was walked or
    /// reported.
    bool isStoredVersion(const PimItem& stored, WallTime modifiedOnDisk,
                         const std::optional<FileSignature>& onDisk) const;
    /// A new run for this folder with its own processors and its own cloud
    /// conversion, whose callbacks are installed already. A null client
    /// takes the registry's.
    std::shared_ptr<processing::PimItemsProcessing>
    makeItemsProcessing(bool useCloudService, std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient);
    /// Merges the index segments of the text and number stores (as far as
    /// what was written since asks for), then writes the write-ahead logs
    /// of the folder's open stores back into their databases and truncates
    /// them, so no log is left beside the index once the folder's work has
    /// settled (a worker runs it then), and closes the stores: a settled
    /// folder holds no connection until a search or a write opens the shards
    /// it uses. False after shutdown (nothing done),
    /// when shutdown() stopped it (a shard stopped in its merge keeps the
    /// steps done; the next run goes on), when a merge failed and when a log could
    /// not be truncated (a search was reading it).
    bool checkpointStores();
    /// Stops the folder: cancels its runs (a merge of checkpointStores() stops
    /// within a few thousand SQLite steps), stops its presenter, waits for
    /// writes under way, flushes the hash buckets and meanwhile truncates the
    /// stores' write-ahead logs and closes them (no -wal or -shm file stays),
    /// drops the folder's progress and opens the readiness gate. It merges
    /// nothing: what was written since the folder last settled is merged when
    /// it settles after the next start. Safe to call again.
    void shutdown();
    bool isShutDown() const;

    // --- Parts ------------------------------------------------------------------
    const std::filesystem::path& rootFolderUrl() const { return rootFolder; }
    /// The root path in composed form: the folder's key.
    const std::string& rootFolderUrlString() const { return rootFolderKey; }
    RootFolderTypes rootFolderType() const { return folderType; }
    const std::shared_ptr<storage::CancellationToken>& cancellationToken() const { return token; }
    storage::SqliteDatabaseBalancer& databaseBalancer() { return *itemStore; }
    storage::SqliteFtsDatabaseBalancer& ftsDatabaseBalancer() { return *ftsStore; }
    storage::SqliteNumbersDatabaseBalancer& numbersDatabaseBalancer() { return *numbersStore; }
    storage::SqliteOcrRectsDatabaseBalancer& ocrRectsDatabaseBalancer() { return *ocrStore; }
    storage::PimItemsUrlDictAsync& pimItemsDict() { return *itemMaps; }
    storage::ThrottledPimItemRefreshUpdater& throttledModififiedFilesUpdater() { return modifiedFilesUpdater; }
    storage::ThrottledPimItemRefreshUpdater& throttledRemovedFilesUpdater() { return removedFilesUpdater; }
    const std::shared_ptr<ThrottledProgressUpdater>& throttledProgressUpdater() const { return progressUpdater; }
    /// File events of the folder (presenter reports, single files, sub-folder rescans).
    FolderEvents& folderEvents() { return *events; }
    /// Removal of documents and the restore of moved ones.
    DocumentRemoval& documentRemoval() { return *removal; }
    storage::HashStorageActorManager& hashStorageActorManager() { return *hashStorageActors; }
    /// The folder's AI-folder holder with its setup from ai_config.json
    /// (empty when the file is missing); nothing when the folder has no data directory.
    const aifolders::PimItemsProcessingAiFolders* pimItemsProcessingAiFolders() const {
        return processingAiFolders.get();
    }
    /// Shard → combined hashes loaded from the hash buckets.
    std::map<std::uint32_t, std::unordered_set<std::uint32_t>> hashStorage() const;
    /// Shard → combined hashes of registered items.
    std::map<std::uint32_t, std::set<std::uint32_t>> combinedHashDict() const;
    /// Documents waiting for a write that failed (rule 8).
    std::int64_t waitingDocumentCount() const;
    /// The registered documents per processing state, those waiting for a
    /// write that failed counted as not processed whatever state they hold
    /// (a document whose record could not be stored is complete in memory).
    std::map<PimItemProcessingStates, std::int64_t> processingStateCounts() const;

private:
    BalancedDataManager(std::filesystem::path rootFolderUrl, std::shared_ptr<PimFilePresenter_v3> pimFilePresenter,
                        RootFolderTypes rootFolderType, CoreManagerData& registry);

    /// Counts a write under way; false (and nothing counted) after shutdown.
    class WriteScope;
    /// The item a result's rows describe, or nothing when the result gets no
    /// rows (a final state without text, recorded as it is; a stale result,
    /// counted as handled).
    std::optional<PimItem> resultToWrite(const PimItem& item, const std::string& text);
    /// The capture date recorded in the image file of the document
    /// `urlString` (ula::imageCaptureDate), read from its file as
    /// openDocumentFile opens it; 1970 when there is none. The one read of
    /// the date: the item store, the full-text row and the document's item
    /// all carry what it gives when the document's result is written.
    WallTime captureDate(const std::string& urlString);
    /// Truncates the write-ahead logs of every kind of store and closes the
    /// stores; true when each log was truncated.
    bool checkpointAndCloseStores();
    /// Runs `step(store)` on each kind of store at once and waits for them.
    template <typename Step> void eachStoreSideBySide(const Step& step);
    /// Merges the index segments of the text and number stores until the
    /// token is cancelled; false when a merge failed or was stopped.
    bool mergeTextIndexes();
    /// Marks a document's save under way (rule 3); false for a removed one.
    class SaveScope;
    bool beginWrite();
    void endWrite();

    void addToCombinedHashDict(const std::vector<PimItem>& items);
    /// registerItems(), publishing all of the registered items or (storedVersions)
    /// only those the catalogue held otherwise.
    void registerItemsOf(const std::vector<PimItem>& items, std::int64_t handledCount, bool storedVersions);
    void recordFinalHashes(const std::vector<PimItem>& items);
    /// Hash buckets, item maps, the interface and the progress: what a registration records.
    void recordRegistered(const std::vector<PimItem>& items, std::int64_t handledCount,
                          const std::vector<PimItem>* published = nullptr); ///< published: those of items, else all
    void reportHandled(std::int64_t count);
    void logStale(const PimItem& item) const;
    /// Rule 7: a later version of the item's file was handed to processing.
    bool isOlderThanHandedIn(const PimItem& item) const;
    /// True when the document's full-text row was committed.
    bool writeFtsRow(const PimItem& item, const std::string& content);
    /// Queues the documents of a shard whose damaged file of `kind` was
    /// replaced by a new one, in the background.
    void processShardAgain(storage::ShardKind kind, std::uint32_t balancerId);
    /// A retry pass (rule 8): records written again as they are, documents
    /// whose rows failed processed again. Runs in the background.
    void retryWrites(const std::vector<WriteRetries::Waiting>& documents);
    IndexRepairPasses repairPasses();
    /// The state of a root folder whose identity is `found` (nothing: gone
    /// with `error`), reported as rootFolderState() says.
    RootFolderState noteRootFolder(const std::optional<ula::FolderIdentity>& found, int error);

    CoreManagerData& registry;
    const std::filesystem::path rootFolder;
    const std::string rootFolderKey;
    const RootFolderTypes folderType;
    const std::filesystem::path storageDirectory; // the folder's own under the data root; empty: none
    const std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    const std::shared_ptr<PimFilePresenter_v3> presenter;
    std::shared_ptr<DocumentRemoval> removal;  // set in create(), then immutable
    std::shared_ptr<FolderEvents> events;      // set in create(), then immutable
    std::shared_ptr<WriteRetries> writeRetries; // set in create(), then immutable

    // The parts below are actors of their own (or immutable) and are used
    // without `mutex`.
    storage::ThrottledPimItemRefreshUpdater modifiedFilesUpdater;
    storage::ThrottledPimItemRefreshUpdater removedFilesUpdater;
    std::unique_ptr<storage::HashStorageActorManager> hashStorageActors;
    /// The task arena the folder's saves run their fan-outs in (over the store
    /// kinds and over their shards). A task spawned into the process's default
    /// arena wakes every idle worker of the pool, and each of them spins and
    /// yields a hundred times before it sleeps again: for the save of a few
    /// documents that cost more than its writes. Four threads keep up with
    /// the writes of a folder indexing thousands of texts a second (the text
    /// layout before them is the work that needs the cores) and wake three
    /// workers, not fourteen; each folder has its own, so folders that fill
    /// at once don't wait for each other's saves.
    tbb::task_arena saveArena{4, 1};
    std::shared_ptr<ThrottledProgressUpdater> progressUpdater;
    std::unique_ptr<storage::SqliteOcrRectsDatabaseBalancer> ocrStore;
    std::unique_ptr<storage::SqliteDatabaseBalancer> itemStore;
    std::unique_ptr<storage::SqliteFtsDatabaseBalancer> ftsStore;
    std::unique_ptr<storage::SqliteNumbersDatabaseBalancer> numbersStore;
    std::unique_ptr<storage::PimItemsUrlDictAsync> itemMaps;
    std::unique_ptr<aifolders::PimItemsProcessingAiFolders> processingAiFolders;
    RepairClaims repairClaims; // rule 9

    mutable std::mutex mutex;
    std::condition_variable gateOpened;                                 // waits on mutex for `initialized || shutDown`
    std::condition_variable writesFinished;                             // waits on mutex for `activeWrites == 0`
    std::map<std::uint32_t, std::set<std::uint32_t>> combinedHashes;    // guarded by mutex
    std::map<std::uint32_t, std::unordered_set<std::uint32_t>> buckets; // guarded by mutex; the hashStorage
    std::map<std::uint32_t, std::set<std::uint32_t>> syncDeletedItems;  // guarded by mutex
    std::unordered_map<std::uint32_t, FileSignature> fileSignatures;    // guarded by mutex; by identity, the version handed to processing last
    std::multiset<std::uint32_t> savingHashes;                          // guarded by mutex; saves under way
    std::unordered_set<std::uint32_t> removedHashes;                    // guarded by mutex; removed, not registered since
    std::condition_variable savesEnded;                                 // waits on mutex for `savingHashes` to shrink
    bool initialized = false;                                           // guarded by mutex
    bool rootReachable = true;                                          // guarded by mutex
    std::optional<ula::FolderIdentity> rootIdentity;                    // guarded by mutex; the chosen folder's
    bool rootReplaced = false;                                          // guarded by mutex; reported as replaced
    bool shutDown = false;                                              // guarded by mutex
    bool indexStartedEmpty = false;                                     // guarded by mutex; set by loadIndex()
    std::int64_t activeWrites = 0;                                      // guarded by mutex
};

} // namespace trovix::indexing
