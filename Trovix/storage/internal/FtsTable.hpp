#pragma once
// What the full-text and number stores share: the seven-column FTS4 table,
// opening a shard with its schema, and the row writes.
//
// Table layout (FTS4, module defaults: simple tokenizer, every column indexed;
// full-text tables created by this version store long texts deflated,
// FtsCompression.hpp):
//
//   column            value
//   content           searchable text (full text: folded text + name tail;
//                     numbers: the digits of that text run together)
//   combinedHash      document hash, non-negative integer below 2^32
//   urlPath           document path as given
//   fileName          file name as given
//   creationDate      REAL seconds since 1970-01-01 00:00:00 UTC
//   modificationDate  likewise
//   contentCreated    likewise
//
// Each store keeps a second, ordinary table beside it (RowKeysTable), one row
// per FTS row with the same row id, indexed by combinedHash:
//
//   ftsRowKeys(docid INTEGER PRIMARY KEY, combinedHash, urlPath, fileName,
//              creationDate, modificationDate, contentCreated)
//     + index ftsRowKeysByHash(combinedHash)        (full-text store)
//   numbersRowKeys(docid INTEGER PRIMARY KEY, combinedHash)
//     + index numbersRowKeysByHash(combinedHash)    (number store)
//
// The full-text store's holds every column but content, so that a search
// sorts, filters by date or folder and answers its rows without reading each
// matching document's text (FTS4 keeps a row's columns in one record after
// the text, and reading one of them reads the whole text). Both find the rows
// of a document by its hash through the index: FTS4 has no ordinary index,
// and a full-text query for the hash token reads every index segment of the
// shard, a cost that grew with the folder at every write. The row writes keep
// the table in step inside their transaction; a shard without the table or
// its index gets them when it is opened (the table filled from the FTS
// table), unless it is opened read-only: its lookups then read the table
// without the index.
//
// Functions that run statements throw SQLite::Exception; the stores catch,
// print and return their empty result.

#include "Trovix/storage/DocumentTextRow.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage::internal {

/// The values of one document row.
struct FtsRowValues {
    std::uint32_t combinedHash = 0;
    std::string urlPath;
    std::string fileName;
    std::string content;
    double creationDate = 0;
    double modificationDate = 0;
    double contentCreated = 0;
};

/// The row of a document: `content` as it is stored (without control
/// characters but tab, line ends and U+001E), the dates as seconds since 1970.
FtsRowValues rowValues(std::uint32_t combinedHash, std::string_view urlPath, std::string_view fileName,
                       std::string content, std::chrono::system_clock::time_point creationDate,
                       std::chrono::system_clock::time_point modificationDate,
                       std::chrono::system_clock::time_point contentCreated);

/// A store's table of row keys (see above).
struct RowKeysTable {
    std::string_view name;
    /// Every column but content; else combinedHash alone.
    bool allKeys;
};
/// The full-text store's table of row keys, which its searches read.
inline constexpr std::string_view keysTable = "ftsRowKeys";
inline constexpr RowKeysTable fullTextKeys{keysTable, true};
inline constexpr RowKeysTable numberKeys{"numbersRowKeys", false};

/// Opens the shard, configures it and creates `table` and `keys` (filled
/// from `table`) with its index when missing. Returns
/// null (after printing why) when any of that failed, so that the caller keeps
/// no half-ready store and the next operation tries again. `health` learns a
/// recreated or damaged file.
std::unique_ptr<SQLite::Database> openFtsShard(const std::filesystem::path& storageDirectory, ShardKind kind,
                                               std::uint32_t balancerId, const std::filesystem::path& rootFolder,
                                               std::string_view table, ShardHealth& health, RowKeysTable keys);

/// Merges `table`'s index segments with FTS4's incremental merge, the
/// segments of a level into one of the next level, in steps of a bounded
/// amount of work that each commit on their own, until no level asks for it
/// or `stop` says stop (before each step; the steps done stay). A level whose
/// largest segment dwarfs the others is left alone until they have grown
/// (FtsTable.cpp). Each write transaction adds a segment, and FTS4 merges
/// each sixteen of a level as they come: the merge leaves a shard a few
/// segments, and what it writes grows with what was written since the last
/// merge, not with the shard. Then rewrites the file (VACUUM) when
/// more than half of its pages are free. False when `stop` said stop.
/// Throws SQLite::Exception.
bool mergeSegments(SQLite::Database& db, std::string_view table, const StopRequested& stop);
/// For a shard of largeShardBytes or more with smaller pages, a VACUUM that
/// gives it pages of largeShardPageSize (in the rollback journal, which that
/// needs; the log is switched on again in any case). True when its pages are
/// large now (or were already). `stop` is asked every hundred steps of
/// SQLite's work, as for compactStore(). Throws SQLite::Exception.
bool enlargePagesOfLargeShard(SQLite::Database& db, const StopRequested& stop);
/// enlargePagesOfLargeShard() after a store's row writes, unless `pagesLarge`
/// says its pages are large (set once they are): a shard is so rewritten
/// once, at about largeShardBytes, and not at the size a fill gives it before
/// the folder settles. A failure is printed after `failurePrefix` and noted
/// in `health`; the rows stay written.
void enlargePagesAfterWrites(SQLite::Database& db, bool& pagesLarge, ShardHealth& health,
                             std::string_view failurePrefix);
