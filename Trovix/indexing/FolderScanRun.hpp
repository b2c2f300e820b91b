#pragma once
// The full rescan of a registered folder that the local HTTP API starts: a
// walk of the whole folder whose blocks each go through a new processing run
// of the folder, concurrently with the walk. Unlike the first scan it neither
// records seen files nor removes stored documents whose files are gone.
//
// Threads: scanRootFolder() walks on the calling thread and returns once the
// walk has ended, without waiting for its blocks; the blocks are handled one
// after another on the rescan's block worker (at most two waiting, so the
// walk waits for them). The returned handle waits for them (tests, orderly
// shutdown) and keeps the worker until then.

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderScan.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace trovix::indexing {

/// The block worker of one rescan.
class FolderScanTasks {
public:
    FolderScanTasks();
    /// Waits for the queued blocks: a dropped handle loses no block.
    ~FolderScanTasks();
    FolderScanTasks(const FolderScanTasks&) = delete;
    FolderScanTasks& operator=(const FolderScanTasks&) = delete;
    /// Queues a block's work (blocks while two wait).
    void post(std::function<void()> work);
    /// Waits until every block queued so far has been handled.
    void wait();

private:
    platform::WorkerPool blocks;
};

/// Counts the block's documents in with the registry's progress actor, then
/// runs them through a new processing run of `manager` built with the consent
/// and the registry's conversion client.
void processScanBlock(CoreManagerData& registry, const std::shared_ptr<BalancedDataManager>& manager,
                      const ScanBlock& block);

/// Walks the manager's folder with `excluded` (none: nothing excluded) and
/// processes every block; a final empty block follows the walk. Returns after
/// the walk; `registry` must outlive the block tasks.
std::shared_ptr<FolderScanTasks> scanRootFolder(CoreManagerData& registry,
                                                const std::shared_ptr<BalancedDataManager>& manager,
                                                std::optional<std::set<std::string>> excluded);

} // namespace trovix::indexing
