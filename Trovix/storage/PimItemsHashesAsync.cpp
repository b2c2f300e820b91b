// PimItemsHashesAsync.cpp — per-shard item maps behind one mutex.
#include "Trovix/storage/PimItemsHashesAsync.hpp"

#include "Trovix/storage/ShardLayout.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>

namespace trovix::storage {

namespace {

/// True when `text`, lower-cased as ula::lowercased does, contains `needle`
/// (lower-cased). An ASCII text is compared letter by letter without a copy:
/// the lookup passes over every stored path.
bool lowercasedContains(std::string_view text, std::string_view needle) {
    // Just `text` is lower-cased here, so a needle holding a capital letter would not match. A
    // path with non-ASCII characters needs the full conversion, because the letter rule below
    // knows only A to Z.
    if (ula::containsNonAsciiScalar(text)) return ula::lowercased(text).find(needle) != std::string::npos;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // For "/Docs/A.PDF" and the needle "a.pdf", the stored 'A' is lowered as it is compared and
    // the match is found without allocating a string.
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char inText, char inNeedle) { return lower(inText) == inNeedle; }) != text.end();
}

} // namespace

void PimItemsHashesAsync::merge(const ItemsByHash& items, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    // The subscript creates the shard's map on first use, even when `items` is empty.
    auto& shard = pimItemsDict[balancerId];
    for (const auto& [hash, item] : items)
        shard.try_emplace(hash, item);
}

void PimItemsHashesAsync::updateItem(const PimItem& item, std::uint32_t combinedHash, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    pimItemsDict[balancerId].try_emplace(combinedHash, item);
}

std::optional<PimItem> PimItemsHashesAsync::pimItem(std::uint32_t combinedHash, std::uint32_t balancerId) const
{
    std::lock_guard lock(mutex);
    auto shard = pimItemsDict.find(balancerId);
    if (shard == pimItemsDict.end())
        return std::nullopt;
    // The lookups use find() instead of the subscript, which would add an empty shard and is not
    // available in a const method.
    auto it = shard->second.find(combinedHash);
    if (it == shard->second.end())
        return std::nullopt;
    // The caller gets a PimItem of its own, since a reference into the map could dangle once the
    // lock is released and remove() runs.
    return it->second;
}

PimItemsHashesAsync::ItemsByHash PimItemsHashesAsync::pimItems(std::uint32_t balancerId,
                                                               const std::vector<std::uint32_t>& combinedHashes) const
{
    std::lock_guard lock(mutex);
    ItemsByHash found;
    auto shard = pimItemsDict.find(balancerId);
    if (shard == pimItemsDict.end())
        return found;
    // An upper bound: hashes that are not held or are listed twice leave room unused.
    found.reserve(combinedHashes.size());
    for (std::uint32_t hash : combinedHashes) {
        auto it = shard->second.find(hash);
        if (it != shard->second.end())
            found.try_emplace(hash, it->second);
    }
    return found;
}

void PimItemsHashesAsync::insert(const PimItem& item, std::uint32_t combinedHash, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    pimItemsDict[balancerId].insert_or_assign(combinedHash, item);
}

void PimItemsHashesAsync::remove(const std::set<std::uint32_t>& combinedHashes, std::uint32_t balancerId)
{
    std::lock_guard lock(mutex);
    auto shard = pimItemsDict.find(balancerId);
    if (shard == pimItemsDict.end())
        return;
    // The shard's map stays in place even when its last item is erased.
    for (std::uint32_t hash : combinedHashes)
        shard->second.erase(hash);
}

std::optional<PimItem> PimItemsHashesAsync::pimItem(std::string_view urlString) const
{
    std::lock_guard lock(mutex);
    // Points into the maps without copying. The pointer stays valid because the mutex is held
    // until the item has been copied below.
    std::atomic<const PimItem*> first{nullptr};
    tbb::this_task_arena::isolate([&] {
        // The tasks only read the maps, so they need no locking among themselves. Shards numbered
        // `shardCount` or higher are not searched here, unlike in the folder and substring scans.
        tbb::parallel_for(std::uint32_t{0}, shardCount, [&](std::uint32_t balancerId) {
            auto shard = pimItemsDict.find(balancerId);
            if (shard == pimItemsDict.end())
                return;
            for (const auto& [hash, item] : shard->second) {
                if (item.urlString() == urlString) {
                    // Must be null for every attempt: the exchange succeeds only while `first` is
                    // still null, so the first task to report wins and later matches are dropped.
                    const PimItem* expected = nullptr;
                    first.compare_exchange_strong(expected, &item);
                    // Ends this shard's task only; the other shards are still scanned.
                    return;
                }
            }
        });
    });
    if (const PimItem* found = first.load())
        return *found;
    return std::nullopt;
}

std::vector<PimItem> PimItemsHashesAsync::pimItemsInFolder(std::string_view folderPath) const
{
    std::lock_guard lock(mutex);
    std::vector<PimItem> found;
    for (const auto& [balancerId, shard] : pimItemsDict)
        for (const auto& [hash, item] : shard)
            if (ula::isDirectChildPath(item.urlString(), folderPath))
                found.push_back(item);
    return found;
}

std::vector<PimItem> PimItemsHashesAsync::pimItemsWithUrlContaining(std::string_view lowercasedNeedle) const {
    std::lock_guard lock(mutex);
    std::vector<PimItem> found;
    for (const auto& [balancerId, shard] : pimItemsDict)
        for (const auto& [hash, item] : shard)
            if (lowercasedContains(item.urlString(), lowercasedNeedle)) found.push_back(item);
    return found;
}

std::vector<bool> PimItemsHashesAsync::holdsEach(const std::vector<std::uint32_t>& combinedHashes) const {
    std::lock_guard lock(mutex);
    // Starts all false and keeps the order of the input, so a hash listed twice is answered twice.
    std::vector<bool> held(combinedHashes.size());
    for (std::size_t i = 0; i < combinedHashes.size(); ++i) {
        // Hash 47 is looked up in shard 7 (47 % 20). An item stored under another shard number
        // counts as not held.
        const auto shard = pimItemsDict.find(balancerIdFor(combinedHashes[i]));
        held[i] = shard != pimItemsDict.end() && shard->second.contains(combinedHashes[i]);
    }
    return held;
}

} // namespace trovix::storage
