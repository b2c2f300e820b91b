/*
 * Stores the recognised text boxes of documents in the table ocrRectTable of one shard and reads
 * them back as rectangles, text lines and search items. A document's boxes normally share one
 * packed row; the other form is one row per box, and forEachRect gives its callers the same
 * rectangles from both. foldedLines answers from copies held in memory where it can, so the
 * methods that change rows call noteWrite first to drop those copies. SQLite failures during reads
 * and writes are caught and reported here.
 */
#include "Trovix/storage/OcrRectsSqliteManager.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/PackedOcrRects.hpp"
#include "Trovix/storage/internal/HeldCopy.hpp"
#include "Trovix/storage/internal/RecentReads.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <utility>

namespace trovix::storage {

namespace {

constexpr std::string_view openFailurePrefix = "ocr openDatabaseFile ";

// A shard is read whole for foldedLines() up to this many rows and bytes of
// lines (see the header).
constexpr std::size_t heldLineRowsMost = 4096;
// This is 524288 bytes, counted as each line's text plus its OcrFoldedLine; readHeldLines gives up
// as soon as the sum passes it.
constexpr std::size_t heldLineBytesMost = 512 * 1024;
// The lines of documents read lately that a larger shard keeps (see the header).
constexpr std::size_t recentLineBytesMost = 512 * 1024;

using HeldLineMap = std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>;
// The bytes the held map takes besides its lines: each document's node, about
// its key, its list and two pointers.
constexpr std::size_t heldMapBytes(std::size_t documents) {
    // With a 32-byte map entry and 8-byte pointers, 4096 documents come to 4096 * 48 = 196608
    // bytes.
    return documents * (sizeof(HeldLineMap::value_type) + 2 * sizeof(void*));
}

// Column positions of selectAll().
enum Column { dbId, combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y, ocrContentRaw, packedRects };

// The page index of a document's packed row: no page of its own.
constexpr std::int64_t packedRowPage = -1;

// The rectangles of a packed row answer to ids of their own, above every row
// id SQLite gives: the row's id shifted past the rectangle's place in it.
constexpr int packedPlaceBits = 20;
// Bit 62 is the highest bit below the sign, so a flagged id stays positive.
constexpr std::int64_t packedIdFlag = std::int64_t{1} << 62;
// Places run from 0 to 1048575, the values that fit into 20 bits. A document with more rectangles
// than this is written as one row each instead, because a larger place would run into the bits of
// the row id.
constexpr std::size_t mostPackedRects = std::size_t{1} << packedPlaceBits;

// Row 3 and place 5 give (3 << 20) | 5 = 3145733 with bit 62 set on top. The ids are handed out by
// transcriptSearchResultsFor and refoldCandidates, and applyRefold takes them apart again.
std::int64_t packedRectId(std::int64_t rowId, std::size_t place) {
    return packedIdFlag | (rowId << packedPlaceBits) | static_cast<std::int64_t>(place);
}
// Tells which form of row an id came from, so that applyRefold can choose between a plain update
// and repacking.
bool isPackedRectId(std::int64_t id) { return (id & packedIdFlag) != 0; }
// The flag has to be cleared before the shift, or it would stay behind as bit 42 of the row id.
// For the id of row 3 and place 5, 3145733 >> 20 gives 3 back.
std::int64_t rowOfPackedRectId(std::int64_t id) { return (id & ~packedIdFlag) >> packedPlaceBits; }
// The mask is 1048575, the low 20 bits, so 3145733 gives place 5. The flag and the row id lie
// above the mask and need no clearing.
std::size_t placeOfPackedRectId(std::int64_t id) {
    return static_cast<std::size_t>(id & ((std::int64_t{1} << packedPlaceBits) - 1));
}

// A NULL text reads as an empty string, so callers need no case of their own for it.
std::string textOrEmpty(const SQLite::Column& column) {
    return column.isNull() ? std::string() : column.getString();
}

using internal::trimmedOcrText;

// The rectangles of a packed row's value; nothing when it holds none.
std::string_view blobOf(const SQLite::Column& value) {
    // The view points into memory SQLite owns, valid only until the statement steps, is reset or
    // goes away. Unpack or copy it before moving on.
    return std::string_view(static_cast<const char*>(value.getBlob()), static_cast<std::size_t>(value.getBytes()));
}

// The result is absent when the value does not unpack. Callers skip such a row, so one bad value
// does not end the read of the others.
std::optional<std::vector<internal::PackedOcrRect>> packedRectsOf(const SQLite::Column& value) {
    return internal::unpackOcrRects(blobOf(value));
}

// The raw text as stored beside the folded `text`: '' when it is the folded
// text trimmed.
std::string storedRawText(std::string raw, const std::string& text) {
    // With the folded text " abc " the raw text "abc" is stored as '', while "Abc" differs and is
    // stored as it is. rawContent turns the '' back into the trimmed folded text.
    return raw == trimmedOcrText(text) ? std::string() : raw;
}

} // namespace

// Opens the file only when it exists. For a missing one the store stays without a connection, and
// openForWrite makes the file when there is something to write.
OcrRectsSqliteManager::OcrRectsSqliteManager(std::uint32_t balancerId, std::filesystem::path root,
                                             const std::filesystem::path& storageDirectory,
                                             const platform::Clock& clock)
    : rootFolderUrl(std::move(root)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId)),
      heldCheck(std::make_unique<internal::HeldCopyCheck>(clock)),
      recentLines(std::make_unique<internal::RecentReads<std::uint32_t, std::vector<OcrFoldedLine>>>(recentLineBytesMost)) {
    if (!fileMissing) open();
}

