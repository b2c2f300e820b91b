#pragma once
// Runs the one-time index upkeep passes of every folder, one folder at a time,
// in the background, and not before start-up has registered every folder.
//
// Each folder's data manager knows its own passes and remembers per folder
// which are done; this queue only orders them. enqueue() collects managers;
// release() (called once at the end of start-up) lets a drain thread work
// through them in arrival order, awaiting the four passes of each manager in
// a fixed order: refold, emptied-content repair, OCR de-duplication, text-layer
// tail repair (the tail repair needs the folding version the refold sets).
//
// (1) Nothing runs before release(). (2) At most one drain thread exists, so
// the passes of two folders never overlap. (3) enqueue() and release() never
// wait for a pass. (4) Every manager taken gets all four passes; a pass that
// throws is logged and the next pass runs. (5) A drain thread the system
// refuses (no threads or address space left) is logged; the managers wait
// and the next enqueue() starts it again.
//
// Actor: public methods lock `mutex`; passes run on the drain thread with no
// lock held.

#include "Trovix/storage/RefoldRecords.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::indexing {

/// What the queue needs of a folder's data manager: its upkeep passes. Each
/// decides from its own per-folder setting whether there is anything to do,
/// and handles its own failures.
class MaintainedFolder {
public:
    virtual ~MaintainedFolder() = default;
    virtual void refoldSearchIndexIfNeeded() = 0;
    virtual void repairEmptiedContentIfNeeded() = 0;
    virtual void deduplicateOcrRectsIfNeeded() = 0;
    virtual void repairTextLayerTailsIfNeeded() = 0;
    /// After the passes: what they opened to read need not stay open.
    virtual void upkeepDone() {}
};

class SearchIndexMaintenance {
public:
    SearchIndexMaintenance() = default;
    /// stop().
    ~SearchIndexMaintenance();
    SearchIndexMaintenance(const SearchIndexMaintenance&) = delete;
    SearchIndexMaintenance& operator=(const SearchIndexMaintenance&) = delete;

    /// The process-wide queue, created on first use.
    static SearchIndexMaintenance& shared();

    /// Appends `manager` (again, if it is already pending: each entry gets its
    /// own run) and starts draining when released and idle. Any thread.
    void enqueue(std::shared_ptr<MaintainedFolder> manager);
    /// Marks the queue released and starts draining when idle. Any thread.
    void release();

    /// True while a drain thread exists.
    bool isRunning() const;
    std::size_t pendingCount() const;
    /// Blocks until no drain runs. Not from inside a pass.
    void waitUntilIdle();
    /// Drops the pending entries, waits for the running pass to finish and
    /// joins the drain thread; later entries are dropped. Not from inside a
    /// pass. Safe to call again.
    void stop();

private:
    void startDrain(std::unique_lock<std::mutex>& lock); // requires mutex
    void drain();

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::shared_ptr<MaintainedFolder>> pending; // guarded by mutex
    bool released = false;                                 // guarded by mutex
    bool running = false;                                  // guarded by mutex
    bool stopped = false;                                  // guarded by mutex
    std::thread drainThread;                               // guarded by mutex; the current or last drain
};

/// One repaired row per candidate for which FtsTools::repairTextLayerTail
/// returns a text (its content, path and file name); candidate order. Pure.
std::vector<storage::RefoldedRow> textLayerTailRepairs(const std::vector<storage::TextLayerTailCandidate>& candidates);

} // namespace trovix::indexing
