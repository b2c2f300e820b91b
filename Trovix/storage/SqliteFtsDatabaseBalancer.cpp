// SqliteFtsDatabaseBalancer: fan-out, lending and upkeep passes over the
// full-text shards of one folder (rules in the header).

#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"

#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/internal/FtsRowMatch.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "Trovix/storage/internal/HeldCopy.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <atomic>
#include <map>
#include <utility>

namespace trovix::storage {

// Shard sizes start at -1, which means unknown, while 0 means known to be empty. Only 0 lets
// shardsWithRows() leave a shard out, so every shard is searched until a search has noted its
// size.
SqliteFtsDatabaseBalancer::SqliteFtsDatabaseBalancer(std::uint32_t loadBalancerCount,
                                                     std::filesystem::path rootFolderUrl,
                                                     std::filesystem::path storageDirectory)
    : loadBalancerCount(loadBalancerCount), stores(std::move(rootFolderUrl), std::move(storageDirectory)),
      writes(std::make_unique<internal::ShardWriteGroups<internal::FtsRowValues>>()) {
    for (auto& size : shardSizes) size = -1;
    for (auto& held : shardHeld) held = false;
    // The old file's size and snapshot are forgotten before the outside handler runs, so whatever
    // that handler starts no longer sees answers from the replaced file.
    stores.setShardRecreatedHandler([this](std::uint32_t shard) {
        forgetHeld(shard);
        ShardStoreCache<FtsSqlite>::ShardRecreated handler;
        {
            // The handler is copied under the lock and called after it is released, because a
            // handler that came back into this object for heldMutex would otherwise block on
            // itself.
            std::lock_guard lock(heldMutex);
            handler = recreatedHandler;
        }
        if (handler) handler(shard);
    });
}

// A call already under way works on its own copy, so the previous handler may still run once after
// this returns.
void SqliteFtsDatabaseBalancer::setShardRecreatedHandler(ShardStoreCache<FtsSqlite>::ShardRecreated handler) {
    std::lock_guard lock(heldMutex);
    recreatedHandler = std::move(handler);
}

// Puts a shard back to unknown: its next search must go to the store and note everything afresh.
// Runs when the file was replaced, when a search finds it damaged, and on every write lease.
void SqliteFtsDatabaseBalancer::forgetHeld(std::uint32_t shard) {
    // The noted state lives in arrays of shardCount slots. A shard numbered beyond them is never
    // noted, so there is nothing to forget.
    if (shard >= shardCount) return;
    shardSizes[shard] = -1;
    shardHeld[shard] = false;
    std::lock_guard lock(heldMutex);
    heldShards[shard] = {};
    // The merged words are built from all held shards together, so one changed shard makes the
    // whole set outdated. A search still using them keeps its own shared pointer.
    folderWords.reset();
}

// True when each shard is either known to be empty or noted as held whole. A shard of unknown size
// (-1) that is not held makes the search count as heavy.
bool SqliteFtsDatabaseBalancer::searchIsLight() const {
    for (std::uint32_t shard = 0; shard < loadBalancerCount && shard < shardCount; ++shard)
        if (shardSizes[shard] != 0 && !shardHeld[shard]) return false;
    return true;
}

bool SqliteFtsDatabaseBalancer::searchInParallel() const {
    // Shards answered from memory take less than handing one to the pool.
    if (searchIsLight()) return false;
    // A folder searched alone (or among fewer folders than the pool has
    // threads) gains from its shards' parallel run whatever its size.
    if (!FolderSearchesAtOnce::fillThePool()) return true;
    // Reached only when other folder searches already fill the pool. The folder then runs in
    // parallel only if its rows together exceed smallFolderRows: shards of 10, 0 and 5 rows count
    // as 15.
    std::int64_t rows = 0;
    for (std::uint32_t shard = 0; shard < loadBalancerCount && shard < shardCount; ++shard) {
        const std::int64_t size = shardSizes[shard];
        // One unknown size is enough to treat the folder as large, since a sum including -1 would
        // say nothing.
        if (size < 0) return true;
        rows += size;
    }
    return rows > smallFolderRows;
}

// The size is noted while the lease is held. A write forgets it inside its own lease on the same
// shard, so a size read before a write cannot overwrite what that write reset.
SqliteFtsDatabaseBalancer::Lease SqliteFtsDatabaseBalancer::searchLease(std::uint32_t shard) {
    auto lease = stores.lease(shard);
    if (shard < shardCount) shardSizes[shard] = lease->sizeHint();
    return lease;
}

// Runs the call on the leased store and then notes what the store now holds in memory, so that
// later searches can do without it. The lease lasts to the end of the function; the result is
// returned by value and must not refer into the store.
template <typename Call> auto SqliteFtsDatabaseBalancer::searchShard(std::uint32_t shard, Call&& call) {
    auto lease = searchLease(shard);
    auto found = call(lease.store());
    // Asked after the call, so that damage met during the call itself counts too.
    if (shard < shardCount && lease->isDamaged()) {
        // The file is set aside once the lease ends: nothing of it answers again.
        forgetHeld(shard);
    } else if (shard < shardCount) {
        // Still inside the shard: a write that follows forgets what is noted.
        shardHeld[shard] = lease->isHeldWhole();
        // Snapshot and expiry are replaced together under the lock, so a reader cannot pair one
        // snapshot with the expiry of another.
        std::lock_guard lock(heldMutex);
        heldShards[shard] = {lease->heldShard(), lease->heldTrustedUntil()};
    }
    return found;
}

// The words of a folder whose shards with rows are all held whole, and the
// shards holding each: one search among them tells which shards a query
// can match, where each shard's own words would be searched in turn.
struct SqliteFtsDatabaseBalancer::FolderWords {
    // Also the key of the cached words: they serve a search only if it holds exactly these
    // snapshots, shard by shard.
    std::array<FtsSqlite::HeldShard, shardCount> of; // the snapshots they were read from (null: a shard without rows)
    internal::SortedWords words;
    // A word found in shards 0 and 3 has the value 1 + 8 = 9. The 32 bits limit this scheme to
    // shard numbers 0 to 31.
    std::vector<std::uint32_t> shards; // shards[i]: bit s set when shard s holds word i

