// Shared table code of the full-text and number stores (layout in the header).

#include "Trovix/storage/internal/FtsTable.hpp"

#include "Platform/Clock.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/internal/FtsCompression.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

namespace trovix::storage::internal {

FtsRowValues rowValues(std::uint32_t combinedHash, std::string_view urlPath, std::string_view fileName,
                       std::string content, std::chrono::system_clock::time_point creationDate,
                       std::chrono::system_clock::time_point modificationDate,
                       std::chrono::system_clock::time_point contentCreated) {
    return {combinedHash,
            std::string(urlPath),
            std::string(fileName),
            // The tokenizer and LIKE end a value at a U+0000, so no control
            // character is stored but tab, line ends and the enrichment's U+001E.
            ula::removingControlCharacters(content, "\t\n\r\x1E"),
            secondsSince1970(creationDate),
            secondsSince1970(modificationDate),
            secondsSince1970(contentCreated)};
}

namespace {

std::string keyColumns(RowKeysTable keys) {
    return keys.allKeys ? "combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated"
                        : "combinedHash";
}

std::string sqlName(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string hashIndexName(RowKeysTable keys) { return std::string(keys.name) + "ByHash"; }

/// True in SQL where `column` holds a 32-bit unsigned integer.
std::string identityCondition(std::string_view column) {
    const std::string name(column);
    return "typeof(" + name + ") = 'integer' AND " + name + " BETWEEN 0 AND 4294967295";
}

bool inSchema(SQLite::Database& db, std::string_view type, const std::string& name) {
    SQLite::Statement exists(db, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
    exists.bind(1, std::string(type));
    exists.bind(2, name);
    return exists.executeStep();
}

/// Creates the keys table when the shard has none yet, filled from the FTS
/// rows, and its index by hash when missing (shards of earlier versions), in
/// one transaction, so that neither exists half made. A shard opened
/// read-only keeps what it has.
void createKeysTable(SQLite::Database& db, std::string_view table, RowKeysTable keys) {
    const bool hasTable = inSchema(db, "table", std::string(keys.name));
    if (hasTable && inSchema(db, "index", hashIndexName(keys))) return;
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) return;
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (!hasTable) {
        // No declared types: the values compare and sort as they do in the FTS table.
        db.exec("CREATE TABLE IF NOT EXISTS " + sqlName(keys.name) + " (docid INTEGER PRIMARY KEY, " +
                keyColumns(keys) + ")");
        db.exec("INSERT OR REPLACE INTO " + sqlName(keys.name) + " (docid, " + keyColumns(keys) + ") SELECT docid, " +
                keyColumns(keys) + " FROM " + sqlName(table));
    }
    db.exec("CREATE INDEX IF NOT EXISTS " + sqlName(hashIndexName(keys)) + " ON " + sqlName(keys.name) +
            " (combinedHash)");
    transaction.commit();
}

} // namespace

std::unique_ptr<SQLite::Database> openFtsShard(const std::filesystem::path& storageDirectory, ShardKind kind,
                                               std::uint32_t balancerId, const std::filesystem::path& rootFolder,
                                               std::string_view table, ShardHealth& health, RowKeysTable keys) {
    OpenedShard opened = openShardDatabase(storageDirectory, kind, balancerId, pathText(rootFolder));
    health.noteOpened(opened);
    if (!opened.connection) {
        printStoreLine("Sqlite connection failed ula2412");
        return nullptr;
    }
    if (!opened.configured) return nullptr; // the open line was printed; no schema step on such a file
    try {
        // New full-text tables store long texts deflated; a table of an
        // earlier version keeps its form. The number store's digits stay plain.
        const std::string options = kind == ShardKind::fullText ? ", " + ftsCompressionOptions() : std::string();
        opened.connection->exec("CREATE VIRTUAL TABLE IF NOT EXISTS \"" + std::string(table) +
                                "\" USING fts4(content, combinedHash, urlPath, fileName, creationDate, "
                                "modificationDate, contentCreated" + options + ")");
        createKeysTable(*opened.connection, table, keys);
    } catch (const std::exception& error) {
        health.reportFailure("fts initDatabaseStructure ", error);
        return nullptr;
    }
    return std::move(opened.connection);
}

namespace {

/// FTS4's incremental merge ('merge=X,Y') writes about this many leaf blocks
/// of the index (a page each) in one step, its own transaction: a step costs
/// what it merges, and a stop or a crash loses at most the step under way.
/// FTS4 itself merges in steps of at least 64 blocks: below that, updating
/// the input segments costs more than the merge.
constexpr int leavesPerMergeStep = 512;
/// FTS4 merges at most this many segments in one merge.
constexpr std::size_t widestMerge = 16;
/// A level whose largest segment holds more than this many times the others
/// together is not merged: that would rewrite the large one for a few small
/// ones, so a small change would cost what the shard holds. The small ones
/// join it once they hold an eighth of it, or once the level holds
/// mostWaitingSegments, whichever comes first; each byte a change adds is so
/// rewritten a few times, at any size of the shard.
constexpr std::int64_t lopsidedFactor = 8;
constexpr std::size_t mostWaitingSegments = 8;

/// The sizes of the segments of each level of a table's index that holds
/// any (`<table>_segdir`), lowest level first, each level's oldest first.
/// FTS4 notes a segment's size in end_block as "<block> <bytes>"; a segment
/// of an earlier version holds the block alone, and its size is unknown (0).
std::map<std::int64_t, std::vector<std::int64_t>> segmentSizes(SQLite::Database& db, std::string_view table) {
    SQLite::Statement segments(db, "SELECT level, CASE WHEN typeof(end_block) = 'text' AND instr(end_block, ' ') > 0 "
                                   "THEN CAST(substr(end_block, instr(end_block, ' ') + 1) AS INTEGER) ELSE 0 END "
                                   "FROM " +
                                       sqlName(std::string(table) + "_segdir") + " ORDER BY level, idx");
    std::map<std::int64_t, std::vector<std::int64_t>> levels;
    while (segments.executeStep())
        levels[segments.getColumn(0).getInt64()].push_back(segments.getColumn(1).getInt64());
    return levels;
}

/// True when merging a level of these segments would be lopsided (above).
bool waits(const std::vector<std::int64_t>& sizes) {
    if (sizes.size() < 2 || sizes.size() >= mostWaitingSegments) return false;
    if (std::ranges::find(sizes, 0) != sizes.end()) return false; // sizes unknown: merged as FTS4 would
    const std::int64_t largest = std::ranges::max(sizes);
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) total += size;
    return largest > lopsidedFactor * (total - largest);
}

/// What FTS4 merges at 'merge=X,<segments>': in one step, as long as its
/// budget lasts, `segments` of the lowest level that holds at least as many
/// (the oldest), into one of the next level, and again. True when that
/// merges something and no level that waits.
bool mergesOnlyWhatShould(std::map<std::int64_t, std::vector<std::int64_t>> levels, std::size_t segments) {
    bool merged = false;
    for (;;) {
        const auto level = std::ranges::find_if(levels, [&](const auto& l) { return l.second.size() >= segments; });
        if (level == levels.end()) return merged;
        if (waits(level->second)) return false;
        std::int64_t size = 0;
        for (std::size_t i = 0; i < segments; ++i) size += level->second[i];
        const std::int64_t next = level->first + 1;
        level->second.erase(level->second.begin(), level->second.begin() + static_cast<std::ptrdiff_t>(segments));
        levels[next].push_back(size);
        merged = true;
    }
}

/// How many segments a merge step takes ('merge=X,<segments>'), or nullopt
/// when nothing should be merged now: the fewest with which FTS4 merges
/// something but no level that waits. Levels below a waiting one so gather
/// a few more segments before they are merged.
std::optional<std::size_t> segmentsToMerge(const std::map<std::int64_t, std::vector<std::int64_t>>& levels) {
    for (std::size_t segments = 2; segments <= widestMerge; ++segments)
        if (mergesOnlyWhatShould(levels, segments)) return segments;
    return std::nullopt;
}

} // namespace

bool mergeSegments(SQLite::Database& db, std::string_view table, const StopRequested& stop) {
    const std::string name = sqlName(table);
    sqlite3* handle = db.getHandle();
    for (;;) {
        if (stop()) return false;
        const auto segments = segmentsToMerge(segmentSizes(db, table));
        if (!segments) break;
        const auto changesBefore = sqlite3_total_changes64(handle);
        db.exec("INSERT INTO " + name + " (" + name + ") VALUES ('merge=" + std::to_string(leavesPerMergeStep) + "," +
                std::to_string(*segments) + "')");
        // FTS4 changes fewer than two rows when it found nothing to merge.
        if (sqlite3_total_changes64(handle) - changesBefore < 2) break;
    }
    // The merge's steps reuse the pages that earlier steps freed, so free
    // pages are seldom many; only then is the file rewritten to give them back.
    const auto freePages = db.execAndGet("PRAGMA freelist_count").getInt64();
    if (freePages > 0 && freePages * 2 > db.execAndGet("PRAGMA page_count").getInt64()) db.exec("VACUUM");
    return true;
}

namespace {

/// SQLite's virtual machine steps between two questions to `stop`.
constexpr int stepsBetweenStopChecks = 100;

/// While it lives, the statements of `db` ask `stop` every few thousand
/// steps and end with SQLITE_INTERRUPT once it says stop; after that they
/// end without asking again (FTS4's merge runs statements inside its own,
/// and each of them ends).
class StopWhenRequested {
public:
    StopWhenRequested(SQLite::Database& db, const StopRequested& stop) : handle(db.getHandle()), stop(stop) {
        sqlite3_progress_handler(
            handle, stepsBetweenStopChecks,
            [](void* self) {
                auto& asked = *static_cast<StopWhenRequested*>(self);
                if (!asked.stopped) asked.stopped = asked.stop();
                return asked.stopped ? 1 : 0;
            },
            this);
    }
    ~StopWhenRequested() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
    StopWhenRequested(const StopWhenRequested&) = delete;
    StopWhenRequested& operator=(const StopWhenRequested&) = delete;

private:
    sqlite3* handle;
    const StopRequested& stop;
    bool stopped = false;
};

} // namespace

// The page size of a file in WAL mode is fixed, so the file leaves it for the
// VACUUM and is back in it afterwards, also after a stop or an error (the
// progress handler is gone by then, so nothing interrupts the switch back). A
// process that ends meanwhile leaves a journal that the next open of the file
// rolls back.
bool enlargePagesOfLargeShard(SQLite::Database& db, const StopRequested& stop) {
    const std::int64_t pageSize = db.execAndGet("PRAGMA page_size").getInt64();
    if (pageSize >= largeShardPageSize) return true;
    if (pageSize * db.execAndGet("PRAGMA page_count").getInt64() < largeShardBytes) return false;
    struct BackToTheLog {
        sqlite3* handle;
        ~BackToTheLog() {
            sqlite3_exec(handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            setLogWriteBack(handle);
        }
    } backToTheLog{db.getHandle()};
    const StopWhenRequested interruptible(db, stop);
    if (db.execAndGet("PRAGMA journal_mode=DELETE").getString() != "delete") return false;
    db.exec("PRAGMA page_size=" + std::to_string(largeShardPageSize));
    db.exec("VACUUM");
    return true;
}

void enlargePagesAfterWrites(SQLite::Database& db, bool& pagesLarge, ShardHealth& health,
                             std::string_view failurePrefix) {
    if (pagesLarge) return;
    try {
        pagesLarge = enlargePagesOfLargeShard(db, [] { return false; });
    } catch (const std::exception& error) {
        health.reportFailure(failurePrefix, error);
    }
}

bool compactStore(SQLite::Database* db, std::string_view table, ShardHealth& health, std::string_view failurePrefix,
                  const StopRequested& stop) {
    if (!db) return true;
    if (stop()) return false;
    try {
        {
            const StopWhenRequested interruptible(*db, stop);
            if (!mergeSegments(*db, table, stop)) return false;
        }
        enlargePagesOfLargeShard(*db, stop);
        return true;
    } catch (const SQLite::Exception& error) {
        if (error.getErrorCode() == SQLITE_INTERRUPT) return false;
        health.reportFailure(failurePrefix, error);
        return false;
    } catch (const std::exception& error) {
        health.reportFailure(failurePrefix, error);
        return false;
    }
}

struct FtsRowWriter::Statements {
    SQLite::Statement lookup;
    SQLite::Statement paths;
    SQLite::Statement insert;
    SQLite::Statement update;
    SQLite::Statement remove;
    SQLite::Statement dataVersion;
    SQLite::Statement keyWrite;
    SQLite::Statement keyRemove;
};

FtsRowWriter::FtsRowWriter(SQLite::Database& database, std::string_view table, RowKeysTable keysTable)
    : db(database), keys(keysTable) {
    const std::string name = sqlName(table);
    const std::string keysName = sqlName(keys.name);
    std::string parameters = "?";
    for (const char c : keyColumns(keys))
        if (c == ',') parameters += ", ?";
    statements.reset(new Statements{
        SQLite::Statement(db, "SELECT docid FROM " + keysName + " WHERE combinedHash = ? ORDER BY docid"),
        // Only a 32-bit integer is a document's identity: a row under any
        // other value was never written for one.
        SQLite::Statement(db, keys.allKeys ? "SELECT docid, combinedHash, urlPath FROM " + keysName +
                                                 " WHERE docid > ? AND " + identityCondition("combinedHash") +
                                                 " ORDER BY docid LIMIT ?"
                                           : "SELECT k.docid, k.combinedHash, t.urlPath FROM " + keysName + " k JOIN " +
                                                 name + " t ON t.docid = k.docid WHERE k.docid > ? AND " +
                                                 identityCondition("k.combinedHash") + " ORDER BY k.docid LIMIT ?"),
        SQLite::Statement(db, "INSERT INTO " + name +
                                  " (combinedHash, urlPath, fileName, content, creationDate, modificationDate, "
                                  "contentCreated) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        SQLite::Statement(db,
                          "UPDATE " + name +
                              " SET urlPath = ?, fileName = ?, content = ?, creationDate = ?, modificationDate = ?, "
                              "contentCreated = ? WHERE rowid = ?"),
        SQLite::Statement(db, "DELETE FROM " + name + " WHERE rowid = ?"),
        SQLite::Statement(db, "PRAGMA data_version"),
        SQLite::Statement(db, "INSERT OR REPLACE INTO " + keysName + " (docid, " + keyColumns(keys) + ") VALUES (?, " +
                                  parameters + ")"),
        SQLite::Statement(db, "DELETE FROM " + keysName + " WHERE docid = ?"),
    });
    SQLite::Statement anyRow(db, "SELECT 1 FROM " + name + " LIMIT 1");
    if (!anyRow.executeStep()) {
        writtenHashes.emplace();
        seenDataVersion = currentDataVersion();
    }
}

void FtsRowWriter::writeKeys(std::int64_t rowId, const FtsRowValues& row) {
    auto& keyWrite = statements->keyWrite;
    keyWrite.reset();
    keyWrite.bind(1, rowId);
    keyWrite.bind(2, static_cast<std::int64_t>(row.combinedHash));
    if (keys.allKeys) {
        keyWrite.bind(3, row.urlPath);
        keyWrite.bind(4, row.fileName);
        keyWrite.bind(5, row.creationDate);
        keyWrite.bind(6, row.modificationDate);
        keyWrite.bind(7, row.contentCreated);
    }
    keyWrite.exec();
    keyWrite.reset();
}

FtsRowWriter::~FtsRowWriter() = default;

std::int64_t FtsRowWriter::currentDataVersion() {
    auto& version = statements->dataVersion;
    version.reset();
    version.executeStep();
    const std::int64_t value = version.getColumn(0).getInt64();
    version.reset();
    return value;
}

std::vector<std::int64_t> FtsRowWriter::rowIdsOfHash(std::uint32_t combinedHash) {
    auto& lookup = statements->lookup;
    lookup.reset();
    lookup.bind(1, static_cast<std::int64_t>(combinedHash));
    std::vector<std::int64_t> ids;
    while (lookup.executeStep()) ids.push_back(lookup.getColumn(0).getInt64());
    lookup.reset();
    return ids;
}

std::vector<StoredRowPath> FtsRowWriter::rowPathsAfter(std::int64_t afterRowId, std::size_t limit) {
    std::vector<StoredRowPath> rows;
    auto& paths = statements->paths;
    paths.reset();
    paths.bind(1, afterRowId);
    paths.bind(2, static_cast<std::int64_t>(limit));
    while (paths.executeStep())
        rows.push_back({paths.getColumn(0).getInt64(), static_cast<std::uint32_t>(paths.getColumn(1).getInt64()),
                        paths.getColumn(2).getString()});
    paths.reset();
    return rows;
}

void FtsRowWriter::write(const FtsRowValues& row) {
    // Another connection's commit may have added rows this writer never saw
    // (checked inside the write transaction, which keeps others out).
    if (writtenHashes && currentDataVersion() != seenDataVersion) writtenHashes.reset();
    const bool neverStored = writtenHashes && writtenHashes->insert(row.combinedHash).second;
    const auto ids = neverStored ? std::vector<std::int64_t>{} : rowIdsOfHash(row.combinedHash);
    if (ids.empty()) {
        auto& insert = statements->insert;
        insert.reset();
        insert.bind(1, static_cast<std::int64_t>(row.combinedHash));
        insert.bind(2, row.urlPath);
        insert.bind(3, row.fileName);
        insert.bind(4, row.content);
        insert.bind(5, row.creationDate);
        insert.bind(6, row.modificationDate);
        insert.bind(7, row.contentCreated);
        insert.exec();
        insert.reset();
        writeKeys(db.getLastInsertRowid(), row);
    } else {
        auto& update = statements->update;
        for (std::int64_t id : ids) {
            update.reset();
            update.bind(1, row.urlPath);
            update.bind(2, row.fileName);
            update.bind(3, row.content);
            update.bind(4, row.creationDate);
            update.bind(5, row.modificationDate);
            update.bind(6, row.contentCreated);
            update.bind(7, id);
            update.exec();
            update.reset();
            writeKeys(id, row);
        }
    }
}

std::vector<bool> FtsRowWriter::writeAll(const std::vector<FtsRowValues>& rows,
                                         const std::function<void(const std::exception&)>& failed) {
    return writeInOneTransaction(
        db, rows.size(), [&](std::size_t i) { write(rows[i]); }, failed);
}

void FtsRowWriter::remove(const std::set<std::uint32_t>& combinedHashes) {
    if (combinedHashes.empty()) return;
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    auto& remove = statements->remove;
    for (std::uint32_t hash : combinedHashes) {
        for (std::int64_t id : rowIdsOfHash(hash)) {
            remove.reset();
            remove.bind(1, id);
            remove.exec();
            remove.reset();
            auto& keyRemove = statements->keyRemove;
            keyRemove.reset();
            keyRemove.bind(1, id);
            keyRemove.exec();
            keyRemove.reset();
        }
    }
    transaction.commit();
}

std::string withNameTail(std::string_view content, std::string_view urlPath, std::string_view fileName) {
    std::string text(content);
    text += ' ';
    text += FtsTools::normalize(urlPath, true);
    text += ' ';
    text += FtsTools::normalize(fileName, true);
    return text;
}

double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromSecondsSince1970(double seconds) {
    return platform::wallTimeFromSeconds(seconds).value_or(platform::WallTime{});
}

std::string pathText(const std::filesystem::path& path) {
    return path.string();
}

std::set<std::uint32_t> collectCombinedHashes(SQLite::Statement& page, const std::vector<std::string>& values,
                                              std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    std::int64_t offset = 0;
    while (static_cast<std::int64_t>(hashes.size()) < limit) {
        int index = 1;
        for (const auto& value : values) page.bind(index++, value);
        page.bind(index++, limit);
        page.bind(index, offset);
        std::int64_t rows = 0;
        while (page.executeStep()) {
            ++rows;
            if (static_cast<std::int64_t>(hashes.size()) >= limit) break;
            const auto value = page.getColumn(0);
            if (value.isInteger() && value.getInt64() >= 0 &&
                value.getInt64() <= std::numeric_limits<std::uint32_t>::max())
                hashes.insert(static_cast<std::uint32_t>(value.getInt64()));
        }
        page.reset();
        if (rows < limit) break;
        offset += rows;
    }
    return hashes;
}

} // namespace trovix::storage::internal
