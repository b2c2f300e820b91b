#pragma once
// One shard database of a folder's OCR word rectangles:
// <folder storage directory>/balanced_db_ocr_v9/<shard>.sqlite.
//
//   table ocrRectTable
//   dbId           INTEGER PRIMARY KEY NOT NULL  row id; a new row gets a larger one
//   combinedHash   INTEGER NOT NULL              the document (non-negative 64-bit)
//   pageIndex      INTEGER NOT NULL              zero-based page
//   ocrContent     TEXT                          folded text (what searches compare)
//   p0x p0y … p3x p3y  REAL NOT NULL             corners 0 bottom-left, 1 bottom-right,
//                                                2 top-right, 3 top-left; normalised, origin lower left
//   ocrContentRaw  TEXT                          text as recognised; added by a migration
//                                                on open, so older rows hold NULL. '': the
//                                                text is ocrContent trimmed of white space
//                                                and line ends (most lines need no folding;
//                                                their text is not stored twice)
//   packedRects    BLOB                          all rectangles of the document in one
//                                                value (internal/PackedOcrRects.hpp); added
//                                                by the same migration. Such a row has
//                                                pageIndex -1, no texts and zero corners
//   index idx_ocrRect_combinedHash ON ocrRectTable (combinedHash)
//
// A document is written as one packed row (a row per rectangle took about
// 170 bytes each, as much as the document's text again); rows of earlier
// versions, one a rectangle, are read and changed as before. The rectangles
// of a packed row answer to ids of their own (transcript items, refolds):
// 2^62 + the row's id × 2^20 + the rectangle's place, above every row id.
//
// (1) A document's rows lie in one shard (combinedHash % 20) and are always
//     replaced together: a new set of rectangles replaces all its rows (so
//     a document has rows of one form only).
// (2) Store operations never throw: a failing statement prints one line on
//     standard output (the operation's prefix and the error) and the operation
//     returns its empty result; writes are rolled back. Without a connection
//     reads give empty results and writes do nothing. A failure that says the
//     file is damaged is noted (ShardHealth).
// (3) A missing shard file (ShardLayout.hpp) is an empty shard: reads answer
//     empty and complete, removals succeed, and the first write of
//     rectangles makes the file with its schema.
//
// (4) foldedLines() reads a small shard whole once its rows have lasted from
//     one call to the next, and answers from that copy, without a statement,
//     until the store writes the shard (or another connection does,
//     internal/HeldCopy.hpp): a search's hit pages of a folder of few
//     documents cost no read transaction. The copy is made only while it
//     fits the budget of all copies held whole (internal/HeldCopy.hpp).
// (5) A larger shard keeps the lines foldedLines() read lately
//     (internal/RecentReads.hpp: up to 512 KiB a shard), for as long as its
//     data version stays the one they were read in and the store doesn't
//     write: the hit pages of documents shown again are not read, inflated
//     and unpacked again.
//
// Used by one thread at a time; the OCR balancer keeps one per shard and lends
// it under the shard's semaphore. Statements are prepared once per connection;
// destroying the store closes the database.

#include "Platform/Clock.hpp"
#include "Trovix/storage/OcrFoldedLine.hpp"
#include "Trovix/storage/OcrRectsDataPackage.hpp"
#include "Trovix/storage/OcrTextLine.hpp"
#include "Trovix/storage/RefoldRecords.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/TranscriptSearchItem.hpp"
#include "TrovixGlobal/OcrRect.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage {
class StatementCache;
namespace internal {
struct PackedOcrRect;
class HeldCopyCheck;
template <typename Key, typename Value> class RecentReads;
}

class OcrRectsSqliteManager : public ShardHealth {
public:
    static constexpr ShardKind kind = ShardKind::ocrRects;

    /// Opens the shard file under `storageDirectory` when it is there, creates
    /// the schema and runs the ocrContentRaw migration; a missing file is made
    /// by the first write. An empty `storageDirectory` opens nothing.
    OcrRectsSqliteManager(std::uint32_t balancerId, std::filesystem::path rootFolderUrl,
                          const std::filesystem::path& storageDirectory,
                          const platform::Clock& clock = platform::Clock::system());
    ~OcrRectsSqliteManager();
    OcrRectsSqliteManager(const OcrRectsSqliteManager&) = delete;
    OcrRectsSqliteManager& operator=(const OcrRectsSqliteManager&) = delete;

