#include "Trovix/processing/GlobalUploadCoordinator.hpp"

#include "Platform/Shutdown.hpp"
#include "Trovix/processing/UploadManager.hpp"
#include "UlaTools/Log.hpp"

#include <atomic>

namespace trovix::processing {

void UploadQueue::append(std::shared_ptr<UploadManager> manager, PimItem item) {
    std::lock_guard lock(mutex);
    if (closed) return;
    uploadQueue.emplace_back(std::move(manager), std::move(item));
}

void UploadQueue::drainQueue() {
    // Count check, removal of the head and the increment in one stretch, so
    // two concurrent calls can never start more than two uploads.
    std::lock_guard lock(mutex);
    if (closed || active >= maxConcurrentUploads || uploadQueue.empty()) return;
    starting.push_back(std::move(uploadQueue.front()));
    uploadQueue.pop_front();
    ++active;
    wake.notify_one();
}

std::optional<UploadQueue::Pair> UploadQueue::nextToStart(std::stop_token stop) {
    std::unique_lock lock(mutex);
    if (!wake.wait(lock, stop, [this] { return !starting.empty(); })) return std::nullopt;
    Pair next = std::move(starting.front());
    starting.pop_front();
    return next;
}

void UploadQueue::finished() {
    {
        std::lock_guard lock(mutex);
        --active;
    }
    drainQueue();
}

void UploadQueue::close() {
    std::deque<Pair> dropped;
    std::deque<Pair> notStarted;
    {
        std::lock_guard lock(mutex);
        closed = true;
        dropped.swap(uploadQueue);
        notStarted.swap(starting);
        active -= static_cast<int>(notStarted.size());
    }
    // The pairs (and perhaps their managers) are released here, with no lock held.
}

int UploadQueue::activeUploads() const {
    std::lock_guard lock(mutex);
    return active;
}

std::size_t UploadQueue::pendingUploads() const {
    std::lock_guard lock(mutex);
    return uploadQueue.size();
}

std::shared_ptr<GlobalUploadCoordinator> GlobalUploadCoordinator::create() {
    return std::shared_ptr<GlobalUploadCoordinator>(new GlobalUploadCoordinator());
}

GlobalUploadCoordinator& GlobalUploadCoordinator::shared() {
    static GlobalUploadCoordinator* coordinator = [] {
        auto* c = new GlobalUploadCoordinator(); // never destroyed: uploads may be queued until the end
        platform::registerProcessWorker([c] { c->stop(); });
        return c;
    }();
    return *coordinator;
}

GlobalUploadCoordinator::GlobalUploadCoordinator() : pending(new UploadQueue()) {
    // One thread per slot: a pair only starts while its slot is held, so a
    // started pair never waits for a thread for longer than a finishing upload
    // takes to return.
    for (int i = 0; i < maxConcurrentUploads; ++i)
        workers.emplace_back([queue = pending](std::stop_token stop) { work(queue, stop); });
}

GlobalUploadCoordinator::~GlobalUploadCoordinator() { stop(); }

void GlobalUploadCoordinator::stop() {
    pending->close();
    for (auto& worker : workers) {
        if (!worker.joinable()) continue;
        worker.request_stop();
        // The last owner may let go inside an upload's own callback. A thread
        // can't join itself: this worker ends by itself as soon as its upload
        // returns, and it touches nothing but the shared queue.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

void GlobalUploadCoordinator::work(const std::shared_ptr<UploadQueue>& pending, std::stop_token stop) {
    while (auto next = pending->nextToStart(stop)) {
        // The slot is given back once, whichever way the upload ends.
        auto released = std::make_shared<std::atomic<bool>>(false);
        auto done = [queue = pending, released] {
            if (!released->exchange(true)) queue->finished();
        };
        const std::string fileName = next->second.fileName();
        try {
            next->first->upload(std::move(next->second), done, stop);
        } catch (const std::exception& e) {
            ula::logMessage("Upload of " + fileName + " ended with an unexpected error: " + e.what());
            done();
        }
    }
}

} // namespace trovix::processing
