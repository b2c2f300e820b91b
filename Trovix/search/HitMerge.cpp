/*
 * Turns the folder hits and mail hits of one search into a single ranked list, and supplies the
 * comparison and duplicate checks this needs. In mergeAndLimit the paths become composed views,
 * firstOfEachPath marks first arrivals, and pointers to the remaining hits go to topPositions.
 * That builds one RankKeys per hit and has positions, not hits, ordered through rankedBefore. Keys
 * and paths are views into the hits or into a deque beside them, so both must stay alive and
 * unmoved until the positions are known.
 */
#include "Trovix/search/HitMerge.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace trovix::search {

namespace {

// The first `end` of `items` in `order` (stableTopPositions): each item's
// keys are worked out once, and only the kept positions are put in order.
// The list ranks by name under the name orders and by date under the others
// (the added date under recentlyAdded); it has no match counts, and equal
// dates keep the order of arrival (no name key).
std::vector<std::uint32_t> topPositions(const std::vector<const PimItem*>& items, SortOrders order, std::size_t end) {
    const bool byName = order == SortOrders::a2z || order == SortOrders::z2a;
    // Views in keys may point into these strings. A deque keeps its elements in place as it grows,
    // whereas a growing vector would move them and leave the views dangling.
    std::deque<std::string> names;
    std::vector<RankKeys> keys;
    keys.reserve(items.size());
    for (const PimItem* item : items) {
        if (byName)
            keys.push_back({.name = nameKeyView(item->fileName(), names)});
        else
            keys.push_back({.date = order == SortOrders::recentlyAdded ? item->addedDate() : item->fileModifiedDate()});
    }
    // The comparison receives positions, which works because keys[i] was built from items[i].
    return stableTopPositions(items.size(), end,
                              [&](std::uint32_t a, std::uint32_t b) { return rankedBefore(keys[a], keys[b], order); });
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
    // With nothing stored the type is 2, so the limit is 250 hits.
    return resultLimit(settings.intValue(SettingsKeys::limitSearchResultsTypeKey, 2));
}

std::string sortNameKey(std::string_view fileName) {
    return ula::lowercasedComposed(fileName);
}

bool addedLater(const PimItem& a, const PimItem& b) {
    return a.addedDate() > b.addedDate();
}

std::string_view nameKeyView(std::string_view fileName, std::deque<std::string>& keys) {
    // An ASCII name comes back with its capitals, as nameBefore folds them. The view refers either
    // to the caller's text or to an element of keys, and both must outlive it.
    if (!ula::containsNonAsciiScalar(fileName)) return fileName;
    return keys.emplace_back(sortNameKey(fileName));
}

// Comparisons are strict, so equal keys give false both ways round. The sort relies on this, and
// stableTopPositions recognises a tie by it.
bool rankedBefore(const RankKeys& a, const RankKeys& b, SortOrders order) {
    switch (order) {
    case SortOrders::a2z:
        return nameBefore(a.name, b.name);
    case SortOrders::z2a:
        // The arguments are swapped rather than the result negated: a negated nameBefore would be
        // true for two equal names and break the strict order.
        return nameBefore(b.name, a.name);
    case SortOrders::new2Old:
    case SortOrders::recentlyAdded:
        if (a.date != b.date) return a.date > b.date;
        return nameBefore(a.name, b.name);
    case SortOrders::old2New:
        if (a.date != b.date) return a.date < b.date;
        return nameBefore(a.name, b.name);
    case SortOrders::relevance:
        // When no counts were filled in, both sides hold the default 1 and the date decides. This
        // is how topPositions ranks relevance.
        if (a.matchCount != b.matchCount) return a.matchCount > b.matchCount;
        if (a.date != b.date) return a.date > b.date;
        return nameBefore(a.name, b.name);
    }
    // Reached only by an order without a case above; there is no ranking to return for it.
    std::abort();
}

bool nameBefore(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        // char may be signed, which would put bytes from 0x80 up before ASCII. As unsigned values,
        // UTF-8 bytes compare in the same order as their scalar values.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    // The shared length is equal, so the shorter name goes first: "Ab" comes before "abc", since
    // both letters match once folded and 2 < 3.
    return a.size() < b.size();
}

std::vector<bool> firstOfEachPath(const std::vector<std::string_view>& paths) {
    std::vector<std::size_t> hashes;
    hashes.reserve(paths.size());
    for (const auto path : paths) hashes.push_back(std::hash<std::string_view>{}(path));
    return firstOfEachPath(paths, hashes);
}

// Equal paths must come with equal hashes, otherwise the search starts at another slot and a
// duplicate can go unnoticed. Positions are stored in 32 bits with the largest value reserved for
// free slots, so the list must be shorter than that.
std::vector<bool> firstOfEachPath(const std::vector<std::string_view>& paths, const std::vector<std::size_t>& hashes) {
    assert(hashes.size() == paths.size());
    // One pass over an open-addressing table of earlier paths, twice as large
    // as the list: a path is compared only with earlier ones of its hash, and
    // the earliest of equal paths is the one in the table.
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t position = std::numeric_limits<std::uint32_t>::max(); // the largest: free
    };
    // The capacity stays a power of two so that the mask can replace a modulo. Nine paths need 18
    // slots, so 16 doubles to 32 and the mask is 31.
    std::size_t capacity = 16;
    while (capacity < paths.size() * 2) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<Slot> table(capacity);
    std::vector<bool> first(paths.size(), true);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t hash = hashes[i];
        // Probing moves to the next slot and wraps at the end. It ends because the table is at
        // most half full, so a free slot is met sooner or later.
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = table[at];
            // Entries are never removed, so reaching a free slot proves that no equal path came
            // earlier.
            if (slot.position == std::numeric_limits<std::uint32_t>::max()) {
                slot = {hash, static_cast<std::uint32_t>(i)};
                break;
            }
            // The hash is a cheap filter and the text decides. Different paths with one hash stay
            // separate, and the later one moves on to another slot.
            if (slot.hash == hash && paths[slot.position] == paths[i]) {
                first[i] = false;
                break;
            }
        }
    }
    return first;
}

