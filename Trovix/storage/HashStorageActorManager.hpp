#pragma once
// Hands out the one HashStorageActor per hash bucket of a folder and owns the
// queue on which their delayed writes run.
//
// Shutdown: flushAll() writes every bucket's pending hashes now; the destructor
// does the same, so hashes added shortly before the folder or the process stops
// reach their bucket files instead of being dropped.
//
// Actor: public methods lock `mutex`; bucket writes happen on the bucket
// actors' own locks, never under `mutex`.

#include "Platform/Executor.hpp"
#include "Trovix/storage/HashStorageActor.hpp"
#include "Trovix/storage/HashStorageManager.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace trovix::storage {

class HashStorageActorManager {
public:
    explicit HashStorageActorManager(std::shared_ptr<const HashStorageManager> storageManager);
    /// Flushes all pending hashes and waits for writes already under way.
    ~HashStorageActorManager();
    HashStorageActorManager(const HashStorageActorManager&) = delete;
    HashStorageActorManager& operator=(const HashStorageActorManager&) = delete;

    /// The bucket's actor, created on first use and kept.
    std::shared_ptr<HashStorageActor> storageActor(std::uint32_t balancerId);

    /// Writes the pending hashes of every bucket now, the buckets at once
    /// (the shutdown path).
    void flushAll();
    /// Waits until delayed writes whose timer already fired have run.
    void waitForScheduledWrites();

    const std::shared_ptr<const HashStorageManager>& storageManager() const { return storage; }

private:
    std::vector<std::shared_ptr<HashStorageActor>> snapshot() const;

    const std::shared_ptr<const HashStorageManager> storage;
    mutable std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<HashStorageActor>> actors; // guarded by mutex
    // Declared last: destroyed first, running the writes it still holds while
    // the actors above are alive.
    std::shared_ptr<platform::SerialQueue> writer;
};

} // namespace trovix::storage
