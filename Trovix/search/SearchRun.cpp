#include "Trovix/search/SearchRun.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderSearch.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace trovix::search {

FolderHits searchFolders(const indexing::CoreManagerData& registry, const SearchParameters& parameters,
                         std::size_t workerCount, std::int64_t limit, std::stop_token stop) {
    const std::vector<std::string> folders(parameters.rootFolderUrlStrings.begin(),
                                           parameters.rootFolderUrlStrings.end());
    std::atomic<std::size_t> nextFolder{0};
    std::mutex mutex;
    std::vector<FolderHits> finished; // guarded by mutex; in the order the workers end

    const auto worker = [&] {
        FolderHits found;
        for (std::size_t i; (i = nextFolder.fetch_add(1)) < folders.size();) {
            if (stop.stop_requested()) {
                found = {};
                break;
            }
            const auto manager = registry.managerForKey(indexing::CoreManagerData::folderKey(folders[i]));
            if (!manager) continue;
            auto hits = indexing::FolderSearch(*manager).search(parameters, limit);
            if (static_cast<std::int64_t>(hits.size()) >= limit) found.cutShort = true;
            while (!hits.empty()) found.items.push_back(std::move(hits.extract(hits.begin()).value()));
        }
        std::lock_guard lock(mutex);
        finished.push_back(std::move(found));
    };
    tbb::task_group group;
    for (std::size_t i = 0; i < workerCount; ++i) group.run(worker);
    group.wait();

    // A document under two nested root folders is one hit. Identities are
    // unique within one folder's index only, so the path tells documents of
    // different folders apart.
    FolderHits merged;
    std::unordered_set<std::string> seen;
    for (auto& hits : finished) {
        for (auto& hit : hits.items)
            if (seen.insert(hit.urlString()).second) merged.items.push_back(std::move(hit));
        merged.cutShort = merged.cutShort || hits.cutShort;
    }
    return merged;
}

std::vector<PimItem> existingItems(std::vector<PimItem> hits) {
    std::vector<char> keep(hits.size(), 1);
    tbb::parallel_for(std::size_t{0}, hits.size(), [&](std::size_t i) {
        if (hits[i].type() == PimItemTypes::emailMessage) return;
        std::error_code error;
        keep[i] = std::filesystem::exists(hits[i].url(), error) ? 1 : 0;
    });
    std::vector<PimItem> existing;
    existing.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (keep[i]) existing.push_back(std::move(hits[i]));
    return existing;
}

std::optional<SearchRunResult> runSearch(const indexing::CoreManagerData& registry, const SearchParameters& parameters,
                                         std::int64_t limit, const MailSearch& mailSearch, std::stop_token stop) {
    MailSearchResult mail;
    FolderHits folders;
    tbb::task_group group;
    if (mailSearch) group.run([&] { mail = mailSearch(parameters, limit); });
    folders = searchFolders(registry, parameters, folderSearchWorkers, limit, stop);
    group.wait();

    auto merged = mergeAndLimit(folders.items, folders.cutShort, mail, parameters.sortOrder, limit);
    if (stop.stop_requested()) return std::nullopt;

    SearchRunResult result;
    result.items = existingItems(std::move(merged.items));
    result.total = merged.total;
    if (parameters.sortOrder == SortOrders::relevance) {
        auto ordered = sortByMatchCount(std::move(result.items), parameters, registry, stop);
        result.items = std::move(ordered.items);
        result.relevanceCounts = std::move(ordered.counts);
    }
    if (stop.stop_requested()) return std::nullopt;
    return result;
}

} // namespace trovix::search
