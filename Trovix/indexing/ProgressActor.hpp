#pragma once
// The processing progress of every searchable folder: documents handed to
// processing, documents done, OCR pages recognised, and the progress fraction
// the interface shows. It also decides when a folder's work has settled
// (nothing reported for more than 10 s and no document job left), tells the
// registry so (which then truncates the folder's write-ahead logs) and, when
// every folder has settled, stops the interface's busy indicator.
//
// One instance per process, held by the folder registry. An idle loop on the
// shared scheduler checks every 1.5 s while work is open and every 10 s once
// everything has settled (first check 5 s after creation); the check runs on
// the scheduler's thread and only calls quick registry lookups.
//
// Persisted: for every settled folder the setting "totalFilesCount" followed by
// the folder's storage folder name holds its completed total (Int); removing
// the folder sets it to 0.
//
// The counts of a registered folder are its documents as the registry reads
// them at that moment (FolderDocumentCounts, taken from the folder's item
// catalogue): handed in are all of them, completed those in a final state.
// The document counts of the stats answers come from the same catalogue, so
// the counts agree with them and add up at every moment, while work runs and
// once it has settled; a document waiting for a write that failed, or for the
// consent to its conversion, is not completed. What the passes report
// (addItemsToProcess, addCompleted) moves the shown progress and tells when
// the folder is busy; it is counted only for a folder that is not registered.
//
// Invariants: (1) only folders counted in with addItemsToProcess() are listed
// and settled; (2) a folder's shown progress never decreases except through
// addHandledOcrPages() and documents waiting for a write (down to 0.99) and
// removal; (3) it reaches 1.0 only by settling with no document waiting for a
// write; (4) a registered folder's completed count is at most its handed-in
// count, and the two are those of one reading.
//
// Actor: public methods lock `mutex`; the registry, the updaters, the settings
// store and the main queue are called with no lock held. Create with create().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Scheduler.hpp"
#include "TrovixGlobal/PimItem.hpp"

namespace trovix::indexing {

class ThrottledProgressUpdater;

struct ProgressItem {
    std::filesystem::path searchableFolder;
    std::int64_t notProcessedCount = 0;
    std::int64_t ocrPagesCount = 0;
    std::int64_t completedCount = 0;
    double progress = 0.0;

    friend bool operator==(const ProgressItem&, const ProgressItem&) = default;
};

/// A registered folder's documents at one moment.
struct FolderDocumentCounts {
    std::int64_t documents = 0;
    /// Those in a final state (complete, not supported, locked, failed).
    std::int64_t finished = 0;
    /// Documents whose full-text, number or item write failed and waits for a
    /// retry (never finished).
    std::int64_t waiting = 0;

    /// The counts of a folder's documents per processing state (those waiting
    /// for a write counted in a state that is not final), with `waiting` of them waiting.
    static FolderDocumentCounts of(const std::map<PimItemProcessingStates, std::int64_t>& states, std::int64_t waiting);
};

/// What the progress actor reads of the folder registry. Folders are looked up
/// by their path in composed form (NFC). Called with no lock of the actor held,
/// from the idle check on the shared scheduler's thread: each must return
/// quickly and never wait for document work.
class ProgressRegistry {
public:
    virtual ~ProgressRegistry() = default;
    /// Document jobs running or waiting in the shared task manager.
    virtual std::int64_t pendingDocumentJobs() = 0;
    /// The registered folder's progress updater; nullptr when not registered.
    virtual std::shared_ptr<ThrottledProgressUpdater> throttledProgressUpdater(const std::string& composedPath) = 0;
    /// The registered folder's documents; nothing when it is not registered.
    /// Asked for every progress report, so it reads counts kept up to date
    /// rather than the documents themselves.
    virtual std::optional<FolderDocumentCounts> documentCounts(const std::string& composedPath) = 0;
    /// The folder's work has just settled (its files' writes are done for
    /// now): the registry truncates its stores' write-ahead logs, off this
    /// thread and off the document lanes (that work is no document job, and
    /// never keeps another folder from settling). Once per settling; when
    /// the logs could not all be written back, the registry says so
    /// (ProgressActor::settlingFailed) and the folder settles again.
    virtual void folderSettled(const std::string& composedPath) = 0;
};

class ProgressActor : public std::enable_shared_from_this<ProgressActor> {
public:
    /// A folder is settled when it has reported nothing for longer than this.
    static constexpr double settleAfterSeconds = 10.0;
    static constexpr double firstCheckDelaySeconds = 5.0;
    static constexpr double busyPollSeconds = 1.5;
    static constexpr double settledPollSeconds = 10.0;
    /// The shown progress stays at least this while documents were counted in
    /// during the last `countingInGraceSeconds`.
    static constexpr double countingInProgress = 0.1;
    static constexpr double countingInGraceSeconds = 5.0;
    /// Settlings of one folder tried again in a row (settlingFailed).
    static constexpr int settlingRetries = 3;