    /// The shards whose words hold every token of every phrase that must occur.
    std::uint32_t shardsFor(const std::vector<internal::MatchPhrase>& phrases) const {
        // Starts with all bits set and keeps the shards that hold each token. With one token in
        // shards 0 and 2 (5) and another in 2 and 3 (12), 5 & 12 = 4 leaves shard 2. The result
        // can name too many shards, as the order of words in a phrase is not looked at; a query
        // with only excluded phrases keeps them all.
        std::uint32_t found = ~std::uint32_t{0};
        for (const auto& phrase : phrases) {
            // An excluded phrase cannot rule a shard out: a shard without its words may still hold
            // matching rows.
            if (phrase.excluded) continue;
            for (std::size_t t = 0; t < phrase.tokens.size() && found; ++t) {
                const auto [first, last] = words.matching(phrase.tokens[t], phrase.prefix[t]);
                // A prefix token can match a run of several words, and a shard qualifies with any
                // one of them, hence OR within a token and AND between tokens.
                std::uint32_t holding = 0;
                for (std::size_t i = first; i < last; ++i) holding |= shards[i];
                found &= holding;
            }
        }
        return found;
    }
};

// Gives the merged words for exactly these snapshots, from the cache or newly built. Null means
// too many words or no room in the budget; the caller then simply plans every shard with rows. The
// build runs without the lock, so two searches may both build, each getting words that fit its own
// snapshots.
std::shared_ptr<const SqliteFtsDatabaseBalancer::FolderWords>
SqliteFtsDatabaseBalancer::folderWordsOf(const std::array<FtsSqlite::HeldShard, shardCount>& held) const {
    {
        std::lock_guard lock(heldMutex);
        if (folderWords && folderWords->of == held) return folderWords;
    }
    // Counts a word once for each shard that holds it, so this is an upper bound on the merged
    // list and the exact size of `all`.
    std::size_t count = 0;
    for (const auto& snapshot : held)
        if (snapshot) count += FtsSqlite::heldWords(*snapshot).size();
    if (count > folderWordsMost) return nullptr;
    // The views point into the snapshots' own words, which `held` keeps alive during the build.
    std::vector<std::pair<std::string_view, std::uint32_t>> all; // (word, shard)
    all.reserve(count);
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
        if (!held[shard]) continue;
        const auto& words = FtsSqlite::heldWords(*held[shard]);
        for (std::size_t i = 0; i < words.size(); ++i) all.emplace_back(words[i], shard);
    }
    // Sorting by word brings the same word from different shards side by side, which the merge
    // below depends on, and hands the words over in ascending order.
    std::sort(all.begin(), all.end());
    auto made = std::make_unique<FolderWords>();
    made->of = held;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // A new word opens a new entry and a repeated one only adds its shard's bit. The pairs
        // (ab, 0), (ab, 3), (cd, 1) become the words ab and cd with the masks 9 and 2.
        if (i == 0 || all[i].first != all[i - 1].first) {
            made->words.append(all[i].first);
            made->shards.push_back(0);
        }
        made->shards.back() |= std::uint32_t{1} << all[i].second;
    }
    made->words.shrink();
    // Measured after shrink(), so the budget is charged for what is really kept.
    const std::size_t bytes = sizeof(FolderWords) + made->words.bytes() + sizeof(std::uint32_t) * made->shards.size();
    auto words = internal::heldWithinBudget(std::move(made), bytes);
    if (!words) return nullptr;
    std::lock_guard lock(heldMutex);
    // A write may have forgotten a shard since the snapshots were taken. Storing the words is
    // still correct, because the comparison with `of` gives them only to a search that holds those
    // same snapshots.
    folderWords = words;
    return words;
}