// Also serves to open the store again: what was open is closed first, and the prepared statements
// and kept lines that belonged to the old connection go with it.
void OcrRectsSqliteManager::open() {
    statements.reset(); // before the connection they were prepared on
    connection.reset();
    // Another connection counts its data versions anew.
    recentLines->clear();
    auto opened = openShardDatabase(storageDirectory, kind, balancerId, rootFolderUrl.string(), openFailurePrefix);
    noteOpened(opened);
    connection = std::move(opened.connection);
    if (connection) statements = std::make_unique<StatementCache>(*connection);
    // The table is set up when the opened database reports itself configured. Without a connection
    // the call only prints that the connection failed.
    if (!connection || opened.configured) initDatabaseStructure();
}

// Whether to open is decided by ShardHealth::opensForWrite; the result only says whether a
// connection is there afterwards, so callers must stop on false.
bool OcrRectsSqliteManager::openForWrite() {
    if (opensForWrite(fileMissing, storageDirectory, kind, balancerId)) open();
    return connection != nullptr;
}

OcrRectsSqliteManager::~OcrRectsSqliteManager() = default;

// A store without a connection has no log to write back, which counts as success.
bool OcrRectsSqliteManager::checkpoint() { return !connection || checkpointShard(*connection); }

// Runs on each suitable opening, so its statements leave an existing table and index alone. The
// table is created in its first form, without the raw text and packed columns; the migration that
// follows adds them to new and existing tables alike.
void OcrRectsSqliteManager::initDatabaseStructure() {
    if (!connection) {
        printStoreLine("Sqlite connection failed ocrRectTable");
        return;
    }
    try {
        // The corner columns are NOT NULL, which is why a packed row, having no corners of its
        // own, writes zeros there.
        connection->exec("CREATE TABLE IF NOT EXISTS ocrRectTable ("
                         "dbId INTEGER PRIMARY KEY NOT NULL, "
                         "combinedHash INTEGER NOT NULL, "
                         "pageIndex INTEGER NOT NULL, "
                         "ocrContent TEXT, "
                         "p0x REAL NOT NULL, p0y REAL NOT NULL, "
                         "p1x REAL NOT NULL, p1y REAL NOT NULL, "
                         "p2x REAL NOT NULL, p2y REAL NOT NULL, "
                         "p3x REAL NOT NULL, p3y REAL NOT NULL)");
        // The reads, deletes and replacements of a document find its rows by combinedHash, so this
        // index spares them a walk through the whole table.
        connection->exec("CREATE INDEX IF NOT EXISTS idx_ocrRect_combinedHash ON ocrRectTable (combinedHash)");
    } catch (const std::exception& error) {
        printStoreLine(std::string(openFailurePrefix) + error.what() + " " + rootFolderUrl.string());
        noteFailure(error);
        return;
    }
    tableReady = true;
    migrateOcrContentRawColumn();
}

// Looks at which columns the table has and adds those it lacks. Besides the opening, a write calls
// it again while a column is still marked missing, so an earlier failure gets another try.
void OcrRectsSqliteManager::migrateOcrContentRawColumn() {
    if (!connection) return;
    try {
        bool raw = false, packed = false;
        SQLite::Statement info(*connection, "PRAGMA table_info(ocrRectTable)");
        while (info.executeStep()) {
            // Column 1 of a table_info row is the name of the table's column.
            const auto name = info.getColumn(1);
            if (name.isText() && name.getString() == "ocrContentRaw") raw = true;
            if (name.isText() && name.getString() == "packedRects") packed = true;
        }
        if (!raw) connection->exec("ALTER TABLE ocrRectTable ADD COLUMN ocrContentRaw TEXT");
        // Set before the second column is tried, so if adding packedRects fails the raw texts can
        // still be read and written.
        rawColumn = true;
        // Both columns come in this order, so the raw one is there whenever
        // the packed one is.
        if (!packed) connection->exec("ALTER TABLE ocrRectTable ADD COLUMN packedRects BLOB");
        // From here on selectAll and foldedLinesSelect ask for the packed column and writes use
        // the packed form.
        packedColumn = true;
    } catch (const std::exception& error) {
        reportFailure("ocr migration ocrContentRaw failed: ", error);
    }
}

