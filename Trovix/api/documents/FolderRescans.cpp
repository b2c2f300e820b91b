/*
 * Runs at most one scan thread per folder and merges requests that arrive meanwhile. An entry in
 * `running` means its thread has not finished; the thread removes the entry itself and leaves its
 * handle in `finished` for a later request or the destructor to join.
 */
#include "Trovix/api/documents/FolderRescans.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/indexing/FolderScanRun.hpp"

namespace trovix::api {

FolderRescans::FolderRescans(Scan scan) : scan(std::move(scan)) {}

FolderRescans::FolderRescans(indexing::CoreManagerData& registry)
    : FolderRescans([&registry](const std::shared_ptr<indexing::BalancedDataManager>& manager) {
          indexing::scanRootFolder(registry, manager, std::nullopt)->wait();
      }) {}

FolderRescans::~FolderRescans() {
    std::unique_lock lock(mutex);
    // Once `running` is empty, each thread has put its handle into `finished`, so the join below
    // reaches them all.
    idle.wait(lock, [this] { return running.empty(); });
    joinFinished();
}

void FolderRescans::joinFinished() {
    // A finished thread only returns after handing itself over here, so
    // joining it under the lock waits for nothing that needs the lock.
    for (auto& thread : finished) thread.join();
    finished.clear();
}

void FolderRescans::request(const std::shared_ptr<indexing::BalancedDataManager>& manager) {
    std::lock_guard lock(mutex);
    joinFinished();
    auto [it, isNew] = running.try_emplace(manager->rootFolderUrlString());
    if (!isNew) {
        it->second.again = true;
        return;
    }
    // The thread needs the lock before it touches its entry, so it finds
    // `thread` set.
    try {
        it->second.thread = std::thread([this, manager] { run(manager); });
    } catch (...) {
        running.erase(it);
        throw;
    }
}

void FolderRescans::run(std::shared_ptr<indexing::BalancedDataManager> manager) {
    const std::string key = manager->rootFolderUrlString();
    for (;;) {
        try {
            scan(manager);
        } catch (const std::exception& e) {
            apiLogLine(ApiLogLevel::error, "api", "Ordner-Scan fehlgeschlagen: " + key + ": " + e.what());
        }
        std::lock_guard lock(mutex);
        auto& folder = running.at(key);
        // Checked under the lock that request() takes, so a request either sets `again` in time or
        // finds no entry and starts a new thread. A shut-down folder drops the noted scan.
        if (!folder.again || manager->isShutDown()) {
            // A thread cannot join itself, so it hands its handle over before erasing the entry
            // that holds it.
            finished.push_back(std::move(folder.thread));
            running.erase(key);
            idle.notify_all();
            return;
        }
        folder.again = false;
    }
}

void FolderRescans::waitUntilIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return running.empty(); });
}

} // namespace trovix::api