// Chooses the shards a query must visit and pairs each with its snapshot if that is still trusted.
// `answeredFromHeld` says the caller will answer held shards from memory. Shards are left out only
// on proof from a trusted snapshot; without parsed phrases all shards with rows stay in.
std::vector<SqliteFtsDatabaseBalancer::PlannedShard>
SqliteFtsDatabaseBalancer::shardsToSearch(const std::optional<std::vector<internal::MatchPhrase>>& phrases,
                                          bool answeredFromHeld) const {
    std::vector<PlannedShard> planned;
    const auto shards = shardsWithRows();
    planned.reserve(shards.size());
    std::array<FtsSqlite::HeldShard, shardCount> held;
    // Shards beyond the slots cannot be held, so a folder with more shards than slots never counts
    // as held whole. Shards known to be empty are not in `shards` and do not stand in the way.
    bool allHeld = loadBalancerCount <= shardCount;
    {
        // One time is used for the whole plan, so all shards are judged by the same moment.
        const auto now = platform::Clock::system().now();
        std::lock_guard lock(heldMutex);
        for (const std::uint32_t shard : shards) {
            if (shard < shardCount && heldShards[shard].shard && now < heldShards[shard].trustedUntil)
                held[shard] = heldShards[shard].shard;
            else
                allHeld = false;
        }
    }
    // A folder held whole asks its words which shards may match; a shard
    // answered from memory otherwise finds its matches as fast as it finds none.
    std::uint32_t mayMatch = ~std::uint32_t{0};
    if (phrases && answeredFromHeld && allHeld)
        if (const auto words = folderWordsOf(held)) mayMatch = words->shardsFor(*phrases);
    for (const std::uint32_t shard : shards) {
        const auto& snapshot = shard < shardCount ? held[shard] : nullptr;
        // The mask is narrowed only when every shard with rows is held. The snapshot test comes
        // first and also keeps the shift within the slots.
        if (snapshot && !(mayMatch & (std::uint32_t{1} << shard))) continue;
        // Here the query would run on the store even though the shard is held, so checking the
        // snapshot's words first can save the lease and the query.
        if (snapshot && phrases && !answeredFromHeld && !FtsSqlite::heldMayMatch(*snapshot, *phrases)) continue;
        // The snapshot travels with the plan, which keeps it alive even if a write forgets the
        // shard meanwhile.
        planned.push_back({shard, snapshot});
    }
    return planned;
}

// Null when the shard has no slot, its snapshot has expired or it was forgotten. The returned
// pointer is a share of its own, usable after the lock is gone.
FtsSqlite::HeldShard SqliteFtsDatabaseBalancer::trustedHeld(std::uint32_t shard) const {
    if (shard >= shardCount) return nullptr;
    const auto now = platform::Clock::system().now();
    std::lock_guard lock(heldMutex);
    const auto& held = heldShards[shard];
    return now < held.trustedUntil ? held.shard : nullptr;
}

