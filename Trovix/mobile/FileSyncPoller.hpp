#pragma once
// FileSyncPoller — keeps the folders shared with the companion phone in step
// with the sync server. Per shared folder it follows the folder's event
// stream, reads its change feed, places the files the phone added and removes
// the ones deleted there, fetches what this computer never received, answers
// the phone's file requests by uploading the file, and keeps its progress in
// the settings store across launches.
//
// Schedules:
//   poll loop     one cycle at once, then every 300 s: per folder the structure
//                 push, then change poll, file requests and catch-up, then the
//                 content-cache pass
//   event stream  one per folder, reconnecting after 1, 2, 4, 8, 16, 30 s (1 s
//                 after a connection that was established)
//   sync chain    set off by the stream: backfill, change poll, catch-up,
//                 3 s pause, catch-up; at most one per folder runs, every ask
//                 meanwhile folds into one rerun
//   event passes  set off by the stream's other events, per folder and kind:
//                 file requests (2 s after a file_request), a change poll
//                 (file_available, file_not_available), the content cache
//                 (2 s after structure_changed), file requests with the
//                 content cache paused (cache_interrupt), the sharing views
//                 (device_changed). At most one pass of a folder and kind
//                 waits: events before it begins fold into it, events while
//                 it runs into one more pass after it. Only events that start
//                 a pass or ask for one more are logged one by one; a pass
//                 that begins says how many more it folded.
// Whichever schedule runs them, one folder's change poll and catch-up take
// turns, so a change is applied once; a 429 is waited out after the turn, for
// at most 300 s, and the folder's next event ends the wait. A file request is
// answered once, by the run that picked it first; requests for a file whose
// upload runs join that upload. A request is answered only with the file that
// holds that id's content: the one a download of it was placed as, else the
// one at its listing's place, and for a file from a phone only when its
// digest is the listing's.
//
// Persisted progress (settings store, values as below):
//   "FileSyncPoller_lastServerIDs"        {"<folder>": "<change id>"}    written at once
//   "FileSyncPoller_downloadedFileIDs_v2" {"<folder>": ["<file id>", …]} written 2 s after a change
//   "FileSyncPoller_sseLastEventIDs"      {"<folder>": "<event id>"}     written 2 s after a change
//   "FileSyncPoller_placedFileNames"      {"<folder>": {"<file id>": "<relative path>"}}  written 2 s
//                                          after a change: where a download went under a name other
//                                          than its listing's (a numbered one), for the file requests
//   "FileSyncPoller_scanBackfillDone_v2_<folder>"  true once the backfill ran
//
// Room: a download that would leave less than 200 MiB free on the shared
// folder's volume (the LAN receiver's reserve) is not started; it is said
// once and tried again by each later pass, so it comes once there is room.
// Ids are signed 64-bit decimals kept as text. An older numeric form of the
// first map is converted at load and written back; the older key
// "FileSyncPoller_downloadedFileIDs" is removed at load.
//
// Paths from the server are used only inside the shared folder: a path must
// be relative with no empty, ".", ".." or hidden component (composed to NFC),
// a file from the phone is never created under a name with a control
// character or line break, and every write and removal walks from the shared
// folder's root with directory handles, so a symbolic link inside the folder
// never leads out of it. A download lands in an unnamed file in the target's
// folder and is linked into place without replacing anything: a quit or a
// crash mid-download leaves nothing there, and each start removes what
// earlier versions left (their hidden ".trovix-sync-…" files).
//
// Threading: an actor. One mutex guards the fields; it is never held across a
// request, a wait or a listener call. The poll loop, each event stream, each
// sync chain and each event pass run on threads of their own (std::jthread),
// at most one chain and one pass of each kind per folder, which the
// destructor stops and joins. Every wait goes through the shared
// scheduler's clock, so tests step time instead of sleeping.

#include "Platform/DirectoryHandles.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mobile/ContentCacheManager.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trovix::mobile {

namespace detail {
class SharedFolderDirectory;
}

/// Which views the poller asks the interface to refresh.
struct SyncInterfaceRefresh {
    bool sharing = false;   ///< the views that show the sharing state
    bool list = false;      ///< the folder list
    bool dockBadge = false; ///< the application badge (new scans from the phone)
};

/// How the poller reaches the rest of the application. Every listener is
/// called on a poller thread with no lock held; an unset one is skipped.
struct FileSyncPollerListeners {
    /// A file from the phone arrived (or was found) at `file` in the shared
    /// folder `rootFolder`: a new recent scan.
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& rootFolder)> scanArrived;
    std::function<void(const SyncInterfaceRefresh&)> refreshInterface;
    /// Push the structure of the shared folder to the sync server (awaited).
    std::function<void(const std::filesystem::path& rootFolder)> structureSync;
    /// Adds `amount` to the diagnostics counter `name`.
    std::function<void(std::string_view name, std::int64_t amount)> countEvent;
    /// One log line; the application log when unset.
    std::function<void(const std::string& line)> log;
};

