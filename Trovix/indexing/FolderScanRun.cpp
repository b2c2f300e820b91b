#include "Trovix/indexing/FolderScanRun.hpp"

#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <thread>

namespace trovix::indexing {

void FolderScanTasks::wait() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return running == 0; });
}

void startScanBlockTask(const std::shared_ptr<FolderScanTasks>& tasks, std::function<void()> work) {
    {
        std::lock_guard lock(tasks->mutex);
        ++tasks->running;
    }
    std::thread([tasks, work = std::move(work)] {
        work();
        std::lock_guard lock(tasks->mutex);
        if (--tasks->running == 0) tasks->finished.notify_all();
    }).detach();
}

void processScanBlock(CoreManagerData& registry, const std::shared_ptr<BalancedDataManager>& manager,
                      const ScanBlock& block) {
    registry.progressAync().addItemsToProcess(manager->rootFolderUrl(), static_cast<std::int64_t>(block.itemCount()));
    const bool consent = OfficeConversionConsent::isCloudConversionAllowed();
    auto run = manager->makeItemsProcessing(consent, registry.kelvaneClient());
    run->process(block.items, block.processingHashes, block.notSupportedHashes);
}

std::shared_ptr<FolderScanTasks> scanRootFolder(CoreManagerData& registry,
                                                const std::shared_ptr<BalancedDataManager>& manager,
                                                std::optional<std::set<std::string>> excluded) {
    auto tasks = std::make_shared<FolderScanTasks>();
    FastDirectoryEnumerator enumerator(manager->rootFolderUrl(), std::move(excluded));
    auto startBlock = [&](ScanBlock block) {
        startScanBlockTask(
            tasks, [&registry, manager, block = std::move(block)] { processScanBlock(registry, manager, block); });
    };
    enumerator.enumerateInBlocks(*manager->cancellationToken(), startBlock);
    ScanBlock last;
    last.isFinal = true;
    startBlock(std::move(last));
    return tasks;
}

} // namespace trovix::indexing
