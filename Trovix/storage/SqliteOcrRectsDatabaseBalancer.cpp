/*
 * Reads and writes the OCR rects, text lines and transcript results of one root folder, each
 * document in the shard its hash selects. Store calls pass through withShard, which admits one
 * operation per shard; writes take writeShard, which first drops the lines held for that shard.
 * Two memories spare store reads: a page cache of rects, bounded by least recent use, and
 * per-shard line snapshots that foldedLines may answer from until their trust ends. Changes to
 * rects must also drop the cached pages afterwards and raise the generation, so that a read
 * already under way can't cache what it found before the change.
 */
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"

#include "Trovix/storage/RefoldRecords.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <string>

namespace trovix::storage {

namespace {

// Gives the shard's unit back when the operation ends, whatever happened.
struct UnitRelease {
    // Shared ownership keeps the semaphore alive until its unit is back.
    std::shared_ptr<AsyncSemaphore> semaphore;
    ~UnitRelease() { semaphore->signal(); }
};

std::string pageText(std::uint32_t combinedHash, std::int64_t pageIndex) {
    return "combinedHash: " + std::to_string(combinedHash) + ", pageIndex: " + std::to_string(pageIndex);
}

} // namespace

// stores is built from the member rootFolder because the parameter has been moved from by then;
// rootFolder must therefore be declared before stores.
SqliteOcrRectsDatabaseBalancer::SqliteOcrRectsDatabaseBalancer(std::filesystem::path rootFolderUrl,
                                                               std::filesystem::path storage, std::size_t maxPages)
    : rootFolder(std::move(rootFolderUrl)), maxCachedPages(maxPages), stores(rootFolder, std::move(storage)) {
    // What is remembered of the replaced file goes first, so a handler that reads the shard again
    // isn't answered from the old content. The lambda keeps this, so the balancer must stay at its
    // address.
    stores.setShardRecreatedHandler([this](std::uint32_t balancerId) {
        forgetHeldLines(balancerId);
        purgeShardFromCache(balancerId);
        std::function<void(std::uint32_t)> handler;
        {
            // Copied under the mutex but called without it, so the handler may call methods here
            // that lock the mutex, and may be exchanged while it runs.
            std::lock_guard lock(mutex);
            handler = recreatedHandler;
        }
        if (handler) handler(balancerId);
    });
}

void SqliteOcrRectsDatabaseBalancer::setShardRecreatedHandler(std::function<void(std::uint32_t balancerId)> handler) {
    std::lock_guard lock(mutex);
    recreatedHandler = std::move(handler);
}

// Creates the shard's semaphore on first use, with one unit so that one operation runs at a time.
// The caller gets shared ownership and waits after the mutex is free, so a busy shard doesn't
// block the cache.
std::shared_ptr<AsyncSemaphore> SqliteOcrRectsDatabaseBalancer::semaphore(std::uint32_t balancerId) {
    std::lock_guard lock(mutex);
    auto& entry = semaphores[balancerId];
    if (!entry) entry = std::make_shared<AsyncSemaphore>(1);
    return entry;
}

template <typename Operation>
auto SqliteOcrRectsDatabaseBalancer::withShard(std::uint32_t balancerId, Operation&& operation) {
    // An operation must not enter withShard for the same shard again: it would wait for the unit
    // it holds itself. The release guard is made only after wait() returned, so it gives back only
    // a unit that was taken.
    auto unit = semaphore(balancerId);
    unit->wait();
    UnitRelease release{std::move(unit)};
    auto lent = stores.lease(balancerId); // given back before the unit goes back
    return operation(lent.store());
}

std::unordered_set<OcrRect> SqliteOcrRectsDatabaseBalancer::ocrRects(std::uint32_t combinedHash,
                                                                     std::int64_t pageIndex) {
    // Taken under the same lock as the failed lookup, so any invalidation after the miss shows up
    // as a different generation.
    std::int64_t startGeneration;
    {
        std::lock_guard lock(mutex);
        if (auto document = cache.find(combinedHash); document != cache.end()) {
            if (auto page = document->second.find(pageIndex); page != document->second.end()) {
                // splice moves the entry to the front without invalidating iterators, so the one
                // stored in the page stays usable.
                recency.splice(recency.begin(), recency, page->second.recency);
                printStoreLine("Cache-Hit für " + pageText(combinedHash, pageIndex));
                return page->second.rects;
            }
        }
        printStoreLine("Cache-Miss für " + pageText(combinedHash, pageIndex));
        startGeneration = generation;
    }

    // Stays false unless the store reports a complete read; an incomplete result is returned but
    // not cached.
    bool complete = false;
    auto rects = withShard(balancerIdFor(combinedHash), [&](OcrRectsSqliteManager& store) {
        return store.ocrRects(combinedHash, pageIndex, &complete);
    });

    {
        std::lock_guard lock(mutex);
        auto& pages = cache[combinedHash];
        // Example: the read starts at generation 5 and an insert raises it to 6 meanwhile; the
        // rects are returned but not cached, as they may predate the insert. The counter is common
        // to all documents, so a write to another one has the same effect. The contains check
        // covers two threads that missed the same page: the first one's entry stays.
        if (complete && generation == startGeneration && !pages.contains(pageIndex)) {
            recency.emplace_front(combinedHash, pageIndex);
            pages.emplace(pageIndex, CachedPage{rects, recency.begin()});
            // With room for 2 pages and B, A in the list, adding C gives C, B, A and A is dropped.
            // Each list entry has its page in the cache, which is why find() is not checked here.
            // Documents left without pages are erased, as is the empty entry the lookup above may
            // have made.
            while (recency.size() > maxCachedPages) {
                const auto [oldHash, oldPage] = recency.back();
                recency.pop_back();
                auto document = cache.find(oldHash);
                document->second.erase(oldPage);
                if (document->second.empty()) cache.erase(document);
            }
        } else if (pages.empty()) {
            cache.erase(combinedHash);
        }
    }
    printStoreLine("Verlassen " + pageText(combinedHash, pageIndex) + ", result: " + std::to_string(rects.size()));
    return rects;
}

// Reads the store each time; the page cache is neither asked nor filled.
std::vector<OcrRect> SqliteOcrRectsDatabaseBalancer::allOcrRects(std::uint32_t combinedHash) {
    return withShard(balancerIdFor(combinedHash),
                     [&](OcrRectsSqliteManager& store) { return store.allOcrRects(combinedHash); });
}

std::vector<OcrTextLine> SqliteOcrRectsDatabaseBalancer::textLines(std::uint32_t combinedHash, std::int64_t pageIndex,
                                                                   bool allPages) {
    return withShard(balancerIdFor(combinedHash),
                     [&](OcrRectsSqliteManager& store) { return store.textLines(combinedHash, pageIndex, allPages); });
}

// consume runs with neither the mutex nor a shard held, but may be called from several threads at
// once when shards are read in parallel. On the held path, a hash without lines gets no call.
void SqliteOcrRectsDatabaseBalancer::foldedLines(
    const std::vector<std::uint32_t>& combinedHashes,
    const std::function<void(std::uint32_t combinedHash, const std::vector<OcrFoldedLine>& lines)>& consume) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> byShard;
    for (const std::uint32_t hash : combinedHashes) byShard[balancerIdFor(hash)].push_back(hash);
    // A shard whose lines are held here, and may be trusted, answers without
    // its semaphore or store.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const Lines>>> held;
    std::vector<std::uint32_t> shards;
    bool allHeld = true;
    {
        const auto now = platform::Clock::system().now();
        std::lock_guard lock(mutex);
        for (const auto& entry : byShard) {
            const std::uint32_t shard = entry.first;
            // The copied shared_ptr keeps the snapshot alive after the mutex is released, even if
            // a write forgets the shard meanwhile. At exactly trustedUntil the shard is read
            // through its store again.
            if (shard < shardCount && heldLines[shard].lines && now < heldLines[shard].trustedUntil) {
                held.emplace_back(shard, heldLines[shard].lines);
                continue;
            }
            shards.push_back(shard);
            // linesHeld outlasts the trust in the snapshot: such a shard must be entered again,
            // but its store last answered from memory. A single shard without it sends all the
            // remaining ones to the parallel path.
            allHeld = allHeld && shard < shardCount && linesHeld[shard];
        }
    }
    for (const auto& [shard, lines] : held)
        for (const std::uint32_t hash : byShard.at(shard))
            if (const auto at = lines->find(hash); at != lines->end()) consume(hash, at->second);
    const auto read = [&](std::uint32_t shard) {
        const auto lines = withShard(shard, [&](OcrRectsSqliteManager& store) {
            auto found = store.foldedLines(byShard.at(shard));
            if (shard < shardCount && store.isDamaged()) {
                // The file is set aside once the shard is released: nothing of it answers again.
                forgetHeldLines(shard);
            } else if (shard < shardCount) {
                // Still under the shard's semaphore: a write that follows forgets it.
                linesHeld[shard] = store.holdsLines();
                std::lock_guard lock(mutex);
                heldLines[shard] = {store.heldLines(), store.heldTrustedUntil()};
            }
            return found;
        });
        for (const auto& [hash, found] : lines) consume(hash, found);
    };
    // Shards answered from memory take less than handing one to the pool.
    if (allHeld) {
        // If every shard was answered above, the list is empty and allHeld still true, so nothing
        // runs.
        for (const std::uint32_t shard : shards) read(shard);
        return;
    }
    forEachShardInParallel(shards, read);
}