std::vector<PimItem> sortedItems(std::vector<PimItem> items, SortOrders order) {
    std::vector<const PimItem*> pointers;
    pointers.reserve(items.size());
    for (const auto& item : items) pointers.push_back(&item);
    std::vector<PimItem> sorted;
    sorted.reserve(items.size());
    // The ranking is finished before the first move, so no key still looks into an item. Each
    // position occurs once, so no item is moved twice.
    for (std::uint32_t position : topPositions(pointers, order, items.size()))
        sorted.push_back(std::move(items[position]));
    return sorted;
}

MergedHits mergeAndLimit(const std::vector<PimItem>& folderHits, bool folderCutShort, const MailSearchResult& mail,
                         SortOrders order, std::int64_t limit) {
    // Canonically equivalent paths are one: plain ASCII paths are their own
    // composed form, only others are composed (kept in `composedPaths`).
    std::deque<std::string> composedPaths;
    std::vector<std::string_view> paths;
    paths.reserve(folderHits.size() + mail.items.size());
    const auto add = [&](const PimItem& hit) {
        std::string_view key = hit.urlString();
        if (ula::containsNonAsciiScalar(key))
            key = composedPaths.emplace_back(ula::composedIfUtf8(key));
        paths.push_back(key);
    };
    // The order of these two loops fixes the layout of paths: folder hit i is at i, mail hit i at
    // folderHits.size() + i. The lookups in first below depend on it, as does the precedence of
    // folder hits.
    for (const auto& hit : folderHits) add(hit);
    for (const auto& hit : mail.items) add(hit);
    const auto first = firstOfEachPath(paths);

    std::vector<const PimItem*> merged;
    merged.reserve(paths.size());
    for (std::size_t i = 0; i < folderHits.size(); ++i)
        if (first[i]) merged.push_back(&folderHits[i]);
    // Taken before the mail hits are appended, so it counts the distinct folder hits alone.
    const auto folderCount = static_cast<std::int64_t>(merged.size());
    for (std::size_t i = 0; i < mail.items.size(); ++i)
        if (first[folderHits.size() + i]) merged.push_back(&mail.items[i]);

    MergedHits result;
    // The minimum is taken in 64-bit signed form because limit may be unlimitedResults; the result
    // is never more than the merged size.
    const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(merged.size())));
    const auto positions = topPositions(merged, order, kept);
    result.items.reserve(kept);
    for (std::uint32_t position : positions) result.items.push_back(*merged[position]);

    const std::int64_t total = folderCount + mail.totalCount;
    // The lower-bound case is tested first, since an incomplete source makes the sum inexact
    // whatever the limit. Otherwise 30 folder hits and a mail total of 10 under a limit of 25 give
    // exact(40), while under a limit of 100 they give complete.
    if (folderCutShort || mail.totalIsLowerBound)
        result.total = ResultTotal::atLeast(total);
    else if (total > limit)
        result.total = ResultTotal::exact(total);
    else
        result.total = ResultTotal::complete();
    return result;
}

} // namespace trovix::search
