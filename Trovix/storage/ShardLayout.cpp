// ShardLayout.cpp — shard file names, opening and configuring a shard database.
#include "Trovix/storage/ShardLayout.hpp"

#include "Platform/AtomicFile.hpp"
#include "Trovix/storage/internal/FtsCompression.hpp"
#include "Trovix/storage/internal/RowIdList.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace trovix::storage {

std::string_view kindDirectoryName(ShardKind kind)
{
    switch (kind) {
    case ShardKind::items: return "balanced_db_v9";
    case ShardKind::fullText: return "balanced_db_fts_v9";
    case ShardKind::numbers: return "balanced_db_numbers_v9";
    case ShardKind::ocrRects: return "balanced_db_ocr_v9";
    }
    std::abort();
}

std::filesystem::path kindDirectory(const std::filesystem::path& storageDirectory, ShardKind kind)
{
    return storageDirectory / kindDirectoryName(kind);
}

std::filesystem::path shardFilePath(const std::filesystem::path& storageDirectory, ShardKind kind,
                                    std::uint32_t balancerId)
{
    return kindDirectory(storageDirectory, kind) / (std::to_string(balancerId) + ".sqlite");
}

bool shardFileMissing(const std::filesystem::path& storageDirectory, ShardKind kind, std::uint32_t balancerId)
{
    if (storageDirectory.empty())
        return false;
    std::error_code error;
    // A missing kind directory, or a file in its place, is "not found" too.
    const auto status = std::filesystem::status(shardFilePath(storageDirectory, kind, balancerId), error);
    return status.type() == std::filesystem::file_type::not_found;
}

bool holdsNoShardFile(const std::filesystem::path& storageDirectory)
{
    if (storageDirectory.empty())
        return false;
    for (const ShardKind kind : {ShardKind::items, ShardKind::fullText, ShardKind::numbers, ShardKind::ocrRects})
        for (std::uint32_t balancerId = 0; balancerId < shardCount; ++balancerId)
            if (!shardFileMissing(storageDirectory, kind, balancerId))
                return false;
    return true;
}

std::map<std::uint32_t, std::set<std::uint32_t>> groupByShard(const std::set<std::uint32_t>& combinedHashes)
{
    std::map<std::uint32_t, std::set<std::uint32_t>> byShard;
    for (std::uint32_t hash : combinedHashes)
        byShard[balancerIdFor(hash)].insert(hash);
    return byShard;
}

std::vector<std::uint32_t> shardRange(std::uint32_t count)
{
    std::vector<std::uint32_t> shards(count);
    for (std::uint32_t i = 0; i < count; ++i)
        shards[i] = i;
    return shards;
}

