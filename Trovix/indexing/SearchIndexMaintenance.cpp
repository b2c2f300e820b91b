#include "Trovix/indexing/SearchIndexMaintenance.hpp"

#include "Platform/MemoryRelease.hpp"
#include "Platform/Shutdown.hpp"
#include "Trovix/processing/FtsEnrichment.hpp"
#include "UlaTools/Log.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>

namespace trovix::indexing {

SearchIndexMaintenance::~SearchIndexMaintenance() { stop(); }

void SearchIndexMaintenance::stop() {
    std::unique_lock lock(mutex);
    stopped = true;
    pending.clear();
    idle.wait(lock, [this] { return !running; });
    std::thread last = std::move(drainThread);
    lock.unlock();
    if (last.joinable()) last.join();
}

SearchIndexMaintenance& SearchIndexMaintenance::shared() {
    static auto* instance = [] {
        auto* m = new SearchIndexMaintenance(); // never destroyed: folders may be queued until the end
        platform::registerProcessWorker([m] { m->stop(); });
        return m;
    }();
    return *instance;
}

void SearchIndexMaintenance::enqueue(std::shared_ptr<MaintainedFolder> manager) {
    if (!manager) return;
    std::unique_lock lock(mutex);
    if (stopped) return;
    pending.push_back(std::move(manager));
    if (released && !running) startDrain(lock);
}

void SearchIndexMaintenance::release() {
    std::unique_lock lock(mutex);
    released = true;
    if (!running && !stopped) startDrain(lock);
}

void SearchIndexMaintenance::startDrain(std::unique_lock<std::mutex>&) {
    running = true;
    // The previous drain has cleared `running` as its last step under the
    // lock and touches nothing of it afterwards (it only hands memory back),
    // so joining it here is brief.
    if (drainThread.joinable()) drainThread.join();
    try {
        drainThread = std::thread([this] {
            // Upkeep runs in the background: below the priority of interactive
            // work. Failing to lower it only costs responsiveness.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            drain();
        });
    } catch (const std::system_error& error) {
        // No thread or address space left for the process: the folders wait,
        // and the next enqueue() tries again.
        running = false;
        ula::logMessage(std::string("SearchIndexMaintenance: could not start its thread, the passes wait: ") +
                        error.what());
    }
}

void SearchIndexMaintenance::drain() {
    using Pass = void (MaintainedFolder::*)();
    static constexpr struct {
        Pass pass;
        const char* name;
    } passes[] = {
        {&MaintainedFolder::refoldSearchIndexIfNeeded, "refoldSearchIndexIfNeeded"},
        {&MaintainedFolder::repairEmptiedContentIfNeeded, "repairEmptiedContentIfNeeded"},
        {&MaintainedFolder::deduplicateOcrRectsIfNeeded, "deduplicateOcrRectsIfNeeded"},
        {&MaintainedFolder::repairTextLayerTailsIfNeeded, "repairTextLayerTailsIfNeeded"},
        {&MaintainedFolder::upkeepDone, "upkeepDone"},
    };
    for (;;) {
        std::shared_ptr<MaintainedFolder> manager;
        {
            std::lock_guard lock(mutex);
            if (pending.empty()) {
                running = false;
                idle.notify_all();
                break;
            }
            manager = std::move(pending.front());
            pending.pop_front();
        }
        for (const auto& step : passes) {
            try {
                ((*manager).*step.pass)();
            } catch (const std::exception& e) {
                ula::logMessage(std::string("SearchIndexMaintenance.") + step.name + " failed: " + e.what());
            }
        }
    }
    // The passes read whole shards (the start's check of every stored row):
    // what they freed goes back to the system once all queued folders are done.
    platform::releaseFreedMemory();
}

bool SearchIndexMaintenance::isRunning() const {
    std::lock_guard lock(mutex);
    return running;
}

std::size_t SearchIndexMaintenance::pendingCount() const {
    std::lock_guard lock(mutex);
    return pending.size();
}

void SearchIndexMaintenance::waitUntilIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return !running; });
}

std::vector<storage::RefoldedRow> textLayerTailRepairs(const std::vector<storage::TextLayerTailCandidate>& candidates) {
    std::vector<storage::RefoldedRow> rows;
    for (const auto& candidate : candidates) {
        auto repaired =
            processing::FtsTools::repairTextLayerTail(candidate.content, candidate.urlPath, candidate.fileName);
        if (repaired) rows.push_back({candidate.rowId, candidate.content, std::move(*repaired)});
    }
    return rows;
}

} // namespace trovix::indexing
