#pragma once
// Where a folder's shard databases lie, how one is opened, and how work is
// spread over the shards. Shared by every store kind of this module.
//
// On-disk layout, per searchable root folder, under its storage directory
// (the data directories decide that directory; this module only receives it):
//
//   <storage>/balanced_db_v9/<n>.sqlite          items        (pimItemTable)
//   <storage>/balanced_db_fts_v9/<n>.sqlite      full text    (ftsVirtualTable, FTS4)
//   <storage>/balanced_db_numbers_v9/<n>.sqlite  digit groups (numbersVirtualTable, FTS4)
//   <storage>/balanced_db_ocr_v9/<n>.sqlite      OCR words    (ocrRectTable)
//
// n is the shard number (`balancerId`) 0..19 in decimal without leading zeros:
// a document's combined hash modulo 20, the same shard in all four kinds. The
// combined hash is the only link between a document's rows of different kinds.
// A shard's file (and its kind directory) is made by the first write that
// needs it, never by a read: a folder of few documents has files only for the
// shards that hold rows, not 80 files of empty tables. Every store reads a
// missing file as an empty shard (shardFileMissing). Files are never deleted
// here.
//
// Every connection is configured in this order: busy timeout
// 5000 ms, "PRAGMA page_size" (newShardPageSize), "PRAGMA journal_mode=OFF"
// and "PRAGMA synchronous=OFF" when the file has no page yet (its header page
// is written without a rollback journal or a sync), "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
// "PRAGMA journal_size_limit" (walSizeLimitBytes), "PRAGMA wal_autocheckpoint"
// (setLogWriteBack), "PRAGMA cache_size" (shardCacheKiB(kind)); a connection
// to a file that can't be written gets only the busy timeout and the cache
// size. SQLite itself is configured once, before its first use
// (configureSqlite()).
//
// Write-ahead logs: connections stay open for the life of the process, so
// SQLite's checkpoint at the close of the last connection rarely comes. The
// automatic checkpoints, every walAutocheckpointBytes, write the log back
// but keep its file at its largest size; the size limit cuts it back after
// each of them, and the owner
// truncates it (checkpointShard) when a folder's work has settled and at quit,
// so no log is left beside the stores.
//
// Store operations never throw: they print one line on standard output (a kind
// word and the operation name, then the error text) and return their empty
// result. printStoreLine() is that print.
//
// Damaged files: a shard file that is no database, or whose first open in
// this process fails "PRAGMA quick_check", is set aside with its -wal and
// -shm files (each renamed to "<name>.corrupt-<UTC time>") and a new, empty
// shard takes its place; the same happens when a statement later reports
// SQLITE_CORRUPT or SQLITE_NOTADB (ShardHealth, ShardStoreCache). Each
// replacement is logged once. The owner learns which shard was recreated, so
// that the shard's documents are processed again.

#include <sqlite3.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace trovix::storage {

/// Number of shards per store kind.
inline constexpr std::uint32_t shardCount = 20;

/// Busy timeout of every shard connection: a second connection waits this long
/// for a lock instead of failing at once.
inline constexpr int shardBusyTimeoutMs = 5000;

/// The bytes a shard's write-ahead log holds before the commit that passes
/// them writes them back into the database (SQLite's automatic checkpoint,
/// which counts pages: walAutocheckpointPages of the file's page size; its
/// default is 1000 pages). What the logs hold when the program quits is
/// written back and synced then: at 512 KiB a shard, the 80 shards of a
/// folder that has just finished indexing leave a quit at most 40 MiB to
/// write, not 320 MiB, and five such folders 200 MiB. Each automatic
/// checkpoint syncs on the writer's thread, so fewer bytes cost the writes.
inline constexpr std::int64_t walAutocheckpointBytes = 512 * 1024;

/// The automatic checkpoint of a file with pages of `pageSize` bytes, in
/// pages, so files of small and of large pages write back after the same
/// bytes.
constexpr int walAutocheckpointPages(std::int64_t pageSize) {
    return static_cast<int>(walAutocheckpointBytes / std::max<std::int64_t>(pageSize, 512));
}

/// Sets the automatic checkpoint of an open connection from its file's page
/// size; again after the page size changed.
void setLogWriteBack(sqlite3* connection);

/// The size a shard's write-ahead log is cut back to after a checkpoint: a
/// little above the automatic checkpoint (16 frames of 4 KiB pages more, for
/// the frame headers), so a log that one large transaction grew does not keep
/// that size.
inline constexpr std::int64_t walSizeLimitBytes = walAutocheckpointBytes + 16 * 4096;

