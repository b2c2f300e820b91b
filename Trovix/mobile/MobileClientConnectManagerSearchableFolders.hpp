#pragma once
// MobileClientConnectManagerSearchableFolders — the folders shared with the
// companion phone: their credentials and marker files, the server folders,
// and the push of each folder's file tree (its "structure") to the sync server.
//
// Registry: root folder → item (the folder's credential and timestamps).
// A folder is registered when its engine starts and its marker file opens
// (initSharedFolder), or when activateSharing has just created its server
// folder; the folders observer hears of every registration and removal. Marker files live in the folder's data directory; every write goes
// to a temporary file there, is synced and renamed into place, and the
// staging file's promotion is a rename, so a crash never loses a credential.
//
// Structure push (one folder at a time, through one runner):
//   scheduleSync   restarts the folder's debounce (5 s in the application);
//                  when it runs out the folder is queued for the runner
//   executeSync    queues the folder; unless a runner is active, the caller
//                  becomes the runner and pushes the queue off in order
//   push           reads the index's changed items and tombstones; nothing →
//                  verification (at most hourly); no base hash or more than
//                  1000 changes → full PUT; else a PATCH diff with If-Match.
//                  412 → full push on the server's hash; 404 → full push 2 s
//                  later; 5xx, 429, transport errors → retry after 60, 120,
//                  240, 480, 960, 1800 … s (429 with Retry-After: that, at
//                  least 5 s); anything else gives up. A full push waits for
//                  the folder's first scan and never replaces the server's
//                  structure with an empty one while the index knows documents.
//   markers        after a diff exactly the items and tombstones it read are
//                  marked synced; after a full push all of the folder's.
// Base hashes (the server's structure hash after the last push) are kept in
// memory and in the settings under lastServerStructureHashKey.
//
// Reconciliation: once per folder and run, a HEAD of the structure; a hash
// other than the base hash drops the base hash and pushes at once.
//
// Secrets: the folder token leaves the process only in X-Folder-Token and in
// the sealed marker file; it is never logged or stored in the settings.
//
// Threading: one mutex guards the state; it is never held across a request,
// a wait, a file operation or a listener call. Timers (debounce, retries, the
// 2 s of a 404) run on the shared scheduler and hand their work to the
// actor's own serial queue; the reconciliation runs there too. Create with
// create(); the object must be owned by a shared_ptr.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trovix::indexing {
class BalancedDataManager;
}

namespace trovix::mobile {

/// The in-memory connection state of one shared folder.
using MobileClientConnectManagerItem = SharedFolderSnapshot;

/// A structure entry per relative path.
using StructureEntries = std::map<std::string, StructureFileEntry>;

struct SharedFoldersEnvironment {
    using ClientFactory = std::function<std::unique_ptr<FileSyncClient>()>;
    using DataManagerLookup =
        std::function<std::shared_ptr<indexing::BalancedDataManager>(const std::filesystem::path& rootFolder)>;

