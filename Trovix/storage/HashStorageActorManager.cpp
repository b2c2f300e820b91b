#include "Trovix/storage/HashStorageActorManager.hpp"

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
    for (const auto& actor : snapshot()) actor->flush();
}

void HashStorageActorManager::waitForScheduledWrites() {
    writer->drain();
}

} // namespace trovix::storage
