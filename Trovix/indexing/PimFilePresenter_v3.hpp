#pragma once
// Watches one searchable folder and tells its data manager which files were
// added, removed or modified, turning the raw, noisy stream of file-system
// reports into few typed events:
//
//   1. every raw report is counted;
//   2. hidden items and everything below hidden, dependency ("node_modules",
//      "DerivedData") and build-output folders are dropped by path;
//   3. the kind of change is decided from the presenter's own cache of file
//      attributes and the item's current attributes (lstat); modifications of
//      regular files that can't be indexed are dropped;
//   4. reports are debounced per file and kind: delivered 0.3 s after the last
//      report of a burst, never later than 2 s after its first;
//   5. the surviving event goes to the installed action, on the main queue.
//
// Raw reports come from an InotifyWatcher on the folder. When that watcher has
// to rescan (lost events), every item the presenter knows below the rescanned
// folder is classified again, so removals are found too.
//
// Classification: a report for an item without cached attributes is `added`
// when the item exists, else `removed`; for a cached item, `removed` when it's
// gone, nothing when its attributes are unchanged, else `modified`. So the
// first report of a file that existed before the presenter started is `added`.
// The cache is emptied when it holds more than 50000 entries.
//
// Threading: an actor. Reports arrive on the watcher's thread or the caller's,
// debounce and summary timers fire on the shared scheduler's thread (holding
// the presenter weakly); every step runs under `mutex`, which stands in for a
// serial event queue. The action is posted to the main executor under the
// lock, so actions run in delivery order; diagnostics hooks are called after
// the lock is released. Create with create().

#include "Platform/Inotify/InotifyWatcher.hpp"
#include "Platform/Scheduler.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trovix::indexing {

class PimFilePresenter_v3 : public std::enable_shared_from_this<PimFilePresenter_v3> {
public:
    enum class FileChangeType { added, removed, modified };
    using EventAction = std::function<void(const std::filesystem::path&, FileChangeType)>;

    /// What an item looked like when last seen (from lstat, links not followed).
    struct FileAttributes {
        enum class Type { regular, directory, symbolicLink, other } type = Type::other;
        std::int64_t size = 0;
        std::int64_t modificationNs = 0; ///< st_mtim in nanoseconds since 1970
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
        std::uint64_t linkCount = 0;

        friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
    };

    /// The services the presenter reports to and the folder tests it shares
    /// with the folder walker. Every member may be left empty.
    struct Environment {
        /// Diagnostics counters ("fsevent.raw", "fsevent.ignored",
        /// "fsevent.ignored_extension") and events ("fsevent.deliver.<folder>").
        std::function<void(std::string_view counter, std::int64_t by)> incrementDiagnostics;
        std::function<void(std::string_view source, std::string_view detail)> recordDiagnostics;
        /// Defaults: FilePresenterFolderTests.
        std::function<bool(const std::filesystem::path&)> isProjectBuildFolder;
        std::function<bool(const std::filesystem::path&)> isProjectLibraryFolder;
        /// Log lines (the summary, the watcher's fallbacks). Default: ula::logMessage.
        std::function<void(std::string_view line)> log;
        /// False: no inotify watcher; reports come only through
        /// presentedSubitemDidChange().
        bool watchFileSystem = true;
    };

    static constexpr double quietPeriod = 0.3;
    static constexpr double maxWait = 2.0;
    static constexpr std::size_t maxKnownFileAttributes = 50000;
    static constexpr double summaryIntervalSeconds = 60.0;

    /// A presenter for `rootUrl`, watching it at once (see Environment).
    static std::shared_ptr<PimFilePresenter_v3> create(std::filesystem::path rootUrl, Environment environment);
    static std::shared_ptr<PimFilePresenter_v3> create(std::filesystem::path rootUrl);
    /// Stops watching when stop() was not called.
    virtual ~PimFilePresenter_v3();
    PimFilePresenter_v3(const PimFilePresenter_v3&) = delete;
    PimFilePresenter_v3& operator=(const PimFilePresenter_v3&) = delete;

