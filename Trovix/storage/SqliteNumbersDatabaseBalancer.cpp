// SqliteNumbersDatabaseBalancer: fan-out and lending over the number shards.

#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"

#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <atomic>

namespace trovix::storage {

// loadBalancerCount sets how many shards the searches and deletions below visit, while a single
// write picks its shard with balancerIdFor.
SqliteNumbersDatabaseBalancer::SqliteNumbersDatabaseBalancer(std::uint32_t loadBalancerCount,
                                                             std::filesystem::path rootFolderUrl,
                                                             std::filesystem::path storageDirectory)
    : loadBalancerCount(loadBalancerCount), stores(std::move(rootFolderUrl), std::move(storageDirectory)),
      writes(std::make_unique<internal::ShardWriteGroups<internal::FtsRowValues>>()) {}

// Defined here because the header only declares ShardWriteGroups, and destroying the unique_ptr
// needs the complete type.
SqliteNumbersDatabaseBalancer::~SqliteNumbersDatabaseBalancer() = default;

bool SqliteNumbersDatabaseBalancer::insertOrUpdate(std::uint32_t combinedHash, std::string_view urlString,
                                                   std::string_view fileName, std::string_view text,
                                                   NumbersSqlite::Time creationDate,
                                                   NumbersSqlite::Time modificationDate,
                                                   NumbersSqlite::Time contentCreated) {
    // The digits are extracted while the arguments are built, before write() is entered, so that
    // work holds no shard. The first lambda lends the shard's store and the second writes the
    // whole group through it.
    return writes->write(
        balancerIdFor(combinedHash),
        internal::rowValues(combinedHash, urlString, fileName, NumbersSqlite::storedDigits(text, urlString, fileName),
                            creationDate, modificationDate, contentCreated),
        [this](std::uint32_t shard) { return stores.lease(shard); },
        [](NumbersSqlite& store, const std::vector<internal::FtsRowValues>& rows) {
            return store.insertOrUpdateAll(rows);
        });
}

std::vector<bool> SqliteNumbersDatabaseBalancer::insertOrUpdateAll(const std::vector<DocumentTextRow>& documents) {
    return internal::writeDocumentRows(
        *writes, documents,
        [](const DocumentTextRow& document) {
            return NumbersSqlite::storedDigits(document.text, document.urlString, document.fileName);
        },
        [this](std::uint32_t shard) { return stores.lease(shard); });
}

std::set<std::uint32_t> SqliteNumbersDatabaseBalancer::combinedHashes(const FtsQueryInput& query, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    if (NumbersSqlite::queryNumbers(query.searchText).empty())
        return hashes; // no group of 3 or more digits: no shard needs to be touched
    // The sets are merged into one local without a lock, so this relies on the joining callback
    // never running twice at once. The limit goes to each shard: with limit 10, three shards may
    // give 30 hashes.
    fanOutOverShards(
        loadBalancerCount, [&](std::uint32_t shard) { return stores.lease(shard)->combinedHashes(query, limit); },
        [&](std::uint32_t, std::set<std::uint32_t> found) { hashes.merge(found); });
    return hashes;
}

std::set<std::uint32_t> SqliteNumbersDatabaseBalancer::combinedHashes(const SearchParameters& parameters,
                                                                      std::int64_t limit) {
    // Going through the overload above keeps its early return for queries without number groups.
    return combinedHashes(queryInput(parameters), limit);
}

bool SqliteNumbersDatabaseBalancer::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    std::atomic<bool> allDone{true};
    // Each shard gets the full set of hashes, not just those balancerIdFor assigns to it. The flag
    // is atomic because shards finish on different threads, and it only goes from true to false,
    // so their order is irrelevant. A failing shard doesn't stop the others: after false, some
    // rows may already be gone.
    forEachShardInParallel(loadBalancerCount, [&](std::uint32_t shard) {
        if (!stores.lease(shard)->deleteCombinedHashes(combinedHashes)) allDone = false;
    });
    return allDone;
}

} // namespace trovix::storage
