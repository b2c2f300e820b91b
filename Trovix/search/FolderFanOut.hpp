#pragma once
// The fan-out of one search over its chosen folders, the part the result
// list's search run and the HTTP API's search share:
//
//   searchEachFolder  `workerCount` workers take the folders one at a time
//                     (so at most that many folders are searched at once) and
//                     ask `search` for each registered folder; a folder
//                     without a data manager answers nothing. The answers
//                     come back with their folder, in the order the folders
//                     finish. A worker that sees `stop` before a folder takes
//                     no more and drops the answers it holds. The workers
//                     are announced as folder searches at once
//                     (storage::FolderSearchesAtOnce), so that small folders
//                     keep their shards to their own thread while the
//                     folders fill the pool.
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

/// `search(manager, folder)` for each registered folder of `folders`.
template <typename Search>
auto searchEachFolder(const indexing::CoreManagerData& registry, const std::vector<std::string>& folders,
                      std::size_t workerCount, Search&& search, std::stop_token stop) {
    using Hits = std::invoke_result_t<Search&, indexing::BalancedDataManager&, const std::string&>;
    std::atomic<std::size_t> nextFolder{0};
    std::mutex mutex;
    std::vector<FolderAnswer<Hits>> answers; // guarded by mutex; in the order the workers end

    const auto worker = [&] {
        std::vector<FolderAnswer<Hits>> found;
        for (std::size_t i; (i = nextFolder.fetch_add(1)) < folders.size();) {
            if (stop.stop_requested()) {
                found.clear();
                break;
            }
            const auto manager = registry.managerForKey(indexing::CoreManagerData::folderKey(folders[i]));
            if (!manager) continue;
            found.push_back({folders[i], search(*manager, folders[i])});
        }
        std::lock_guard lock(mutex);
        for (auto& answer : found) answers.push_back(std::move(answer));
    };
    // The calling thread is one of the workers: it starts at once, where a
    // pool thread may first have to wake.
    const storage::FolderSearchesAtOnce atOnce(std::min(workerCount, folders.size()));
    tbb::task_group group;
    for (std::size_t i = 1; i < workerCount; ++i) group.run(worker);
    if (workerCount > 0) worker();
    group.wait();
    return answers;
}

} // namespace trovix::search
