/*
 * Walks a folder on the caller's thread and hands each block to a single worker, which first adds
 * it to the progress count and then processes it, ending with an empty block flagged as final.
 */
#include "Trovix/indexing/FolderScanRun.hpp"

#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

namespace trovix::indexing {

FolderScanTasks::FolderScanTasks() : blocks(scanBlockQueueOptions("scanRootFolder")) {}

FolderScanTasks::~FolderScanTasks() {
    // Waiting has to come before the pool member is destroyed, as queued work still runs on it.
    wait();
}

void FolderScanTasks::post(std::function<void()> work) {
    blocks.post(std::move(work));
}

void FolderScanTasks::wait() {
    blocks.waitUntilIdle();
}

void processScanBlock(CoreManagerData& registry, const std::shared_ptr<BalancedDataManager>& manager,
                      const ScanBlock& block) {
    // Counted before processing, so the expected total already includes these documents when the
    // first is done.
    registry.progressAync().addItemsToProcess(manager->rootFolderUrl(), static_cast<std::int64_t>(block.itemCount()));
    manager->processFiles(block, OfficeConversionConsent::isCloudConversionAllowed(), registry.kelvaneClient());
}

std::shared_ptr<FolderScanTasks> scanRootFolder(CoreManagerData& registry,
                                                const std::shared_ptr<BalancedDataManager>& manager,
                                                std::optional<std::set<std::string>> excluded) {
    auto tasks = std::make_shared<FolderScanTasks>();
    FastDirectoryEnumerator enumerator(manager->rootFolderUrl(), std::move(excluded), manager->identities(),
                                       [manager] { return manager->openRootFolder(); });
    auto startBlock = [&](ScanBlock block) {
        // The task owns its block and a share of the manager, but only refers to the registry.
        tasks->post([&registry, manager, block = std::move(block)] { processScanBlock(registry, manager, block); });
    };
    enumerator.enumerateInBlocks(*manager->cancellationToken(), startBlock);
    ScanBlock last;
    last.isFinal = true;
    startBlock(std::move(last));
    return tasks;
}

} // namespace trovix::indexing