/// The page size of a new shard file, in bytes. Every table and index of a
/// shard takes a page of its own however few rows it has, 21 over the four
/// kinds, so at SQLite's default of 4096 bytes a shard cost 84 KiB before its
/// first document and a folder of few documents was mostly empty pages.
/// Searches and writes of folders of 20,000 documents are as fast with the
/// smaller pages. Files made with another page size keep theirs.
inline constexpr int newShardPageSize = 1024;

/// A full-text or number shard of largeShardBytes or more is given pages of
/// largeShardPageSize bytes after the row writes that took it there: once a
/// shard outgrows its connection's page cache, a search reads its pages from
/// the file again, and with small pages that is four reads for one, which
/// made searches of folders of 100,000 documents slower. At this size the
/// larger pages cost a shard a few per cent more space.
inline constexpr std::int64_t largeShardBytes = 1024 * 1024;
inline constexpr int largeShardPageSize = 4096;

/// The four sharded store kinds of a root folder.
enum class ShardKind { items, fullText, numbers, ocrRects };

/// The page cache of one shard connection of `kind`, in KiB. A folder keeps
/// 80 connections open; with SQLite's default of 2000 KiB each their caches
/// alone grew to 160 MB once searches had read every shard. Pages beyond it
/// are read again from the system's file cache. The full-text shards, which
/// every search reads, keep 256 KiB (searches of 100,000 texts took as long
/// as with 512 KiB); the others 128 KiB: searches answer from the item
/// shards' rows held in memory, and the number and word-box shards are
/// written once a document and read for a number in a query or one
/// document's boxes (at 512 KiB the four kinds held a third of the memory of
/// five folders of 20,000 texts).
constexpr std::int64_t shardCacheKiB(ShardKind kind) {
    return kind == ShardKind::fullText ? 256 : 128;
}

/// Directory name of a kind under the folder's storage directory
/// ("balanced_db_v9", "balanced_db_fts_v9", "balanced_db_numbers_v9", "balanced_db_ocr_v9").
std::string_view kindDirectoryName(ShardKind kind);

/// <storageDirectory>/<kind directory>.
std::filesystem::path kindDirectory(const std::filesystem::path& storageDirectory, ShardKind kind);

/// <storageDirectory>/<kind directory>/<balancerId>.sqlite, e.g. ".../balanced_db_v9/0.sqlite".
std::filesystem::path shardFilePath(const std::filesystem::path& storageDirectory, ShardKind kind,
                                    std::uint32_t balancerId);

/// True when `storageDirectory` is given and the shard's file is not there (nor
/// its kind directory): the shard holds no rows, and its store reads as empty
/// until a write makes the file. A file whose presence can't be told (no
/// permission to look) is not missing, so that opening it says what is wrong.
bool shardFileMissing(const std::filesystem::path& storageDirectory, ShardKind kind, std::uint32_t balancerId);

/// True when `storageDirectory` is given and no shard file of any kind lies
/// under it (shardFileMissing for every shard): the folder's index holds
/// nothing yet.
bool holdsNoShardFile(const std::filesystem::path& storageDirectory);

/// Shard number of a document: its combined hash modulo shardCount.
constexpr std::uint32_t balancerIdFor(std::uint32_t combinedHash) { return combinedHash % shardCount; }

/// Groups combined hashes by their shard; shards without hashes are absent.
std::map<std::uint32_t, std::set<std::uint32_t>> groupByShard(const std::set<std::uint32_t>& combinedHashes);

/// The shard numbers 0 .. count - 1.
std::vector<std::uint32_t> shardRange(std::uint32_t count);

/// Prints one line on standard output. Lines of concurrent callers never mix.
void printStoreLine(std::string_view line);

/// Configures SQLite once per process, before its first use: no memory
/// statistics (their global lock serialised every allocation of all shards),
/// the multi-thread mode (every connection has one user at a time: the
/// shard guards and serial queues see to it) and page caches that allocate
/// the pages they read, no block ahead, and registers the full-text
/// table's compression functions on every connection opened afterwards
/// (internal/FtsCompression.hpp). Every opener of a database in this module
/// calls it first. False when SQLite was in use before and kept
/// its defaults.
bool configureSqlite();

/// True when `error` (an SQLite::Exception) or the result `code` says the
/// database file is damaged: SQLITE_CORRUPT or SQLITE_NOTADB.
bool isDamagedFileError(const std::exception& error);
bool isDamagedFileCode(int code);

/// Renames the shard file and its -wal, -shm and -journal files (those that
/// exist) to "<name>.corrupt-<UTC time>" and logs the replacement once.
/// Returns the new path of the database file; empty (and logged) when the
/// file could not be moved.
std::filesystem::path setAsideDamagedShard(const std::filesystem::path& shardFile);

