/*
 * Builds the sorted rows of a folder from the disk and the index, and finds the places of rows
 * that change later. loadFolderContent lists the directory, matches the entries with the documents
 * StoredFolderItems has gathered, and sorts the result. insertionIndex, sortedInsertionPlaces and
 * keepsPlace then work on such a list without sorting it again. They count on rows sorted by the
 * same folderOrder with the back row on top; in rows sorted another way their binary searches and
 * neighbour tests give wrong places.
 */
#include "Trovix/search/FolderContent.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace trovix::search {

namespace {

bool isBackRow(const PimItem& item) {
    return item.type() == PimItemTypes::folderBackNavigationItem;
}

/// A file the index doesn't know yet, listed with the state its processing
/// would give it and `combinedHash`.
PimItem newFileRow(const PimItem& entry, std::uint32_t combinedHash) {
    const auto state = indexing::isSupportedFile(entry.url()) ? PimItemProcessingStates::readyForProcessing
                                                              : PimItemProcessingStates::notSupported;
    // The hash is a parameter because the entry's own may belong to another document, in which
    // case the caller passes 0.
    return PimItem(entry.id(), entry.urlString(), entry.fileName(), combinedHash, entry.contentHash(),
                   entry.totalPageCount(), entry.fileModifiedDate(), entry.fileCreatedDate(),
                   entry.fileContentCreatedDate(), PimItemTypes::file, entry.searchResultType(), state,
                   entry.rootFolderUrl(), entry.mailbox(), std::nullopt);
}

/// The folder's stored documents: by path, the item maps' newest version
/// first, then the item store's; by combined hash, those of the requested
/// hashes that either holds (a document stored under another spelling of its
/// path, or another file's: the item store gives a file whose hash is taken
/// another identity).
class StoredFolderItems {
public:
    StoredFolderItems(indexing::BalancedDataManager& manager, const std::string& folderPath) : manager(manager) {
        // try_emplace leaves a path that is already present alone, so the order of the two loops
        // decides which version wins: swapped, the item store's would hide the newer one of the
        // item maps.
        for (auto& item : manager.pimItemsDict().pimItemsInFolder(folderPath))
            byUrl.try_emplace(item.urlString(), std::move(item));
        for (auto& item : manager.databaseBalancer().pimItemsInFolder(folderPath))
            byUrl.try_emplace(item.urlString(), std::move(item));
    }

    // The pointer stays valid as long as this object, since byUrl doesn't change after the
    // constructor.
    const PimItem* forUrl(const std::string& urlString) const {
        const auto found = byUrl.find(urlString);
        return found == byUrl.end() ? nullptr : &found->second;
    }

    // Replaces what an earlier call found, so all hashes must come in one call, made before
    // forHash; pointers from forHash don't outlive the next call.
    void findHashes(const std::unordered_set<std::uint32_t>& hashes) {
        if (hashes.empty()) return;
        byHash = manager.pimItemsDict().pimItems(hashes);
        // The hashes the item maps lack are grouped by shard, so the item store is asked once per
        // shard: three missing hashes in two shards make two calls.
        std::map<std::uint32_t, std::vector<std::uint32_t>> missingByShard;
        for (const std::uint32_t hash : hashes)
            if (!byHash.contains(hash)) missingByShard[balancerIdForHash(hash)].push_back(hash);
        auto& itemStore = manager.databaseBalancer().pimItemsHashesDict();
        for (const auto& [shard, missing] : missingByShard)
            for (auto& [hash, item] : itemStore.pimItems(shard, missing)) byHash.try_emplace(hash, std::move(item));
    }

