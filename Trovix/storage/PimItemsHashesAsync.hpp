#pragma once
// PimItemsHashesAsync: per shard number, the document records keyed by their
// combined hash, in memory only.
//
// The item balancer mirrors its shard databases here so that a document can be
// found by combined hash without opening a file; the folder walker keeps one
// of its own. Callers compute the shard (combined hash % 20); the class stores
// what it is given and does not check that hash and shard agree.
//
// Two write modes matter: merge() and updateItem() never overwrite a stored
// item (the stored record wins), insert() always does.
//
// Actor: public methods lock `mutex`; the lookup by URL scans the shards in
// parallel under the lock (read only, in an isolated task arena so the waiting
// thread cannot pick up unrelated work that would need the same lock).

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trovix::storage {

class PimItemsHashesAsync {
public:
    using ItemsByHash = std::unordered_map<std::uint32_t, PimItem>;

    /// Adds every entry whose hash the shard does not hold yet; stored items stay.
    void merge(const ItemsByHash& items, std::uint32_t balancerId);
    /// Stores `item` under the hash only when the shard holds nothing there.
    void updateItem(const PimItem& item, std::uint32_t combinedHash, std::uint32_t balancerId);
    /// The item stored under the hash in that shard.
    std::optional<PimItem> pimItem(std::uint32_t combinedHash, std::uint32_t balancerId) const;
    /// The stored items of the listed hashes of one shard; hashes not held are
    /// left out, a hash listed twice gives one entry.
    ItemsByHash pimItems(std::uint32_t balancerId, const std::vector<std::uint32_t>& combinedHashes) const;
    /// Stores `item` under the hash, replacing what was there.
    void insert(const PimItem& item, std::uint32_t combinedHash, std::uint32_t balancerId);
    /// Removes the hashes from the shard; hashes not held are ignored.
    void remove(const std::set<std::uint32_t>& combinedHashes, std::uint32_t balancerId);
    /// The item whose urlString equals `urlString` exactly (no normalisation),
    /// searched in the shards 0..19 in parallel. When several shards hold one,
    /// any of them may be returned.
    std::optional<PimItem> pimItem(std::string_view urlString) const;
    /// Every stored item whose urlString names an entry directly inside
    /// `folderPath` (exact text), all versions of a path included, in one pass
    /// over the shards. Order unspecified.
    std::vector<PimItem> pimItemsInFolder(std::string_view folderPath) const;
    /// Every stored item whose urlString, lower-cased as ula::lowercased does,
    /// contains `lowercasedNeedle` ("" matches every item), all versions of a
    /// path included, in one pass over the shards. Order unspecified.
    std::vector<PimItem> pimItemsWithUrlContaining(std::string_view lowercasedNeedle) const;
    /// Whether each of `combinedHashes` is stored, each looked up in the map of
    /// its own shard (combined hash % 20), under one lock.
    std::vector<bool> holdsEach(const std::vector<std::uint32_t>& combinedHashes) const;

private:
    mutable std::mutex mutex;
    std::map<std::uint32_t, ItemsByHash> pimItemsDict;  // guarded by mutex; shard → hash → item
};

} // namespace trovix::storage
