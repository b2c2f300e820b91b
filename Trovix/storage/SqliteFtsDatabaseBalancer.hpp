#pragma once
// The full-text balancer of one root folder: routes every operation to the
// folder's 20 full-text shards (FtsSqlite), keeps each shard's store open for
// its life and keeps two operations off one shard file at the same time
// (first come, first served per shard; shards run in parallel).
//
// Folder-wide searches fan out over all shards and join the results in the
// order the shards finish: sets united, lists concatenated, each shard
// applying the caller's limit on its own (so up to 20 x limit results). A
// shard that the last search found empty is not asked again until a write
// (or a lease of its store) has entered it, so a folder of few documents
// queries only the shards that hold some. A
// folder whose shards hold few rows (smallFolderRows, as the last search
// found them) is searched shard by shard on the calling thread instead while
// the folder searches running at once fill the task pool
// (FolderSearchesAtOnce, ShardLayout.hpp), and so is a folder whose shards
// all answered their last search from memory (held whole, FtsSqlite.hpp):
// its search is light. The snapshot of a shard held whole is kept here too,
// for as long as its store trusts it without looking at the file again: a
// shard whose words lack a token the query's rows must hold is then not
// asked at all (for a folder of few documents the words of all its shards
// are searched at once), and the plain searches of searchKeys and the
// details of rowDetails are answered from the snapshot without the shard's
// guard. The
// three upkeep passes visit shards 0..19 one after another.
//
// Document writes are grouped: the rows handed in for one shard while it is
// busy go into one transaction (internal/ShardWriteGroups.hpp).
//
// Failures are not thrown: a failing shard contributes nothing to searches,
// and the writes and passes report it (false or absent). A shard whose file
// failed to open is opened again by the next operation on it; a damaged file
// is set aside and replaced by a new shard, which the recreated-shard
// handler learns (ShardStoreCache.hpp).
//
// Any thread. A caller holding a Lease must not ask this balancer for the
// same shard again before the Lease ends.

#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/DocumentTextRow.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/FtsSearchResult.hpp"
#include "Trovix/storage/FtsSqlite.hpp"
#include "Trovix/storage/RefoldRecords.hpp"
#include "Trovix/storage/ShardStoreCache.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trovix::storage::internal {
struct FtsRowValues;
struct MatchPhrase;
template <typename Row> class ShardWriteGroups;
} // namespace trovix::storage::internal

namespace trovix::storage {

class SqliteFtsDatabaseBalancer {
public:
    using Lease = ShardStoreCache<FtsSqlite>::Lease;
    /// The text-layer tail repair of the document processing: one row per
    /// candidate whose tail it repaired.
    using TailRepair = std::function<std::vector<RefoldedRow>(const std::vector<TextLayerTailCandidate>&)>;

    /// The balancer of `rootFolderUrl`, whose shard files lie under
    /// `storageDirectory`. Opens nothing yet.
    SqliteFtsDatabaseBalancer(std::uint32_t loadBalancerCount, std::filesystem::path rootFolderUrl,
                              std::filesystem::path storageDirectory);
    ~SqliteFtsDatabaseBalancer();
    SqliteFtsDatabaseBalancer(const SqliteFtsDatabaseBalancer&) = delete;
    SqliteFtsDatabaseBalancer& operator=(const SqliteFtsDatabaseBalancer&) = delete;

    /// Writes a document's row (FtsSqlite::insertOrUpdate) together with the
    /// rows handed in for its shard meanwhile. True when it was committed.
    bool insertOrUpdate(std::string_view urlString, std::string_view fileName, std::uint32_t combinedHash,
                        std::string_view text, FtsSqlite::Time creationDate, FtsSqlite::Time modificationDate,
                        FtsSqlite::Time contentCreated);
    /// Writes the rows of documents that finished together: one transaction
    /// per shard (with the rows handed in meanwhile), the shards in parallel.
    /// One result per document, in order.
    std::vector<bool> insertOrUpdateAll(const std::vector<DocumentTextRow>& documents);