    const PimItem* forHash(std::uint32_t combinedHash) const {
        const auto found = byHash.find(combinedHash);
        return found == byHash.end() ? nullptr : &found->second;
    }

private:
    // Held by reference, so the manager must outlive this object.
    indexing::BalancedDataManager& manager;
    std::unordered_map<std::string, PimItem> byUrl;
    std::unordered_map<std::uint32_t, PimItem> byHash;
};

/// The folder's path without trailing separators, so that its parent path is
/// the folder above it.
fs::path withoutTrailingSeparator(fs::path url) {
    // "/a/b/" has the parent path "/a/b", the folder itself, but "/a/b" has "/a". The size test
    // keeps the root "/" from becoming empty.
    std::string text = url.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

} // namespace

std::vector<PimItem> folderEntryRows(const fs::path& folderUrl, const fs::path& rootFolderUrl) {
    std::vector<PimItem> rows;
    const auto entries = ula::directoryContents(folderUrl);
    // To the caller, a folder that can't be listed looks the same as an empty one.
    if (!entries) return rows;
    rows.reserve(entries->size());
    for (const auto& entry : *entries)
        rows.push_back(indexing::pimItemForFileSystemUrl(entry, rootFolderUrl, ula::isPlainDirectory(entry)));
    return rows;
}

// Serves as the comparison of the stable sort and of the binary searches below, so it has to stay
// a strict weak order: two equal rows give false both ways.
bool folderOrder(SortOrders order, const PimItem& a, const PimItem& b) {
    switch (order) {
    case SortOrders::a2z:
    case SortOrders::relevance: // folder rows have no relevance
        return indexing::nameAscending(a, b);
    case SortOrders::z2a:
        return indexing::nameDescending(a, b);
    case SortOrders::new2Old:
        return indexing::dateOrder(a, b, indexing::nameAscending, indexing::modifiedDateKey, true);
    case SortOrders::old2New:
        return indexing::dateOrder(a, b, indexing::nameAscending, indexing::modifiedDateKey, false);
    case SortOrders::recentlyAdded:
        return indexing::dateOrder(a, b, indexing::nameAscending, indexing::addedDateKey, true);
    }
    std::abort();
}

std::vector<PimItem> sortedFolderItems(const std::vector<PimItem>& rows, SortOrders order) {
    std::vector<PimItem> sorted;
    sorted.reserve(rows.size());
    // The back row is left out of the sort, since folderOrder would place it by its name or date
    // like any other row.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(sorted),
                 [](const PimItem& row) { return !isBackRow(row); });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [order](const PimItem& a, const PimItem& b) { return folderOrder(order, a, b); });
    if (const auto back = std::find_if(rows.begin(), rows.end(), isBackRow); back != rows.end())
        sorted.insert(sorted.begin(), *back);
    return sorted;
}

bool rowsAreUnchanged(const std::vector<PimItem>& a, const std::vector<PimItem>& b) {
    // With both end iterators given, std::equal also returns false for lists of different lengths
    // instead of reading past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PimItem& x, const PimItem& y) {
        return x.id() == y.id() && x.urlString() == y.urlString() && x.processingState() == y.processingState() &&
               x.fileName() == y.fileName() && x.fileModifiedDate() == y.fileModifiedDate() &&
               x.totalPageCount() == y.totalPageCount() && x.indexedDate() == y.indexedDate();
    });
}

std::size_t insertionIndex(const std::vector<PimItem>& rows, const PimItem& item, std::size_t currentIndex,
                           bool forceSort, SortOrders order) {
    const bool byName = order == SortOrders::a2z || order == SortOrders::z2a || order == SortOrders::relevance;
    // The returned index isn't checked against the rows, so the caller must pass one that fits
    // them.
    if (!forceSort && byName) return currentIndex;
    // The rows are sorted below the back row at the top: a binary search
    // finds the first row that `item` sorts before.
    const auto first = std::find_if_not(rows.begin(), rows.end(), isBackRow);
    // The predicate holds for rows that sort before the item or equal it, so the item lands after
    // its equals. Under new2Old, with a back row and files of days 9, 5 and 2, a file of day 4
    // gets index 3.
    const auto place = std::partition_point(
        first, rows.end(), [&](const PimItem& row) { return !folderOrder(order, item, row); });
    return static_cast<std::size_t>(place - rows.begin());
}

