// SqliteDatabaseBalancer.cpp — routing of item operations to shards, and the
// in-memory views of a folder's documents.
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/internal/FolderName.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace trovix::storage {
using internal::folderName;

// Sends each operation to the shard that balancerIdFor gives for a combined hash, and keeps
// in-memory views beside the shard files. loadAllShards fills the views; insertPimItems and
// markTombstones change them before writing the shard, so a failed write is reported while the
// views keep the change. identityFor picks the value a document is stored under, and handedOut and
// assignments remember it until an insert or a withdrawal settles it. Methods ending in Locked
// expect their caller to hold mutex, except rowsAllowLocked, which runs under assignmentMutex
// because it reads a shard.
SqliteDatabaseBalancer::SqliteDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                                               std::filesystem::path storageDirectory)
    : shardLimit(loadBalancerCount), rootFolder(std::move(rootFolderUrl)), stores(rootFolder, std::move(storageDirectory))
{
}

// The lease lives until the operation has returned, so the store is used and the result built
// under the shard's guard. The plain auto return type yields a value, not a reference into a store
// that may be closed once the lease ends.
template <typename Operation>
auto SqliteDatabaseBalancer::withShard(std::uint32_t balancerId, Operation&& operation)
{
    auto lent = stores.lease(balancerId);
    return operation(lent.store());
}

// The argument only feeds the log line; the load covers the folder and directory given to the
// constructor.
void SqliteDatabaseBalancer::initializeAsync(const std::filesystem::path& rootFolderUrl)
{
    loadAllShards();
    ula::logMessage("initializeAsyncCompleted " + folderName(rootFolderUrl) + " " +
                    std::to_string(hashSet.totalCount()));
}

void SqliteDatabaseBalancer::loadAllShards()
{
    fanOutOverShards(
        shardLimit,
        [this](std::uint32_t shard) {
            return withShard(shard, [](PimItemSqliteManager_v2& store) { return store.getAllUrlPaths(); });
        },
        [this](std::uint32_t shard, std::optional<AllDbDataResultPackage> package) {
            asyncModifyPimItemsDict(shard, package);
        });
}

// An absent package changes nothing, so that shard adds no items to the views while the other
// shards still load.
void SqliteDatabaseBalancer::asyncModifyPimItemsDict(std::uint32_t balancerId,
                                                     const std::optional<AllDbDataResultPackage>& package)
{
    if (!package)
        return;
    if (!package->combinedUrlHashesDict.empty())
        ula::logMessage("asyncModifyPimItemsDict " + std::to_string(balancerId) + " " +
                        std::to_string(package->combinedUrlHashesDict.size()));
    // Must come before rememberPathLocked below, which looks up a path's other hashes in
    // itemsByHash and drops those it does not find there.
    itemsByHash.merge(package->pimItemsHashesDict, balancerId);
    // A document stored under another value than its path and time give got
    // it after a collision: that version keeps it (rule 2).
    std::vector<std::pair<const PimItem*, std::uint32_t>> assigned;
    // Worked out before the mutex is taken, with pointers into the package, which outlives them. A
    // row stored under 65 whose path and time give 45 is recorded as {45, 65, true}, so
    // identityFor answers 65 for that version again.
    for (const auto& [hash, item] : package->pimItemsHashesDict)
        if (const std::uint32_t computed = combinedHash(item.url(), item.fileModifiedDate()); computed != hash)
            assigned.emplace_back(&item, computed);
    {
        std::lock_guard lock(mutex);
        for (const auto& [hash, item] : package->pimItemsHashesDict)
            rememberPathLocked(item);
        for (const auto& [item, computed] : assigned)
            assignments[item->urlString()] = Assignment{computed, item->combinedHash(), true};
    }
    hashSet.insert(package->combinedUrlHashesDict, balancerId);
}

std::optional<PimItem> SqliteDatabaseBalancer::itemOfPathLocked(std::string_view urlString) const
{
    const auto found = sqlitePathHashLookup.find(ula::djb2Hash(urlString));
    if (found == sqlitePathHashLookup.end())
        return std::nullopt;
    // The key is a 32-bit hash: other URLs may share it, so only the item
    // with this very URL answers.
    for (const std::uint32_t hash : found->second)
        if (auto item = itemsByHash.pimItem(hash, balancerIdFor(hash)); item && item->urlString() == urlString)
            return item;
    return std::nullopt;
}

