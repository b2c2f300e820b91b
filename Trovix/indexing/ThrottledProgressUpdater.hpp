#pragma once
// Passes one folder's count of handled documents to the progress actor at
// most about once a second while work goes on, and once more 3 seconds after
// the last addition (that trailing report may carry 0).
//
// The folder's data manager creates one updater and calls addHandled() after
// registering or updating items. The first addition after creation always
// reports at once (the last report time starts at 0). The trailing report is a
// Debouncer timer of the shared scheduler and holds the updater weakly: an
// updater released before it is due sends nothing more.
//
// Actor: public methods lock `mutex`; the progress actor is called with no
// lock held. Create with create(); the updater must be owned by a shared_ptr.
// It holds the progress actor weakly: the folder's data manager (and with it
// the updater and its trailing report) may outlive the registry that owns the
// actor, and reports after the actor is gone are dropped.

#include "Trovix/storage/Debouncer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace trovix::indexing {

class ProgressActor;

class ThrottledProgressUpdater : public std::enable_shared_from_this<ThrottledProgressUpdater> {
public:
    /// Quiet time after the last addition before the trailing report.
    static constexpr double trailingDelaySeconds = 3.0;
    /// A report is sent at once when the last one is older than this.
    static constexpr double minimumReportIntervalSeconds = 1.0;

    /// An updater reporting for `rootFolderUrl` to `progress` (owned by a
    /// shared_ptr, as ProgressActor::create() makes it) for as long as
    /// `progress` lives.
    static std::shared_ptr<ThrottledProgressUpdater>
    create(std::filesystem::path rootFolderUrl, ProgressActor& progress, double delay = trailingDelaySeconds);
    ThrottledProgressUpdater(const ThrottledProgressUpdater&) = delete;
    ThrottledProgressUpdater& operator=(const ThrottledProgressUpdater&) = delete;

    /// Adds `count` handled documents, then runs update(). Any thread.
    void addHandled(std::int64_t count);
    /// Re-arms the trailing report and reports now when more than a second
    /// has passed since the last report. Any thread.
    void update();
    /// Reports the pending count (possibly 0) and records the time.
    void flush();
    /// The progress actor's settle step: when documents are pending, records
    /// the time and reports them; otherwise does nothing.
    void flushIfPending();

    const std::filesystem::path& rootFolderUrl() const { return rootFolder; }
    std::int64_t countHandled() const;
    /// Seconds since 1970 of the last report; 0 before the first.
    double lastUpdateTime() const;

private:
    ThrottledProgressUpdater(std::filesystem::path rootFolderUrl, ProgressActor& progress, double delay);
    /// Takes the pending count and records the report time. Requires mutex.
    std::int64_t takeCount(double now);
    /// Passes `count` to the progress actor while it lives.
    void report(std::int64_t count) const;

    const std::filesystem::path rootFolder;
    const std::weak_ptr<ProgressActor> progressActor;
    mutable std::mutex mutex;
    double lastUpdate = 0;        // guarded by mutex
    std::int64_t pending = 0;     // guarded by mutex
    storage::Debouncer debouncer; // thread-safe itself; last, so its timer goes first
};

} // namespace trovix::indexing
