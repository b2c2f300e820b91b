#pragma once
// Collects the hashes to be added to one hash bucket and writes them once
// additions have been quiet for 3 seconds, so a burst of finished documents
// costs one read-merge-write of the bucket file instead of one per document.
//
// Actor: public methods lock `mutex`. The bucket file is read and written with
// `mutex` held, so two flushes of one bucket never interleave their
// read-merge-write (which could drop hashes). The delayed write is a timer of
// the shared scheduler whose work hands the flush to the writer queue of the
// folder's HashStorageActorManager; the timer holds the actor weakly.

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/storage/HashStorageManager.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trovix::storage {

class HashStorageActor : public std::enable_shared_from_this<HashStorageActor> {
public:
    /// Quiet period after the last addition before the bucket is written.
    static constexpr double writeDelaySeconds = 3.0;

    /// `writer` runs the delayed flushes; when it is gone they run on the
    /// scheduler's thread instead.
    HashStorageActor(std::shared_ptr<const HashStorageManager> storageManager, std::uint32_t balancerID,
                     std::weak_ptr<platform::Executor> writer);
    ~HashStorageActor();
    HashStorageActor(const HashStorageActor&) = delete;
    HashStorageActor& operator=(const HashStorageActor&) = delete;

    /// Records the hashes for the bucket and (re)starts the 3-second delay
    /// once for all of them; nothing to record starts nothing.
    void add(const std::vector<std::uint32_t>& combinedHashes);
    /// (Re)starts the 3-second delay after which pending hashes are written.
    void scheduleWrite();
    /// Writes the pending hashes now (merged into the file). On failure prints
    /// the reason and keeps them for the next flush. Nothing pending: no write.
    void flush();

    HashSet pendingChanges() const;
    std::uint32_t balancerID() const { return bucket; }
    const std::shared_ptr<const HashStorageManager>& storageManager() const { return storage; }

private:
    void flushFromTimer(const std::shared_ptr<platform::Scheduler::TimerId>& id);
    void flushLocked();

    const std::shared_ptr<const HashStorageManager> storage;
    const std::uint32_t bucket;
    const std::weak_ptr<platform::Executor> writer;

    mutable std::mutex mutex;
    HashSet pending;                                               // guarded by mutex
    std::optional<platform::Scheduler::TimerId> appendCancellable; // guarded by mutex
    platform::Scheduler* timerScheduler = nullptr;                 // guarded by mutex; owner of appendCancellable
};

} // namespace trovix::storage