template <typename Operation>
auto SqliteOcrRectsDatabaseBalancer::writeShard(std::uint32_t balancerId, Operation&& operation) {
    // Forgetting happens under the shard's semaphore and before the write. foldedLines notes lines
    // under the same semaphore, so it can't put the old ones back before the write ends, and they
    // are gone even if the write fails.
    return withShard(balancerId, [&](OcrRectsSqliteManager& store) {
        forgetHeldLines(balancerId);
        return operation(store);
    });
}

void SqliteOcrRectsDatabaseBalancer::forgetHeldLines(std::uint32_t balancerId) {
    // The arrays have shardCount places; a higher id has nothing noted.
    if (balancerId >= shardCount) return;
    linesHeld[balancerId] = false;
    std::lock_guard lock(mutex);
    heldLines[balancerId] = {};
}

std::unordered_set<TranscriptSearchItem>
SqliteOcrRectsDatabaseBalancer::transcriptSearchResults(std::uint32_t combinedHash) {
    return withShard(balancerIdFor(combinedHash),
                     [&](OcrRectsSqliteManager& store) { return store.transcriptSearchResultsFor(combinedHash); });
}

bool SqliteOcrRectsDatabaseBalancer::insert(const OcrRectsDataPackage& package) {
    // A package without results counts as written and opens no shard.
    if (!package.ocrRectDisplayResults) return true;
    const bool written = writeShard(balancerIdFor(package.combinedHash),
                                    [&](OcrRectsSqliteManager& store) { return store.createOcrRectItem(package); });
    // Done after the write, whatever its outcome: invalidating earlier would let a read slip in
    // before the write and cache the old rects.
    invalidateCache({package.combinedHash});
    return written;
}