// The parsed form of the query, used to rule out shards and to answer from snapshots. Nothing is
// returned when there is no MATCH text or no parsed form of it; callers then fall back to asking
// the stores.
std::optional<std::vector<internal::MatchPhrase>> SqliteFtsDatabaseBalancer::matchPhrases(const FtsQueryInput& query,
                                                                                          bool typedQuery) {
    const auto match = FtsSqlite::matchText(query, typedQuery);
    if (!match) return std::nullopt;
    // The folders of one search, asked one after another on one thread, read
    // the same MATCH text once.
    thread_local std::string lastMatch;
    thread_local std::optional<std::vector<internal::MatchPhrase>> lastPhrases;
    // An empty lastMatch stands for a cache not yet filled, so an empty MATCH text is parsed each
    // time. The text is noted after the parse, so an exception there does not leave the new text
    // beside the old phrases.
    if (lastMatch.empty() || *match != lastMatch) {
        lastPhrases = internal::parseMatch(*match);
        lastMatch = *match;
    }
    return lastPhrases;
}

std::vector<std::uint32_t> SqliteFtsDatabaseBalancer::shardNumbers(const std::vector<PlannedShard>& planned) {
    std::vector<std::uint32_t> shards;
    shards.reserve(planned.size());
    for (const auto& entry : planned) shards.push_back(entry.shard);
    return shards;
}

// The lease for every write of this class. Forgetting happens before the write, so a write that
// fails or is only partly done also leaves the shard unknown instead of wrongly noted.
SqliteFtsDatabaseBalancer::Lease SqliteFtsDatabaseBalancer::writeLease(std::uint32_t shard) {
    auto lease = stores.lease(shard);
    // Inside the shard: a search that noted the shard's size has left it, and
    // a search that starts after this write's commit sees the size unknown.
    forgetHeld(shard);
    return lease;
}

// Ascending numbers of the shards that may hold rows: those of unknown size are included, and so
// are those without a slot, whose size is never noted.
std::vector<std::uint32_t> SqliteFtsDatabaseBalancer::shardsWithRows() const {
    std::vector<std::uint32_t> shards;
    shards.reserve(shardCount);
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard)
        if (shard >= shardCount || shardSizes[shard] != 0) shards.push_back(shard);
    return shards;
}

// Defined here, where the type that `writes` points to is complete, as its deletion requires.
SqliteFtsDatabaseBalancer::~SqliteFtsDatabaseBalancer() = default;

// The combined hash alone decides the shard. The text passes through withNameTail() first, as it
// does in insertOrUpdateAll(), so a row has the same form whichever way it was written.
bool SqliteFtsDatabaseBalancer::insertOrUpdate(std::string_view urlString, std::string_view fileName,
                                               std::uint32_t combinedHash, std::string_view text,
                                               FtsSqlite::Time creationDate, FtsSqlite::Time modificationDate,
                                               FtsSqlite::Time contentCreated) {
    return writes->write(
        balancerIdFor(combinedHash),
        internal::rowValues(combinedHash, urlString, fileName, internal::withNameTail(text, urlString, fileName),
                            creationDate, modificationDate, contentCreated),
        [this](std::uint32_t shard) { return writeLease(shard); },
        [](FtsSqlite& store, const std::vector<internal::FtsRowValues>& rows) {
            return store.insertOrUpdateAll(rows);
        });
}

// Only the name tail and the lease are supplied here; one result per document comes back from
// writeDocumentRows().
std::vector<bool> SqliteFtsDatabaseBalancer::insertOrUpdateAll(const std::vector<DocumentTextRow>& documents) {
    return internal::writeDocumentRows(
        *writes, documents,
        [](const DocumentTextRow& document) {
            return internal::withNameTail(document.text, document.urlString, document.fileName);
        },
        [this](std::uint32_t shard) { return writeLease(shard); });
}