    /// A progress actor reading `registry` (may be nullptr: every folder then
    /// counts as unregistered and the task manager as idle); the registry must
    /// outlive the actor. Starts the idle loop on the shared scheduler.
    static std::shared_ptr<ProgressActor> create(ProgressRegistry* registry);
    /// Cancels the idle loop.
    ~ProgressActor();
    ProgressActor(const ProgressActor&) = delete;
    ProgressActor& operator=(const ProgressActor&) = delete;

    /// The action that stops the interface's busy indicator; run on the main
    /// queue whenever every folder has settled. Any thread. Once this returns,
    /// the action it replaces is not running and never runs again, so its
    /// owner may go away.
    void setStopBusyTimer(std::function<void()> action);

    void addItemsToProcess(const std::filesystem::path& url, std::int64_t count);
    void addCompleted(const std::filesystem::path& url, std::int64_t count);
    /// `count` pages recognised by OCR; 0 marks a handled page of another
    /// kind, which counts as the folder's activity all the same.
    void addHandledOcrPages(const std::filesystem::path& url, std::int64_t count);
    /// Forgets the folder and sets its stored total to 0.
    void removeRootFolder(const std::filesystem::path& url);
    /// The work of the folder's settling (ProgressRegistry::folderSettled)
    /// did not finish: the folder counts as active from now on and settles
    /// again after the next quiet period, at most settlingRetries times in a
    /// row (a disk that stays full fails every time); news of the folder's
    /// documents starts the count again. Nothing for a folder not counted in.
    void settlingFailed(const std::filesystem::path& url);
    /// Settles every folder that is due; true when every folder is settled.
    bool checkSettled();
    /// One item per counted-in folder, most recently added first.
    std::vector<ProgressItem> progressItems();

    /// The settings key of the folder's completed total.
    static std::string totalFilesCountKey(const std::filesystem::path& url);

private:
    explicit ProgressActor(ProgressRegistry* registry);
    void scheduleIdleCheck(double delaySeconds);
    void runIdleCheck();
    /// Runs the stop action set now, if any (on the main queue).
    void runStopBusyTimer();
    static double nowSeconds();
    /// Sets the folder's counts to its documents (a folder not registered
    /// keeps its completed count and shows it as handed in) and adds its
    /// completed total to `totals` (settings key → value), which the check
    /// stores in one write. Returns the number of documents waiting for a write.
    std::int64_t finishFolder(const std::filesystem::path& url,
                              std::vector<std::pair<std::string, nlohmann::json>>& totals);

    ProgressRegistry* const registry;
    platform::Scheduler& scheduler; // the shared scheduler when created

    mutable std::mutex mutex;
    std::map<std::filesystem::path, std::int64_t> notProcessedDict;    // guarded by mutex
    std::map<std::filesystem::path, double> notProcessedDictDate;      // guarded by mutex
    std::map<std::filesystem::path, std::int64_t> completedDict;       // guarded by mutex
    std::map<std::filesystem::path, std::int64_t> handledOcrPagesDict; // guarded by mutex
    std::map<std::filesystem::path, double> progressDict;              // guarded by mutex
    std::map<std::filesystem::path, double> lastUpdateDict;            // guarded by mutex
    std::vector<std::filesystem::path> keysSorted;                     // guarded by mutex; newest first
    std::map<std::filesystem::path, double> settledAtDict;             // guarded by mutex
    std::map<std::filesystem::path, int> settlingRetriesDict;          // guarded by mutex; since the last news
    std::optional<platform::Scheduler::TimerId> idleTimer;             // guarded by mutex
    bool stopped = false;                                              // guarded by mutex
    // Held while the stop action runs, so that replacing it waits for a run
    // already under way; never held together with `mutex`.
    std::mutex stopBusyTimerMutex;
    std::function<void()> stopBusyTimer; // guarded by stopBusyTimerMutex
};

} // namespace trovix::indexing
