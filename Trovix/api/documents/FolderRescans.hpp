#pragma once
// FolderRescans — the rescans of registered folders that the local API
// starts. A request for a folder whose scan is still running doesn't start a
// second walk beside it: it is noted, and however many such requests come,
// one more scan follows when the running one ends (so changes made while the
// first walk was under way are still picked up). Scans of different folders
// run side by side, each on a thread of its own.
//
// Actor: `mutex` guards the table of folders and is never held while a scan
// runs. The destructor waits for every scan thread (a scan ends early once
// its folder is shut down).

#include "Trovix/indexing/BalancedDataManager.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

class FolderRescans {
public:
    /// One full scan of the folder; returns when it (and the processing it
    /// started) is done.
    using Scan = std::function<void(const std::shared_ptr<indexing::BalancedDataManager>& manager)>;

    explicit FolderRescans(Scan scan);
    /// Scans with the indexing engine's folder rescan of `registry`, which
    /// must outlive this object.
    explicit FolderRescans(indexing::CoreManagerData& registry);
    ~FolderRescans();
    FolderRescans(const FolderRescans&) = delete;
    FolderRescans& operator=(const FolderRescans&) = delete;

    /// Starts a scan of the manager's folder, or notes one to follow the
    /// running one. Returns at once.
    void request(const std::shared_ptr<indexing::BalancedDataManager>& manager);
    /// Waits until no scan runs or is noted.
    void waitUntilIdle();

private:
    struct Folder {
        bool again = false; ///< one more scan follows the running one
        std::thread thread;
    };
    void run(std::shared_ptr<indexing::BalancedDataManager> manager);
    void joinFinished(); // requires mutex

    const Scan scan;
    std::mutex mutex;
    std::condition_variable idle;
    std::map<std::string, Folder> running; // guarded by mutex; key: the folder's key
    std::vector<std::thread> finished;     // guarded by mutex; threads whose scans ended
};

} // namespace trovix::api