class FileSyncPoller {
public:
    using Item = SharedFolderSnapshot;
    using ClientFactory = ContentCacheManager::ClientFactory;

    static constexpr double pollingInterval = 300;
    static constexpr const char* persistenceKey = "FileSyncPoller_lastServerIDs";
    static constexpr const char* downloadedFileIDsKey = "FileSyncPoller_downloadedFileIDs_v2";
    static constexpr const char* legacyDownloadedFileIDsKey = "FileSyncPoller_downloadedFileIDs";
    static constexpr const char* sseLastEventIDsKey = "FileSyncPoller_sseLastEventIDs";
    static constexpr const char* placedFileNamesKey = "FileSyncPoller_placedFileNames";
    static constexpr const char* scanBackfillKey = "FileSyncPoller_scanBackfillDone_v2";
    /// An event-stream line longer than this ends the connection.
    static constexpr std::size_t maxEventLineBytes = 64 * 1024;
    /// The longest wait after a 429, whatever Retry-After asks; a new event on
    /// the folder's stream ends it sooner.
    static constexpr double maxRateLimitWaitSeconds = 300;
    static constexpr int changesPageSize = 500;
    static constexpr int changesPageCap = 40;

    /// Loads the persisted progress from `defaults` (which must outlive the
    /// poller). `localDeviceName` defaults to this computer's name.
    FileSyncPoller(platform::SettingsStore& defaults, ClientFactory clientFactory,
                   FileSyncPollerListeners listeners = {}, std::optional<std::string> localDeviceName = std::nullopt);
    /// Stops every loop, stream and action and waits for them to end.
    ~FileSyncPoller();
    FileSyncPoller(const FileSyncPoller&) = delete;
    FileSyncPoller& operator=(const FileSyncPoller&) = delete;

    /// A client of the configured sync server, new on every call.
    static ClientFactory defaultClientFactory();
    /// The pretty host name of /etc/machine-info, else the host name.
    static std::string machineDeviceName();

    // --- lifecycle ---------------------------------------------------------
    /// stopPolling(), drops the progress of folders not in `items`, then starts
    /// a one-shot catch-up over the server folders, the poll loop and one
    /// event stream per server folder. Returns at once.
    void startPolling(const std::vector<Item>& items);
    /// Stops the poll loop and every event stream (actions already started run
    /// to their end) and writes pending progress. Returns at once.
    void stopPolling();
    /// Cancels the delayed write and writes at once when anything is pending.
    void flushPersistedState();
    /// Ends the folder's event stream and tells the content cache.
    void removeFolder(const std::string& folderId);
    /// The server folders of `items` the content cache has not marked removed.
    std::vector<Item> activeItems(const std::vector<Item>& items);
    ContentCacheManager& contentCacheManager();

    // --- per-folder operations; none throws, each logs its own failures ------
    /// One event-triggered sync of the folder, coalesced per folder. `stop`
    /// (the poller's end) cuts its pause short and skips what follows.
    void runSyncChain(const Item& item, std::stop_token stop = {});
    /// Follows the folder's event stream until `stop` is requested.
    void runEventStream(const Item& item, std::stop_token stop);
    /// Brings the folder up to date with its change feed.
    void pollFolder(const Item& item, std::stop_token stop = {});
    /// Once per folder: registers files from the phone that arrived unannounced.
    void backfillMissedScans(const Item& item);
    /// Fetches the files the server holds that this computer never took over.
    void catchUpDownloads(const Item& item, std::stop_token stop = {});
    void handleCreatedChange(const FileChange& change, const Item& item, const FileSyncClient& client);
    void handleDeletedChange(const FileChange& change, const Item& item, const FileSyncClient& client);
    /// Answers the phone's pending file requests of the folder.
    void processFileRequests(const Item& item);

    /// Lower-case hex SHA-256 of a regular file (a link is not followed),
    /// cached by path, modification time and size; nothing when unreadable.
    std::optional<std::string> localSHA256(const std::filesystem::path& file);

    // --- persisted progress ---------------------------------------------------
    /// Marks the maps changed; one write follows 2 s after the first mark.
    void markPersistDirty();
    /// Writes the three maps at once.
    void persistNow();

    // --- reads ------------------------------------------------------------------
    std::map<std::string, std::int64_t> lastServerIDs() const;
    std::map<std::string, std::set<std::int64_t>> downloadedFileIDs() const;
    std::map<std::string, std::string> sseLastEventIDs() const;
    const std::string& localDeviceName() const { return deviceName; }
    bool isPolling() const;
    /// Threads started by the poller that have not ended yet (streams included).
    std::size_t runningTasks() const;

