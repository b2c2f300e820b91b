#pragma once
// Watches a folder tree with inotify and reports every changed item below it:
// our stand-in for file presenters and file-system event streams.
//
// One watch per directory. A directory that appears (created or moved in)
// gets a watch at once and its existing contents are reported, so files
// written into it before the watch existed are not lost. A directory moved
// away or deleted loses its watches.
//
// When events were lost the tree is rescanned instead: the kernel's event
// queue overflowed (IN_Q_OVERFLOW) → the whole tree; a directory could not get
// a watch because the watches ran out (ENOSPC, or Options::maxWatches) → that
// directory's subtree is rescanned every Options::pollingRescanSeconds (timer
// of the shared scheduler) until a watch can be added. Each of the two cases
// is logged once per watcher. A rescan first calls the rescan handler with its
// scope (so the receiver can re-check the items it knows there, which finds
// removals) and then reports every entry of the scope, as a new directory's.
//
// Directories that vanish or can't be read (permission denied) are skipped
// without a message; nothing here throws after construction. When the system
// refuses the watcher thread (no threads or address space left for the
// process), the events wait in the kernel's queue and the start is tried
// again every Options::pollingRescanSeconds (logged once per watcher); an
// overflow of the queue meanwhile ends in a rescan, as above.
//
// Threading: the handlers run on the watcher's own thread, one call at a time,
// and must return quickly (hand work to an executor). stop() and the
// destructor join that thread, so they must not be called from a handler.
// Public methods lock `mutex`; handlers run with no lock held.

#include "Platform/Scheduler.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace platform {

class InotifyWatcher {
public:
    using ChangeHandler = std::function<void(const std::filesystem::path& item)>;
    using RescanHandler = std::function<void(const std::filesystem::path& scope)>;

    struct Options {
        /// Directories below the root for which this is false get no watch and
        /// are not walked (their own creation or removal is still reported).
        std::function<bool(const std::filesystem::path& directory)> shouldWatch;
        /// The most watches this watcher adds; more counts as out of watches.
        std::size_t maxWatches = std::numeric_limits<std::size_t>::max();
        /// How often subtrees without a watch are rescanned.
        double pollingRescanSeconds = 60.0;
        /// Receives the once-per-watcher log lines; stderr when empty.
        std::function<void(std::string_view)> log;
    };

    /// Adds the watches for `root` and its directories (on the calling thread,
    /// so changes made after construction are seen) and starts the watcher
    /// thread. A root that doesn't exist or can't be read gets no watch.
    InotifyWatcher(std::filesystem::path root, ChangeHandler onChange, RescanHandler onRescan, Options options);
    InotifyWatcher(std::filesystem::path root, ChangeHandler onChange, RescanHandler onRescan);
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    /// Ends watching: no handler runs after this returns, and the watcher's
    /// inotify instance is closed. Idempotent.
    void stop();

    const std::filesystem::path& root() const { return rootPath; }
    /// Directories currently watched.
    std::size_t watchCount() const;
    /// True while some subtree is covered by polling instead of watches.
    bool isPolling() const;
    /// Rescans run so far (overflows and polls).
    std::uint64_t rescanCount() const;

private:
    enum class AddResult { watched, noSpace, skipped };

    void run(std::stop_token stop);
    void readEvents();
    void handleEvent(int wd, std::uint32_t mask, std::string_view name);
    /// Watches `dir` and the directories below it; with `report`, reports
    /// every entry found. Subtrees that get no watch for lack of watches are
    /// remembered for polling. Runs on the constructing or the watcher thread.
    void addTree(const std::filesystem::path& dir, bool report);
    AddResult addWatch(const std::filesystem::path& dir);
    void removeWatchesUnder(const std::filesystem::path& dir);
    void rescan(const std::filesystem::path& scope);
    void pollUnwatched();
    void schedulePollingIfNeeded();
    /// Starts the watcher thread; when the system refuses it, a timer tries
    /// again. On the constructing thread, or on the timer's under the waker's
    /// lock while it is alive.
    void startThread();
    void logOnce(std::atomic<bool>& flag, const std::string& message) const;
    void report(const std::filesystem::path& item);
    bool watchable(const std::filesystem::path& dir) const;

    const std::filesystem::path rootPath;
    const ChangeHandler onChange;
    const RescanHandler onRescan;
    const Options options;
    Scheduler& scheduler; // the shared scheduler when created

    // Wakes the watcher thread for stop() and for polls. Shared with the poll
    // timer, which may still be running while the watcher stops: the timer
    // writes only while `alive`, and stop() clears it under `mutex`.
    struct Waker {
        std::mutex mutex;
        bool alive = true; // guarded by mutex
        int fd = -1;       // owned eventfd; fixed after construction
        std::atomic<bool> pollRequested{false};
        void wake() const;
    };

    int inotifyFd = -1; // owned; -1 when inotify could not be started and after stop()
    const std::shared_ptr<Waker> waker = std::make_shared<Waker>();

    mutable std::mutex mutex;
    std::unordered_map<int, std::filesystem::path> pathsByWatch; // guarded by mutex
    std::unordered_map<std::string, int> watchesByPath;          // guarded by mutex
    std::set<std::filesystem::path> unwatched;                   // guarded by mutex; subtrees to poll
    std::optional<Scheduler::TimerId> pollTimer;                 // guarded by mutex
    std::uint64_t rescans = 0;                                   // guarded by mutex
    bool stopped = false;                                        // guarded by mutex

    mutable std::atomic<bool> overflowLogged{false};
    mutable std::atomic<bool> noSpaceLogged{false};
    mutable std::atomic<bool> threadRefusedLogged{false};
    std::jthread thread; // last: starts after everything above exists; set as startThread() says
};

} // namespace platform
