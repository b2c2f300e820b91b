#include "Trovix/indexing/DirectoryScanner.hpp"

#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "UlaTools/Log.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace trovix::indexing {
namespace {

// The folder's data manager as the scanner sees it. The clean-up is done here
// rather than by the manager's own syncCleanup(), which knows nothing of how
// the walk ended: it tombstones only after a complete walk, and then in every
// shard, also those in which nothing was seen.
class ManagerScanTarget : public ScannedFolder {
public:
    explicit ManagerScanTarget(std::shared_ptr<BalancedDataManager> manager) : manager(std::move(manager)) {}

    std::shared_ptr<const storage::CancellationToken> scanCancellationToken() const override {
        return manager->cancellationToken();
    }
    void recordScannedHashes(const ShardHashes& hashes) override {
        manager->recordScannedHashes(hashes);
        std::lock_guard lock(mutex);
        for (const auto& [shard, set] : hashes) seen[shard].insert(set.begin(), set.end());
    }
    void processScannedItems(const ScanBlock& block, const ScanSettings& settings) override {
        auto run = manager->makeItemsProcessing(settings.useCloudService, settings.kelvaneClient);
        run->process(block.items, block.processingHashes, block.notSupportedHashes);
    }
    void syncCleanup(const WalkOutcome& walk) override {
        if (!manager->isShutDown()) {
            ShardHashes stored;
            for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard)
                stored[shard] = manager->databaseBalancer().combinedHashes(shard);
            ShardHashes seenNow;
            {
                std::lock_guard lock(mutex);
                seenNow = seen;
            }
            std::set<std::uint32_t> orphaned;
            for (const auto& [shard, gone] : orphanedHashes(stored, seenNow, walk))
                orphaned.insert(gone.begin(), gone.end());
            if (!walk.completed())
                ula::logMessage("[SyncCleanup] Scan of " + manager->rootFolderUrlString() +
                                " incomplete, no entries removed");
            if (!orphaned.empty()) {
                ula::logMessage("[SyncCleanup] Removing " + std::to_string(orphaned.size()) +
                                " orphaned DB entries (files deleted from disk)");
                manager->databaseBalancer().markTombstones(orphaned);
            }
        }
        manager->markInitialized();
    }

private:
    const std::shared_ptr<BalancedDataManager> manager;
    std::mutex mutex;
    ShardHashes seen; // guarded by mutex
};

} // namespace

FirstScan directoryScannerFirstScan(CoreManagerData& registry) {
    return [&registry](const std::shared_ptr<BalancedDataManager>& manager, const std::set<std::string>& excluded,
                       bool useCloudService, const std::shared_ptr<kelvane::KelvaneApiClient>& kelvaneClient) {
        ScanSettings settings;
        settings.rootFolderUrl = manager->rootFolderUrl();
        for (const auto& extension : excluded) {
            std::string lower = extension;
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

struct DirectoryScannerActor::Task {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false; // guarded by mutex

    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    void markDone() {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

DirectoryScannerActor::DirectoryScannerActor(AddPendingItems progress) : progressAync(std::move(progress)) {}

DirectoryScannerActor::~DirectoryScannerActor() {
    // Block tasks hold only their own state; the scanner waits so none outlives it.
    waitUntilDone();
}

int DirectoryScannerActor::taskNiceValue(bool slowHardDrive) {
    return slowHardDrive ? 19 : 10;
}

std::shared_ptr<DirectoryScannerActor::Task> DirectoryScannerActor::startTask(bool slowHardDrive,
                                                                              std::function<void()> work) {
    auto task = std::make_shared<Task>();
    std::thread([task, slowHardDrive, work = std::move(work)] {
        // Lowers only this thread: on Linux a thread's nice value is its own.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), taskNiceValue(slowHardDrive));
        work();
        task->markDone();
    }).detach();
    return task;
}

void DirectoryScannerActor::handleWithBlocks(const ScanSettings& settings,
                                             const std::shared_ptr<ScannedFolder>& folder) {
    const auto root = settings.rootFolderUrl;
    ula::logMessage("handleWithBlocks startet " + root.string());
    {
        std::lock_guard lock(mutex);
        walking = true;
        tasks.clear();
        outcome.reset();
    }
    const auto token = folder->scanCancellationToken();
    std::optional<std::set<std::string>> excluded;
    if (!settings.excludedFileExtensions.empty()) excluded = settings.excludedFileExtensions;
    FastDirectoryEnumerator enumerator(root, excluded);
    const WalkOutcome unfinished; // blocks of the walk never clean up, so their outcome is unused
    const auto walk = enumerator.enumerateInBlocks(*token, [&](ScanBlock block) {
        // Starting the task and listing it happen under the lock, so the
        // final task's snapshot holds every block task started before it.
        std::lock_guard lock(mutex);
        auto task = startTask(settings.slowHardDrive, [this, folder, block = std::move(block), settings, unfinished] {
            handleBlock(folder, block, {}, settings, unfinished);
        });
        tasks.push_back(std::move(task));
    });

    std::lock_guard lock(mutex);
    auto snapshot = tasks;
    ScanBlock last;
    last.isFinal = true;
    finalTask = startTask(settings.slowHardDrive, [this, folder, last, snapshot, settings, walk] {
        handleBlock(folder, last, snapshot, settings, walk);
    });
    tasks.push_back(finalTask);
    outcome = walk;
    walking = false;
}

void DirectoryScannerActor::handleBlock(const std::shared_ptr<ScannedFolder>& folder, const ScanBlock& block,
                                        const std::vector<std::shared_ptr<Task>>& snapshot,
                                        const ScanSettings& settings, const WalkOutcome& walk) {
    folder->recordScannedHashes(block.seenHashes);
    if (block.isFinal) {
        for (const auto& task : snapshot) task->wait();
        ula::logMessage("handleWithBlocks completed " + settings.rootFolderUrl.string());
        WalkOutcome cleanup = walk;
        if (folder->scanCancellationToken()->isCancelled()) cleanup.cancelled = true;
        folder->syncCleanup(cleanup);
    }
    if (progressAync) progressAync(settings.rootFolderUrl, static_cast<std::int64_t>(block.itemCount()));
    if (!block.items.empty()) folder->processScannedItems(block, settings);
}

void DirectoryScannerActor::waitUntilDone() {
    std::shared_ptr<Task> last;
    {
        std::lock_guard lock(mutex);
        last = finalTask;
    }
    if (last) last->wait();
}

bool DirectoryScannerActor::isWalking() const {
    std::lock_guard lock(mutex);
    return walking;
}

std::optional<WalkOutcome> DirectoryScannerActor::walkOutcome() const {
    std::lock_guard lock(mutex);
    return outcome;
}

} // namespace trovix::indexing
