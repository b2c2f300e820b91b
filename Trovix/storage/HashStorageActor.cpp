/*
 * Gathers hashes in the set `pending` and puts their write off until a timer fires. add() merges
 * into the set and scheduleWrite() replaces the running timer. When one fires, flushFromTimer()
 * and flush() share flushLocked(), which hands the set to the storage manager. The `Locked` suffix
 * means that the caller already holds `mutex`.
 */
#include "Trovix/storage/HashStorageActor.hpp"

#include <iostream>

namespace trovix::storage {

HashStorageActor::HashStorageActor(std::shared_ptr<const HashStorageManager> storageManager, std::uint32_t balancerID,
                                   std::weak_ptr<platform::Executor> writerQueue)
    : storage(std::move(storageManager)), bucket(balancerID), writer(std::move(writerQueue)) {}

HashStorageActor::~HashStorageActor() {
    // This stops the timer but writes nothing: hashes that must survive need a flush() before the
    // last reference goes.
    if (appendCancellable && timerScheduler) timerScheduler->cancel(*appendCancellable);
}

void HashStorageActor::add(const std::vector<std::uint32_t>& combinedHashes) {
    if (combinedHashes.empty()) return;
    {
        std::lock_guard lock(mutex);
        pending.insert(combinedHashes.begin(), combinedHashes.end());
    }
    // Called after the block above has released `mutex`, because scheduleWrite() locks it again
    // and std::mutex is not recursive.
    scheduleWrite();
}

void HashStorageActor::scheduleWrite() {
    std::lock_guard lock(mutex);
    if (appendCancellable && timerScheduler) timerScheduler->cancel(*appendCancellable);
    timerScheduler = &platform::Scheduler::shared();
    // The id is only known after after() returns; the work reads it from a
    // shared cell so that it can tell whether it is still the current timer.
    auto idCell = std::make_shared<platform::Scheduler::TimerId>(0);
    std::weak_ptr<HashStorageActor> weakSelf = weak_from_this();
    std::weak_ptr<platform::Executor> weakWriter = writer;
    auto id = timerScheduler->after(platform::seconds(writeDelaySeconds), [weakSelf, weakWriter, idCell] {
        auto run = [weakSelf, idCell] {
            if (auto self = weakSelf.lock()) self->flushFromTimer(idCell);
        };
        if (auto queue = weakWriter.lock())
            queue->post(run);
        else
            run();
    });
    *idCell = id;
    appendCancellable = id;
}

void HashStorageActor::flushFromTimer(const std::shared_ptr<platform::Scheduler::TimerId>& id) {
    std::lock_guard lock(mutex); // also orders the read of *id after scheduleWrite stored it
    // A timer that fired just before it was replaced can still arrive here. Its id then differs
    // from appendCancellable, which must stay so that the newer timer can be cancelled.
    if (appendCancellable == *id) appendCancellable.reset();
    flushLocked();
}

void HashStorageActor::flush() {
    std::lock_guard lock(mutex);
    flushLocked();
}

void HashStorageActor::flushLocked() {
    if (pending.empty()) return;
    try {
        storage->save(pending, bucket);
        // Reached only when save() did not throw. After a failure no timer is started here, so the
        // retry comes with the next add() or flush().
        pending.clear();
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
    }
}

HashSet HashStorageActor::pendingChanges() const {
    std::lock_guard lock(mutex);
    return pending;
}

} // namespace trovix::storage
