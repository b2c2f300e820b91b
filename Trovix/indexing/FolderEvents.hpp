#pragma once
// FolderEvents — turns the file presenter's reports for one searchable folder
// into index work for the folder's data manager.
//
// Reports are handled one after another, in arrival order, on the folder's
// event worker (one thread, started with the first report): a removal and a
// re-creation of one path are never handled out of order, and a burst of
// thousands of reports costs one thread. Each report, in order:
//   1. waits at the manager's readiness gate;
//   2. when the root itself is gone (moved away, deleted, unmounted) or no
//      longer the folder that was chosen (BalancedDataManager::
//      rootFolderState), only marks the folder out of reach and keeps its
//      index; the first report
//      after it is back walks the whole folder again (what changed meanwhile
//      is found, documents deleted meanwhile are removed);
//   3. drops a file version the first scan of this run has already handled
//      (log "Was willst Du? Du bist fertig!! " + file name): the very version,
//      told apart like in step 6, so a save within the second the scan saw
//      goes on; a version that left the folder since is no longer one the
//      scan handled;
//   4. routes a removal to DocumentRemoval::handleRemovedUrl, shows the
//      removed row to the interface and asks for a list reload when the list
//      shows the removed folder or one below it;
//   5. lets an added file settle for 1 s (the writer may not be done yet): a
//      timer of the shared scheduler queues the rest of its handling, so the
//      worker goes on with other reports meanwhile;
//   6. skips a file whose stored version is the one on disk (the row is only
//      refreshed): same modification time to the microsecond, same size and
//      inode as when it was read; a second save within one second is not
//      skipped;
//   7. sends a folder to a rescan and a file to handleFileEvent, which
//      ignores symbolic links as the walk does.
// Rescans of one sub-folder are coalesced: while one runs, any number of
// further requests cause exactly one more afterwards.
//
// Diagnostics counters: "bdm.event.removed", "bdm.event.unchanged_skip",
// "bdm.event.folder", "bdm.event.file", "bdm.folderscan.coalesced"; each
// rescan records "bdm.folderscan.<root folder name>" with the sub-folder name.
//
// Actor: `mutex` guards the rescan sets, the worker, the settle timers and the
// count of outstanding work; it is never held while the manager, the removal
// or a service runs. Queued work holds the FolderEvents alive and the manager
// weakly; after the manager shut down it does nothing more. Create with
// create().

#include "Platform/Scheduler.hpp"
#include "Platform/WorkerPool.hpp"
#include "Trovix/indexing/PimFilePresenter_v3.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trovix::indexing {

class BalancedDataManager;
class CoreManagerData;
class DocumentRemoval;

/// What event handling asks of the rest of the system. Empty members are
/// skipped (an empty seenByFirstScan drops nothing, an empty
/// excludedFileExtensions excludes nothing).
struct FolderEventServices {
    std::function<void(std::string_view counter)> incrementDiagnostics;
    std::function<void(std::string_view source, std::string_view detail)> recordDiagnostics;
    /// True when the first scan of this run saw the file at this path in the
    /// version now on disk (BalancedDataManager::wasSeenByFirstScan).
    std::function<bool(const std::filesystem::path& url)> seenByFirstScan;
    /// Recent scans at or below the path are marked missing (a removed path, or
    /// the root itself when it goes out of reach).
    std::function<void(const std::filesystem::path& url)> markScanItemMissing;
    /// The composed path of the folder whose content the list shows, if any.
    std::function<std::optional<std::string>()> contentListUrlString;
    std::function<void()> requestListReload;
    /// The folder's excluded extensions; none excludes nothing.
    std::function<std::optional<std::set<std::string>>()> excludedFileExtensions;
};

class FolderEvents : public std::enable_shared_from_this<FolderEvents> {
public:
    /// How long an added file is left to settle before it is handled.
    static constexpr double addedFileSettleSeconds = 1.0;

    /// `registry` must outlive every task (it counts rescanned documents in
    /// with the progress actor).
    static std::shared_ptr<FolderEvents> create(std::weak_ptr<BalancedDataManager> manager,
                                                std::shared_ptr<DocumentRemoval> removal, CoreManagerData& registry,
                                                FolderEventServices services = {});
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    /// The presenter's event action: queues the report and returns at once.
    void handlePresenterEvent(const std::filesystem::path& url, PimFilePresenter_v3::FileChangeType changeType);
    /// Steps 1-7 of the file comment on the calling thread (the settling of an
    /// added file included); blocks until done.
    void handleEvent(const std::filesystem::path& url, PimFilePresenter_v3::FileChangeType changeType);
    /// Handles one file again: an unsupported extension stores a not-supported
    /// item; a supported file goes through a new processing run of the folder.
    /// `url` is the file's path as it is on disk, or as the index keeps it
    /// (composed, from a repair or a reprocessing): a name written decomposed
    /// on disk is handled under its spelling on disk.
    void handleFileEvent(const std::filesystem::path& url);
    /// An empty folder only shows a row; otherwise the sub-folder is rescanned,
    /// coalesced with a rescan of it that runs.
    void handleFolderEvent(const std::filesystem::path& url);
    /// Walks the sub-folder, handing every block (and a final empty one) to a
    /// processing run on the rescan's block worker; returns when the blocks
    /// are handled.
    void rescanFolder(const std::filesystem::path& url);

    /// Waits until every report queued so far has been handled (an added
    /// file's settling included).
    void waitUntilIdle();
    /// Drops the reports still waiting to settle; the folder is going away.
    void stop();

private:
    FolderEvents(std::weak_ptr<BalancedDataManager> manager, std::shared_ptr<DocumentRemoval> removal,
                 CoreManagerData& registry, FolderEventServices services);
    std::shared_ptr<BalancedDataManager> liveManager() const;
    /// Queues `work` on the event worker.
    void post(std::function<void()> work);
    void finishWork();
    /// Steps 1-4; true when the report still needs handling as an added or
    /// changed path.
    bool passesGate(const std::filesystem::path& url, PimFilePresenter_v3::FileChangeType changeType);
    /// Steps 6-7 for a path that appeared or changed.
    void handleChangedPath(const std::filesystem::path& url);
    /// Queues handleChangedPath() once the added file has settled.
    void handleAfterSettling(const std::filesystem::path& url);
    void increment(std::string_view counter) const;
    std::optional<std::set<std::string>> excluded() const;
    void handleRemoval(BalancedDataManager& bdm, const std::filesystem::path& url);

    const std::weak_ptr<BalancedDataManager> manager;
    const std::shared_ptr<DocumentRemoval> removal;
    CoreManagerData& registry;
    const FolderEventServices services;

    mutable std::mutex mutex;
    std::condition_variable workFinished;                 // waits on mutex for `outstandingWork == 0`
    std::set<std::string> runningFolderScans;             // guarded by mutex
    std::set<std::string> pendingFolderRescans;           // guarded by mutex
    std::int64_t outstandingWork = 0;                     // guarded by mutex; queued reports and settling files
    std::set<platform::Scheduler::TimerId> settleTimers;  // guarded by mutex
    platform::Scheduler* settleScheduler = nullptr;       // guarded by mutex; owner of settleTimers
    bool stopped = false;                                 // guarded by mutex
    std::unique_ptr<platform::WorkerPool> worker;         // guarded by mutex; created with the first report
};

} // namespace trovix::indexing
