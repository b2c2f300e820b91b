#pragma once
// DirectoryScannerActor — the first scan of a registered folder: walks the
// folder with FastDirectoryEnumerator, hands every block to a worker that
// records the block's seen files with the folder and processes its documents,
// and finally, once every block has been handled, lets the folder clean up:
// stored documents whose files the walk no longer found are removed (see
// orphanedHashes() for which), and the folder's readiness gate opens.
//
// Threads: handleWithBlocks() walks on the calling thread and returns once
// the walk has ended and the final block is queued; the blocks are handled
// one after another, in walk order, on the scan's block worker (one thread,
// at most two blocks waiting, so the walk waits for its blocks rather than
// piling them up), concurrently with the walk. Block work runs at normal
// priority: it only queues documents for the task manager. `mutex` guards
// the walk state.

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/DirectoryHandles.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderScan.hpp"
#include "Trovix/storage/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace trovix::indexing {

/// The settings one scan carries into every block task.
struct ScanSettings {
    std::filesystem::path rootFolderUrl;
    /// Lower-cased; empty when the folder excludes nothing.
    std::set<std::string> excludedFileExtensions;
    bool slowHardDrive = false;
    bool useCloudService = false;
    std::shared_ptr<kelvane::KelvaneApiClient> kelvaneClient;
    bool lowResImages = false;
};

/// What the scanner needs of the folder's data manager.
class ScannedFolder {
public:
    virtual ~ScannedFolder() = default;
    /// The folder's stop flag.
    virtual std::shared_ptr<const storage::CancellationToken> scanCancellationToken() const = 0;
    /// The identity of the document at a composed path whose combined hash is
    /// `computed` (BalancedDataManager::documentIdentity).
    virtual std::uint32_t documentIdentity(const std::string& composedPath, std::uint32_t computed) = 0;
    /// Adds the hashes one block saw on disk to the folder's seen set.
    virtual void recordScannedHashes(const ShardHashes& hashes) = 0;
    /// Runs one block's documents through a new processing run of the folder
    /// (built with the settings' consent, client and image settings); returns
    /// when the run's dispatcher has handed every document on.
    virtual void processScannedItems(const ScanBlock& block, const ScanSettings& settings) = 0;
    /// After the last block: removes the stored documents the walk shows to be
    /// gone (orphanedHashes()); in any case opens the folder's readiness gate.
    virtual void syncCleanup(const WalkOutcome& walk) = 0;
    /// The folder opened for the walk; invalid when it must not be walked
    /// (BalancedDataManager::openRootFolder).
    virtual platform::UniqueFd openRootFolder() = 0;
};

class DirectoryScannerActor {
public:
    /// Counts a block's documents as pending for the folder (the progress actor).
    using AddPendingItems = std::function<void(const std::filesystem::path& rootFolderUrl, std::int64_t count)>;

    explicit DirectoryScannerActor(AddPendingItems progressAync = {});
    ~DirectoryScannerActor();
    DirectoryScannerActor(const DirectoryScannerActor&) = delete;
    DirectoryScannerActor& operator=(const DirectoryScannerActor&) = delete;

    /// Walks the folder, queuing every block and the final one. Returns once
    /// the walk has ended and the final block is queued.
    void handleWithBlocks(const ScanSettings& settings, const std::shared_ptr<ScannedFolder>& folder);
    /// Waits until the final block has been handled (the scan is done).
    void waitUntilDone();
    /// True while handleWithBlocks walks (the scan's `currentTask`).
    bool isWalking() const;

private:
    void handleBlock(const std::shared_ptr<ScannedFolder>& folder, const ScanBlock& block,
                     const ScanSettings& settings, const WalkOutcome& walk);

    const AddPendingItems progressAync;
    mutable std::mutex mutex;
    bool walking = false;        // guarded by mutex
    platform::WorkerPool blocks; // last: its worker runs handleBlock with the fields above
};

/// The first scan the folder registry runs for every new folder
/// (registry.setFirstScan(directoryScannerFirstScan(registry))): a new scanner
/// over the folder's manager with the registry's settings and progress actor;
/// returns when the scan is done. `registry` must outlive its scans.
FirstScan directoryScannerFirstScan(CoreManagerData& registry);

} // namespace trovix::indexing