// Makes this version the only one its path leads to. The bucket loses the item's own hash (so it
// is not listed twice), hashes whose item is gone and older versions of the same URL; other URLs
// that share the path hash stay. If 7 is a.txt and 9 is b.txt, a new version 27 of a.txt turns {7,
// 9} into {9, 27}.
void SqliteDatabaseBalancer::rememberPathLocked(const PimItem& item)
{
    auto& bucket = sqlitePathHashLookup[ula::djb2Hash(item.urlString())];
    std::erase_if(bucket, [&](std::uint32_t hash) {
        if (hash == item.combinedHash())
            return true;
        const auto held = itemsByHash.pimItem(hash, balancerIdFor(hash));
        return !held || held->urlString() == item.urlString();
    });
    bucket.push_back(item.combinedHash());
}

void SqliteDatabaseBalancer::forgetPathLocked(const PimItem& item)
{
    const auto found = sqlitePathHashLookup.find(ula::djb2Hash(item.urlString()));
    if (found == sqlitePathHashLookup.end())
        return;
    // A newer version of the same file (another combined hash) stays.
    std::erase(found->second, item.combinedHash());
    if (found->second.empty())
        sqlitePathHashLookup.erase(found);
}

// handedOut is asked first because a value counts as taken from the moment identityFor gives it
// out, before its item reaches itemsByHash. An absent answer speaks for memory only; the shard's
// rows may still use the value.
std::optional<std::string> SqliteDatabaseBalancer::holderLocked(std::uint32_t identity) const
{
    if (const auto found = handedOut.find(identity); found != handedOut.end())
        return found->second;
    if (const auto item = itemsByHash.pimItem(identity, balancerIdFor(identity)))
        return item->urlString();
    return std::nullopt;
}

void SqliteDatabaseBalancer::handOutLocked(const std::string& urlString, std::uint32_t computed,
                                           std::uint32_t identity)
{
    Assignment& entry = assignments[urlString];
    // Frees the value this URL was given earlier but never stored, so that it does not stay taken.
    // For a new URL the map has just made a default entry; the URL comparison keeps that from
    // freeing another document's value.
    if (!entry.stored)
        if (const auto earlier = handedOut.find(entry.identity);
            earlier != handedOut.end() && earlier->second == urlString)
            handedOut.erase(earlier);
    entry = Assignment{computed, identity, false};
    handedOut[identity] = urlString;
}

// Ends the time a value spends in handedOut. After a store, the assignment stays only if the
// identity differs from the computed value: {45, 65} is still needed to find 65, while {45, 45}
// can go because itemsByHash names the holder. An assignment that already points to another
// identity is left alone, so settling an old version does not disturb a newer one.
void SqliteDatabaseBalancer::settleIdentityLocked(const std::string& urlString, std::uint32_t identity, bool stored)
{
    if (const auto found = handedOut.find(identity); found != handedOut.end() && found->second == urlString)
        handedOut.erase(found);
    const auto entry = assignments.find(urlString);
    if (entry == assignments.end() || entry->second.identity != identity)
        return;
    if (stored && entry->second.computed != identity)
        entry->second.stored = true;
    else
        assignments.erase(entry);
}

// Adding shardCount keeps the remainder, and with it the shard. The limit is tested by subtraction
// because the sum itself could overflow. With 20 shards, 45 gives 65, 4294967290 starts again at
// 10, and 4294967280, whose remainder is 0, at 20.
std::uint32_t SqliteDatabaseBalancer::nextInShard(std::uint32_t identity)
{
    constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    if (identity <= largest - shardCount)
        return identity + shardCount;
    // Past the top the shard's values start again from its smallest one but
    // 0, which marks rows that are no documents.
    const std::uint32_t first = identity % shardCount;
    return first == 0 ? shardCount : first;
}

// Allows the identity when each row under it has this very URL, which includes finding no row at
// all, since all_of is true for an empty list.
bool SqliteDatabaseBalancer::rowsAllowLocked(const std::string& urlString, std::uint32_t identity)
{
    // A shard that can't be read can't say; its writes fail anyway.
    const auto paths = withShard(balancerIdFor(identity),
                                 [&](PimItemSqliteManager_v2& store) { return store.pathsOfRows(identity); });
    return !paths || std::all_of(paths->begin(), paths->end(), [&](const std::string& path) { return path == urlString; });
}

