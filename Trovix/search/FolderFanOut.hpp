#pragma once
// The fan-out of one search over its chosen folders, the part the result
// list's search run and the HTTP API's search share:
//
//   searchEachFolder  `workerCount` workers take the folders one at a time
//                     (so at most that many folders are searched at once) and
//                     ask `search` for each registered folder; a folder
//                     without a data manager, or one that another folder
//                     or a link took the place of (BalancedDataManager::
//                     rootFolderState), answers nothing. The answers
//                     come back with their folder, in the order the folders
//                     finish, and so do the folders that are still opening
//                     (CoreManagerData::lookUpFolder): they could not answer,
//                     and an answer without them is incomplete; and so is one
//                     from a folder of which a shard can't be read
//                     (BalancedDataManager::indexPartlyUnreadable), and so
//                     do the registered folders that were replaced: they
//                     can't be searched. A worker
//                     that sees `stop` before a folder takes no more and
//                     drops the answers it holds. The workers
//                     are announced as folder searches at once
//                     (storage::FolderSearchesAtOnce), so that small folders
//                     keep their shards to their own thread while the
//                     folders fill the pool.
//   forEachFolder     the same workers, for a job per folder without answers
//                     (the second phase of a search, over the folders of
//                     the hits it returns).
//   folderWorkers     how many workers a search over `folders` gives
//                     searchEachFolder: one per folder, but folders whose
//                     search is light (every shard answered from memory,
//                     storage::SqliteFtsDatabaseBalancer::searchIsLight)
//                     share one worker per lightFoldersPerWorker of them:
//                     such a folder takes less time than a pool thread
//                     takes to wake.
// A document under two nested folders is one hit: both searches keep the
// first hit of each path in answer order (firstOfEachPath, HitMerge.hpp).
// Identities are unique within one folder's index only, so documents of
// different folders are told apart by their paths.
//
// Blocking; any thread but the main thread.

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace trovix::search {

template <typename Hits>
struct FolderAnswer {
    std::string folder; ///< the folder as the caller named it
    Hits hits;
};

template <typename Hits> struct FolderAnswers {
    std::vector<FolderAnswer<Hits>> answers;
    std::vector<std::string> opening; ///< the folders, as the caller named them, that are still opening
    std::vector<std::string> unreadable; ///< the folders whose answer misses a shard that can't be read
    std::vector<std::string> replaced;   ///< the registered folders that another folder or a link took the place of
};

/// Light folders one worker takes on (see above).
inline constexpr std::size_t lightFoldersPerWorker = 64;

struct FolderWorkers {
    std::size_t count = 1; ///< at least 1
    bool allLight = true;  ///< every folder's search is light: the search needs no pool thread
};
FolderWorkers folderWorkers(const indexing::CoreManagerData& registry, const std::vector<std::string>& folders);

namespace internal {

/// Runs `worker` on `workerCount` workers at once (the calling thread is one
/// of them: it starts at once, where a pool thread may first have to wake),
/// announced as that many folder searches at once (at most `folderCount`).
template <typename Worker>
void runFolderWorkers(std::size_t folderCount, std::size_t workerCount, const Worker& worker) {
    const storage::FolderSearchesAtOnce atOnce(std::min(workerCount, folderCount));
    tbb::task_group group;
    for (std::size_t i = 1; i < workerCount; ++i) group.run(worker);
    if (workerCount > 0) worker();
    group.wait();
}

/// True for a registered folder that may be searched: no other folder or
/// link took its place.
inline bool searchable(const std::shared_ptr<indexing::BalancedDataManager>& manager) {
    return manager && manager->rootFolderState() != indexing::BalancedDataManager::RootFolderState::replaced;
}

/// The data manager of `folder` when it is registered and may be searched.
inline std::shared_ptr<indexing::BalancedDataManager> searchedManager(const indexing::CoreManagerData& registry,
                                                                      const std::string& folder) {
    auto manager = registry.managerForKey(indexing::CoreManagerData::folderKey(folder));
    return searchable(manager) ? manager : nullptr;
}

} // namespace internal

/// `job(manager, folder)` for each registered folder of `folders`.
template <typename Job>
void forEachFolder(const indexing::CoreManagerData& registry, const std::vector<std::string>& folders,
                   std::size_t workerCount, Job&& job) {
    std::atomic<std::size_t> nextFolder{0};
    internal::runFolderWorkers(folders.size(), workerCount, [&] {
        for (std::size_t i; (i = nextFolder.fetch_add(1)) < folders.size();)
            if (const auto manager = internal::searchedManager(registry, folders[i])) job(*manager, folders[i]);
    });
}

/// `search(manager, folder)` for each registered folder of `folders`.
template <typename Search>
auto searchEachFolder(const indexing::CoreManagerData& registry, const std::vector<std::string>& folders,
                      std::size_t workerCount, Search&& search, std::stop_token stop) {
    using Hits = std::invoke_result_t<Search&, indexing::BalancedDataManager&, const std::string&>;
    std::atomic<std::size_t> nextFolder{0};
    std::mutex mutex;
    FolderAnswers<Hits> answers; // guarded by mutex; in the order the workers end

    const auto worker = [&] {
        FolderAnswers<Hits> found;
        for (std::size_t i; (i = nextFolder.fetch_add(1)) < folders.size();) {
            if (stop.stop_requested()) {
                found = {};
                break;
            }
            auto folder = registry.lookUpFolder(indexing::CoreManagerData::folderKey(folders[i]));
            if (folder.opening) found.opening.push_back(folders[i]);
            if (folder.manager && !internal::searchable(folder.manager)) found.replaced.push_back(folders[i]);
            if (!internal::searchable(folder.manager)) continue;
            found.answers.push_back({folders[i], search(*folder.manager, folders[i])});
            // Asked after the search, which opens the shards it reads.
            if (folder.manager->indexPartlyUnreadable()) found.unreadable.push_back(folders[i]);
        }
        std::lock_guard lock(mutex);
        for (auto& answer : found.answers) answers.answers.push_back(std::move(answer));
        for (auto& folder : found.opening) answers.opening.push_back(std::move(folder));
        for (auto& folder : found.unreadable) answers.unreadable.push_back(std::move(folder));
        for (auto& folder : found.replaced) answers.replaced.push_back(std::move(folder));
    };
    internal::runFolderWorkers(folders.size(), workerCount, worker);
    return answers;
}

} // namespace trovix::search