    /// The passes events start (the sync chain has its own state).
    enum class PassKind { fileRequests, poll, cacheUpload, interruptedRequests, deviceChanged };

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    struct Lifetime {
        std::mutex mutex;
        FileSyncPoller* poller = nullptr;
    };
    struct HashEntry {
        std::int64_t mtimeNanoseconds = 0;
        std::int64_t size = 0;
        std::string hash;
    };
    enum class DownloadOutcome { done, invalidAddress, noRoom, failed };
    /// What the server announced of a file: a download is cut at the size and
    /// placed only when its bytes have the digest.
    struct Announced {
        std::optional<std::int64_t> size;
        std::optional<std::string> sha256;
    };
    /// How one read of the change feed ended.
    struct FeedRead {
        bool current = false;                ///< every page up to the newest one was applied
        std::optional<double> rateLimitWait; ///< seconds the server asked us to wait
        std::uint64_t eventsSeen = 0;        ///< the folder's event count when it asked
    };
    /// One folder's uploads for the phone's file requests in flight, by file
    /// id: the requests each one answers (joined while it runs).
    using RunningUploads = std::map<std::int64_t, std::vector<std::int64_t>>;
    /// One folder's file requests that runs have taken on. A run claims a
    /// request when it picks it, so no other run answers it; the claim goes
    /// when the answer fails (the next run tries again) and stays once the
    /// server took the answer, for the runs that still hold an older list.
    struct RequestClaims {
        std::set<std::int64_t> claimed;
        std::deque<std::int64_t> answered; ///< oldest first
    };
    /// Answered requests whose claims are kept per folder; older ones go first.
    static constexpr std::size_t maxAnsweredRequests = 4096;
    /// Files per folder remembered as waiting for room.
    static constexpr std::size_t maxRoomAwaited = 4096;
    /// Placements remembered per folder; those of the oldest ids go first.
    static constexpr std::size_t maxPlacedNames = 4096;

    /// Removes what interrupted downloads (of this version or earlier ones)
    /// left in the shared folder; once per start, in the folder's turn.
    void removeDownloadLeftovers(const Item& item);
    /// Starts `work` on a thread of its own; the destructor stops and joins it.
    std::stop_source spawn(std::function<void(std::stop_token)> work);
    void runPollLoop(const std::vector<Item>& items, std::stop_token stop);
    void loadPersistedState();
    void onFlushTimer();
    void say(const std::string& line) const;
    void count(std::string_view name) const;
    void refresh(SyncInterfaceRefresh what) const;
    void scanArrived(const std::filesystem::path& file, const std::filesystem::path& root) const;
    bool isRecorded(const std::string& folderId, std::int64_t fileId) const;
    void record(const std::string& folderId, std::int64_t fileId);
    /// record() for a download placed at `relativePath`, a name other than
    /// its listing's: a file request for it is answered with that file.
    void recordPlaced(const std::string& folderId, std::int64_t fileId, const std::string& relativePath);
    /// Where a download of the file was placed under another name; nothing
    /// when it went to its listing's place (or is not known here).
    std::optional<std::string> placedName(const std::string& folderId, std::int64_t fileId) const;
    void unrecord(const std::string& folderId, std::int64_t fileId);
    bool isRemote(const std::optional<std::string>& sourceDevice) const;
    std::optional<std::string> hashAt(const std::string& key, int directory, const std::string& name);
    /// Fetches the download address of `fileId` and downloads it to `name` in
    /// `directory`, checked against `announced`; `error` holds the reason of a
    /// failure. A file that would leave less than the LAN receiver's reserve
    /// free on the folder's volume is not fetched (noRoom, said once a file;
    /// each later pass looks at the room again); one of unknown size is cut
    /// where it would.
    DownloadOutcome download(const FileSyncClient& client, const Item& item, std::int64_t fileId,
                             const Announced& announced, detail::SharedFolderDirectory& directory,
                             const std::string& name, std::string& error);
    /// The folder's change poll and catch-up take turns through this lock, so
    /// the two never apply one change twice; logs when it has to wait.
    std::unique_lock<std::mutex> lockFolderWork(const std::string& folderId, const std::string& tag);
    /// pollFolder's pages, with the folder's work lock held; leaves a rate
    /// limit's wait to the caller.
    FeedRead readChangeFeed(const Item& item, std::stop_token stop);
    /// Sleeps `seconds` unless `stop` comes first or the folder's stream has
    /// brought an event since it had brought `eventsSeen`.
    void waitForFolderEvent(const std::string& folderId, double seconds, std::uint64_t eventsSeen,
                            std::stop_token stop);
    /// Counts an event of the folder's stream and ends its waits.
    void wakeFolderWaits(const std::string& folderId);
    std::uint64_t folderEventsSeen(const std::string& folderId) const;
    /// Sets the status of a claimed request: the claim is kept when the
    /// server took it, released when not.
    void setRequestStatus(const FileSyncClient& client, const Item& item, std::int64_t requestId, const char* status);
    /// The file of the folder a file request of `fileId` (listed as
    /// `listed`) is answered with, opened: the regular file where a download
    /// of it was placed, else at its listing's place, and for a file from a
    /// phone only one whose bytes have the listing's digest; nothing when
    /// there is none.
    struct RequestedFile {
        platform::UniqueFd file;
        std::string name;
    };
    std::optional<RequestedFile> requestedFile(const Item& item, std::int64_t fileId, const SyncFileInfo& listed);
    /// Uploads `file` for the requests unless an upload of the same file runs:
    /// then they join it. Sets the status of every request the upload answers.
    void answerFileRequests(const FileSyncClient& client, const Item& item, const std::vector<std::int64_t>& requestIds,
                            std::int64_t fileId, const RequestedFile& file, const std::string& shown);
    void dispatchEvent(const Item& item, const std::string& name, const std::optional<std::string>& id);
    /// What an ask did to its folder's pass: started one, asked for one
    /// more after the running one, or folded into one that waits.
    enum class Folding { started, again, folded };
    struct FoldedPass {
        bool begun = false;     ///< past its wait: a later event asks for one more
        bool again = false;     ///< one more pass follows
        std::size_t folded = 0; ///< events folded into it
    };
    /// A pass of `kind` for the folder: started on a thread of its own when
    /// none waits or runs, one more asked for after the one that runs, else
    /// folded into the one that waits. `pass` calls its `begin` once its
    /// wait is over. `announce` runs first unless the ask was folded.
    void startFolded(const Item& item, PassKind kind,
                     std::function<void(std::stop_token, const std::function<void()>& begin)> pass,
                     const std::function<void()>& announce);
    /// runSyncChain on a thread of its own, unless one runs: then one rerun
    /// is asked for (folded when one is asked for already). `announce` as above.
    void requestSyncChain(const Item& item, const std::function<void()>& announce);
    /// Claims the folder's sync chain; false (and a rerun asked for) when one runs.
    bool claimSyncChain(const std::string& folderId, Folding* folding = nullptr);
    /// The chain once claimed: runs until no rerun is asked for.
    void runClaimedSyncChain(const Item& item, std::stop_token stop);