// Each shard receives the full limit and the joined list is neither sorted nor cut: with limit 10,
// three shards returning 10 rows each give 30. The rows stand in the order the shards were
// gathered.
std::vector<FtsSearchResult> SqliteFtsDatabaseBalancer::search(const FtsQueryInput& query, std::int64_t limit,
                                                               bool snippets, bool matchInfo) {
    std::vector<FtsSearchResult> results;
    fanOutOverShards(
        shardNumbers(shardsToSearch(matchPhrases(query, false), false)),
        [&](std::uint32_t shard) {
            return searchShard(shard, [&](FtsSqlite& store) { return store.searchComplete(query, limit, snippets, matchInfo); });
        },
        [&](std::uint32_t, std::vector<FtsSearchResult> rows) {
            results.insert(results.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        },
        searchInParallel());
    return results;
}

FtsHitList SqliteFtsDatabaseBalancer::searchKeys(const FtsQueryInput& query, std::int64_t limit, bool matchInfo,
                                                 const std::function<void(FtsHitList&)>& keep) {
    // The shards' lists are kept as the shards end and joined once all are
    // in, each hit copied once into room made for all: the lock that hands
    // the lists over is held only to keep one.
    const auto phrases = matchPhrases(query, false);
    // A shard held whole answers a query whose rows its text alone chooses
    // (terms and excluded terms) from memory, without its guard or store.
    const auto excludedForms = phrases && !matchInfo ? FtsSqlite::heldExcludedForms(query) : std::nullopt;
    // Requires parsed phrases and no match info, so wherever this is true both optionals
    // dereferenced below have values.
    const bool fromHeld = excludedForms.has_value();
    const auto planned = shardsToSearch(phrases, fromHeld);
    // Plain pointers into the snapshots owned by `planned`, which must therefore outlive the
    // fan-out.
    std::array<const FtsSqlite::KeysSnapshot*, shardCount> held{};
    for (const auto& entry : planned)
        if (fromHeld && entry.held && entry.shard < shardCount) held[entry.shard] = entry.held.get();
    std::vector<FtsHitList> lists; // in the order the shards end
    lists.reserve(planned.size());
    fanOutOverShards(
        shardNumbers(planned),
        [&](std::uint32_t shard) {
            const auto* answered = shard < shardCount ? held[shard] : nullptr;
            auto rows = answered
                            ? FtsSqlite::heldSearchKeys(*answered, *phrases, *excludedForms, query.order, limit)
                            : searchShard(shard, [&](FtsSqlite& store) { return store.searchKeys(query, limit, matchInfo); });
            // Runs in the shard's own task, after its lease has ended and before the list is
            // handed over. With a parallel run several calls can overlap, so `keep` must tolerate
            // that.
            if (keep) keep(rows);
            return rows;
        },
        [&](std::uint32_t, FtsHitList rows) { lists.push_back(std::move(rows)); }, searchInParallel());
    FtsHitList results;
    results.append(std::move(lists));
    return results;
}

std::vector<FtsSearchResult> SqliteFtsDatabaseBalancer::search(const SearchParameters& parameters, std::int64_t limit,
                                                               bool snippets, bool matchInfo) {
    return search(queryInput(parameters), limit, snippets, matchInfo);
}

// Fetches details for hits already found, asking each shard once for all its rows. The hits must
// carry the rowid and combined hash of the same row, since the hash gives the shard and the rowid
// the row within it.
std::unordered_map<std::uint32_t, FtsRowDetails>
SqliteFtsDatabaseBalancer::rowDetails(const FtsQueryInput& query, const std::vector<FtsSearchResult>& hits,
                                      bool snippets, bool matchCounts) {
    std::map<std::uint32_t, std::vector<std::int64_t>> rowidsByShard;
    // A rowid is unique only within its shard: row 7 may exist in shard 1 and in shard 2, so the
    // shard is part of the key.
    std::map<std::pair<std::uint32_t, std::int64_t>, std::uint32_t> hashOfRow; // (shard, rowid) → hash
    for (const auto& hit : hits) {
        const std::uint32_t shard = balancerIdFor(hit.combinedHash);
        rowidsByShard[shard].push_back(hit.rowid);
        hashOfRow.emplace(std::pair(shard, hit.rowid), hit.combinedHash);
    }
    std::vector<std::uint32_t> shards;
    for (const auto& [shard, rowids] : rowidsByShard) shards.push_back(shard);
    std::unordered_map<std::uint32_t, FtsRowDetails> found;
    const auto phrases = matchPhrases(query, false);
    fanOutOverShards(
        shards,
        [&](std::uint32_t shard) {
            // The tasks share rowidsByShard and may run at once; at() only reads, where operator[]
            // could insert.
            if (phrases)
                if (const auto held = trustedHeld(shard))
                    return FtsSqlite::heldRowDetails(*held, *phrases, rowidsByShard.at(shard), snippets, matchCounts);
            // The temporary lease lives until the call has returned. Nothing is noted about the
            // shard here, unlike in searchShard().
            return stores.lease(shard)->rowDetails(query, rowidsByShard.at(shard), snippets, matchCounts);
        },
        [&](std::uint32_t shard, std::map<std::int64_t, FtsRowDetails> details) {
            // Rows that were not asked for are dropped, and if two rows lead to the same hash the
            // details that arrive first stay.
            for (auto& [rowid, detail] : details)
                if (const auto hash = hashOfRow.find(std::pair(shard, rowid)); hash != hashOfRow.end())
                    found.try_emplace(hash->second, std::move(detail));
        },
        searchInParallel());
    return found;
}

// Plans with the query read as typed, unlike the other searches here. The limit applies to each
// shard, so the united set can be larger than it.
std::set<std::uint32_t> SqliteFtsDatabaseBalancer::combinedHashes(const FtsQueryInput& query, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    fanOutOverShards(
        shardNumbers(shardsToSearch(matchPhrases(query, true), false)),
        [&](std::uint32_t shard) {
            return searchShard(shard, [&](FtsSqlite& store) { return store.combinedHashes(query, limit); });
        },
        [&](std::uint32_t, std::set<std::uint32_t> found) { hashes.merge(found); }, searchInParallel());
    return hashes;
}

std::set<std::uint32_t> SqliteFtsDatabaseBalancer::combinedHashes(const SearchParameters& parameters,
                                                                  std::int64_t limit) {
    return combinedHashes(queryInput(parameters), limit);
}

// Every shard gets the whole set, including shards noted as empty, and no hash is routed to its
// own shard. A failure in one shard does not stop the others; the flag is atomic because they run
// in parallel.
bool SqliteFtsDatabaseBalancer::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    std::atomic<bool> allDone{true};
    forEachShardInParallel(loadBalancerCount, [&](std::uint32_t shard) {
        if (!writeLease(shard)->deleteCombinedHashes(combinedHashes)) allDone = false;
    });
    return allDone;
}

