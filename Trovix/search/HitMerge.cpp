#include "Trovix/search/HitMerge.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>

namespace trovix::search {

namespace {

// Positions of `items` in `order`: a stable sort by a key computed once per
// item, so equal keys keep their input order. Only positions move, not items.
template <typename Key, typename Before>
std::vector<std::size_t> orderByKey(const std::vector<const PimItem*>& items, Key&& key, Before&& before) {
    using KeyType = std::invoke_result_t<Key&, const PimItem&>;
    std::vector<KeyType> keys;
    keys.reserve(items.size());
    for (const PimItem* item : items) keys.push_back(key(*item));
    std::vector<std::size_t> positions(items.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return before(keys[a], keys[b]); });
    return positions;
}

std::vector<std::size_t> sortedPositions(const std::vector<const PimItem*>& items, SortOrders order) {
    const auto name = [](const PimItem& i) { return sortNameKey(i.fileName()); };
    const auto modified = [](const PimItem& i) { return i.fileModifiedDate(); };
    switch (order) {
    case SortOrders::a2z:
        return orderByKey(items, name, std::less<>{});
    case SortOrders::z2a:
        return orderByKey(items, name, std::greater<>{});
    case SortOrders::new2Old:
    case SortOrders::relevance:
        return orderByKey(items, modified, std::greater<>{});
    case SortOrders::old2New:
        return orderByKey(items, modified, std::less<>{});
    case SortOrders::recentlyAdded: {
        std::vector<std::size_t> positions(items.size());
        std::iota(positions.begin(), positions.end(), std::size_t{0});
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return addedLater(*items[a], *items[b]); });
        return positions;
    }
    }
    return {};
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

std::string sortNameKey(std::string_view fileName) {
    const bool ascii = std::all_of(fileName.begin(), fileName.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) return ula::composedIfUtf8(ula::lowercased(fileName));
    std::string key(fileName);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

bool addedLater(const PimItem& a, const PimItem& b) {
    return a.addedDate() > b.addedDate();
}

std::vector<PimItem> sortedItems(std::vector<PimItem> items, SortOrders order) {
    std::vector<const PimItem*> pointers;
    pointers.reserve(items.size());
    for (const auto& item : items) pointers.push_back(&item);
    std::vector<PimItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t position : sortedPositions(pointers, order)) sorted.push_back(std::move(items[position]));
    return sorted;
}

MergedHits mergeAndLimit(const std::vector<PimItem>& folderHits, bool folderCutShort, const MailSearchResult& mail,
                         SortOrders order, std::int64_t limit) {
    // Plain ASCII paths are their own composed form: only others are composed.
    std::deque<std::string> composedPaths;
    std::unordered_set<std::string_view> seen;
    std::vector<const PimItem*> merged;
    const auto add = [&](const PimItem& hit) {
        std::string_view key = hit.urlString();
        if (std::any_of(key.begin(), key.end(), [](char c) { return (c & 0x80) != 0; }))
            key = composedPaths.emplace_back(ula::composedIfUtf8(key));
        if (seen.insert(key).second) merged.push_back(&hit);
    };
    for (const auto& hit : folderHits) add(hit);
    const auto folderCount = static_cast<std::int64_t>(merged.size());
    for (const auto& hit : mail.items) add(hit);

    MergedHits result;
    const auto positions = sortedPositions(merged, order);
    const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(merged.size())));
    result.items.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) result.items.push_back(*merged[positions[i]]);

    const std::int64_t total = folderCount + mail.totalCount;
    if (folderCutShort || mail.totalIsLowerBound)
        result.total = ResultTotal::atLeast(total);
    else if (total > limit)
        result.total = ResultTotal::exact(total);
    else
        result.total = ResultTotal::complete();
    return result;
}

} // namespace trovix::search