std::uint32_t SqliteDatabaseBalancer::identityFor(const std::string& urlString, std::uint32_t computed)
{
    // Held for the whole search, so that two callers cannot choose the same candidate. The mutex
    // for the views is taken only in short steps and is free during the shard read, so other
    // lookups need not wait for the disk.
    std::lock_guard assigning(assignmentMutex);
    bool held = false;
    {
        std::lock_guard lock(mutex);
        // An assignment counts only for the computed value it was made for: once the file's time
        // changes, the computed value differs and the search starts afresh.
        if (const auto known = assignments.find(urlString);
            known != assignments.end() && known->second.computed == computed)
            return known->second.identity;
        const auto holder = holderLocked(computed);
        if (holder && *holder == urlString)
            return computed;
        held = holder.has_value();
    }
    // Walks the shard's values from the computed one until neither memory nor the rows give the
    // candidate to another document. If 45 is taken and 65 is free, with 20 shards, the URL gets
    // 65, and the next call with 45 returns 65 from the assignment above. The file is read only
    // for candidates that memory reports free.
    for (std::uint32_t candidate = computed;;) {
        if (!held && rowsAllowLocked(urlString, candidate)) {
            std::lock_guard lock(mutex);
            // Asked again because mutex was free during the shard read, and insertPimItems, which
            // does not take assignmentMutex, may have used the candidate meanwhile.
            if (!holderLocked(candidate)) {
                handOutLocked(urlString, computed, candidate);
                if (candidate != computed)
                    ula::logMessage("Identity " + std::to_string(computed) + " is another document's; " +
                                    std::filesystem::path(urlString).filename().string() + " gets " +
                                    std::to_string(candidate));
                return candidate;
            }
        }
        candidate = nextInShard(candidate);
        if (candidate == computed)
            return computed; // unreachable: a shard has 2^32 / 20 values
        std::lock_guard lock(mutex);
        held = holderLocked(candidate).has_value();
    }
}

// Answers from memory without handing anything out. Absent means that another document holds the
// computed value and this URL has no assignment for it. A conflict known only to the shard's rows
// is not seen here, so identityFor may still choose a different value.
std::optional<std::uint32_t> SqliteDatabaseBalancer::knownIdentity(const std::string& urlString,
                                                                   std::uint32_t computed) const
{
    std::lock_guard lock(mutex);
    if (const auto known = assignments.find(urlString);
        known != assignments.end() && known->second.computed == computed)
        return known->second.identity;
    const auto holder = holderLocked(computed);
    if (!holder || *holder == urlString)
        return computed;
    return std::nullopt;
}

bool SqliteDatabaseBalancer::isHeld(std::uint32_t identity) const
{
    std::lock_guard lock(mutex);
    return holderLocked(identity).has_value();
}

std::set<std::uint32_t> SqliteDatabaseBalancer::combinedHashes(std::uint32_t balancerId) const
{
    return hashSet.hashes(balancerId);
}

std::optional<PimItem> SqliteDatabaseBalancer::pimItem(std::string_view urlString) const
{
    std::lock_guard lock(mutex);
    return itemOfPathLocked(urlString);
}

// itemsByHash can hold several versions of one URL under different hashes. Only those still listed
// in their path's bucket are kept, which drops the versions that rememberPathLocked replaced.
void SqliteDatabaseBalancer::keepLiveVersions(std::vector<PimItem>& items) const {
    std::lock_guard lock(mutex);
    std::erase_if(items, [&](const PimItem& item) {
        const auto bucket = sqlitePathHashLookup.find(ula::djb2Hash(item.urlString()));
        return bucket == sqlitePathHashLookup.end() ||
               std::find(bucket->second.begin(), bucket->second.end(), item.combinedHash()) == bucket->second.end();
    });
}

std::vector<PimItem> SqliteDatabaseBalancer::pimItemsInFolder(std::string_view folderPath) const {
    auto found = itemsByHash.pimItemsInFolder(folderPath);
    keepLiveVersions(found);
    return found;
}

std::vector<PimItem> SqliteDatabaseBalancer::pimItemsWithUrlContaining(std::string_view text) const {
    auto found = itemsByHash.pimItemsWithUrlContaining(ula::lowercased(text));
    keepLiveVersions(found);
    return found;
}