    /// Makes sure the column ocrContentRaw exists; sets hasRawColumn().
    void migrateOcrContentRawColumn();
    /// Replaces the document's rows by the package's rectangles (in one
    /// transaction). An absent set changes nothing; an empty set removes them.
    /// False when the rows could not be written.
    bool createOcrRectItem(const OcrRectsDataPackage& package);
    /// createOcrRectItem() for several documents in one transaction, each
    /// under a savepoint of its own; one result per package.
    std::vector<bool> createOcrRectItems(const std::vector<const OcrRectsDataPackage*>& packages);
    /// The rectangles of one page. `readCompletely`, when given, tells whether
    /// the result is the whole page (false without a connection or after an
    /// error, when the set is empty or partial).
    std::unordered_set<OcrRect> ocrRects(std::uint32_t combinedHash, std::int64_t pageIndex,
                                         bool* readCompletely = nullptr);
    /// All rectangles of the document in storage order; empty on failure.
    std::vector<OcrRect> allOcrRects(std::uint32_t combinedHash);
    /// The rows of one page (or, with `allPages`, of the whole document) as
    /// text lines, in storage order; empty on failure.
    std::vector<OcrTextLine> textLines(std::uint32_t combinedHash, std::int64_t pageIndex, bool allPages);
    /// The folded text and page of every row of the documents, by document,
    /// each in storage order (as textLines() with allPages), in one read; a
    /// document without rows is absent. Empty on failure.
    std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>
    foldedLines(const std::vector<std::uint32_t>& combinedHashes);
    /// One transcript item per row of the document (possibly partial on failure).
    std::unordered_set<TranscriptSearchItem> transcriptSearchResultsFor(std::uint32_t combinedHash);
    /// Removes all rows of the documents (one transaction).
    void deleteOcrRects(const std::set<std::uint32_t>& combinedHashes);
    /// Removes rows equal to a newer row in document, page, folded text and all
    /// corners; number removed, or nothing on failure or without a connection.
    std::optional<std::int64_t> removeDuplicateRows();
    /// Rows whose folded text may change under the current folding; nothing on
    /// failure or without a connection.
    std::optional<std::vector<RefoldCandidate>> refoldCandidates();
    /// Writes each row's new text where the stored text is still the one read;
    /// number changed, or nothing on failure. An empty list gives 0.
    std::optional<std::int64_t> applyRefold(const std::vector<RefoldedRow>& rows);

    bool hasConnection() const { return connection != nullptr; }
    /// Open with its table and index: worth keeping open.
    bool isOpen() const { return connection != nullptr && tableReady; }
    /// Writes the write-ahead log back and truncates it (checkpointShard);
    /// true when there is no connection.
    bool checkpoint();
    bool hasRawColumn() const { return rawColumn; }
    /// True while foldedLines() answers from the lines held in memory (4).
    bool holdsLines() const;
    /// Those lines by document, which stay as they are (null while none are
    /// held): the file's as far as this store's writes go, and as far as other
    /// connections' go until heldTrustedUntil().
    std::shared_ptr<const std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>> heldLines() const;
    platform::Instant heldTrustedUntil() const;

private:
    void initDatabaseStructure();
    /// Opens the shard's file (making it when missing) and its schema, closing
    /// what the store had open first.
    void open();
    /// Opens the store before a write where ShardHealth::opensForWrite says so;
    /// true when the store has a connection.
    bool openForWrite();
    using RectVisitor = std::function<void(std::int64_t id, const internal::PackedOcrRect&)>;
    /// Each rectangle of the rows of selectAll() (of `page` only, when given),
    /// in storage order, with its id: a row's own, or that of its place in a
    /// packed row.
    void forEachRect(SQLite::Statement& rows, std::optional<std::int64_t> page, const RectVisitor& visit) const;
    /// Writes one document's rectangles as one packed row.
    void insertPacked(const OcrRectsDataPackage& package);
    /// removeDuplicateRows() within the packed rows; the number removed.
    std::int64_t removeDuplicatePackedRects();
    /// applyRefold() for rectangles of packed rows: row → its changes.
    std::int64_t refoldPacked(const std::map<std::int64_t, std::vector<const RefoldedRow*>>& rows);
    std::optional<std::string> rawContent(SQLite::Statement& row) const;
    std::string selectAll() const;
    /// Reads every row's folded line into `held` when the shard is small;
    /// false (nothing held) when it isn't. Throws SQLite::Exception.
    bool readHeldLines();
    /// The columns addFoldedLines() reads, from the table.
    std::string foldedLinesSelect() const;
    /// Adds the folded lines of one row of foldedLinesSelect() (one line, or
    /// each of a packed row's) to its document; the bytes they take.
    std::size_t addFoldedLines(SQLite::Statement& row,
                               std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>& lines) const;
    /// Drops what is held of the shard: the store writes it.
    void noteWrite();

    std::filesystem::path rootFolderUrl;
    std::filesystem::path storageDirectory;
    std::uint32_t balancerId;
    bool fileMissing = false; // no file yet: reads answer as an empty shard
    std::unique_ptr<SQLite::Database> connection;
    std::unique_ptr<StatementCache> statements; // declared after connection: finalized before it
    bool tableReady = false;
    bool rawColumn = false;
    bool packedColumn = false; // packedRects, added with ocrContentRaw
    // The folded lines of the whole shard by document, when held (4).
    std::shared_ptr<const std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>> held;
    std::unique_ptr<internal::HeldCopyCheck> heldCheck;
    std::optional<std::int64_t> versionSeen; // the data version the last read without a copy saw
    std::optional<std::int64_t> versionRefused; // the data version found too large to hold
    // The lines foldedLines() read lately, by document (5).
    std::unique_ptr<internal::RecentReads<std::uint32_t, std::vector<OcrFoldedLine>>> recentLines;
};

} // namespace trovix::storage
