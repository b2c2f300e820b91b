#pragma once
// The full rescan of a registered folder that the local HTTP API starts: a
// walk of the whole folder whose blocks each go through a new processing run
// of the folder, concurrently with the walk. Unlike the first scan it neither
// records seen files nor removes stored documents whose files are gone.
//
// Threads: scanRootFolder() walks on the calling thread and returns once the
// walk has ended, without waiting for its blocks; each block runs on a thread
// of its own. The returned handle waits for them (tests, orderly shutdown).

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderScan.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace trovix::indexing {

/// The block tasks of one rescan.
class FolderScanTasks {
public:
    /// Waits until every block task started so far has finished.
    void wait();

private:
    friend void startScanBlockTask(const std::shared_ptr<FolderScanTasks>&, std::function<void()>);
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0; // guarded by mutex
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