    /// Where base hashes and the owner id live; must outlive the actor.
    platform::SettingsStore* defaults = nullptr;
    ClientFactory clientFactory;
    double debounceInterval = 5.0;
    /// The folder's indexing engine; the shared registry's when unset.
    DataManagerLookup dataManager;
    /// The connection key; the secret store's (made once) when unset.
    std::function<std::optional<std::string>()> connectionKey;
    /// The folder's data directory (where marker files go); the data
    /// directories' one when unset.
    std::function<std::filesystem::path(const std::filesystem::path& rootFolder)> dataDirectory;
    /// One log line; the application log when unset.
    std::function<void(const std::string&)> log;
    /// The name sent with a new server folder; this computer's name when unset.
    std::optional<std::string> sourceDeviceName;
};

class MobileClientConnectManagerSearchableFolders
    : public MobileSharedFolders,
      public std::enable_shared_from_this<MobileClientConnectManagerSearchableFolders> {
public:
    static constexpr const char* filenameSharingEnabled = ".sharing.data";
    static constexpr const char* filenameSharingEnabledStaging = ".staging.sharing.data";
    static constexpr const char* lastServerStructureHashKey = "MobileClientConnectManager_lastServerStructureHash";
    static constexpr const char* legacyFingerprintKey = "MobileClientConnectManager_lastPushedFingerprint";
    static constexpr const char* ownerIdKey = "filesync_owner_id";
    static constexpr std::size_t diffThreshold = 1000;
    static constexpr double structureVerifyInterval = 3600.0;
    static constexpr double notFoundRetryDelay = 2.0;

    /// Loads the base hashes and removes the legacy key from the settings.
    static std::shared_ptr<MobileClientConnectManagerSearchableFolders> create(SharedFoldersEnvironment environment);
    /// The application's instance: the standard settings, the configured sync
    /// server, a debounce of 5 s. Made on first use.
    static const std::shared_ptr<MobileClientConnectManagerSearchableFolders>& shared();
    ~MobileClientConnectManagerSearchableFolders() override;

    // --- Folder lifecycle -----------------------------------------------------
    std::optional<std::filesystem::path> sharingFileUrl(const std::filesystem::path& rootFolder) const;
    std::optional<std::filesystem::path> stagingSharingFileUrl(const std::filesystem::path& rootFolder) const;
    /// At folder start: registers the folder when its marker file opens, and
    /// reconciles it once per run (on the actor's queue).
    void initSharedFolder(const std::filesystem::path& rootFolder);
    bool isSharingActive(const std::filesystem::path& rootFolder) const;
    /// Creates the server folder, registers it and writes the staging marker.
    /// False when the server refused; also when the marker can't be written,
    /// in which case the new server folder is deleted and nothing registered.
    bool activateSharing(const std::filesystem::path& rootFolder);
    /// Renames the staging marker over the marker file.
    void promoteStagedSharingFile(const std::filesystem::path& rootFolder);
    /// Removes the marker file and the registration (the server folder stays).
    void deactivateRootFolder(const std::filesystem::path& rootFolder);
    /// Deletes the server folder; true when it is gone (also when the server
    /// says it was gone already), then the folder's sync state is forgotten.
    bool deleteServerFolder(const MobileClientConnectManagerItem& item);
    void clearFolderState(const std::string& folderId, const std::filesystem::path& rootFolder);
    /// Told (on the caller's thread, no lock held) when a server folder is gone.
    void setFolderRemovalObserver(std::function<void(const std::string& folderId)> observer);
    /// Told (on the caller's thread, no lock held) after a folder was
    /// registered or its registration went; snapshot() then holds the change.
    void setFoldersObserver(std::function<void()> observer);
    std::optional<MobileClientConnectManagerItem> item(const std::filesystem::path& rootFolder) const;

    // --- MobileSharedFolders ---------------------------------------------------
    std::vector<SharedFolderSnapshot> snapshot() const override;
    /// Debounced push request; an unregistered folder is ignored.
    void scheduleSync(const std::filesystem::path& rootFolder) override;

    // --- Structure push ---------------------------------------------------------
    /// Queues the folder and, unless a runner is active, runs the queue.
    void executeSync(const std::filesystem::path& rootFolder);
    /// Pushes one folder now, outside the queue.
    void pushFolderStructure(const MobileClientConnectManagerItem& item);
    std::optional<std::string> serverStructureHash(const std::string& folderId) const;

    // --- Pending work -------------------------------------------------------------
    /// True when a shared folder may hold changes the server has not seen.
    /// Never waits for the actor.
    bool pendingWorkSnapshot() const { return pendingWork.load(); }
    void refreshPendingWorkSnapshot();
    /// Cancels debounces and retries, pushes every shared folder at once (in
    /// parallel) and refreshes the flag.
    void flushPendingWork();

    /// Waits until the actor's queue has run what was handed to it so far.
    void waitUntilIdle();

    // --- Pure helpers ---------------------------------------------------------------
    /// Entries of the `file` items below `prefix` (root path and "/"), keyed
    /// by relative path; sizes read from the file system now.
    static StructureEntries structureEntries(const std::vector<PimItem>& items, const std::string& prefix);
    struct RetryPolicy {
        bool retryable = false;
        std::optional<double> retryAfter;
    };
    static RetryPolicy pushRetryPolicy(const std::exception_ptr& error);
    /// The delay of the n-th consecutive retryable failure (n ≥ 1).
    static double backoffDelay(int attempt);

private:
    explicit MobileClientConnectManagerSearchableFolders(SharedFoldersEnvironment environment);

    void say(const std::string& line) const;
    /// Tells the folders observer; no lock held.
    void foldersChanged();
    std::optional<std::string> key() const;
    /// The folder's data directory; made when missing only with `create`.
    std::optional<std::filesystem::path> dataDirectory(const std::filesystem::path& rootFolder, bool create) const;
    std::shared_ptr<indexing::BalancedDataManager> dataManagerFor(const std::filesystem::path& rootFolder) const;
    bool writeMarker(const std::filesystem::path& file, const MobileClientConnectEncryptionBox& box);
    void syncRootFolder(const std::filesystem::path& rootFolder);
    void pushFullStructure(const MobileClientConnectManagerItem& item, const std::string& reason,
                           const FileSyncClient& client, indexing::BalancedDataManager& manager);
    void handlePushFailure(const std::exception_ptr& error, const MobileClientConnectManagerItem& item);
    void scheduleRetry(const MobileClientConnectManagerItem& item, double delay);
    void recordPushSuccess(const std::string& folderId);
    void setServerStructureHash(const std::string& folderId, const std::string& hash);
    void clearServerStructureHash(const std::string& folderId);
    void saveHashesLocked(); // requires mutex
    bool deferForFolderScan(const std::shared_ptr<indexing::BalancedDataManager>& manager,
                            const std::filesystem::path& rootFolder);
    void folderScanFinished(const indexing::BalancedDataManager* manager, const std::filesystem::path& rootFolder);
    void reconcileStructure(const MobileClientConnectManagerItem& item);
    void verifyStructure(const FileSyncClient& client, const MobileClientConnectManagerItem& item,
                         indexing::BalancedDataManager& manager);
    /// Runs `work` on the actor's queue while the actor lives.
    void post(std::function<void(MobileClientConnectManagerSearchableFolders&)> work);
    /// Runs `work` on the actor's queue `delay` from now; returns the timer.
    platform::Scheduler::TimerId postAfter(double delay,
                                           std::function<void(MobileClientConnectManagerSearchableFolders&)> work);

    const SharedFoldersEnvironment environment;
    platform::Scheduler& scheduler;
    std::atomic<bool> pendingWork{true};

    mutable std::mutex mutex;
    std::map<std::filesystem::path, MobileClientConnectManagerItem> items; // guarded by mutex
    bool isExecuting = false;                                              // guarded by mutex
    std::vector<std::filesystem::path> queuedRootFolderUrls;               // guarded by mutex
    std::map<std::filesystem::path, platform::Scheduler::TimerId> debounceTasks; // guarded by mutex
    std::map<std::string, std::string> lastServerStructureHash;            // guarded by mutex
    std::map<std::string, int> pushFailureCount;                           // guarded by mutex
    std::map<std::string, platform::Scheduler::TimerId> retryTasks;        // guarded by mutex
    std::set<std::string> reconciledFolders;                               // guarded by mutex
    std::map<std::string, platform::Instant> lastStructureVerifyAt;        // guarded by mutex
    std::set<const indexing::BalancedDataManager*> waitingForFolderScan;   // guarded by mutex
    std::function<void(const std::string&)> folderRemovalObserver;         // guarded by mutex
    std::function<void()> foldersObserver;                                 // guarded by mutex
    std::vector<std::jthread> scanWaits;                                   // guarded by mutex
    mutable std::optional<std::string> cachedKey;                          // guarded by mutex

    // Last, so it ends (running what it holds) before the state above goes.
    platform::SerialQueue queue;
};

} // namespace trovix::mobile
