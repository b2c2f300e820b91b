/*
 * Runs one query over the searchable folders and, if given, the mail search, and turns the answers
 * into one result list. Folder hits are reduced to one per path, merged with the mail hits under
 * the limit, cleared of files that are gone and, for relevance order, sorted by match count. A
 * stop request makes runSearch return nothing, even when hits were already found.
 */
#include "Trovix/search/SearchRun.hpp"

#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/search/FolderFanOut.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace trovix::search {

FolderHits searchFolders(const indexing::CoreManagerData& registry, const SearchParameters& parameters,
                         std::size_t workerCount, std::int64_t limit, std::stop_token stop) {
    const std::vector<std::string> folders(parameters.rootFolderUrlStrings.begin(),
                                           parameters.rootFolderUrlStrings.end());
    auto found = searchEachFolder(
        registry, folders, workerCount,
        [&](indexing::BalancedDataManager& manager, const std::string&) {
            return indexing::FolderSearch(manager).search(parameters, limit);
        },
        stop);
    auto& answers = found.answers;

    FolderHits merged;
    merged.openingFolders = std::move(found.opening);
    std::vector<std::string_view> paths;
    for (const auto& answer : answers) {
        // An answer that reaches the limit may have left hits out, so the merge is told that the
        // folder hits may be incomplete.
        if (static_cast<std::int64_t>(answer.hits.size()) >= limit) merged.cutShort = true;
        for (const auto& hit : answer.hits) paths.push_back(hit.urlString());
    }
    // Of the hits with one path (a document under nested folders), the first
    // in answer order is kept.
    const auto first = firstOfEachPath(paths);
    merged.items.reserve(paths.size());
    // Counts hits across all answers in the order `paths` was filled. With answers of 2 and 3
    // hits, position 2 is the first hit of the second answer. It advances for dropped hits too, or
    // the flags would shift.
    std::size_t position = 0;
    for (auto& answer : answers)
        for (auto& hit : answer.hits)
            if (first[position++]) merged.items.push_back(std::move(hit));
    return merged;
}

std::vector<PimItem> existingItems(std::vector<PimItem> hits) {
    // One char per hit rather than vector<bool>, whose packed bits can't be written from several
    // threads without a race.
    std::vector<char> keep(hits.size(), 1);
    tbb::parallel_for(std::size_t{0}, hits.size(), [&](std::size_t i) {
        if (hits[i].type() == PimItemTypes::emailMessage) return;
        std::error_code error;
        // With the error_code form a path that can't be checked gives false instead of throwing,
        // so its hit is dropped.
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
    // The mail search runs beside the folder search and writes `mail`, which must not be read
    // before group.wait().
    if (mailSearch) group.run([&] { mail = mailSearch(parameters, limit); });
    folders = searchFolders(registry, parameters, folderSearchWorkers, limit, stop);
    group.wait();

    auto merged = mergeAndLimit(folders.items, folders.cutShort, mail, parameters.sortOrder, limit);
    if (stop.stop_requested()) return std::nullopt;

    SearchRunResult result;
    // Only the merged list is checked on disk. `total` comes from the merge and still counts hits
    // dropped here.
    result.items = existingItems(std::move(merged.items));
    result.total = merged.total;
    result.openingFolders = std::move(folders.openingFolders);
    if (parameters.sortOrder == SortOrders::relevance) {
        auto ordered = sortByMatchCount(std::move(result.items), parameters, registry, stop);
        result.items = std::move(ordered.items);
        result.relevanceCounts = std::move(ordered.counts);
    }
    // Sorting receives the stop token too, so its outcome is discarded if a stop came meanwhile.
    if (stop.stop_requested()) return std::nullopt;
    return result;
}

} // namespace trovix::search
