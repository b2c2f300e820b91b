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
#include <string>
#include <utility>

namespace trovix::storage {
using internal::folderName;

SqliteDatabaseBalancer::SqliteDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                                               std::filesystem::path storageDirectory)
    : shardLimit(loadBalancerCount), rootFolder(std::move(rootFolderUrl)), stores(rootFolder, std::move(storageDirectory))
{
}

template <typename Operation>
auto SqliteDatabaseBalancer::withShard(std::uint32_t balancerId, Operation&& operation)
{
    auto lent = stores.lease(balancerId);
    return operation(lent.store());
}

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

void SqliteDatabaseBalancer::asyncModifyPimItemsDict(std::uint32_t balancerId,
                                                     const std::optional<AllDbDataResultPackage>& package)
{
    if (!package)
        return;
    if (!package->combinedUrlHashesDict.empty())
        ula::logMessage("asyncModifyPimItemsDict " + std::to_string(balancerId) + " " +
                        std::to_string(package->combinedUrlHashesDict.size()));
    itemsByHash.merge(package->pimItemsHashesDict, balancerId);
    {
        std::lock_guard lock(mutex);
        for (const auto& [hash, item] : package->pimItemsHashesDict)
            rememberPathLocked(item);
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

std::set<std::uint32_t> SqliteDatabaseBalancer::combinedHashes(std::uint32_t balancerId) const
{
    return hashSet.hashes(balancerId);
}

std::optional<PimItem> SqliteDatabaseBalancer::pimItem(std::string_view urlString) const
{
    std::lock_guard lock(mutex);
    return itemOfPathLocked(urlString);
}

std::vector<PimItem> SqliteDatabaseBalancer::pimItemsInFolder(std::string_view folderPath) const
{
    auto found = itemsByHash.pimItemsInFolder(folderPath);
    // Only the live version of each path stays: the one its path bucket names.
    std::lock_guard lock(mutex);
    std::erase_if(found, [&](const PimItem& item) {
        const auto bucket = sqlitePathHashLookup.find(ula::djb2Hash(item.urlString()));
        return bucket == sqlitePathHashLookup.end() ||
               std::find(bucket->second.begin(), bucket->second.end(), item.combinedHash()) == bucket->second.end();
    });
    return found;
}

bool SqliteDatabaseBalancer::insertPimItem(const PimItem& given)
{
    const std::uint32_t hash = given.combinedHash();
    const std::uint32_t shard = balancerIdFor(hash);

    std::optional<PimItem> stamped;
    if (!given.indexedDate()) {
        const auto held = itemsByHash.pimItem(hash, shard);
        const WallTime indexed = held && held->indexedDate() ? *held->indexedDate()
                                                             : platform::Scheduler::shared().clock().wallNow();
        stamped.emplace(given.id(), given.urlString(), given.fileName(), hash, given.contentHash(),
                        given.totalPageCount(), given.fileModifiedDate(), given.fileCreatedDate(),
                        given.fileContentCreatedDate(), PimItemTypes::file, given.searchResultType(),
                        given.processingState(), given.rootFolderUrl(), std::nullopt, indexed);
    }
    const PimItem& item = stamped ? *stamped : given;

    itemsByHash.insert(item, hash, shard);
    {
        std::lock_guard lock(mutex);
        rememberPathLocked(item);
    }
    hashSet.insert(hash, shard);
    return withShard(shard, [&](PimItemSqliteManager_v2& store) { return store.create(item); });
}

bool SqliteDatabaseBalancer::markTombstones(const std::set<std::uint32_t>& combinedHashes)
{
    if (combinedHashes.empty())
        return true;
    const auto byShard = groupByShard(combinedHashes);

    for (const auto& [shard, hashes] : byShard) {
        const auto held = itemsByHash.pimItems(shard, std::vector<std::uint32_t>(hashes.begin(), hashes.end()));
        std::lock_guard lock(mutex);
        for (const auto& [hash, item] : held)
            forgetPathLocked(item);
    }

    std::vector<std::uint32_t> shards;
    for (const auto& entry : byShard)
        shards.push_back(entry.first);
    std::atomic<bool> allWritten{true};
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
    std::vector<std::pair<std::set<std::uint32_t>, std::set<std::uint32_t>>> parts(shardLimit);
    for (std::uint32_t hash : combinedHashes)
        if (balancerIdFor(hash) < shardLimit)
            parts[balancerIdFor(hash)].first.insert(hash);
    for (std::uint32_t hash : purgeHashes)
        if (balancerIdFor(hash) < shardLimit)
            parts[balancerIdFor(hash)].second.insert(hash);
    for (std::uint32_t shard = 0; shard < shardLimit; ++shard)
        if (!parts[shard].first.empty() || !parts[shard].second.empty())
            shards.push_back(shard);

    std::atomic<bool> allWritten{true};
    forEachShardInParallel(shards, [&](std::uint32_t shard) {
        const auto& [synced, purged] = parts[shard];
        const bool written = withShard(shard, [&](PimItemSqliteManager_v2& store) {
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
    forEachShardInParallel(shardLimit, [&](std::uint32_t shard) {
        if (!withShard(shard, [](PimItemSqliteManager_v2& store) { return store.markAllSyncedAndPurgeTombstones(); }))
            allWritten = false;
    });
    return allWritten;
}

} // namespace trovix::storage
