#pragma once
// The in-memory catalogue of one searchable folder's PimItem records. The
// folder's data manager adds every item it registers or updates and removes
// the items it deletes; the catalogue never touches a database. It answers, by
// URL, combined hash, shard, processing state, path prefix or substring, which
// items the folder has, and which stored versions of a document are outdated.
//
// Maps (all guarded by Impl::mutex):
//   balancedPimItemsUrlDict  shard (combinedHash % 20) → urlString → item and its
//                            lowercased urlString ("shard maps")
//   pathIndex                the trigrams of the shard maps' lowercased urlStrings
//                            (internal/PathTrigramIndex.hpp), changed with them
//   entriesByHash            combined hash → the shard maps' entries of it, changed
//                            with them, for the lookups by hash
//   allItemsByUrl            every item once per urlString (newest version);
//                            lookups by URL compare the whole URL, so two paths
//                            whose 32-bit hashes agree never answer for each other
//   stateCounts              allItemsByUrl counted by processing state, changed with it
//                            (progress is polled while 100,000 items change)
//   combinedHashesCache      a table of all combined hashes; dropped by every change
//   insertBuffer             urlString → item added one by one, not yet in the shard maps
//
// The maps by urlString are keyed by a view of the text their item holds (a
// folder holds 100,000 paths, each in several maps); lowercased urlStrings are
// kept only where lowercasing changes them.
//
// Invariants: (1) after addPimItem the hash map, allItems and allItemsByUrl hold
// the new version at once; the shard maps get it at the next flush of
// insertBuffer, at most flushIntervalSeconds later. (2) Lookups that read only
// the shard maps (pimItem by combined hash, pimItems by shard and state,
// containsPimItem, pimItemsWithUrlContaining) don't see buffered items. (3) A
// flush merges and empties the buffer under one lock, so no item added during a
// flush is lost. (4) A new catalogue is empty although its folder's index may
// hold documents: it holds every one of them only once the folder's first
// scan has registered them (holdFolder); until then
// a lookup that must be complete asks the item store as well.
//
// Actor: public methods lock the mutex; the flush loop is a repeating timer of
// the shared scheduler that holds the catalogue weakly and stops with it. The
// substring search reads the entries that pathIndex lists under the needle's
// rarest trigram and compares their lowercased URLs, under the lock and
// without copying the maps. Nothing is persisted.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trovix::storage {

class CombinedHashSet;

class PimItemsUrlDictAsync {
public:
    /// Interval of the flush loop that merges added items into the shard maps.
    static constexpr double flushIntervalSeconds = 3.0;

    /// Empty catalogue; starts the flush loop.
    PimItemsUrlDictAsync();
    /// Stops the flush loop.
    ~PimItemsUrlDictAsync();
    PimItemsUrlDictAsync(const PimItemsUrlDictAsync&) = delete;
    PimItemsUrlDictAsync& operator=(const PimItemsUrlDictAsync&) = delete;

    /// Adds or replaces one item (buffered for the shard maps).
    void addPimItem(const PimItem& item);
    /// Merges `items` into every map at once (what the flush loop does with the buffer).
    void mergePimItems(const std::unordered_set<PimItem>& items);
    /// When the catalogue lists an item for each of `storedPaths` (the paths
    /// of the folder's stored documents): it holds every document of its
    /// folder from the next flush of the buffer on, when the shard maps have
    /// them too (invariant 4). True when it will, or does already.
    bool holdFolder(const std::vector<std::string_view>& storedPaths);
    /// True from the flush after a holdFolder() that succeeded (invariant 4).
    bool holdsFolder() const;

    /// The item whose urlString equals `urlString`, or nothing.
    std::optional<PimItem> pimItem(const std::string& urlString) const;
    /// An item with this combined hash from the shard map of combinedHash % 20, or nothing.
    std::optional<PimItem> pimItem(std::uint32_t combinedHash) const;
    /// The items of the shard map `balancerId` (taken as it is) in `processingState`.
    std::unordered_set<PimItem> pimItems(std::uint32_t balancerId, PimItemProcessingStates processingState) const;
    /// True when an item of any shard map is in one of `processingStates`.
    bool containsPimItem(const std::set<PimItemProcessingStates>& processingStates) const;
    /// Number of items of allItems per processing state; states without items
    /// are absent. Kept as the items change: asking costs no walk of the items.
    std::map<PimItemProcessingStates, std::int64_t> processingStateCounts() const;
    /// The newest version of every item whose urlString names an entry
    /// directly inside `folderPath` (exact text), buffered ones included.
    /// Order unspecified.
    std::vector<PimItem> pimItemsInFolder(std::string_view folderPath) const;
    /// For each of `combinedHashes` that a shard map holds, the item
    /// pimItem(combinedHash) gives, under one lock.
    std::unordered_map<std::uint32_t, PimItem> pimItems(const std::unordered_set<std::uint32_t>& combinedHashes) const;
    /// Items of the shard maps and the buffer whose urlString begins with
    /// `prefix` (case-sensitive; "" keeps all), each once; order unspecified.
    std::vector<PimItem> pimItemsWithUrlPrefix(const std::string& prefix) const;
    /// Items of the shard maps whose lowercased urlString contains the
    /// lowercased `text` ("" matches every item); order unspecified.
    std::vector<PimItem> pimItemsWithUrlContaining(const std::string& text) const;
    /// Stored versions of `item`'s document (same urlString) with another
    /// combined hash, one per combined hash; order unspecified.
    std::vector<PimItem> outdatedPimItems(const PimItem& item) const;
    /// For each item with outdated versions: urlString → the first of them; a
    /// later item with the same urlString overwrites an earlier one.
    std::map<std::string, PimItem> outdatedPimItemsByUrl(const std::vector<PimItem>& items) const;
    /// Removes `items` (of shard `balancerId`) wherever the stored entry for
    /// their urlString has their combined hash; newer versions stay.
    void removePimItems(std::uint32_t balancerId, const std::vector<PimItem>& items);
    /// The combined hashes of all items.
    std::unordered_set<std::uint32_t> allCombinedHashes();
    /// The combined hashes of all items as they are now, as a table that is
    /// read without the lock: a search checks each shard's hits against one
    /// such table. A change of the items makes a new one.
    std::shared_ptr<const CombinedHashSet> heldHashes() const;

private:
    /// The hashes allCombinedHashes answers, as a table built when missing.
    /// Call with impl->mutex held.
    std::shared_ptr<const CombinedHashSet> cachedCombinedHashesLocked() const;

    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace trovix::storage