    /// Installs the receiver of events; events delivered before are dropped.
    /// Any thread.
    void setEventAction(EventAction action);
    /// Ends watching: no event is delivered and no summary written afterwards
    /// (actions already posted to the main executor still run). A stopped
    /// presenter is not restarted. Any thread; waits for the watcher thread.
    void stop();

    /// The raw report that an item below the folder changed. Any thread.
    void presentedSubitemDidChange(const std::filesystem::path& url);
    /// The watched folder while active; nullopt after stop().
    std::optional<std::filesystem::path> presentedItemURL() const;
    const std::filesystem::path& rootUrl() const { return root; }
    const std::string& rootFolderName() const { return folderName; }

    /// True for items the presenter drops by path (see the file comment).
    virtual bool isIgnoredPath(const std::filesystem::path& url) const;
    /// True when `attributes` say regular file and the extension can't be indexed.
    virtual bool isIgnoredModification(const std::filesystem::path& url,
                                       const std::optional<FileAttributes>& attributes) const;
    /// The item's current attributes; nullopt when it is gone or unreadable.
    static std::optional<FileAttributes> attributesOfItem(const std::filesystem::path& url);

    /// Reports since the last summary. Any thread.
    std::int64_t rawEventCount() const;
    std::int64_t ignoredEventCount() const;
    /// Items whose attributes the presenter remembers. Any thread.
    std::size_t knownItemCount() const;

protected:
    PimFilePresenter_v3(std::filesystem::path rootUrl, Environment environment);

    // The steps, in the order a report passes them; all require `mutex`.
    virtual void handleRawEvent(const std::filesystem::path& url);
    virtual void classifyChange(const std::filesystem::path& url);
    virtual void schedule(const std::filesystem::path& url, FileChangeType changeType);
    virtual void deliver(const std::filesystem::path& url, FileChangeType changeType);
    virtual void logSummary();

private:
    struct DebounceKey {
        std::filesystem::path url;
        FileChangeType changeType;
        friend auto operator<=>(const DebounceKey&, const DebounceKey&) = default;
    };
    struct DebounceState {
        platform::Instant firstEventTime;
        platform::Scheduler::TimerId pendingWorkItem;
        std::uint64_t generation; // tells a superseded timer that already fired from the current one
    };

    struct Diagnostics {
        std::vector<std::pair<std::string, std::int64_t>> counters;
        std::vector<std::pair<std::string, std::string>> records;
    };

    void start();
    void handleRescan(const std::filesystem::path& scope);
    void scheduleSummary(); // requires mutex
    void runDebounced(const DebounceKey& key, std::uint64_t generation);
    void log(const std::string& line) const;
    void increment(std::string_view counter); // requires mutex
    /// Calls the diagnostics hooks with what the steps collected. Called
    /// without the lock.
    void sendDiagnostics();
    bool isProjectBuildFolder(const std::filesystem::path& path) const;
    bool isProjectLibraryFolder(const std::filesystem::path& path) const;

    const std::filesystem::path root;
    const std::string folderName;
    const Environment environment;
    platform::Scheduler& scheduler; // the shared scheduler when created

    mutable std::mutex mutex;
    std::optional<std::filesystem::path> presentedUrl;                       // guarded by mutex
    std::optional<platform::Scheduler::TimerId> summaryTimer;                // guarded by mutex
    EventAction actionOnEventQueue;                                          // guarded by mutex
    std::map<DebounceKey, DebounceState> debounceStates;                     // guarded by mutex
    std::unordered_map<std::string, FileAttributes> lastKnownFileAttributes; // guarded by mutex
    bool isShutdown = false;                                                 // guarded by mutex
    std::int64_t rawEvents = 0;                                              // guarded by mutex
    std::int64_t ignoredEvents = 0;                                          // guarded by mutex
    Diagnostics pendingDiagnostics;                                          // guarded by mutex
    std::uint64_t nextGeneration = 1;                                        // guarded by mutex
    // Created by start() and stopped by stop() before it is released; its
    // thread calls in without holding anything, so it is never touched under
    // `mutex` (stop() joins that thread).
    std::unique_ptr<platform::InotifyWatcher> watcher;
};

/// The case name: "added", "removed", "modified".
std::string_view toString(PimFilePresenter_v3::FileChangeType type);

} // namespace trovix::indexing