bool SqliteDatabaseBalancer::insertPimItem(const PimItem& item)
{
    return insertPimItems({item}).front();
}

// Returns one result per item, in the order given. stamped runs parallel to items, so the indices
// kept in byShard serve both it and the results.
std::vector<bool> SqliteDatabaseBalancer::insertPimItems(const std::vector<PimItem>& items)
{
    std::map<std::uint32_t, std::vector<std::size_t>> byShard;
    std::vector<PimItem> stamped;
    stamped.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PimItem& given = items[i];
        const std::uint32_t hash = given.combinedHash();
        const std::uint32_t shard = balancerIdFor(hash);
        if (given.indexedDate()) {
            stamped.push_back(given);
        } else {
            // Read before the insert below replaces the held item: storing the same version again
            // without a date keeps its first indexed date, and only a version not yet dated gets
            // the current time.
            const auto held = itemsByHash.pimItem(hash, shard);
            const WallTime indexed = held && held->indexedDate() ? *held->indexedDate()
                                                                 : platform::Scheduler::shared().clock().wallNow();
            stamped.emplace_back(given.id(), given.urlString(), given.fileName(), hash, given.contentHash(),
                                 given.totalPageCount(), given.fileModifiedDate(), given.fileCreatedDate(),
                                 given.fileContentCreatedDate(), PimItemTypes::file, given.searchResultType(),
                                 given.processingState(), given.rootFolderUrl(), std::nullopt, indexed);
        }
        const PimItem& item = stamped.back();
        // The item enters itemsByHash before its value leaves handedOut, so holderLocked finds a
        // holder throughout and identityFor cannot give the value away in between.
        itemsByHash.insert(item, hash, shard);
        {
            std::lock_guard lock(mutex);
            rememberPathLocked(item);
            settleIdentityLocked(item.urlString(), hash, true);
        }
        hashSet.insert(hash, shard);
        byShard[shard].push_back(i);
    }

    // Bytes, not bits: the shards' tasks set their items' results side by side.
    std::vector<char> written(items.size(), 0);
    // May run for several shards at once: it only reads byShard and stamped, and sets results at
    // indices that belong to its own shard. createAll must give one result per row, in row order,
    // for the copy back to fit.
    const auto writeShard = [&](std::uint32_t shard) {
        const auto& indices = byShard.at(shard);
        std::vector<PimItem> rows;
        rows.reserve(indices.size());
        for (const std::size_t i : indices)
            rows.push_back(stamped[i]);
        const auto results =
            withShard(shard, [&](PimItemSqliteManager_v2& store) { return store.createAll(rows); });
        for (std::size_t k = 0; k < indices.size(); ++k)
            written[indices[k]] = results[k] ? 1 : 0;
    };
    // A single shard, as with insertPimItem, is written directly on the calling thread.
    if (byShard.size() == 1) {
        writeShard(byShard.begin()->first);
    } else {
        std::vector<std::uint32_t> shards;
        for (const auto& entry : byShard)
            shards.push_back(entry.first);
        forEachShardInParallel(shards, writeShard);
    }
    return std::vector<bool>(written.begin(), written.end());
}

bool SqliteDatabaseBalancer::markTombstones(const std::set<std::uint32_t>& combinedHashes)
{
    if (combinedHashes.empty())
        return true;
    const auto byShard = groupByShard(combinedHashes);

    for (const auto& [shard, hashes] : byShard) {
        // Fetched before the parallel part removes the items, because the path and the assignment
        // can only be found through the item's URL.
        const auto held = itemsByHash.pimItems(shard, std::vector<std::uint32_t>(hashes.begin(), hashes.end()));
        std::lock_guard lock(mutex);
        // Clears paths and assignments of the items held in memory; the loop after it handles
        // values that were handed out but have no item yet. That loop passes a copy of the URL,
        // since settleIdentityLocked erases the handedOut entry that owns the string.
        for (const auto& [hash, item] : held) {
            forgetPathLocked(item);
            settleIdentityLocked(item.urlString(), hash, false);
        }
        // Withdrawn before they were ever stored: their values are free again.
        for (const std::uint32_t hash : hashes)
            if (const auto pending = handedOut.find(hash); pending != handedOut.end())
                settleIdentityLocked(std::string(pending->second), hash, false);
    }

    std::vector<std::uint32_t> shards;
    for (const auto& entry : byShard)
        shards.push_back(entry.first);
    std::atomic<bool> allWritten{true};
    // Each task touches only its own shard's hashes. They leave the views before the file is
    // written, so a failed write gives false but does not bring the items back into memory.
    forEachShardInParallel(shards, [&](std::uint32_t shard) {
        const auto& hashes = byShard.at(shard);
        hashSet.remove(hashes, shard);
        itemsByHash.remove(hashes, shard);
        if (!withShard(shard, [&](PimItemSqliteManager_v2& store) { return store.markTombstone(hashes); }))
            allWritten = false;
    });
    return allWritten;
}

