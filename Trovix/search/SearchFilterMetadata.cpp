/*
 * Gathers the ranges and counts a result list offers for filtering, in two passes. The first runs
 * on the calling thread and takes what the items and match counts already hold; the second reads
 * file sizes and tags from the disk in parallel and collects them under one mutex. A stop request
 * seen at the check after either pass yields nothing rather than partial values.
 */
#include "Trovix/search/SearchFilterMetadata.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/search/SearchFilterState.hpp"
#include "UlaTools/Utf8.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace trovix::search {

namespace {

/// Counts per name, canonically equivalent names counting as one under the
/// spelling met first; `names` keeps those spellings in the order first met.
class EquivalentNameCounts {
public:
    // The composed form is the key and the first spelling the value. If "é" comes first as one
    // code point and then as "e" with a combining accent, `names` keeps the first form alone and
    // its count becomes 2.
    void add(const std::string& name) {
        const auto [spelling, added] = spellings.try_emplace(ula::composedIfUtf8(name), name);
        if (added) names.push_back(name);
        ++counts[spelling->second];
    }

    std::vector<std::string> names;
    std::map<std::string, std::int64_t> counts;

private:
    std::unordered_map<std::string, std::string> spellings; // composed form → spelling met first
};

ClosedRange<WallTime> nowRange() {
    const auto& clock = platform::Scheduler::shared().clock();
    const WallTime first = clock.wallNow();
    return {first, clock.wallNow()};
}

} // namespace

const SearchFilterMetadata& SearchFilterMetadata::empty() {
    // Built once, so the dates stay those of the first call however late a later caller asks;
    // computeSearchFilterMetadata reads the time anew for an empty list.
    static const SearchFilterMetadata value = [] {
        SearchFilterMetadata metadata;
        metadata.dateRange = nowRange();
        return metadata;
    }();
    return value;
}

std::optional<SearchFilterMetadata> computeSearchFilterMetadata(const std::vector<PimItem>& items,
                                                                const MatchCounts& matchCounts, std::stop_token stop) {
    SearchFilterMetadata metadata;
    // The minimums start at the largest value so that the first item replaces them. One that still
    // holds it at the end is turned into 0 below.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    WallTime earliest = WallTime::max();
    WallTime latest = WallTime::min();
    std::int64_t fewestPages = largest;
    std::int64_t mostPages = 0;
    std::int64_t fewestMatches = largest;
    std::int64_t mostMatches = 0;
    EquivalentNameCounts folders;
    for (const auto& item : items) {
        if (const auto found = category(item.fileName())) metadata.availableFileTypes.insert(*found);
        earliest = std::min(earliest, item.fileModifiedDate());
        latest = std::max(latest, item.fileModifiedDate());
        fewestPages = std::min(fewestPages, item.totalPageCount());
        mostPages = std::max(mostPages, item.totalPageCount());
        folders.add(item.rootFolderUrl().string());
        const auto count = matchCounts.find(item.combinedHash());
        const std::int64_t matches = count == matchCounts.end() ? 0 : count->second;
        fewestMatches = std::min(fewestMatches, matches);
        mostMatches = std::max(mostMatches, matches);
    }
    if (stop.stop_requested()) return std::nullopt;

    std::mutex gathered;
    std::vector<std::int64_t> sizes; // guarded by gathered
    EquivalentNameCounts tags;       // guarded by gathered
    // Runs on several threads at once. The disk reads happen before the lock is taken, so a slow
    // file doesn't hold up the other readers; only the recording is serialized.
    const auto readFile = [&](const PimItem& item) {
        const bool hasFile = SearchFilterState::hasFile(item);
        const std::int64_t size = hasFile ? SearchFilterState::fileSize(item.urlString()) : 0;
        const auto names = hasFile ? SearchFilterState::finderTags(item.urlString()) : std::vector<std::string>{};
        std::lock_guard lock(gathered);
        sizes.push_back(size);
        for (const auto& name : names) tags.add(name);
    };
    // The arena limits how many threads read at once, whatever the size of the default pool. Grain
    // size 1 lets the work be split down to single files.
    tbb::task_arena readers(static_cast<int>(filterFileReaders));
    readers.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 1), [&](const auto& range) {
            for (std::size_t index = range.begin(); index != range.end() && !stop.stop_requested(); ++index)
                readFile(items[index]);
        });
    });
    // Readers leave their loops early on a stop, so `sizes` and `tags` may cover only part of the
    // items and must not be used.
    if (stop.stop_requested()) return std::nullopt;

    if (!sizes.empty()) {
        const auto [smallest, biggest] = std::minmax_element(sizes.begin(), sizes.end());
        metadata.fileSizeRange = {*smallest, *biggest};
    }
    // Without items `earliest` and `latest` still hold their starting values, which would make an
    // inverted range.
    if (items.empty()) {
        metadata.dateRange = nowRange();
    } else {
        metadata.dateRange = {earliest, latest};
        metadata.pageCountRange = {fewestPages == largest ? 0 : fewestPages, mostPages};
        metadata.matchCountRange = {fewestMatches == largest ? 0 : fewestMatches, mostMatches};
    }
    metadata.availableFinderTags = std::move(tags.names);
    metadata.availableFinderTagColors = std::move(tags.counts);
    metadata.rootFolderCounts = std::move(folders.counts);
    return metadata;
}

} // namespace trovix::search
