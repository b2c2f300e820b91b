#pragma once
// Routes a folder's OCR rectangle operations to its 20 shard stores, keeps two
// operations from using one shard file at once, caches the rectangles of pages
// that were shown, and runs the two one-time repair passes (refold of stored
// texts, removal of rows stored twice) over all shards.
//
// One shard operation: take the shard's AsyncSemaphore (one unit, arrival
// order), lend the shard's OcrRectsSqliteManager (kept open within the
// process-wide budget of open connections, ShardStoreCache.hpp), run the
// store operation, give the unit back (on every path). A damaged file is set
// aside and replaced by a new shard: its cached pages are forgotten and the
// recreated-shard handler learns the shard. Folder-wide passes visit the
// shards 0 to 19 one after another and check the folder's CancellationToken
// before each; a batch delete visits its shards one after another.
//
// Page cache: combined hash → page → rectangles, filled by ocrRects() and
// emptied per document by insert() and deleteOcrRects(), per shard after a
// repair pass changed rows there.
//   (1) It holds at most `maxCachedPages` pages; the least recently used page
//       goes first.
//   (2) Only a complete read is cached: a failed open or query gives an empty
//       or partial answer that is returned but not kept, so the next read tries
//       the file again.
//   (3) `cacheGeneration` grows with every invalidation; a read that started
//       before one returns its result but does not cache it.
//
// foldedLines() keeps the lines a shard holds in memory (OcrRectsSqliteManager.hpp
// (4)) for as long as its store trusts them without looking at the file,
// and answers from them without the shard's semaphore; every write through
// this balancer forgets them first. The other shards are read in parallel,
// but one after another on the calling thread when each answered its last
// call from memory.
//
// Actor: `mutex` guards the semaphores, the cache and the generation and is
// never held during database work or while waiting for a shard; the shard
// semaphores serialise the files. Any thread.

#include "Trovix/storage/AsyncSemaphore.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/OcrFoldedLine.hpp"
#include "Trovix/storage/OcrRectsDataPackage.hpp"
#include "Trovix/storage/OcrRectsSqliteManager.hpp"
#include "Trovix/storage/OcrTextLine.hpp"
#include "Trovix/storage/ShardStoreCache.hpp"
#include "Trovix/storage/TranscriptSearchItem.hpp"
#include "TrovixGlobal/OcrRect.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace trovix::storage {

class SqliteOcrRectsDatabaseBalancer {
public:
    /// Pages kept by default: enough for the pages a person flips through,
    /// small enough that a long session doesn't grow without end.
    static constexpr std::size_t defaultMaxCachedPages = 256;

    /// A balancer for `rootFolderUrl`, whose shard files lie under
    /// `storageDirectory` (the folder's storage directory).
    SqliteOcrRectsDatabaseBalancer(std::filesystem::path rootFolderUrl, std::filesystem::path storageDirectory,
                                   std::size_t maxCachedPages = defaultMaxCachedPages);
    SqliteOcrRectsDatabaseBalancer(const SqliteOcrRectsDatabaseBalancer&) = delete;
    SqliteOcrRectsDatabaseBalancer& operator=(const SqliteOcrRectsDatabaseBalancer&) = delete;

    /// The shard's semaphore (one unit), created on first use and kept.
    std::shared_ptr<AsyncSemaphore> semaphore(std::uint32_t balancerId);

    /// The rectangles of a page, from the cache when it holds the page.
    std::unordered_set<OcrRect> ocrRects(std::uint32_t combinedHash, std::int64_t pageIndex);
    std::vector<OcrRect> allOcrRects(std::uint32_t combinedHash);
    std::vector<OcrTextLine> textLines(std::uint32_t combinedHash, std::int64_t pageIndex, bool allPages);
    /// The stores' foldedLines() of the documents: one read per shard, the
    /// shards in parallel. Each document with rows goes to `consume` with its
    /// lines, on the thread that read them, once the shard is released;
    /// calls may overlap. The lines live until the call returns.
    void foldedLines(const std::vector<std::uint32_t>& combinedHashes,
                     const std::function<void(std::uint32_t combinedHash, const std::vector<OcrFoldedLine>& lines)>&
                         consume);
    std::unordered_set<TranscriptSearchItem> transcriptSearchResults(std::uint32_t combinedHash);

    /// Replaces the document's stored rectangles and forgets its cached pages.
    /// A package without a set of rectangles has nothing to write: no shard is
    /// opened. False when the rows could not be written.
    bool insert(const OcrRectsDataPackage& package);
    /// insert() for documents that finished together: one transaction per
    /// shard, the shards in parallel. One result per package, in order.
    std::vector<bool> insertAll(const std::vector<OcrRectsDataPackage>& packages);
    /// Removes the documents' rows, shard by shard, then forgets their pages.
    void deleteOcrRects(const std::set<std::uint32_t>& combinedHashes);
    /// Forgets every cached page of the documents and bumps the generation
    /// (also for an empty set).
    void invalidateCache(const std::set<std::uint32_t>& combinedHashes);

    /// Refolds stored texts of all shards; rows changed, or nothing when a shard
    /// failed or the token stopped the pass.
    std::optional<std::int64_t> refoldAll(const CancellationToken& cancellationToken);
    /// Removes rows stored twice in all shards; rows removed, or nothing when a
    /// shard failed or the token stopped the pass.
    std::optional<std::int64_t> removeDuplicateRows(const CancellationToken& cancellationToken);

    /// Truncates the write-ahead logs of the shards kept open; true when each completed.
    bool checkpoint() { return stores.checkpointOpenStores(); }
    /// Closes the shards kept open (no -wal or -shm file stays beside them).
    void closeStores() { stores.closeOpenStores(); }

    /// Who learns of a shard whose damaged file was replaced.
    void setShardRecreatedHandler(std::function<void(std::uint32_t balancerId)> handler);

    std::int64_t cacheGeneration() const;
    std::size_t cachedPageCount() const;
    const std::filesystem::path& rootFolderUrl() const { return rootFolder; }

private:
    using PageKey = std::pair<std::uint32_t, std::int64_t>;
    struct CachedPage {
        std::unordered_set<OcrRect> rects;
        std::list<PageKey>::iterator recency;
    };

    template <typename Operation> auto withShard(std::uint32_t balancerId, Operation&& operation);
    /// withShard() for an operation that writes: forgets the shard's held lines first.
    template <typename Operation> auto writeShard(std::uint32_t balancerId, Operation&& operation);
    void forgetHeldLines(std::uint32_t balancerId);
    using Lines = std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>;
    struct HeldLines {
        std::shared_ptr<const Lines> lines;
        platform::Instant trustedUntil;
    };
    void purgeShardFromCache(std::uint32_t balancerId);
    void forgetDocumentLocked(std::uint32_t combinedHash);

    const std::filesystem::path rootFolder;
    const std::size_t maxCachedPages;
    ShardStoreCache<OcrRectsSqliteManager> stores;

    mutable std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<AsyncSemaphore>> semaphores; // guarded by mutex
    std::map<std::uint32_t, std::map<std::int64_t, CachedPage>> cache;   // guarded by mutex
    std::list<PageKey> recency;                                          // guarded by mutex; most recent first
    std::int64_t generation = 0;                                         // guarded by mutex
    std::function<void(std::uint32_t)> recreatedHandler;                 // guarded by mutex
    // Each shard's last foldedLines() came from its lines held in memory.
    std::array<std::atomic<bool>, shardCount> linesHeld{};
    std::array<HeldLines, shardCount> heldLines; // guarded by mutex
};

} // namespace trovix::storage
