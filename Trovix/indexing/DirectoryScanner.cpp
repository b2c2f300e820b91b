/*
 * Runs one folder scan from walk to clean-up. The returned callback builds the settings, wraps the
 * folder's manager in an adapter and drives a scanner local to that call. The calling thread walks
 * the folder and posts each block to a queue, whose tasks record the seen hashes, report the count
 * and pass the documents to the manager. One more block, posted after the walk, carries the walk's
 * outcome to the clean-up, which therefore runs with the hashes of all earlier blocks recorded.
 */
#include "Trovix/indexing/DirectoryScanner.hpp"

#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "UlaTools/Log.hpp"

namespace trovix::indexing {
namespace {

// The folder's data manager as the scanner sees it.
class ManagerScanTarget : public ScannedFolder {
public:
    explicit ManagerScanTarget(std::shared_ptr<BalancedDataManager> manager) : manager(std::move(manager)) {}

    std::shared_ptr<const storage::CancellationToken> scanCancellationToken() const override {
        return manager->cancellationToken();
    }
    std::uint32_t documentIdentity(const std::string& composedPath, std::uint32_t computed) override {
        return manager->documentIdentity(composedPath, computed);
    }
    void recordScannedHashes(const ShardHashes& hashes) override { manager->recordScannedHashes(hashes); }
    void processScannedItems(const ScanBlock& block, const ScanSettings& settings) override {
        manager->processFiles(block, settings.useCloudService, settings.kelvaneClient);
    }
    void syncCleanup(const WalkOutcome& walk) override { manager->syncCleanup(walk); }
    platform::UniqueFd openRootFolder() override { return manager->openRootFolder(); }

private:
    // Shared ownership: queued block tasks hold this adapter, so the manager lives at least as
    // long as they do.
    const std::shared_ptr<BalancedDataManager> manager;
};

} // namespace

FirstScan directoryScannerFirstScan(CoreManagerData& registry) {
    return [&registry](const std::shared_ptr<BalancedDataManager>& manager, const std::set<std::string>& excluded,
                       bool useCloudService, const std::shared_ptr<kelvane::KelvaneApiClient>& kelvaneClient) {
        ScanSettings settings;
        settings.rootFolderUrl = manager->rootFolderUrl();
        for (const auto& extension : excluded) {
            std::string lower = extension;
            // Only ASCII letters change: PDF becomes pdf, while the bytes of multi-byte UTF-8
            // letters stay as they are. The set merges entries that differ only in ASCII case.
            for (auto& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            settings.excludedFileExtensions.insert(lower);
        }
        settings.slowHardDrive = registry.slowHardDrive();
        settings.useCloudService = useCloudService;
        settings.kelvaneClient = kelvaneClient;
        settings.lowResImages = registry.lowResImages();
        DirectoryScannerActor scanner([&registry](const std::filesystem::path& url, std::int64_t count) {
            registry.progressAync().addItemsToProcess(url, count);
        });
        scanner.handleWithBlocks(settings, std::make_shared<ManagerScanTarget>(manager));
        scanner.waitUntilDone();
    };
}

DirectoryScannerActor::DirectoryScannerActor(AddPendingItems progress)
    : progressAync(std::move(progress)), blocks(scanBlockQueueOptions("handleWithBlocks")) {}

DirectoryScannerActor::~DirectoryScannerActor() {
    // Blocks use the scanner's fields: none outlives it.
    waitUntilDone();
}

void DirectoryScannerActor::handleWithBlocks(const ScanSettings& settings,
                                             const std::shared_ptr<ScannedFolder>& folder) {
    const auto root = settings.rootFolderUrl;
    ula::logMessage("handleWithBlocks startet " + root.string());
    {
        std::lock_guard lock(mutex);
        walking = true;
    }
    const auto token = folder->scanCancellationToken();
    std::optional<std::set<std::string>> excluded;
    if (!settings.excludedFileExtensions.empty()) excluded = settings.excludedFileExtensions;
    FastDirectoryEnumerator enumerator(
        root, excluded,
        [folder](const std::string& path, std::uint32_t computed) { return folder->documentIdentity(path, computed); },
        [folder] { return folder->openRootFolder(); });
    const WalkOutcome unfinished; // blocks of the walk never clean up, so their outcome is unused
    // Each task owns its block, a copy of the settings and a share of the folder, because the walk
    // goes on before the worker gets to them.
    const auto walk = enumerator.enumerateInBlocks(*token, [&](ScanBlock block) {
        blocks.post([this, folder, block = std::move(block), settings, unfinished] {
            handleBlock(folder, block, settings, unfinished);
        });
    });

    ScanBlock last;
    last.isFinal = true;
    // The block worker takes blocks in order: the final one runs after all the others.
    blocks.post([this, folder, last, settings, walk] { handleBlock(folder, last, settings, walk); });
    // Cleared once the final block is queued, so isWalking() can be false while blocks are still
    // being handled; waitUntilDone() covers those too.
    std::lock_guard lock(mutex);
    walking = false;
}

void DirectoryScannerActor::handleBlock(const std::shared_ptr<ScannedFolder>& folder, const ScanBlock& block,
                                        const ScanSettings& settings, const WalkOutcome& walk) {
    // Must precede syncCleanup(): a hash missing from the seen set could make a file that still
    // exists look gone.
    folder->recordScannedHashes(block.seenHashes);
    if (block.isFinal) {
        ula::logMessage("handleWithBlocks completed " + settings.rootFolderUrl.string());
        WalkOutcome cleanup = walk;
        // A stop that arrives after the walk ended, while blocks were still waiting, is not in the
        // walk's own outcome, so the flag is read again here.
        if (folder->scanCancellationToken()->isCancelled()) cleanup.cancelled = true;
        folder->syncCleanup(cleanup);
    }
    // Counted before processing starts, so the documents are reported as pending before they are
    // handed on. A scanner built without a callback skips this.
    if (progressAync) progressAync(settings.rootFolderUrl, static_cast<std::int64_t>(block.itemCount()));
    if (!block.items.empty()) folder->processScannedItems(block, settings);
}

void DirectoryScannerActor::waitUntilDone() {
    blocks.waitUntilIdle();
}

bool DirectoryScannerActor::isWalking() const {
    std::lock_guard lock(mutex);
    return walking;
}

} // namespace trovix::indexing