std::vector<std::size_t> sortedInsertionPlaces(const std::vector<PimItem>& rows, std::vector<PimItem>& arriving,
                                               SortOrders order) {
    const auto precedes = [order](const PimItem& a, const PimItem& b) { return folderOrder(order, a, b); };
    std::stable_sort(arriving.begin(), arriving.end(), precedes);
    // Each new row goes before the first row it sorts before; comparing
    // names is costly, so the places are found by binary search from the
    // place of the new row before (a few comparisons per new row).
    std::vector<std::size_t> places;
    places.reserve(arriving.size());
    auto next = std::find_if_not(rows.begin(), rows.end(), isBackRow);
    for (const auto& item : arriving) {
        // As the arriving rows are sorted, none belongs before the place of the one ahead of it,
        // so the search can start there. Without the sort above it would miss places further up.
        next = std::upper_bound(next, rows.end(), item, precedes);
        // Adding places.size() counts the new rows already put in further up. Under a2z, with rows
        // B, D and arriving A, C, E, the search gives 0, 1, 2 and the places become 0, 2, 4.
        places.push_back(static_cast<std::size_t>(next - rows.begin()) + places.size());
    }
    return places;
}

bool keepsPlace(const std::vector<PimItem>& rows, const PimItem& item, std::size_t index, SortOrders order) {
    const bool byName = order == SortOrders::a2z || order == SortOrders::z2a || order == SortOrders::relevance;
    if (byName) return true;
    // The two tests differ on equal rows because insertionIndex puts an item after its equals: an
    // equal row before it is fine, but an equal row after it means the item would move down.
    const bool afterPrevious = index == 0 || isBackRow(rows[index - 1]) || !folderOrder(order, item, rows[index - 1]);
    const bool beforeNext = index + 1 >= rows.size() || folderOrder(order, item, rows[index + 1]);
    return afterPrevious && beforeNext;
}

std::optional<std::vector<PimItem>> loadFolderContent(const indexing::CoreManagerData& registry,
                                                      const PimItem& folderItem, bool isSearchableFolder,
                                                      SortOrders order, std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    const fs::path folderUrl = withoutTrailingSeparator(folderItem.url());
    const fs::path& rootFolderUrl = folderItem.rootFolderUrl();
    const auto entries = folderEntryRows(folderUrl, rootFolderUrl);

    std::vector<PimItem> rows;
    rows.reserve(entries.size() + 1);
    if (!isSearchableFolder) rows.push_back(indexing::parentFolderItem(folderUrl.parent_path(), rootFolderUrl));

    const auto manager = registry.manager(rootFolderUrl);
    // Without a manager there are no stored documents to match, so files become new rows that keep
    // their own hash.
    if (!manager) {
        for (const auto& entry : entries)
            rows.push_back(entry.type() == PimItemTypes::folder ? entry : newFileRow(entry, entry.combinedHash()));
        return sortedFolderItems(rows, order);
    }

    StoredFolderItems stored(*manager, ula::nfcPath(folderUrl).string());
    // Collected before the rows are built, so that one findHashes call serves the whole folder. A
    // combined hash of 0 counts as no hash here and below; otherwise all files without one would
    // match the same document.
    std::unordered_set<std::uint32_t> unmatchedHashes;
    for (const auto& entry : entries)
        if (entry.type() == PimItemTypes::file && entry.combinedHash() != 0 && !stored.forUrl(entry.urlString()))
            unmatchedHashes.insert(entry.combinedHash());
    stored.findHashes(unmatchedHashes);

    // The path is tried before the hash. Take a file with hash 7 whose path isn't stored: if the
    // document under 7 has the same path after nfcPath, that document is the row; if it has
    // another path, the file becomes a new row with hash 0; if nothing holds 7, the new row keeps
    // 7.
    for (const auto& entry : entries) {
        if (stop.stop_requested()) return std::nullopt;
        if (const auto* byUrl = stored.forUrl(entry.urlString()))
            rows.push_back(*byUrl);
        else if (entry.type() == PimItemTypes::folder)
            rows.push_back(entry);
        else if (const auto* byHash = entry.combinedHash() != 0 ? stored.forHash(entry.combinedHash()) : nullptr;
                 byHash && ula::nfcPath(byHash->url()).string() == entry.urlString())
            rows.push_back(*byHash); // stored under another spelling of the path
        else
            // A hash another document holds is that one's identity, not this file's.
            rows.push_back(newFileRow(entry, byHash ? 0 : entry.combinedHash()));
    }
    // Catches a stop that came during the last entry, or in a folder without entries, before time
    // goes into the sort.
    if (stop.stop_requested()) return std::nullopt;
    return sortedFolderItems(rows, order);
}

} // namespace trovix::search