// The order of this list must match the enum Column, since forEachRect and rawContent read by
// those positions. The two optional columns come last, at 12 and 13, so leaving them out shifts
// none of the others.
std::string OcrRectsSqliteManager::selectAll() const {
    return std::string("SELECT dbId, combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y") +
           (rawColumn ? ", ocrContentRaw" : "") + (packedColumn ? ", packedRects" : "") + " FROM ocrRectTable";
}

// Walks a statement made from selectAll and calls the visitor once per rectangle, whichever form
// its row has. With a page given, rectangles of other pages are passed over; without one, all of
// the document's pages are visited. Exceptions reach the caller, after the visitor may already
// have seen some rectangles.
void OcrRectsSqliteManager::forEachRect(SQLite::Statement& rows, std::optional<std::int64_t> page,
                                        const RectVisitor& visit) const {
    while (rows.executeStep()) {
        // The flag is asked first because without the column the list ends before this position,
        // and reading past the end throws.
        if (packedColumn && !rows.getColumn(packedRects).isNull()) {
            const auto column = rows.getColumn(packedRects);
            const auto rects = packedRectsOf(column);
            if (!rects) continue; // a value that does not unpack holds no rectangles
            const std::int64_t row = rows.getColumn(dbId).getInt64();
            for (std::size_t place = 0; place < rects->size(); ++place) {
                const auto& rect = (*rects)[place];
                // The query can only select the packed row as a whole, so its rectangles are
                // sorted by page here. The place still counts the skipped ones, which keeps the
                // ids stable whatever page is asked for.
                if (page && rect.pageIndex != *page) continue;
                visit(packedRectId(row, place), rect);
            }
            // A packed row's own content and corner columns are only fillers and must not be
            // visited as one more rectangle.
            continue;
        }
        const std::int64_t rowPage = rows.getColumn(pageIndex).getInt64();
        if (page && rowPage != *page) continue;
        internal::PackedOcrRect rect{rowPage, {}, textOrEmpty(rows.getColumn(ocrContent)), rawContent(rows)};
        // The eight corner columns follow one another from p0x to p3y, so p0x + i reaches corner
        // value i: 0 is the x of the bottom left, 7 the y of the top left.
        for (int i = 0; i < 8; ++i) rect.corners[static_cast<std::size_t>(i)] = rows.getColumn(p0x + i).getDouble();
        visit(rows.getColumn(dbId).getInt64(), rect);
    }
}

// Gives the raw text of a row that holds a single rectangle. NULL means that no raw text was
// recorded and stays absent, whereas '' is a stored value with a meaning of its own.
std::optional<std::string> OcrRectsSqliteManager::rawContent(SQLite::Statement& row) const {
    if (!rawColumn) return std::nullopt;
    try {
        const auto column = row.getColumn(ocrContentRaw);
        if (column.isNull()) return std::nullopt;
        std::string raw = column.getString();
        // A raw text is trimmed, and only white space folds to white space:
        // '' stands for the folded text trimmed (for white space that is '').
        if (raw.empty()) return trimmedOcrText(textOrEmpty(row.getColumn(ocrContent)));
        return raw;
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable raw text only loses the raw text
    }
}

namespace {

// Each call draws a new random id, so the same stored rectangle has a different id in two reads
// and cannot be recognised by it.
OcrRect ocrRectOf(const internal::PackedOcrRect& rect, std::uint32_t hash) {
    const auto& c = rect.corners;
    return OcrRect(ula::Uuid::random(), hash, rect.pageIndex, rect.text, c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                   c[7], rect.rawText);
}

} // namespace

bool OcrRectsSqliteManager::createOcrRectItem(const OcrRectsDataPackage& package) {
    // An absent set leaves the stored rows alone and succeeds without opening or making a file.
    if (!package.ocrRectDisplayResults) return true;
    return createOcrRectItems({&package}).front();
}

