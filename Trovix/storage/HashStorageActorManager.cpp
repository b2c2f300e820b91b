#include "Trovix/storage/HashStorageActorManager.hpp"

#include <tbb/task_group.h>

namespace trovix::storage {

HashStorageActorManager::HashStorageActorManager(std::shared_ptr<const HashStorageManager> storageManager)
    : storage(std::move(storageManager)), writer(std::make_shared<platform::SerialQueue>("HashStorageActorManager")) {}

HashStorageActorManager::~HashStorageActorManager() {
    flushAll();
    writer->drain();
}

std::shared_ptr<HashStorageActor> HashStorageActorManager::storageActor(std::uint32_t balancerId) {
    std::lock_guard lock(mutex);
    auto& actor = actors[balancerId];
    if (!actor) actor = std::make_shared<HashStorageActor>(storage, balancerId, writer);
    return actor;
}

std::vector<std::shared_ptr<HashStorageActor>> HashStorageActorManager::snapshot() const {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<HashStorageActor>> all;
    for (const auto& [bucket, actor] : actors) all.push_back(actor);
    return all;
}

void HashStorageActorManager::flushAll() {
    // Each bucket is a file of its own, written and synced on its own: a
    // quit waits for the slowest write instead of all of them in a row.
    tbb::task_group writes;
    for (const auto& actor : snapshot()) writes.run([actor] { actor->flush(); });
    writes.wait();
}

void HashStorageActorManager::waitForScheduledWrites() {
    writer->drain();
}

} // namespace trovix::storage
