#include "Trovix/processing/GlobalUploadCoordinator.hpp"

#include "Trovix/processing/UploadManager.hpp"

#include <thread>

namespace trovix::processing {

std::shared_ptr<GlobalUploadCoordinator> GlobalUploadCoordinator::create() {
    return std::shared_ptr<GlobalUploadCoordinator>(new GlobalUploadCoordinator());
}

GlobalUploadCoordinator& GlobalUploadCoordinator::shared() {
    static auto* coordinator = new std::shared_ptr<GlobalUploadCoordinator>(create());  // lives for the process
    return **coordinator;
}

void GlobalUploadCoordinator::append(std::shared_ptr<UploadManager> manager, PimItem item) {
    std::lock_guard lock(mutex);
    uploadQueue.emplace_back(std::move(manager), std::move(item));
}

void GlobalUploadCoordinator::drainQueue() {
    std::shared_ptr<UploadManager> manager;
    std::optional<PimItem> item;
    {
        // Count check, removal of the head and the increment in one stretch, so
        // two concurrent calls can never start more than two uploads.
        std::lock_guard lock(mutex);
        if (active >= maxConcurrentUploads || uploadQueue.empty()) return;
        manager = std::move(uploadQueue.front().first);
        item.emplace(std::move(uploadQueue.front().second));
        uploadQueue.pop_front();
        ++active;
    }
    auto self = shared_from_this();
    std::thread([self, manager = std::move(manager), item = std::move(*item)]() mutable {
        manager->upload(std::move(item), [self] {
            self->finished();
            self->drainQueue();
        });
    }).detach();
}

void GlobalUploadCoordinator::finished() {
    std::lock_guard lock(mutex);
    --active;
}

int GlobalUploadCoordinator::activeUploads() const {
    std::lock_guard lock(mutex);
    return active;
}

std::size_t GlobalUploadCoordinator::pendingUploads() const {
    std::lock_guard lock(mutex);
    return uploadQueue.size();
}

} // namespace trovix::processing