/// Writes the connection's write-ahead log back into its database and
/// truncates the log to zero bytes ("PRAGMA wal_checkpoint(TRUNCATE)"). A log
/// that is empty already (its file has no bytes) is left alone: its checkpoint would
/// still lock the file, wait for other connections' transactions and truncate
/// it, and a settled folder's shards all have one. False when a reader or
/// writer of another connection kept it from completing or on an error
/// (printed as "checkpoint " + the error text). Never throws.
bool checkpointShard(SQLite::Database& connection);
/// Asked again and again while a long store operation runs (merging a
/// shard's index segments); true stops it, and SQLite rolls its transaction
/// back, so the shard stays as it was before.
using StopRequested = std::function<bool()>;

/// Result of opening one shard database.
struct OpenedShard {
    /// The open connection; null when the file could not be opened.
    std::unique_ptr<SQLite::Database> connection;
    /// True when the busy timeout and both pragmas were applied. A connection
    /// that is open but not configured must not run its schema step.
    bool configured = false;
    /// True when a damaged file was set aside and the connection is to a new one.
    bool recreated = false;
    /// True when the file can't be written (a read-only data folder, a full
    /// disk): the connection reads the store as it stands, and every write fails.
    bool readOnly = false;
    /// True when the file can't be written and holds a write-ahead log without
    /// its index (-shm): it is not opened, since read without its log it would
    /// answer from a stale store, and what it holds is missing from every read
    /// until it opens again (holdsUnreadableShard).
    bool unreadable = false;
};

/// What a store learned about its file: a statement found it damaged, or the
/// open found it damaged and started a new one. Stores derive from it.
class ShardHealth {
public:
    /// A statement failed with SQLITE_CORRUPT or SQLITE_NOTADB: the file must
    /// be set aside before it is used again.
    bool isDamaged() const { return damaged; }
    /// True once after the open replaced a damaged file by a new one.
    bool takeRecreated() { return std::exchange(recreated, false); }

    /// Prints `prefix` + the error's text as one line and notes a damaged file.
    void reportFailure(std::string_view prefix, const std::exception& error);
    /// Notes a damaged file from an error printed elsewhere.
    void noteFailure(const std::exception& error);
    /// Notes what the open found.
    void noteOpened(const OpenedShard& opened);
    /// True when the store opens its connection before its next write (every
    /// store's openForWrite asks): the shard's file was missing, so nothing is
    /// open and the open makes the file (`fileMissing`, the store's flag, is
    /// cleared); or the store reads a file it couldn't write when it opened it
    /// (OpenedShard::readOnly) and the file and its folder can be written now
    /// (the data folder was made writable again, or a full disk may have room
    /// again), so the write is worth a connection that can write.
    bool opensForWrite(bool& fileMissing, const std::filesystem::path& storageDirectory, ShardKind kind,
                       std::uint32_t balancerId) const;

private:
    bool damaged = false;
    bool recreated = false;
    bool readOnly = false;
};

/// Opens <storage>/<kind dir>/<balancerId>.sqlite read-write, creating the kind
/// directory (with its parents) and the file when missing, and configures the
/// connection. A file that can't be written (a read-only data folder), or
/// beside which SQLite can't make its log index for want of room (a full
/// disk), is opened for reading only: as immutable when its write-ahead log
/// holds nothing, since its -shm file can't be made; a file whose log holds
/// data but has no -shm is not opened. The first open of a file in this process checks it with
/// "PRAGMA quick_check" (unless the open gave the file its first page); a
/// damaged file is set aside and a new one opened. An
/// empty `storageDirectory` means the folder has none: nothing is opened. On
/// failure (and for a damaged file) prints `failurePrefix` + the error text +
/// " " + `rootFolderPath` (the prefix is "fts openDatabaseFile " for every
/// kind except OCR, which uses "ocr openDatabaseFile "). Never throws. Any thread.
OpenedShard openShardDatabase(const std::filesystem::path& storageDirectory, ShardKind kind,
                              std::uint32_t balancerId, const std::string& rootFolderPath,
                              std::string_view failurePrefix = "fts openDatabaseFile ");

/// True when the last open of a shard file under `storageDirectory` was
/// refused as OpenedShard::unreadable: the folder's reads miss what that
/// shard holds. Cheap while no file is refused. Any thread.
bool holdsUnreadableShard(const std::filesystem::path& storageDirectory);

namespace internal {

/// How long a fan-out's calling thread waits awake for the shards that
/// pool threads still run: a thread that sleeps takes 50–100 µs to be woken,
/// about as long as a shard's search.
inline constexpr std::chrono::microseconds awakeWait{300};

/// Waits, awake, until `finished` reaches `count` or awakeWait has passed.
inline void awaitFinishedBriefly(const std::atomic<std::size_t>& finished, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + awakeWait;
    for (unsigned spins = 1; finished.load(std::memory_order_acquire) < count; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) return;
    }
}