// Replaces the stored rows of each package that carries a set, all within one transaction, and
// answers with one result per package in the order given. A package without a set changes nothing,
// and one with an empty set only has its rows deleted.
std::vector<bool> OcrRectsSqliteManager::createOcrRectItems(const std::vector<const OcrRectsDataPackage*>& packages) {
    // Without a file there are no rows to replace: only rectangles to write make it.
    const bool anyRects = std::any_of(packages.begin(), packages.end(), [](const OcrRectsDataPackage* package) {
        return package->ocrRectDisplayResults && !package->ocrRectDisplayResults->empty();
    });
    // With no file, deleting is already done, so packages that are absent or empty succeed and no
    // empty shard file is made for them.
    if (fileMissing && !anyRects) return std::vector<bool>(packages.size(), true);
    if (!openForWrite()) return std::vector<bool>(packages.size(), false);
    // Comes after the opening and before the first change, so foldedLines cannot answer from lines
    // read before this write.
    noteWrite();
    const auto write = [&](std::size_t i) {
        const OcrRectsDataPackage& package = *packages[i];
        if (!package.ocrRectDisplayResults) return;
        {
            // Deletes the document's rows of both forms, so writing it again replaces its boxes
            // and never mixes a packed row with single ones. The inner block hands the statement
            // back before the inserts begin.
            auto remove = statements->get("DELETE FROM ocrRectTable WHERE combinedHash = ?");
            remove->bind(1, static_cast<std::int64_t>(package.combinedHash));
            remove->exec();
        }
        // An empty set ends here: the deletion was the whole of the work.
        if (package.ocrRectDisplayResults->empty()) return;
        if (!packedColumn) migrateOcrContentRawColumn();
        // The single-row form below is taken only when the packed column could not be added or the
        // document has more than 1048576 boxes, too many for the place bits.
        if (packedColumn && package.ocrRectDisplayResults->size() <= mostPackedRects) {
            insertPacked(package);
            return;
        }
        for (const auto& r : *package.ocrRectDisplayResults) {
            if (!rawColumn) migrateOcrContentRawColumn();
            // The two texts differ by the raw column, with 12 values or 11; the bindings below
            // must follow the same flag.
            auto insert = statements->get(rawColumn ? "INSERT INTO ocrRectTable (combinedHash, pageIndex, ocrContent, "
                                                      "p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y, ocrContentRaw) "
                                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                                    : "INSERT INTO ocrRectTable (combinedHash, pageIndex, ocrContent, "
                                                      "p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y) "
                                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            insert->bind(1, static_cast<std::int64_t>(package.combinedHash));
            // LIKE ends a value at a U+0000: recognised text is stored without controls.
            const std::string text = ula::removingControlCharacters(r.text);
            insert->bind(2, static_cast<std::int64_t>(r.pageIndex));
            insert->bind(3, text);
            int index = 4;
            // The corners fill parameters 4 to 11, which leaves 12 for the raw text.
            for (double v : {r.p1a, r.p1b, r.p2a, r.p2b, r.p3a, r.p3b, r.p4a, r.p4b}) insert->bind(index++, v);
            // An absent raw text is bound as NULL and not as '', because '' reads back as the
            // trimmed folded text.
            if (rawColumn) {
                if (r.rawText)
                    insert->bind(12, storedRawText(ula::removingControlCharacters(*r.rawText), text));
                else
                    insert->bind(12);
            }
            insert->exec();
        }
    };
    return internal::writeInOneTransaction(*connection, packages.size(), write, [&](const std::exception& error) {
        reportFailure("ocr createOcrRectItem ", error);
    });
}

// Writes the document's boxes as one row. It runs inside the transaction of createOcrRectItems,
// which has already deleted the old rows and checked the number of boxes, so a failure here is
// thrown on to it.
void OcrRectsSqliteManager::insertPacked(const OcrRectsDataPackage& package) {
    std::vector<internal::PackedOcrRect> rects;
    rects.reserve(package.ocrRectDisplayResults->size());
    for (const auto& r : *package.ocrRectDisplayResults)
        // LIKE ends a value at a U+0000: recognised text is stored without controls.
        rects.push_back({r.pageIndex,
                         {r.p1a, r.p1b, r.p2a, r.p2b, r.p3a, r.p3b, r.p4a, r.p4b},
                         ula::removingControlCharacters(r.text),
                         r.rawText ? std::optional(ula::removingControlCharacters(*r.rawText)) : std::nullopt});
    // ocrContent stays NULL, so a statement that looks at the folded text of single rows finds
    // nothing here. The zeros only satisfy NOT NULL.
    auto insert = statements->get("INSERT INTO ocrRectTable (combinedHash, pageIndex, ocrContent, "
                                  "p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y, ocrContentRaw, packedRects) "
                                  "VALUES (?, ?, NULL, 0, 0, 0, 0, 0, 0, 0, 0, NULL, ?)");
    insert->bind(1, static_cast<std::int64_t>(package.combinedHash));
    // The row gets page -1, and the reads of a single page ask for that value as well so that they
    // find it.
    insert->bind(2, packedRowPage);
    const std::string packed = internal::packOcrRects(rects);
    insert->bind(3, packed.data(), static_cast<int>(packed.size()));
    insert->exec();
}

// Collects the rectangles of one page. After a failure it returns what was read up to then, and
// readCompletely, if given, tells such a partial set from a page that truly has no rectangles.
std::unordered_set<OcrRect> OcrRectsSqliteManager::ocrRects(std::uint32_t hash, std::int64_t page,
                                                            bool* readCompletely) {
    std::unordered_set<OcrRect> rects;
    // A missing file is a complete read of an empty shard. A file that could not be opened leaves
    // this false.
    if (readCompletely) *readCompletely = fileMissing;
    if (!connection) return rects;
    try {
        // For page 2 this selects the document's rows of page 2 and its packed row at page -1;
        // forEachRect then leaves out the packed rectangles of other pages.
        auto query = statements->get(selectAll() + " WHERE combinedHash = ? AND (pageIndex = ? OR pageIndex = ?)");
        query->bind(1, static_cast<std::int64_t>(hash));
        query->bind(2, static_cast<std::int64_t>(page));
        query->bind(3, packedRowPage);
        forEachRect(*query, page, [&](std::int64_t, const internal::PackedOcrRect& rect) {
            rects.insert(ocrRectOf(rect, hash));
        });
        if (readCompletely) *readCompletely = true;
    } catch (const std::exception& error) {
        reportFailure("ocr ocrRects ", error);
    }
    return rects;
}

// Reads the rectangles of all pages. Unlike ocrRects it drops a partial result, so an empty list
// can mean no rectangles, no connection or a failure.
std::vector<OcrRect> OcrRectsSqliteManager::allOcrRects(std::uint32_t hash) {
    if (!connection) return {};
    try {
        std::vector<OcrRect> rects;
        auto query = statements->get(selectAll() + " WHERE combinedHash = ?");
        query->bind(1, static_cast<std::int64_t>(hash));
        forEachRect(*query, std::nullopt,
                    [&](std::int64_t, const internal::PackedOcrRect& rect) { rects.push_back(ocrRectOf(rect, hash)); });
        return rects;
    } catch (const std::exception& error) {
        reportFailure("ocr allOcrRects ", error);
        return {};
    }
}

// Gives the text of one page or, with allPages, of the whole document, together with the edges of
// each box. The page is ignored when allPages is set.
std::vector<OcrTextLine> OcrRectsSqliteManager::textLines(std::uint32_t hash, std::int64_t page, bool allPages) {
    if (!connection) return {};
    try {
        std::vector<OcrTextLine> lines;
        auto query = statements->get(selectAll() + (allPages ? " WHERE combinedHash = ?"
                                                             : " WHERE combinedHash = ? AND (pageIndex = ? OR pageIndex = ?)"));
        query->bind(1, static_cast<std::int64_t>(hash));
        if (!allPages) {
            query->bind(2, static_cast<std::int64_t>(page));
            query->bind(3, packedRowPage);
        }
        forEachRect(*query, allPages ? std::nullopt : std::optional(page),
                    [&](std::int64_t, const internal::PackedOcrRect& rect) {
                        const auto& c = rect.corners;
                        // Each edge is the mean of its two corners, in the order bottom, top,
                        // left, right. For a slightly tilted box whose bottom corners lie at y
                        // 0.10 and 0.12, the bottom edge becomes 0.11.
                        lines.push_back(OcrTextLine{rect.pageIndex, rect.text, rect.rawText, (c[1] + c[3]) / 2,
                                                    (c[5] + c[7]) / 2, (c[0] + c[6]) / 2, (c[2] + c[4]) / 2});
                    });
        return lines;
    } catch (const std::exception& error) {
        reportFailure("ocr textLines ", error);
        return {};
    }
}

// Answers from the whole shard held in memory if that is still current, then tries to read a
// small, settled shard whole, and otherwise reads only the documents asked for that were not kept
// lately. A document without rows has no entry in the result.
std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>
OcrRectsSqliteManager::foldedLines(const std::vector<std::uint32_t>& hashes) {
    if (!connection || hashes.empty()) return {};
    using Lines = std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>;
    // Copies the lines out, so the caller's result does not depend on how long the held map lives.
    const auto fromHeld = [&] {
        Lines lines;
        for (const std::uint32_t hash : hashes)
            if (const auto found = held->find(hash); found != held->end()) lines.emplace(hash, found->second);
        return lines;
    };
    try {
        // The version is handed over as a function, so the check can decide whether it has to be
        // asked for at all.
        if (held && heldCheck->confirm([&] { return internal::otherWritersVersion(*statements); }))
            return fromHeld();
        // The data version and the rows are read in one read transaction.
        SQLite::Transaction reading(*connection, SQLite::TransactionBehavior::DEFERRED);
        // Reading the version inside the transaction ties it to the same state of the file as the
        // rows. Read outside, a write of another connection in between could label new rows with
        // the old version.
        const auto version = internal::otherWritersVersion(*statements);
        // A shard whose rows lasted since the last read is read whole if it
        // is small; a shard being written is not read whole after every write,
        // and one found too large is not read whole again until it changes.
        if (std::exchange(versionSeen, version) == version && versionRefused != version &&
            internal::heldRoomFor(heldLineBytesMost + heldMapBytes(heldLineRowsMost))) {
            // The first read at a version takes the path by document; the second at the same
            // version comes here. After a write of this store noteWrite has cleared versionSeen,
            // so the count starts again.
            if (readHeldLines()) {
                heldCheck->noteRead(version);
                reading.commit();
                return fromHeld();
            }
            // Remembers the version at which holding the shard did not work out, then goes on by
            // document within the same transaction.
            versionRefused = version;
        }
        // The documents read lately answer from what was kept of them (5);
        // the others go in as one JSON array of numbers, so one prepared
        // statement serves any number of them.
        recentLines->readingVersion(version);
        Lines lines;
        std::string list = "[";
        for (const std::uint32_t hash : hashes) {
            // A hash that was asked for twice does no harm: emplace keeps the first entry, and IN
            // selects a row once however often the list names it.
            if (const auto* kept = recentLines->find(hash)) {
                lines.emplace(hash, *kept);
                continue;
            }
            if (list.size() > 1) list += ',';
            list += std::to_string(hash);
        }
        list += ']';
        // An empty list is "[]", two characters long, and needs no query. The hashes 7 and 9 give
        // "[7,9]".
        if (list.size() > 2) {
            Lines read;
            auto query = statements->get(foldedLinesSelect() +
                                         " WHERE combinedHash IN (SELECT value FROM json_each(?)) "
                                         "ORDER BY combinedHash, dbId");
            query->bind(1, list);
            while (query->executeStep()) addFoldedLines(*query, read);
            for (auto& [hash, document] : read) {
                std::size_t bytes = heldMapBytes(1);
                for (const auto& line : document) bytes += line.text.size() + sizeof(OcrFoldedLine);
                // Keeping comes before the move on the next line, which empties the document.
                recentLines->keep(hash, document, bytes);
                lines.emplace(hash, std::move(document));
            }
        }
        reading.commit();
        return lines;
    } catch (const std::exception& error) {
        reportFailure("ocr foldedLines ", error);
        return {};
    }
}

// Reads the folded lines of the whole shard into held, or leaves held empty and returns false when
// the shard is too large or the memory budget does not allow it. foldedLines calls it inside its
// read transaction.
bool OcrRectsSqliteManager::readHeldLines() {
    held.reset();
    {
        auto highest = statements->get("SELECT max(dbId) FROM ocrRectTable");
        // The highest row id stands for the number of rows, which is cheap to look up and, with
        // ids counting up from 1, never too small. An empty table gives NULL, which reads as 0 and
        // passes. A packed row counts as one row, so the bytes are limited separately below.
        if (!highest->executeStep() || highest->getColumn(0).getInt64() > static_cast<std::int64_t>(heldLineRowsMost))
            return false;
    }
    auto lines = std::make_unique<HeldLineMap>();
    std::size_t bytes = 0;
    auto all = statements->get(foldedLinesSelect() + " ORDER BY combinedHash, dbId");
    while (all->executeStep()) {
        bytes += addFoldedLines(*all, *lines);
        // Stopping here drops the half-filled map; held was already cleared, so nothing partial
        // can be served.
        if (bytes > heldLineBytesMost) return false;
    }
    // The cost of the map's own nodes is known only once the documents are counted, so it is added
    // after the limit on the lines was checked.
    bytes += heldMapBytes(lines->size());
    held = internal::heldWithinBudget(std::move(lines), bytes);
    return held != nullptr;
}

// Leaves out the corners and the raw text, which this search does not use. addFoldedLines relies
// on the order: hash 0, page 1, folded text 2 and, if the column exists, packed rectangles 3.
std::string OcrRectsSqliteManager::foldedLinesSelect() const {
    return std::string("SELECT combinedHash, pageIndex, ocrContent") + (packedColumn ? ", packedRects" : "") +
           " FROM ocrRectTable";
}

// Appends the lines of one row to its document and returns the bytes they add. The document may
// already hold lines from earlier rows, so only those behind the old size are counted; counting
// all of them again would overstate a document of many single rows.
std::size_t OcrRectsSqliteManager::addFoldedLines(SQLite::Statement& row,
                                                  std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>& lines) const {
    // Makes the entry if it is missing, so a document that has a row appears in the map even when
    // the row yields no lines.
    auto& document = lines[static_cast<std::uint32_t>(row.getColumn(0).getInt64())];
    const std::size_t before = document.size();
    if (packedColumn && !row.getColumn(3).isNull()) {
        internal::unpackOcrFoldedLines(blobOf(row.getColumn(3)), document);
    } else {
        document.push_back(OcrFoldedLine{row.getColumn(1).getInt64(), textOrEmpty(row.getColumn(2))});
    }
    std::size_t bytes = 0;
    for (auto line = document.begin() + static_cast<std::ptrdiff_t>(before); line != document.end(); ++line)
        bytes += line->text.size() + sizeof(OcrFoldedLine);
    return bytes;
}

// Only asks whether the held copy still counts as current; it reads nothing from the database.
bool OcrRectsSqliteManager::holdsLines() const { return held && heldCheck->isCurrent(); }

// The caller shares ownership, so the map it received stays alive after noteWrite or a new read
// has let go of it here. Null means that foldedLines has to be asked instead.
std::shared_ptr<const std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>>
OcrRectsSqliteManager::heldLines() const {
    return holdsLines() ? held : nullptr;
}

platform::Instant OcrRectsSqliteManager::heldTrustedUntil() const { return heldCheck->trustedUntil(); }

// Must run before each change of rows. It forgets the held shard, the lines kept by document and
// both remembered versions, so the next foldedLines reads from the file and does not read the
// shard whole at once.
void OcrRectsSqliteManager::noteWrite() {
    held.reset();
    recentLines->clear();
    heldCheck->noteWrite();
    versionSeen.reset();
    versionRefused.reset();
}

// Gives one search item per rectangle under the id forEachRect reports, the row id or the packed
// one. Items read before a failure are still returned.
std::unordered_set<TranscriptSearchItem> OcrRectsSqliteManager::transcriptSearchResultsFor(std::uint32_t hash) {
    std::unordered_set<TranscriptSearchItem> items;
    if (!connection) return items;
    try {
        auto query = statements->get(selectAll() + " WHERE combinedHash = ?");
        query->bind(1, static_cast<std::int64_t>(hash));
        forEachRect(*query, std::nullopt, [&](std::int64_t id, const internal::PackedOcrRect& rect) {
            items.insert(TranscriptSearchItem{ula::Uuid::random(), id, rect.pageIndex, 1, rect.text});
        });
    } catch (const std::exception& error) {
        reportFailure("ocr transcriptSearchResultsFor ", error);
    }
    return items;
}

// Deletes the rows of all the given documents or, when something fails, of none: a transaction
// left without its commit is rolled back.
void OcrRectsSqliteManager::deleteOcrRects(const std::set<std::uint32_t>& combinedHashes) {
    if (!connection) return;
    noteWrite();
    try {
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        SQLite::Statement remove(*connection, "DELETE FROM ocrRectTable WHERE combinedHash = ?");
        for (std::uint32_t hash : combinedHashes) {
            // A statement that has run must be reset before it takes new values.
            remove.reset();
            remove.bind(1, static_cast<std::int64_t>(hash));
            remove.exec();
        }
        transaction.commit();
    } catch (const std::exception& error) {
        reportFailure("pim delete ", error);
    }
}

// Returns how many rectangles were removed. 0 also stands for a shard without a file, while an
// absent result means that nothing could be done.
std::optional<std::int64_t> OcrRectsSqliteManager::removeDuplicateRows() {
    if (fileMissing) return 0;
    if (!connection) return std::nullopt;
    noteWrite();
    try {
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        // A packed row is the only row of its document, so rows of either
        // form are never duplicates of each other.
        connection->exec("DELETE FROM ocrRectTable WHERE dbId NOT IN (\n"
                         "    SELECT MAX(dbId) FROM ocrRectTable\n"
                         "    GROUP BY combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y)");
        // The count belongs to the last changing statement, so it has to be read before the packed
        // rows are updated.
        auto removed = static_cast<std::int64_t>(connection->getChanges());
        if (packedColumn) removed += removeDuplicatePackedRects();
        transaction.commit();
        return removed;
    } catch (const std::exception& error) {
        reportFailure("ocr removeDuplicateRows ", error);
        return std::nullopt;
    }
}

std::int64_t OcrRectsSqliteManager::removeDuplicatePackedRects() {
    // Within a packed row: of rectangles equal in page, folded text and
    // corners, the last one written (the newest) stays.
    std::int64_t removed = 0;
    // The new values are gathered first and written after this statement has run to its end, so
    // the table is not changed while it is being read.
    SQLite::Statement read(*connection, "SELECT dbId, packedRects FROM ocrRectTable WHERE packedRects IS NOT NULL");
    std::vector<std::pair<std::int64_t, std::string>> rewritten;
    while (read.executeStep()) {
        const auto column = read.getColumn(1);
        auto rects = packedRectsOf(column);
        if (!rects) continue;
        std::vector<std::string> keys;
        std::unordered_map<std::string, std::size_t> last;
        for (const auto& rect : *rects) {
            // The page ends with a line break and the corners have a fixed length, so the text can
            // follow without a separator and two different rectangles cannot share a key.
            std::string key = std::to_string(rect.pageIndex) + '\n';
            key.append(reinterpret_cast<const char*>(rect.corners.data()), sizeof rect.corners);
            key += rect.text;
            // Later places overwrite earlier ones. For the keys A, B, A this leaves A at 2 and B
            // at 1, so places 1 and 2 are kept and one rectangle is removed.
            last[key] = keys.size();
            keys.push_back(std::move(key));
        }
        // As many different keys as rectangles means no duplicates, and the row is not rewritten.
        if (last.size() == keys.size()) continue;
        std::vector<internal::PackedOcrRect> kept;
        for (std::size_t i = 0; i < rects->size(); ++i)
            if (last.at(keys[i]) == i) kept.push_back(std::move((*rects)[i]));
        removed += static_cast<std::int64_t>(rects->size() - kept.size());
        rewritten.emplace_back(read.getColumn(0).getInt64(), internal::packOcrRects(kept));
    }
    SQLite::Statement write(*connection, "UPDATE ocrRectTable SET packedRects = ? WHERE dbId = ?");
    for (const auto& [row, packed] : rewritten) {
        write.reset();
        write.bind(1, packed.data(), static_cast<int>(packed.size()));
        write.bind(2, row);
        write.exec();
    }
    return removed;
}

// Lists the stored folded texts that FtsTools::needsRefold picks out, each with the id applyRefold
// needs to find it again. An empty list means nothing to do; an absent one means the shard could
// not be read.
std::optional<std::vector<RefoldCandidate>> OcrRectsSqliteManager::refoldCandidates() {
    if (fileMissing) return std::vector<RefoldCandidate>();
    if (!connection) return std::nullopt;
    try {
        std::vector<RefoldCandidate> candidates;
        SQLite::Statement query(*connection, std::string("SELECT dbId, ocrContent") +
                                                 (packedColumn ? ", packedRects" : "") + " FROM ocrRectTable");
        while (query.executeStep()) {
            const auto id = query.getColumn(0);
            const auto content = query.getColumn(1);
            if (packedColumn && id.isInteger() && query.getColumn(2).isBlob()) {
                const auto column = query.getColumn(2);
                const auto rects = packedRectsOf(column);
                for (std::size_t place = 0; rects && place < rects->size(); ++place)
                    if (const auto& text = (*rects)[place].text; !text.empty() && FtsTools::needsRefold(text))
                        candidates.push_back({packedRectId(id.getInt64(), place), text});
                // Skips the check below, which is meant for rows with a single text.
                continue;
            }
            if (!id.isInteger() || !content.isText()) continue;
            std::string text = content.getString();
            if (!text.empty() && FtsTools::needsRefold(text)) candidates.push_back({id.getInt64(), std::move(text)});
        }
        return candidates;
    } catch (const std::exception& error) {
        reportFailure("ocr refoldCandidates ", error);
        return std::nullopt;
    }
}

// Changes folded texts inside packed rows and returns the number of rectangles changed. The map
// groups the changes by row, so a row with several of them is unpacked and written once. It runs
// in the transaction of applyRefold, which also handles its exceptions.
std::int64_t OcrRectsSqliteManager::refoldPacked(const std::map<std::int64_t, std::vector<const RefoldedRow*>>& rows) {
    std::int64_t changed = 0;
    SQLite::Statement read(*connection, "SELECT packedRects FROM ocrRectTable WHERE dbId = ?");
    SQLite::Statement write(*connection, "UPDATE ocrRectTable SET packedRects = ? WHERE dbId = ?");
    for (const auto& [row, refolded] : rows) {
        read.reset();
        read.bind(1, row);
        // A row that has gone since the candidates were read, or no longer holds a packed value,
        // is passed over.
        if (!read.executeStep() || !read.getColumn(0).isBlob()) continue;
        const auto column = read.getColumn(0);
        auto rects = packedRectsOf(column);
        if (!rects) continue;
        std::int64_t changedHere = 0;
        for (const RefoldedRow* change : refolded) {
            const std::size_t place = placeOfPackedRectId(change->rowId);
            // The place may hold another rectangle by now, so the change is applied only where the
            // text is still the one it was made from.
            if (place >= rects->size() || (*rects)[place].text != change->previousContent) continue;
            // A raw text that was the folded text trimmed stays what it was.
            (*rects)[place].rawIsTrimmedText = false;
            (*rects)[place].text = change->content;
            ++changedHere;
        }
        if (changedHere == 0) continue;
        const std::string packed = internal::packOcrRects(*rects);
        write.reset();
        write.bind(1, packed.data(), static_cast<int>(packed.size()));
        write.bind(2, row);
        write.exec();
        changed += changedHere;
    }
    return changed;
}

// Takes the new texts made from refoldCandidates and returns how many were really changed. Rows
// whose text has changed in the meantime do not match and are not counted. The changes to both
// forms of row share one transaction.
std::optional<std::int64_t> OcrRectsSqliteManager::applyRefold(const std::vector<RefoldedRow>& rows) {
    if (rows.empty() || fileMissing) return 0; // no row holds a text read before
    if (!connection) return std::nullopt;
    noteWrite();
    try {
        std::int64_t total = 0;
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        // A raw text stored as '' (the folded text trimmed) is written out
        // before the folded text changes.
        SQLite::Statement update(*connection,
                                 rawColumn ? "UPDATE ocrRectTable SET ocrContent = ?, ocrContentRaw = CASE "
                                             "WHEN ocrContentRaw = '' THEN trim(ocrContent, char(32, 9, 10, 13, 11, 12)) "
                                             "ELSE ocrContentRaw END WHERE dbId = ? AND ocrContent = ?"
                                           : "UPDATE ocrRectTable SET ocrContent = ? WHERE dbId = ? AND ocrContent = ?");
        std::map<std::int64_t, std::vector<const RefoldedRow*>> packedRows; // row → its rectangles to change
        for (const auto& row : rows) {
            if (isPackedRectId(row.rowId)) {
                // The pointers refer to elements of the caller's vector, which does not change
                // while this method runs.
                packedRows[rowOfPackedRectId(row.rowId)].push_back(&row);
                continue;
            }
            update.reset();
            update.bind(1, row.content);
            update.bind(2, static_cast<std::int64_t>(row.rowId));
            update.bind(3, row.previousContent);
            update.exec();
            // Adds 1 when the row still held the previous text and 0 when it did not.
            total += connection->getChanges();
        }
        if (!packedRows.empty()) total += refoldPacked(packedRows);
        transaction.commit();
        return total;
    } catch (const std::exception& error) {
        reportFailure("ocr applyRefold ", error);
        return std::nullopt;
    }
}

} // namespace trovix::storage