std::vector<PimItem> SqliteDatabaseBalancer::allDirtyItems()
{
    std::vector<PimItem> items;
    // The collector appends to items without a lock and by reference, so it relies on
    // fanOutOverShards calling it for one shard at a time and returning only when all are done.
    // The result is not sorted.
    fanOutOverShards(
        shardLimit,
        [this](std::uint32_t shard) {
            return withShard(shard, [](PimItemSqliteManager_v2& store) { return store.dirtyItems(); });
        },
        [&](std::uint32_t, std::vector<PimItem> shardItems) {
            items.insert(items.end(), std::make_move_iterator(shardItems.begin()),
                         std::make_move_iterator(shardItems.end()));
        });
    return items;
}

std::vector<PimItem> SqliteDatabaseBalancer::allTombstoneItems()
{
    std::vector<PimItem> items;
    // Depends on the same one-at-a-time collecting as allDirtyItems. These items come from the
    // shards' files, as markTombstones has taken them out of the views.
    fanOutOverShards(
        shardLimit,
        [this](std::uint32_t shard) {
            return withShard(shard, [](PimItemSqliteManager_v2& store) { return store.tombstoneItems(); });
        },
        [&](std::uint32_t, std::vector<PimItem> shardItems) {
            items.insert(items.end(), std::make_move_iterator(shardItems.begin()),
                         std::make_move_iterator(shardItems.end()));
        });
    return items;
}

bool SqliteDatabaseBalancer::markSynced(const std::set<std::uint32_t>& combinedHashes,
                                        const std::set<std::uint32_t>& purgeHashes)
{
    std::vector<std::uint32_t> shards;
    // Indexed by shard number, first the hashes to mark and second those to purge. A hash whose
    // shard lies at or beyond shardLimit would fall outside the vector; it is skipped and does not
    // affect the result.
    std::vector<std::pair<std::set<std::uint32_t>, std::set<std::uint32_t>>> parts(shardLimit);
    for (std::uint32_t hash : combinedHashes)
        if (balancerIdFor(hash) < shardLimit)
            parts[balancerIdFor(hash)].first.insert(hash);
    for (std::uint32_t hash : purgeHashes)
        if (balancerIdFor(hash) < shardLimit)
            parts[balancerIdFor(hash)].second.insert(hash);
    // Lists a shard once even if it has both kinds of work, so both are done under one lease;
    // shards with neither are not opened.
    for (std::uint32_t shard = 0; shard < shardLimit; ++shard)
        if (!parts[shard].first.empty() || !parts[shard].second.empty())
            shards.push_back(shard);

    std::atomic<bool> allWritten{true};
    forEachShardInParallel(shards, [&](std::uint32_t shard) {
        const auto& [synced, purged] = parts[shard];
        const bool written = withShard(shard, [&](PimItemSqliteManager_v2& store) {
            // Both results are taken before they are combined, so the purge runs even when the
            // marking failed.
            const bool syncedOk = store.markSynced(synced);
            const bool purgedOk = store.purgeTombstones(purged);
            return syncedOk && purgedOk;
        });
        if (!written)
            allWritten = false;
    });
    return allWritten;
}

bool SqliteDatabaseBalancer::markAllSyncedAndPurgeTombstones()
{
    std::atomic<bool> allWritten{true};
    // Visits each shard below shardLimit, whatever the views hold. The shards are handled
    // separately: a failed one turns the result false, but the others keep their changes.
    forEachShardInParallel(shardLimit, [&](std::uint32_t shard) {
        if (!withShard(shard, [](PimItemSqliteManager_v2& store) { return store.markAllSyncedAndPurgeTombstones(); }))
            allWritten = false;
    });
    return allWritten;
}

} // namespace trovix::storage