    /// Lends shard `balancerId`'s store for one store call (writing a
    /// document, reading its content); the shard is held until the Lease ends.
    Lease sqliteManager(std::uint32_t balancerId) { return writeLease(balancerId); }

    /// Result rows of every shard, concatenated in completion order.
    std::vector<FtsSearchResult> search(const FtsQueryInput& query, std::int64_t limit, bool snippets, bool matchInfo);
    std::vector<FtsSearchResult> search(const SearchParameters& parameters, std::int64_t limit, bool snippets,
                                        bool matchInfo);
    /// The same rows without snippets, as one compact list.
    /// `keep`, when given, drops hits from each shard's list on the shard's
    /// thread, before the lists are joined.
    FtsHitList searchKeys(const FtsQueryInput& query, std::int64_t limit, bool matchInfo,
                          const std::function<void(FtsHitList&)>& keep = {});
    /// Display snippets and match counts (each when asked for) of the rows
    /// `hits` name (their hash and rowid) that the query matches, by combined
    /// hash; only the shards that hold them are asked.
    std::unordered_map<std::uint32_t, FtsRowDetails> rowDetails(const FtsQueryInput& query,
                                                                const std::vector<FtsSearchResult>& hits,
                                                                bool snippets, bool matchCounts);
    /// Matching hashes of every shard, united.
    std::set<std::uint32_t> combinedHashes(const FtsQueryInput& query, std::int64_t limit);
    std::set<std::uint32_t> combinedHashes(const SearchParameters& parameters, std::int64_t limit);

    /// Removes these documents' rows from every shard (each shard in one
    /// transaction). False when some shard failed.
    bool deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes);

    /// Rewrites stored texts that the current folding changes; the number of
    /// rows rewritten, or absent when cancelled or some shard failed (the
    /// shards done are kept).
    std::optional<std::int64_t> refoldAll(const CancellationToken& cancellationToken);
    /// The same for the tails of PDF text layers, with `repair` computing the
    /// new texts.
    std::optional<std::int64_t> repairTextLayerTails(const CancellationToken& cancellationToken,
                                                     const TailRepair& repair);
    /// Hashes of rows whose content is "", shard 0 first; absent at the first
    /// failing shard.
    std::optional<std::vector<std::uint32_t>> emptiedCombinedHashes();

    /// Up to `limit` rows of shard `balancerId` above row id `afterRowId`, in
    /// row-id order, under one hold of the shard; absent when the shard could
    /// not be read.
    std::optional<std::vector<StoredRowPath>> rowPathsAfter(std::uint32_t balancerId, std::int64_t afterRowId,
                                                            std::size_t limit) {
        return stores.lease(balancerId)->rowPathsAfter(afterRowId, limit);
    }

    /// True while shard `balancerId` has an open store kept.
    bool hasOpenStore(std::uint32_t balancerId) const { return stores.hasOpenStore(balancerId); }
    /// Truncates the write-ahead logs of the shards kept open; true when each completed.
    bool checkpoint() { return stores.checkpointOpenStores(); }
    /// Merges the index segments of every shard that has a file into one
    /// each and gives the pages freed back to the file system
    /// (FtsSqlite::compact), shard after shard until `stop` asks to stop (a
    /// shard stopped in its merge stays as it was); true when each completed.
    bool compact(const StopRequested& stop) {
        return stores.forEachShardUntil(loadBalancerCount, stop, [&](auto& store) { return store.compact(stop); });
    }
    /// Closes the shards kept open (no -wal or -shm file stays beside them).
    void closeStores() { stores.closeOpenStores(); }

    /// Who learns of a shard whose damaged file was replaced (after what is
    /// held of the shard here is forgotten).
    void setShardRecreatedHandler(ShardStoreCache<FtsSqlite>::ShardRecreated handler);

