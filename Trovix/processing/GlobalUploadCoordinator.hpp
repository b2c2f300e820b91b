#pragma once
// The one process-wide gate in front of every folder's upload manager: a
// single first-in, first-out queue of pending uploads, at most two running at
// once, whatever folder they come from. Pending pairs live in memory only.
//
// Threading: an actor; public methods lock `mutex`. An upload runs on a
// worker thread of its own and holds its slot until UploadManager::upload
// reports it done, including any back-off wait inside it; the slot is given
// back whatever the outcome.

#include "TrovixGlobal/PimItem.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace trovix::processing {

class UploadManager;

class GlobalUploadCoordinator : public std::enable_shared_from_this<GlobalUploadCoordinator> {
public:
    static constexpr int maxConcurrentUploads = 2;

    /// A coordinator of one's own (tests); the application uses shared().
    static std::shared_ptr<GlobalUploadCoordinator> create();
    /// The process-wide coordinator, made on first use.
    static GlobalUploadCoordinator& shared();

    /// Appends (manager, item) at the end of the queue. Nothing is ever
    /// inserted ahead of waiting pairs. Callers then call drainQueue().
    void append(std::shared_ptr<UploadManager> manager, PimItem item);
    /// Starts the oldest pending upload when a slot is free; returns at once.
    /// Each call starts at most one upload.
    void drainQueue();

    int activeUploads() const;
    std::size_t pendingUploads() const;

private:
    GlobalUploadCoordinator() = default;
    void finished();

    mutable std::mutex mutex;
    int active = 0;                                                          // guarded by mutex
    std::deque<std::pair<std::shared_ptr<UploadManager>, PimItem>> uploadQueue;  // guarded by mutex
};

} // namespace trovix::processing
