#pragma once
// The one process-wide gate in front of every folder's upload manager: a
// single first-in, first-out queue of pending uploads, at most two running at
// once, whatever folder they come from. Pending pairs live in memory only.
//
// Two parts:
//   UploadQueue              the queue and the count of held slots. Upload
//                            managers and running uploads keep it alive, so a
//                            re-queue after a back-off wait never reaches a
//                            coordinator that is gone: once stopped, the queue
//                            drops what it is given.
//   GlobalUploadCoordinator  owns the queue and the two worker threads that run
//                            UploadManager::upload. Destroying it (the shared
//                            one at exit) stops it: running transfers are asked
//                            to stop, pending pairs are dropped, the workers are
//                            joined (a worker that itself drops the last
//                            reference ends on its own once its upload returns).
//
// Threading: both are actors; public methods lock their mutex. An upload holds
// its slot until UploadManager::upload reports it done, including any back-off
// wait inside it (the worker thread is free during that wait); the slot is
// given back whatever the outcome.

#include "TrovixGlobal/PimItem.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace trovix::processing {

class UploadManager;

class UploadQueue : public std::enable_shared_from_this<UploadQueue> {
public:
    using Pair = std::pair<std::shared_ptr<UploadManager>, PimItem>;

    static constexpr int maxConcurrentUploads = 2;

    /// Appends (manager, item) at the end of the queue. Nothing is ever
    /// inserted ahead of waiting pairs. Callers then call drainQueue().
    void append(std::shared_ptr<UploadManager> manager, PimItem item);
    /// Hands the oldest pending pair to a worker when a slot is free; returns at
    /// once. Each call starts at most one upload.
    void drainQueue();

    int activeUploads() const;
    std::size_t pendingUploads() const;

private:
    friend class GlobalUploadCoordinator;
    UploadQueue() = default;
    /// Blocks until a pair may start (nullopt once `stop` is requested).
    std::optional<Pair> nextToStart(std::stop_token stop);
    /// Gives a slot back and starts the next pending upload.
    void finished();
    /// Drops every pending pair; later appends are dropped as well.
    void close();

    mutable std::mutex mutex;
    std::condition_variable_any wake;  // a pair is ready to start
    bool closed = false;               // guarded by mutex
    int active = 0;                    // guarded by mutex: slots held, waiting uploads included
    std::deque<Pair> uploadQueue;      // guarded by mutex: pending
    std::deque<Pair> starting;         // guarded by mutex: holding a slot, not yet taken by a worker
};

class GlobalUploadCoordinator {
public:
    static constexpr int maxConcurrentUploads = UploadQueue::maxConcurrentUploads;

    /// A coordinator of one's own (tests); the application uses shared().
    static std::shared_ptr<GlobalUploadCoordinator> create();
    /// The process-wide coordinator, made on first use, stopped at exit.
    static GlobalUploadCoordinator& shared();

    /// stop().
    ~GlobalUploadCoordinator();
    /// Asks running transfers to end, drops pending pairs and later ones,
    /// joins the workers. Safe to call again.
    void stop();
    GlobalUploadCoordinator(const GlobalUploadCoordinator&) = delete;
    GlobalUploadCoordinator& operator=(const GlobalUploadCoordinator&) = delete;

    /// The queue, for upload managers; it outlives the coordinator.
    const std::shared_ptr<UploadQueue>& queue() const { return pending; }

    void append(std::shared_ptr<UploadManager> manager, PimItem item) {
        pending->append(std::move(manager), std::move(item));
    }
    void drainQueue() { pending->drainQueue(); }
    int activeUploads() const { return pending->activeUploads(); }
    std::size_t pendingUploads() const { return pending->pendingUploads(); }

private:
    GlobalUploadCoordinator();
    static void work(const std::shared_ptr<UploadQueue>& pending, std::stop_token stop);

    const std::shared_ptr<UploadQueue> pending;
    std::vector<std::jthread> workers;  // last: started once the queue exists
};

} // namespace trovix::processing