/// Runs `perIndex(i)` for every i in 0 .. count - 1: the calling thread and
/// up to one helper task per other thread of the pool take the next index
/// until none is left, so a shard waits for no task to be started for it
/// alone. When the calling thread runs out of indexes it waits awake for
/// the helpers' last ones (unless its own took longer than that wait: long
/// shards, such as writes, are waited for asleep), then as the pool waits
/// (for helpers that never started). After an exception no further index
/// is taken.
template <typename PerIndex>
void runClaimed(std::size_t count, PerIndex&& perIndex) {
    if (count == 0) return;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    const auto work = [&](std::chrono::steady_clock::duration* longest) {
        for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            const auto started = longest ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
            try {
                perIndex(at);
            } catch (...) {
                next.store(count, std::memory_order_relaxed);
                throw;
            }
            finished.fetch_add(1, std::memory_order_release);
            if (longest) *longest = std::max(*longest, std::chrono::steady_clock::now() - started);
        }
    };
    tbb::task_group group;
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    for (std::size_t helper = 1; helper < std::min(count, threads); ++helper) group.run([&work] { work(nullptr); });
    std::chrono::steady_clock::duration longest{};
    work(&longest);
    if (longest < awakeWait) awaitFinishedBriefly(finished, count);
    group.wait();
}

} // namespace internal

/// Announces, for its life, `folders` folder searches that run at once (a
/// fan-out of one search over several folders). While the announced
/// searches of the process are at least as many as the task pool's threads,
/// the folders alone keep every thread busy: a small folder's shards are then
/// better searched one after another on the thread that searches the folder
/// than handed to the pool one by one. Any thread.
class FolderSearchesAtOnce {
public:
    explicit FolderSearchesAtOnce(std::size_t folders) : folders(folders) {
        running.fetch_add(folders, std::memory_order_relaxed);
    }
    ~FolderSearchesAtOnce() { running.fetch_sub(folders, std::memory_order_relaxed); }
    FolderSearchesAtOnce(const FolderSearchesAtOnce&) = delete;
    FolderSearchesAtOnce& operator=(const FolderSearchesAtOnce&) = delete;

    /// True while the announced searches fill the task pool.
    static bool fillThePool() {
        const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        return running.load(std::memory_order_relaxed) >= threads;
    }

private:
    static inline std::atomic<std::size_t> running{0};
    std::size_t folders;
};

/// Runs `perShard(i)` for every shard i in `shards` in parallel (the calling
/// thread and pool threads each take the next shard until none is left) and
/// hands each result to `consume(i, result)` as the shards complete: consume
/// calls never overlap, and their order is completion order, not shard
/// order. Returns when every shard has been consumed. perShard must not
/// throw (store operations never do); consume runs on the thread that ran
/// the shard. Callers must not hold a shard guard or a lock that perShard
/// needs.
///
/// With `inParallel` false the shards run one after another on the calling
/// thread, in the order given: for a small folder the hand-offs to the pool
/// cost more than its shards' queries.
template <typename Shards, typename PerShard, typename Consume>
void fanOutOverShards(const Shards& shards, PerShard&& perShard, Consume&& consume, bool inParallel = true)
{
    if (!inParallel) {
        for (std::uint32_t shard : shards) consume(shard, perShard(shard));
        return;
    }
    const std::vector<std::uint32_t> list(std::begin(shards), std::end(shards));
    std::mutex consumeMutex;
    internal::runClaimed(list.size(), [&](std::size_t at) {
        auto result = perShard(list[at]);
        std::lock_guard lock(consumeMutex);
        consume(list[at], std::move(result));
    });
}

/// fanOutOverShards over the shards 0 .. count - 1.
template <typename PerShard, typename Consume>
void fanOutOverShards(std::uint32_t count, PerShard&& perShard, Consume&& consume, bool inParallel = true)
{
    fanOutOverShards(shardRange(count), std::forward<PerShard>(perShard), std::forward<Consume>(consume), inParallel);
}

/// Runs `perShard(i)` (returning nothing) for every shard i in `shards` in
/// parallel, as fanOutOverShards does, and waits for all of them.
template <typename Shards, typename PerShard>
void forEachShardInParallel(const Shards& shards, PerShard&& perShard)
{
    const std::vector<std::uint32_t> list(std::begin(shards), std::end(shards));
    internal::runClaimed(list.size(), [&](std::size_t at) { perShard(list[at]); });
}

/// forEachShardInParallel over the shards 0 .. count - 1.
template <typename PerShard>
void forEachShardInParallel(std::uint32_t count, PerShard&& perShard)
{
    forEachShardInParallel(shardRange(count), std::forward<PerShard>(perShard));
}

} // namespace trovix::storage
