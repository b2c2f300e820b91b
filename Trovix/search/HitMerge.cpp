#include "Trovix/search/HitMerge.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>

namespace trovix::search {

namespace {

// Lower-cased with the default full mapping (no locale rules), then composed.
std::string nameKey(const std::string& fileName) {
    return ula::composedIfUtf8(ula::lowercased(fileName));
}

// A stable sort of the items by a key computed once per item.
template <typename Key, typename Before>
std::vector<PimItem> sortedByKey(std::vector<PimItem> items, Key&& key, Before&& before) {
    using KeyType = std::invoke_result_t<Key&, const PimItem&>;
    std::vector<std::pair<KeyType, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key(items[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    std::vector<PimItem> sorted;
    sorted.reserve(items.size());
    for (const auto& [k, index] : keyed) sorted.push_back(std::move(items[index]));
    return sorted;
}

} // namespace

std::int64_t resultLimit(std::int64_t limitSearchResultsType) {
    switch (limitSearchResultsType) {
    case 0:
        return 25;
    case 1:
        return 100;
    case 2:
        return 250;
    case 3:
        return 500;
    case 4:
        return 1000;
    default:
        return unlimitedResults;
    }
}

std::int64_t resultLimit(const platform::SettingsStore& settings) {
    return resultLimit(settings.intValue(SettingsKeys::limitSearchResultsTypeKey, 2));
}

bool addedLater(const PimItem& a, const PimItem& b) {
    return a.addedDate() > b.addedDate();
}

std::vector<PimItem> sortedItems(std::vector<PimItem> items, SortOrders order) {
    const auto modified = [](const PimItem& item) { return item.fileModifiedDate(); };
    switch (order) {
    case SortOrders::a2z:
        return sortedByKey(
            std::move(items), [](const PimItem& i) { return nameKey(i.fileName()); }, std::less<>{});
    case SortOrders::z2a:
        return sortedByKey(
            std::move(items), [](const PimItem& i) { return nameKey(i.fileName()); }, std::greater<>{});
    case SortOrders::new2Old:
    case SortOrders::relevance:
        return sortedByKey(std::move(items), modified, std::greater<>{});
    case SortOrders::old2New:
        return sortedByKey(std::move(items), modified, std::less<>{});
    case SortOrders::recentlyAdded:
        std::stable_sort(items.begin(), items.end(), addedLater);
        return items;
    }
    return items;
}

MergedHits mergeAndLimit(const std::vector<PimItem>& folderHits, bool folderCutShort, const MailSearchResult& mail,
                         SortOrders order, std::int64_t limit) {
    std::unordered_set<std::string> seen;
    std::vector<PimItem> merged;
    const auto add = [&](const PimItem& hit) {
        if (seen.insert(ula::composedIfUtf8(hit.urlString())).second) merged.push_back(hit);
    };
    for (const auto& hit : folderHits) add(hit);
    const auto folderCount = static_cast<std::int64_t>(merged.size());
    for (const auto& hit : mail.items) add(hit);

    MergedHits result;
    result.items = sortedItems(std::move(merged), order);
    const std::int64_t total = folderCount + mail.totalCount;
    if (static_cast<std::int64_t>(result.items.size()) > limit)
        result.items.erase(result.items.begin() + limit, result.items.end());
    if (folderCutShort || mail.totalIsLowerBound)
        result.total = ResultTotal::atLeast(total);
    else if (total > limit)
        result.total = ResultTotal::exact(total);
    else
        result.total = ResultTotal::complete();
    return result;
}

} // namespace trovix::search
