// SqliteDatabaseBalancer.cpp — routing of item operations to shards, and the
// in-memory views of a folder's documents.
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <atomic>
#include <string>
#include <utility>

namespace trovix::storage {
namespace {

std::string folderName(const std::filesystem::path& root)
{
    std::string text = root.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::filesystem::path(text).filename().string();
}

} // namespace

SqliteDatabaseBalancer::SqliteDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                                               std::filesystem::path storageDirectory)
    : shardLimit(loadBalancerCount), rootFolder(std::move(rootFolderUrl)), storageDirectory(std::move(storageDirectory))
{
}

template <typename Operation>
auto SqliteDatabaseBalancer::withShard(std::uint32_t balancerId, Operation&& operation)
{
    auto hold = guard.hold(balancerId);
    PimItemSqliteManager_v2 store(balancerId, rootFolder, storageDirectory);  // closed before the guard is left
    return operation(store);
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
    {
        std::lock_guard lock(mutex);
        for (const auto& [hash, item] : package->pimItemsHashesDict)
            sqlitePathHashLookup.insert_or_assign(ula::djb2Hash(item.urlString()), item);
    }
    itemsByHash.merge(package->pimItemsHashesDict, balancerId);
    hashSet.insert(package->combinedUrlHashesDict, balancerId);
}

std::set<std::uint32_t> SqliteDatabaseBalancer::combinedHashes(std::uint32_t balancerId) const
{
    return hashSet.hashes(balancerId);
}

std::optional<PimItem> SqliteDatabaseBalancer::pimItem(std::string_view urlString) const
{
    {
        std::lock_guard lock(mutex);
        auto it = sqlitePathHashLookup.find(ula::djb2Hash(urlString));
        // The key is a 32-bit hash: another URL may share it, so only an
        // entry with this very URL answers.
        if (it != sqlitePathHashLookup.end() && it->second.urlString() == urlString)
            return it->second;
    }
    return itemsByHash.pimItem(urlString);
}

std::vector<PimItem> SqliteDatabaseBalancer::pimItemsInFolder(std::string_view folderPath) const
{
    std::unordered_map<std::string, PimItem> byUrl;
    {
        std::lock_guard lock(mutex);
        for (const auto& [urlHash, item] : sqlitePathHashLookup)
            if (ula::isDirectChildPath(item.urlString(), folderPath))
                byUrl.try_emplace(item.urlString(), item);
    }
    // A path whose hash another path holds in the lookup is found in the shards.
    for (auto& item : itemsByHash.pimItemsInFolder(folderPath))
        byUrl.try_emplace(item.urlString(), std::move(item));
    std::vector<PimItem> found;
    found.reserve(byUrl.size());
    for (auto& [url, item] : byUrl)
        found.push_back(std::move(item));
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

    {
        std::lock_guard lock(mutex);
        sqlitePathHashLookup.insert_or_assign(ula::djb2Hash(item.urlString()), item);
    }
    itemsByHash.insert(item, hash, shard);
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
        for (const auto& [hash, item] : held) {
            auto it = sqlitePathHashLookup.find(ula::djb2Hash(item.urlString()));
            // A newer version of the same file (another combined hash) stays.
            if (it != sqlitePathHashLookup.end() && it->second.combinedHash() == item.combinedHash())
                sqlitePathHashLookup.erase(it);
        }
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