void printStoreLine(std::string_view line)
{
    static std::mutex printMutex;
    std::lock_guard lock(printMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool configureSqlite()
{
    static const bool configured = [] {
        // Both fail with SQLITE_MISUSE once SQLite is initialised: then it keeps its defaults.
        const bool memoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
        const bool threading = sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK;
        // No page cache starts with a block of 20 pages: a folder of few
        // documents holds many connections to files of a dozen pages, and
        // each block cost more than the pages read into it.
        const bool cacheBlocks = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
        if (!internal::registerFtsCompression())
            printStoreLine("fts compression functions not registered");
        if (!internal::registerRowIdList()) printStoreLine("fts row id list function not registered");
        return memoryStatistics && threading && cacheBlocks;
    }();
    return configured;
}

bool isDamagedFileCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isDamagedFileError(const std::exception& error)
{
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&error);
    return sqliteError && (isDamagedFileCode(sqliteError->getErrorCode()) ||
                           isDamagedFileCode(sqliteError->getExtendedErrorCode()));
}

namespace {

// True when the write-ahead log the connection has open holds no byte, read
// through the connection's own handle of that file; false when that can't be
// told (then a checkpoint looks for itself).
bool logIsEmpty(sqlite3* connection)
{
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
        return false;
    sqlite3_int64 bytes = -1;
    return log->pMethods->xFileSize(log, &bytes) == SQLITE_OK && bytes == 0;
}

} // namespace

bool checkpointShard(SQLite::Database& connection)
{
    if (logIsEmpty(connection.getHandle()))
        return true;
    try {
        // One row: busy (1 when the checkpoint could not complete), log
        // frames, frames written back.
        SQLite::Statement checkpoint(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
        return checkpoint.executeStep() && checkpoint.getColumn(0).getInt() == 0;
    } catch (const std::exception& error) {
        printStoreLine(std::string("checkpoint ") + error.what());
        return false;
    }
}

void ShardHealth::reportFailure(std::string_view prefix, const std::exception& error)
{
    printStoreLine(std::string(prefix) + error.what());
    noteFailure(error);
}

void ShardHealth::noteFailure(const std::exception& error)
{
    if (isDamagedFileError(error))
        damaged = true;
}

void ShardHealth::noteOpened(const OpenedShard& opened)
{
    recreated = opened.recreated;
    readOnly = opened.readOnly;
}

bool ShardHealth::opensForWrite(bool& fileMissing, const std::filesystem::path& storageDirectory, ShardKind kind,
                                std::uint32_t balancerId) const {
    if (std::exchange(fileMissing, false)) return true;
    if (!readOnly) return false;
    // SQLite writes the file and makes its -wal and -shm beside it.
    const auto file = shardFilePath(storageDirectory, kind, balancerId);
    return ::access(file.c_str(), W_OK) == 0 && ::access(file.parent_path().c_str(), W_OK) == 0;
}

void setLogWriteBack(sqlite3* connection) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t pageSize = 4096;
    if (sqlite3_prepare_v2(connection, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        pageSize = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    const std::string pragma = "PRAGMA wal_autocheckpoint=" + std::to_string(walAutocheckpointPages(pageSize));
    sqlite3_exec(connection, pragma.c_str(), nullptr, nullptr, nullptr);
}

namespace {

// Files whose first open in this process passed the integrity check.
std::mutex checkedMutex;
std::set<std::string> checkedFiles; // guarded by checkedMutex

// Shard files whose last open was refused as OpenedShard::unreadable.
std::mutex unreadableMutex;
std::set<std::string> unreadableFiles; // guarded by unreadableMutex
std::atomic<bool> anyUnreadable{false}; // !unreadableFiles.empty(), read without the lock

void noteUnreadable(const std::filesystem::path& file, bool unreadable)
{
    if (!unreadable && !anyUnreadable.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(unreadableMutex);
    if (unreadable)
        unreadableFiles.insert(file.string());
    else
        unreadableFiles.erase(file.string());
    anyUnreadable.store(!unreadableFiles.empty(), std::memory_order_release);
}

bool needsCheck(const std::filesystem::path& file)
{
    std::lock_guard lock(checkedMutex);
    return !checkedFiles.contains(file.string());
}

void markChecked(const std::filesystem::path& file)
{
    std::lock_guard lock(checkedMutex);
    checkedFiles.insert(file.string());
}

// The first row of "PRAGMA quick_check" is "ok" for a sound file; anything
// else names a damage. Errors other than a damaged file count as sound: they
// say nothing about the file.
std::optional<std::string> integrityProblem(SQLite::Database& connection)
{
    try {
        SQLite::Statement check(connection, "PRAGMA quick_check(1)");
        if (check.executeStep()) {
            std::string answer = check.getColumn(0).getString();
            if (answer != "ok")
                return answer;
        }
    } catch (const std::exception& error) {
        if (isDamagedFileError(error))
            return std::string(error.what());
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path setAsideDamagedShard(const std::filesystem::path& shardFile)
{
    const auto moved = platform::renameAsDamagedCopy(shardFile);
    if (!moved) {
        ula::logMessage("Beschaedigte Indexdatei nicht beiseitegelegt: " + shardFile.string() + ": " + moved.failure());
        return {};
    }
    const std::string& suffix = moved.name;
    const std::filesystem::path aside = shardFile.string() + suffix;
    std::error_code ignored;
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path from = shardFile.string() + companion;
        if (std::filesystem::exists(from, ignored))
            std::filesystem::rename(from, from.string() + suffix, ignored);
    }
    {
        std::lock_guard lock(checkedMutex);
        checkedFiles.insert(shardFile.string()); // the new file starts sound
    }
    ula::logMessage("Beschaedigte Indexdatei ersetzt: " + shardFile.string() + " (beiseitegelegt als " +
                    aside.filename().string() + ")");
    return aside;
}

namespace {

// `path` as the path of an SQLite URI: the characters URIs give a meaning escaped.
std::string uriPath(const std::filesystem::path& path)
{
    std::string escaped;
    for (const char c : path.string()) {
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char hex[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += hex[static_cast<unsigned char>(c) >> 4];
            escaped += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// True when `error` says that SQLite could not make or grow a file beside the
// store, its log index (-shm) first of all: the disk is full. Such a store is
// read as it stands, as one in a folder that can't be written.
bool isNoRoomError(const std::exception& error)
{
    const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&error);
    if (!sqliteError) return false;
    const int code = sqliteError->getExtendedErrorCode();
    return (code & 0xff) == SQLITE_FULL || code == SQLITE_IOERR_SHMOPEN || code == SQLITE_IOERR_SHMSIZE ||
           code == SQLITE_IOERR_SHMMAP;
}

bool isNonEmptyFile(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return !error && size > 0;
}

// Opens a shard file this process can't write, for reading. A store in WAL
// mode needs its -shm file to be read, and SQLite can't make one beside a
// file it can't write: without a log that holds anything, the file is the
// whole store and is opened as immutable, which reads it without the log; with
// a log and its -shm, SQLite reads both; a log without its -shm can't be read
// correctly, and the shard is not opened rather than read without what the
// log holds. Nothing is configured that would write (the journal mode, the
// page size, the log's write-back).
OpenedShard openReadOnly(const std::filesystem::path& file, ShardKind kind,
                         const std::function<void(std::string_view)>& report, std::optional<std::string>& damage)
{
    OpenedShard opened;
    const std::filesystem::path log = file.string() + "-wal";
    const std::filesystem::path shared = file.string() + "-shm";
    std::error_code error;
    const bool logHolds = isNonEmptyFile(log);
    if (logHolds && !std::filesystem::exists(shared, error)) {
        report("write-ahead log without its index in a store that can't be written: " + file.string());
        opened.unreadable = true;
        return opened;
    }
    try {
        if (logHolds)
            opened.connection = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY);
        else
            opened.connection = std::make_unique<SQLite::Database>("file:" + uriPath(file) + "?immutable=1",
                                                                   SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        opened.connection->setBusyTimeout(shardBusyTimeoutMs);
        // A log that holds data is read through its index, which SQLite maps
        // whole and grows where it is short: an index left short by a disk
        // that filled while it was made can't be grown while the disk is
        // full, and every read of the store would fail. A first read tells.
        if (logHolds) opened.connection->execAndGet("SELECT count(*) FROM sqlite_master");
        opened.connection->exec("PRAGMA cache_size=-" + std::to_string(shardCacheKiB(kind)));
        opened.configured = true;
        opened.readOnly = true;
    } catch (const std::exception& failure) {
        if (logHolds && isNoRoomError(failure)) {
            report("write-ahead log whose index can't be made on the full disk: " + file.string());
            opened.connection.reset();
            opened.unreadable = true;
            return opened;
        }
        if (isDamagedFileError(failure))
            damage = failure.what();
        else
            report(failure.what());
        return opened;
    }
    if (needsCheck(file)) {
        damage = integrityProblem(*opened.connection);
        if (!damage) markChecked(file);
    }
    return opened;
}

// Opens and configures `file`; `damage` names what says the file is damaged
// (no database, or a failed integrity check at its first open in this process).
OpenedShard openAndConfigure(const std::filesystem::path& file, ShardKind kind,
                             const std::function<void(std::string_view)>& report,
                             std::optional<std::string>& damage)
{
    OpenedShard opened;
    try {
        opened.connection = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const std::exception& error) {
        report(error.what());
        return opened;
    }
    // SQLite opens a file it may not write (a read-only mount, no permission)
    // for reading only; such a file is read as it stands.
    if (sqlite3_db_readonly(opened.connection->getHandle(), "main") == 1) {
        opened.connection.reset();
        return openReadOnly(file, kind, report, damage);
    }
    try {
        opened.connection->setBusyTimeout(shardBusyTimeoutMs);
        // The switch to WAL below writes the first page and with it the page
        // size: only a file without pages (new, or left empty by a process
        // that ended before) takes ours; a stored file keeps its own.
        const bool withoutPages = opened.connection->execAndGet("PRAGMA page_count").getInt64() == 0;
        if (withoutPages) {
            opened.connection->exec("PRAGMA page_size=" + std::to_string(newShardPageSize));
            // A file without pages holds nothing to lose: the switch writes
            // its header page without a rollback journal and without syncs
            // (four syncs and a journal made and removed, for each of the
            // shards a folder of few documents fills, were most of its
            // writing). Every later write goes through the log, and the first
            // checkpoint syncs the header with the rest; a header lost to a
            // power cut before that leaves an empty file, which opens as a
            // new shard, or a damaged one, which is set aside.
            opened.connection->exec("PRAGMA journal_mode=OFF");
            opened.connection->exec("PRAGMA synchronous=OFF");
        }
        opened.connection->exec("PRAGMA journal_mode=WAL");
        opened.connection->exec("PRAGMA synchronous=NORMAL");
        opened.connection->exec("PRAGMA journal_size_limit=" + std::to_string(walSizeLimitBytes));
        setLogWriteBack(opened.connection->getHandle());
        opened.connection->exec("PRAGMA cache_size=-" + std::to_string(shardCacheKiB(kind)));
        opened.configured = true;
        // A file this open gave its first page has nothing to check.
        if (withoutPages) markChecked(file);
    } catch (const std::exception& error) {
        if (isNoRoomError(error)) {
            opened.connection.reset();
            return openReadOnly(file, kind, report, damage);
        }
        if (isDamagedFileError(error))
            damage = error.what();
        else
            report(error.what());
        return opened;
    }
    if (needsCheck(file)) {
        damage = integrityProblem(*opened.connection);
        if (!damage)
            markChecked(file);
    }
    return opened;
}

} // namespace

OpenedShard openShardDatabase(const std::filesystem::path& storageDirectory, ShardKind kind,
                              std::uint32_t balancerId, const std::string& rootFolderPath,
                              std::string_view failurePrefix)
{
    if (storageDirectory.empty())
        return {};
    configureSqlite();

    // A failure to create the kind directory is not reported on its own: the
    // open below then fails and says why.
    const auto directory = kindDirectory(storageDirectory, kind);
    std::error_code ignored;
    if (!std::filesystem::exists(directory, ignored))
        std::filesystem::create_directories(directory, ignored);

    const auto file = shardFilePath(storageDirectory, kind, balancerId);
    const auto report = [&](std::string_view description) {
        printStoreLine(std::string(failurePrefix) + std::string(description) + " " + rootFolderPath);
    };
    std::optional<std::string> damage;
    OpenedShard opened = openAndConfigure(file, kind, report, damage);
    noteUnreadable(file, opened.unreadable);
    if (!damage)
        return opened;
    report(*damage);
    opened.connection.reset();
    // A file that can't be moved stays where it is: no connection, and the
    // next open tries again.
    if (setAsideDamagedShard(file).empty())
        return {};
    damage.reset();
    opened = openAndConfigure(file, kind, report, damage);
    opened.recreated = opened.connection != nullptr;
    return opened;
}

bool holdsUnreadableShard(const std::filesystem::path& storageDirectory)
{
    if (storageDirectory.empty() || !anyUnreadable.load(std::memory_order_acquire))
        return false;
    const std::string below = (storageDirectory / "").string();
    std::lock_guard lock(unreadableMutex);
    const auto next = unreadableFiles.lower_bound(below);
    return next != unreadableFiles.end() && next->starts_with(below);
}

} // namespace trovix::storage