/// mergeSegments() for a store, then enlargePagesOfLargeShard(). True
/// without a connection; a failure is printed after `failurePrefix`, noted in
/// `health` and gives false. `stop` is asked before and every hundred steps
/// of SQLite's work; when it says stop, the statement running is interrupted
/// (SQLite rolls it back, the merge steps committed before stay) and the
/// result is false, without a line.
bool compactStore(SQLite::Database* db, std::string_view table, ShardHealth& health, std::string_view failurePrefix,
                  const StopRequested& stop);

/// Runs `page`, whose last two parameters are LIMIT and OFFSET, page by page
/// with `values` bound first, until `limit` distinct combined hashes are
/// collected or the matches run out (a short page is the last one). Values
/// that are no 32-bit hash are skipped. Throws SQLite::Exception.
std::set<std::uint32_t> collectCombinedHashes(SQLite::Statement& page, const std::vector<std::string>& values,
                                              std::int64_t limit);

/// The prepared statements of a store's row writes, kept for the life of the
/// connection (preparing a statement on an FTS4 table costs about as much as
/// a small write).
class FtsRowWriter {
public:
    /// Writes `table` and `keys` in step.
    FtsRowWriter(SQLite::Database& db, std::string_view table, RowKeysTable keys);
    ~FtsRowWriter();
    FtsRowWriter(const FtsRowWriter&) = delete;
    FtsRowWriter& operator=(const FtsRowWriter&) = delete;

    /// Row ids of the rows with this hash, in row-id order (from the keys table).
    std::vector<std::int64_t> rowIdsOfHash(std::uint32_t combinedHash);
    /// Up to `limit` rows whose row id is above `afterRowId`, in row-id
    /// order, with the hash and path the keys table gives them (a keys row
    /// without its table row is left out). Reading a table slice after
    /// slice, from the lowest row id on, passes over each row once.
    std::vector<StoredRowPath> rowPathsAfter(std::int64_t afterRowId, std::size_t limit);
    /// Writes document rows in one transaction (writeInOneTransaction); one
    /// result per row, each failure handed to `failed`.
    std::vector<bool> writeAll(const std::vector<FtsRowValues>& rows,
                               const std::function<void(const std::exception&)>& failed);
    /// Deletes every row of these hashes in one transaction (all or nothing).
    void remove(const std::set<std::uint32_t>& combinedHashes);

private:
    /// Writes a document row inside writeAll's transaction: looks its rows
    /// up once, then updates them (all six columns in one statement per row)
    /// or inserts one. Existing rows keep their row id. A hash the table is
    /// known not to hold is inserted without the look-up.
    void write(const FtsRowValues& row);
    /// Writes the keys row of `rowId`.
    void writeKeys(std::int64_t rowId, const FtsRowValues& row);
    /// PRAGMA data_version: changes when another connection commits.
    std::int64_t currentDataVersion();

    struct Statements;
    SQLite::Database& db;
    RowKeysTable keys;
    std::unique_ptr<Statements> statements;
    /// While the table holds only rows this writer wrote (it was empty when
    /// the writer was made and no other connection committed since), every
    /// hash written so far; a hash outside it has no row. Removals leave their
    /// hashes in, which only costs a look-up.
    std::optional<std::unordered_set<std::uint32_t>> writtenHashes;
    std::int64_t seenDataVersion = 0;
};

/// Writes the rows of documents that finished together through a balancer's
/// write groups: `content(document)` is a row's stored content, `lend(shard)`
/// a lease of the shard's store; one transaction per shard, the shards in
/// parallel. One result per document, in order.
template <typename Content, typename Lend>
std::vector<bool> writeDocumentRows(ShardWriteGroups<FtsRowValues>& writes,
                                    const std::vector<DocumentTextRow>& documents, Content&& content, Lend&& lend) {
    std::vector<std::uint32_t> shards;
    std::vector<FtsRowValues> rows;
    for (const auto& document : documents) {
        shards.push_back(balancerIdFor(document.combinedHash));
        rows.push_back(rowValues(document.combinedHash, document.urlString, document.fileName, content(document),
                                 document.creationDate, document.modificationDate, document.contentCreated));
    }
    return writes.writeAcrossShards(shards, std::move(rows), lend, [](auto& store, const std::vector<FtsRowValues>& group) {
        return store.insertOrUpdateAll(group);
    });
}

/// Content + " " + normalize(urlPath) + " " + normalize(fileName), rule on.
std::string withNameTail(std::string_view content, std::string_view urlPath, std::string_view fileName);

/// Seconds since 1970 of a point in time, and back.
double secondsSince1970(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point fromSecondsSince1970(double seconds);

/// The text of a filesystem path as the stores keep it.
std::string pathText(const std::filesystem::path& path);

} // namespace trovix::storage::internal