    platform::SettingsStore& defaults;
    const ClientFactory clientFactory;
    const FileSyncPollerListeners listeners;
    const std::string deviceName;
    platform::Scheduler& scheduler;
    const std::shared_ptr<Lifetime> lifetime;

    std::mutex persistMutex; // orders whole writes of the maps; taken before `mutex`
    mutable std::mutex mutex;
    std::map<std::string, std::int64_t> serverIDs;                     // guarded by mutex
    std::map<std::string, std::set<std::int64_t>> downloadedIDs;       // guarded by mutex
    std::map<std::string, std::string> lastEventIDs;                   // guarded by mutex
    std::map<std::string, std::map<std::int64_t, std::string>> placedNames; // guarded by mutex
    std::map<std::string, HashEntry> localHashCache;                   // guarded by mutex
    std::set<std::string> syncChainRunning;                            // guarded by mutex
    std::set<std::string> syncChainPending;                            // guarded by mutex
    std::map<std::pair<std::string, PassKind>, FoldedPass> foldedPasses; // guarded by mutex
    bool persistStateDirty = false;                                    // guarded by mutex
    std::optional<platform::Scheduler::TimerId> persistFlushTimer;     // guarded by mutex
    std::optional<std::stop_source> pollingTask;                       // guarded by mutex
    std::map<std::string, std::stop_source> sseTasks;                  // guarded by mutex
    std::unique_ptr<ContentCacheManager> cache;                        // guarded by mutex; made on first use
    std::list<Task> tasks;                                             // guarded by mutex
    std::map<std::string, std::mutex> folderWork;                      // guarded by mutex (the map, not the locks)
    std::multimap<std::string, std::stop_source> folderEventWaits;     // guarded by mutex
    std::map<std::string, std::uint64_t> folderEvents;                 // guarded by mutex
    std::map<std::string, RunningUploads> runningUploads;              // guarded by mutex
    std::map<std::string, RequestClaims> requestClaims;                // guarded by mutex
    std::map<std::string, std::set<std::int64_t>> roomAwaited;         // guarded by mutex; said to wait for room
};

} // namespace trovix::mobile