std::vector<bool> SqliteOcrRectsDatabaseBalancer::insertAll(const std::vector<OcrRectsDataPackage>& packages) {
    std::map<std::uint32_t, std::vector<std::size_t>> byShard;
    std::set<std::uint32_t> hashes;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (!packages[i].ocrRectDisplayResults) continue; // nothing to write: no shard is opened
        byShard[balancerIdFor(packages[i].combinedHash)].push_back(i);
        hashes.insert(packages[i].combinedHash);
    }
    // Starting at 1 makes packages that were skipped above report success.
    std::vector<char> written(packages.size(), 1); // bytes: the shards' tasks set their places at once
    std::vector<std::uint32_t> shards;
    for (const auto& entry : byShard) shards.push_back(entry.first);
    // Positions lead the results back to their packages: if packages 0 and 2 go to one shard, its
    // results[1] lands in written[2]. Each position belongs to one shard, so the tasks never share
    // a byte, and at() only looks up and leaves the shared map unchanged.
    forEachShardInParallel(shards, [&](std::uint32_t shard) {
        const auto& at = byShard.at(shard);
        std::vector<const OcrRectsDataPackage*> group;
        for (const std::size_t i : at) group.push_back(&packages[i]);
        const auto results =
            writeShard(shard, [&](OcrRectsSqliteManager& store) { return store.createOcrRectItems(group); });
        for (std::size_t k = 0; k < at.size(); ++k) written[at[k]] = results[k] ? 1 : 0;
    });
    invalidateCache(hashes);
    return std::vector<bool>(written.begin(), written.end());
}