// Walks the shards one after another: read candidates, compute new texts, write them back. A shard
// that fails is passed over and the rest still run, but the result is then nothing. If shards
// write 4 rows, fail, and write 3, those 7 rows stay written though no count is returned.
template <typename Candidates, typename Compute>
std::optional<std::int64_t> SqliteFtsDatabaseBalancer::rewritePass(const CancellationToken& cancellationToken,
                                                                   Candidates&& candidates, Compute&& compute) {
    std::int64_t total = 0;
    bool complete = true;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        if (cancellationToken.isCancelled()) return std::nullopt;
        // The lease is a temporary that ends with this statement, so `found` must own its data and
        // compute() runs without blocking the shard.
        auto found = candidates(stores.lease(shard).store());
        if (!found) {
            complete = false;
            continue;
        }
        // The new texts are computed with the shard released; applyRefold
        // writes a row only where it still holds the text read here.
        const std::vector<RefoldedRow> rows = compute(*found);
        // Leaving before writeLease() matters when there is nothing to write, since taking that
        // lease would throw away the shard's noted size and snapshot.
        if (rows.empty() || cancellationToken.isCancelled()) continue;
        const auto written = writeLease(shard)->applyRefold(rows);
        if (!written)
            complete = false;
        else
            total += *written;
    }
    if (!complete) return std::nullopt;
    return total;
}

std::optional<std::int64_t> SqliteFtsDatabaseBalancer::refoldAll(const CancellationToken& cancellationToken) {
    return rewritePass(
        cancellationToken, [](FtsSqlite& store) { return store.refoldCandidates(); },
        [](const std::vector<RefoldCandidate>& found) { return refoldedRows(found); });
}

// The caller's `repair` runs on this thread once for each shard whose candidates could be read,
// while no shard is leased by this pass.
std::optional<std::int64_t> SqliteFtsDatabaseBalancer::repairTextLayerTails(const CancellationToken& cancellationToken,
                                                                            const TailRepair& repair) {
    return rewritePass(
        cancellationToken, [](FtsSqlite& store) { return store.textLayerTailCandidates(); },
        [&](const std::vector<TextLayerTailCandidate>& found) { return repair(found); });
}

// Stops at the first shard that cannot be read, because a partial list would look complete to the
// caller. An empty list means that every shard was read and none had such a row.
std::optional<std::vector<std::uint32_t>> SqliteFtsDatabaseBalancer::emptiedCombinedHashes() {
    std::vector<std::uint32_t> hashes;
    for (std::uint32_t shard = 0; shard < loadBalancerCount; ++shard) {
        auto found = stores.lease(shard)->emptiedCombinedHashes();
        if (!found) return std::nullopt;
        hashes.insert(hashes.end(), found->begin(), found->end());
    }
    return hashes;
}

} // namespace trovix::storage