    /// Up to this many rows in all shards, a search among enough others runs
    /// on the calling thread.
    static constexpr std::int64_t smallFolderRows = 2000;
    /// True unless the folder searches running at once fill the task pool
    /// and the shards' sizes are known and small: searches then run their
    /// shards in parallel.
    bool searchInParallel() const;
    /// True when each shard answered its last search from memory (or was
    /// found empty) and none has been written since: the folder's search
    /// costs a few microseconds a shard.
    bool searchIsLight() const;

private:
    /// The store of a shard for a search; notes the shard's size.
    Lease searchLease(std::uint32_t shard);
    /// `call(store)` under a search lease; then notes whether the shard is
    /// held whole, and its words.
    template <typename Call> auto searchShard(std::uint32_t shard, Call&& call);
    /// A shard a search visits, with its snapshot held whole while that may
    /// be trusted (else null).
    struct PlannedShard {
        std::uint32_t shard;
        FtsSqlite::HeldShard held;
    };
    /// shardsWithRows() without the shards held whole that no row of
    /// `phrases` (of the query's MATCH text) can match, but those that
    /// `answeredFromHeld` answers from their snapshots.
    std::vector<PlannedShard> shardsToSearch(const std::optional<std::vector<internal::MatchPhrase>>& phrases,
                                             bool answeredFromHeld) const;
    static std::vector<std::uint32_t> shardNumbers(const std::vector<PlannedShard>& planned);
    /// The phrases of the query's MATCH text (FtsSqlite::matchText), absent
    /// without one or when FtsRowMatch can't read it.
    static std::optional<std::vector<internal::MatchPhrase>> matchPhrases(const FtsQueryInput& query, bool typedQuery);
    /// The shard's snapshot held whole while it may be trusted, else null.
    FtsSqlite::HeldShard trustedHeld(std::uint32_t shard) const;
    struct FolderWords;
    /// The words of the shards `held` (every shard with rows), kept until the
    /// snapshots change; null when there are more than folderWordsMost.
    std::shared_ptr<const FolderWords> folderWordsOf(const std::array<FtsSqlite::HeldShard, shardCount>& held) const;
    /// The most words the folder's words are made of: a folder of a few
    /// documents, made again in well under a millisecond after a write.
    static constexpr std::size_t folderWordsMost = 8192;
    /// The store of a shard for a call that may add rows; forgets its size.
    Lease writeLease(std::uint32_t shard);
    /// The shards a search asks: all but those its last search found empty
    /// and that no write has entered since.
    std::vector<std::uint32_t> shardsWithRows() const;

    template <typename Candidates, typename Compute>
    std::optional<std::int64_t> rewritePass(const CancellationToken& cancellationToken, Candidates&& candidates,
                                            Compute&& compute);

    const std::uint32_t loadBalancerCount;
    ShardStoreCache<FtsSqlite> stores;
    std::unique_ptr<internal::ShardWriteGroups<internal::FtsRowValues>> writes;
    std::array<std::atomic<std::int64_t>, shardCount> shardSizes; // sizeHint() of each shard's last search; -1 unknown
    std::array<std::atomic<bool>, shardCount> shardHeld; // each shard's last search found it held whole
    /// What the last search of a shard held whole noted of it.
    struct HeldShard {
        FtsSqlite::HeldShard shard;
        platform::Instant trustedUntil;
    };
    mutable std::mutex heldMutex;
    std::array<HeldShard, shardCount> heldShards; // guarded by heldMutex
    ShardStoreCache<FtsSqlite>::ShardRecreated recreatedHandler; // guarded by heldMutex
    mutable std::shared_ptr<const FolderWords> folderWords;      // guarded by heldMutex
    /// Forgets what the searches noted of a shard: it is written or replaced.
    void forgetHeld(std::uint32_t shard);
};

} // namespace trovix::storage