void SqliteOcrRectsDatabaseBalancer::deleteOcrRects(const std::set<std::uint32_t>& combinedHashes) {
    // Shards are visited one after another on the calling thread; the cached pages go once all are
    // done.
    for (const auto& [shard, hashes] : groupByShard(combinedHashes))
        writeShard(shard, [&](OcrRectsSqliteManager& store) { store.deleteOcrRects(hashes); });
    invalidateCache(combinedHashes);
}

// The caller must hold the mutex. The list entries go first, because the iterators to them are
// stored in the document's pages.
void SqliteOcrRectsDatabaseBalancer::forgetDocumentLocked(std::uint32_t combinedHash) {
    auto document = cache.find(combinedHash);
    if (document == cache.end()) return;
    for (auto& [page, cached] : document->second) recency.erase(cached.recency);
    cache.erase(document);
}

void SqliteOcrRectsDatabaseBalancer::invalidateCache(const std::set<std::uint32_t>& combinedHashes) {
    std::lock_guard lock(mutex);
    for (std::uint32_t hash : combinedHashes) forgetDocumentLocked(hash);
    // Raised even when nothing was cached, since a read of these documents may be under way.
    ++generation;
}

void SqliteOcrRectsDatabaseBalancer::purgeShardFromCache(std::uint32_t balancerId) {
    std::lock_guard lock(mutex);
    // Collected first, because forgetDocumentLocked erases from the map this loop walks.
    std::vector<std::uint32_t> inShard;
    for (const auto& [hash, pages] : cache)
        if (balancerIdFor(hash) == balancerId) inShard.push_back(hash);
    for (std::uint32_t hash : inShard) forgetDocumentLocked(hash);
    ++generation;
}

// A failing shard doesn't end the pass: if shards remove 3, fail, then remove 2, the rows stay
// removed but the result is absent. Cancelling between shards also gives absent and keeps what was
// done.
std::optional<std::int64_t> SqliteOcrRectsDatabaseBalancer::removeDuplicateRows(const CancellationToken& token) {
    std::int64_t total = 0;
    bool allSucceeded = true;
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
        if (token.isCancelled()) return std::nullopt;
        auto removed = writeShard(shard, [](OcrRectsSqliteManager& store) { return store.removeDuplicateRows(); });
        if (!removed) {
            allSucceeded = false;
            continue;
        }
        // A shard that lost no rows keeps its cached pages.
        if (*removed > 0) purgeShardFromCache(shard);
        total += *removed;
    }
    return allSucceeded ? std::optional(total) : std::nullopt;
}

std::optional<std::int64_t> SqliteOcrRectsDatabaseBalancer::refoldAll(const CancellationToken& token) {
    std::int64_t total = 0;
    bool allSucceeded = true;
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
        if (token.isCancelled()) return std::nullopt;
        // A plain withShard, since reading candidates changes nothing and the held lines may stay.
        // Only a shard with rows to rewrite goes through writeShard below.
        auto candidates = withShard(shard, [](OcrRectsSqliteManager& store) { return store.refoldCandidates(); });
        if (!candidates) {
            allSucceeded = false;
            continue;
        }
        // The folding itself runs with no shard held, so other operations go on meanwhile.
        auto rows = refoldedRows(*candidates);
        if (rows.empty()) continue;
        if (token.isCancelled()) {
            if (shard + 1 < shardCount) return std::nullopt;
            break;
        }
        auto changed = writeShard(shard, [&](OcrRectsSqliteManager& store) { return store.applyRefold(rows); });
        if (!changed) {
            allSucceeded = false;
            continue;
        }
        if (*changed > 0) purgeShardFromCache(shard);
        total += *changed;
    }
    return allSucceeded ? std::optional(total) : std::nullopt;
}

std::int64_t SqliteOcrRectsDatabaseBalancer::cacheGeneration() const {
    std::lock_guard lock(mutex);
    return generation;
}

std::size_t SqliteOcrRectsDatabaseBalancer::cachedPageCount() const {
    std::lock_guard lock(mutex);
    // The list has one entry per cached page, across all documents.
    return recency.size();
}

} // namespace trovix::storage
