#include "Trovix/storage/OcrRectsSqliteManager.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/ShardWriteGroups.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <utility>

namespace trovix::storage {

namespace {

constexpr std::string_view openFailurePrefix = "ocr openDatabaseFile ";

// Column positions of selectAll().
enum Column { dbId, combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y, ocrContentRaw };

std::string textOrEmpty(const SQLite::Column& column) {
    return column.isNull() ? std::string() : column.getString();
}

// What a raw text is trimmed of; the SQL of applyRefold names the same characters.
constexpr std::string_view rawTextTrimmed = " \t\n\r\v\f";

std::string trimmedOcrText(std::string_view text) {
    const auto begin = text.find_first_not_of(rawTextTrimmed);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(rawTextTrimmed) - begin + 1));
}

// The raw text as stored beside the folded `text`: '' when it is the folded
// text trimmed.
std::string storedRawText(std::string raw, const std::string& text) {
    return raw == trimmedOcrText(text) ? std::string() : raw;
}

} // namespace

OcrRectsSqliteManager::OcrRectsSqliteManager(std::uint32_t balancerId, std::filesystem::path root,
                                             const std::filesystem::path& storageDirectory)
    : rootFolderUrl(std::move(root)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId)) {
    if (!fileMissing) open();
}

void OcrRectsSqliteManager::open() {
    auto opened = openShardDatabase(storageDirectory, kind, balancerId, rootFolderUrl.string(), openFailurePrefix);
    noteOpened(opened);
    connection = std::move(opened.connection);
    if (connection) statements = std::make_unique<StatementCache>(*connection);
    if (!connection || opened.configured) initDatabaseStructure();
}

bool OcrRectsSqliteManager::openForWrite() {
    if (std::exchange(fileMissing, false)) open();
    return connection != nullptr;
}

OcrRectsSqliteManager::~OcrRectsSqliteManager() = default;

bool OcrRectsSqliteManager::checkpoint() { return !connection || checkpointShard(*connection); }

void OcrRectsSqliteManager::initDatabaseStructure() {
    if (!connection) {
        printStoreLine("Sqlite connection failed ocrRectTable");
        return;
    }
    try {
        connection->exec("CREATE TABLE IF NOT EXISTS ocrRectTable ("
                         "dbId INTEGER PRIMARY KEY NOT NULL, "
                         "combinedHash INTEGER NOT NULL, "
                         "pageIndex INTEGER NOT NULL, "
                         "ocrContent TEXT, "
                         "p0x REAL NOT NULL, p0y REAL NOT NULL, "
                         "p1x REAL NOT NULL, p1y REAL NOT NULL, "
                         "p2x REAL NOT NULL, p2y REAL NOT NULL, "
                         "p3x REAL NOT NULL, p3y REAL NOT NULL)");
        connection->exec("CREATE INDEX IF NOT EXISTS idx_ocrRect_combinedHash ON ocrRectTable (combinedHash)");
    } catch (const std::exception& error) {
        printStoreLine(std::string(openFailurePrefix) + error.what() + " " + rootFolderUrl.string());
        noteFailure(error);
        return;
    }
    tableReady = true;
    migrateOcrContentRawColumn();
}

void OcrRectsSqliteManager::migrateOcrContentRawColumn() {
    if (!connection) return;
    try {
        bool present = false;
        SQLite::Statement info(*connection, "PRAGMA table_info(ocrRectTable)");
        while (info.executeStep()) {
            const auto name = info.getColumn(1);
            if (name.isText() && name.getString() == "ocrContentRaw") present = true;
        }
        if (!present) connection->exec("ALTER TABLE ocrRectTable ADD COLUMN ocrContentRaw TEXT");
        rawColumn = true;
    } catch (const std::exception& error) {
        reportFailure("ocr migration ocrContentRaw failed: ", error);
    }
}

std::string OcrRectsSqliteManager::selectAll() const {
    return std::string("SELECT dbId, combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y") +
           (rawColumn ? ", ocrContentRaw" : "") + " FROM ocrRectTable";
}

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

OcrRect OcrRectsSqliteManager::ocrRect(SQLite::Statement& row, std::optional<std::uint32_t> requestedHash) const {
    // A stored hash is never outside 0 ... 2^32 - 1; should one be, it is taken modulo 2^32.
    const auto hash =
        requestedHash ? *requestedHash : static_cast<std::uint32_t>(row.getColumn(combinedHash).getInt64());
    return OcrRect(ula::Uuid::random(), hash, row.getColumn(pageIndex).getInt64(),
                   textOrEmpty(row.getColumn(ocrContent)), row.getColumn(p0x).getDouble(),
                   row.getColumn(p0y).getDouble(), row.getColumn(p1x).getDouble(), row.getColumn(p1y).getDouble(),
                   row.getColumn(p2x).getDouble(), row.getColumn(p2y).getDouble(), row.getColumn(p3x).getDouble(),
                   row.getColumn(p3y).getDouble(), rawContent(row));
}

bool OcrRectsSqliteManager::createOcrRectItem(const OcrRectsDataPackage& package) {
    if (!package.ocrRectDisplayResults) return true;
    return createOcrRectItems({&package}).front();
}

std::vector<bool> OcrRectsSqliteManager::createOcrRectItems(const std::vector<const OcrRectsDataPackage*>& packages) {
    // Without a file there are no rows to replace: only rectangles to write make it.
    const bool anyRects = std::any_of(packages.begin(), packages.end(), [](const OcrRectsDataPackage* package) {
        return package->ocrRectDisplayResults && !package->ocrRectDisplayResults->empty();
    });
    if (fileMissing && !anyRects) return std::vector<bool>(packages.size(), true);
    if (!openForWrite()) return std::vector<bool>(packages.size(), false);
    const auto write = [&](std::size_t i) {
        const OcrRectsDataPackage& package = *packages[i];
        if (!package.ocrRectDisplayResults) return;
        {
            auto remove = statements->get("DELETE FROM ocrRectTable WHERE combinedHash = ?");
            remove->bind(1, static_cast<std::int64_t>(package.combinedHash));
            remove->exec();
        }
        for (const auto& r : *package.ocrRectDisplayResults) {
            if (!rawColumn) migrateOcrContentRawColumn();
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
            for (double v : {r.p1a, r.p1b, r.p2a, r.p2b, r.p3a, r.p3b, r.p4a, r.p4b}) insert->bind(index++, v);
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

std::unordered_set<OcrRect> OcrRectsSqliteManager::ocrRects(std::uint32_t hash, std::int64_t page,
                                                            bool* readCompletely) {
    std::unordered_set<OcrRect> rects;
    if (readCompletely) *readCompletely = fileMissing;
    if (!connection) return rects;
    try {
        auto query = statements->get(selectAll() + " WHERE combinedHash = ? AND pageIndex = ?");
        query->bind(1, static_cast<std::int64_t>(hash));
        query->bind(2, static_cast<std::int64_t>(page));
        while (query->executeStep()) rects.insert(ocrRect(*query, std::nullopt));
        if (readCompletely) *readCompletely = true;
    } catch (const std::exception& error) {
        reportFailure("ocr ocrRects ", error);
    }
    return rects;
}

std::vector<OcrRect> OcrRectsSqliteManager::allOcrRects(std::uint32_t hash) {
    if (!connection) return {};
    try {
        std::vector<OcrRect> rects;
        auto query = statements->get(selectAll() + " WHERE combinedHash = ?");
        query->bind(1, static_cast<std::int64_t>(hash));
        while (query->executeStep()) rects.push_back(ocrRect(*query, hash));
        return rects;
    } catch (const std::exception& error) {
        reportFailure("ocr allOcrRects ", error);
        return {};
    }
}

std::vector<OcrTextLine> OcrRectsSqliteManager::textLines(std::uint32_t hash, std::int64_t page, bool allPages) {
    if (!connection) return {};
    try {
        std::vector<OcrTextLine> lines;
        auto query = statements->get(selectAll() + (allPages ? " WHERE combinedHash = ?"
                                                             : " WHERE combinedHash = ? AND pageIndex = ?"));
        query->bind(1, static_cast<std::int64_t>(hash));
        if (!allPages) query->bind(2, static_cast<std::int64_t>(page));
        SQLite::Statement& row = *query;
        while (row.executeStep()) {
            auto d = [&row](int column) { return row.getColumn(column).getDouble(); };
            lines.push_back(OcrTextLine{row.getColumn(pageIndex).getInt64(), textOrEmpty(row.getColumn(ocrContent)),
                                        rawContent(row), (d(p0y) + d(p1y)) / 2, (d(p2y) + d(p3y)) / 2,
                                        (d(p0x) + d(p3x)) / 2, (d(p1x) + d(p2x)) / 2});
        }
        return lines;
    } catch (const std::exception& error) {
        reportFailure("ocr textLines ", error);
        return {};
    }
}

std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>>
OcrRectsSqliteManager::foldedLines(const std::vector<std::uint32_t>& hashes) {
    if (!connection || hashes.empty()) return {};
    // The documents go in as one JSON array of numbers, so one prepared
    // statement (and one read transaction) serves any number of them.
    std::string list = "[";
    for (const std::uint32_t hash : hashes) {
        if (list.size() > 1) list += ',';
        list += std::to_string(hash);
    }
    list += ']';
    try {
        std::unordered_map<std::uint32_t, std::vector<OcrFoldedLine>> lines;
        auto query = statements->get("SELECT combinedHash, pageIndex, ocrContent FROM ocrRectTable "
                                     "WHERE combinedHash IN (SELECT value FROM json_each(?)) "
                                     "ORDER BY combinedHash, dbId");
        query->bind(1, list);
        while (query->executeStep())
            lines[static_cast<std::uint32_t>(query->getColumn(0).getInt64())].push_back(
                OcrFoldedLine{query->getColumn(1).getInt64(), textOrEmpty(query->getColumn(2))});
        return lines;
    } catch (const std::exception& error) {
        reportFailure("ocr foldedLines ", error);
        return {};
    }
}

std::unordered_set<TranscriptSearchItem> OcrRectsSqliteManager::transcriptSearchResultsFor(std::uint32_t hash) {
    std::unordered_set<TranscriptSearchItem> items;
    if (!connection) return items;
    try {
        auto query = statements->get(selectAll() + " WHERE combinedHash = ?");
        query->bind(1, static_cast<std::int64_t>(hash));
        while (query->executeStep())
            items.insert(TranscriptSearchItem{ula::Uuid::random(), query->getColumn(dbId).getInt64(),
                                              query->getColumn(pageIndex).getInt64(), 1,
                                              textOrEmpty(query->getColumn(ocrContent))});
    } catch (const std::exception& error) {
        reportFailure("ocr transcriptSearchResultsFor ", error);
    }
    return items;
}

void OcrRectsSqliteManager::deleteOcrRects(const std::set<std::uint32_t>& combinedHashes) {
    if (!connection) return;
    try {
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::DEFERRED);
        SQLite::Statement remove(*connection, "DELETE FROM ocrRectTable WHERE combinedHash = ?");
        for (std::uint32_t hash : combinedHashes) {
            remove.reset();
            remove.bind(1, static_cast<std::int64_t>(hash));
            remove.exec();
        }
        transaction.commit();
    } catch (const std::exception& error) {
        reportFailure("pim delete ", error);
    }
}

std::optional<std::int64_t> OcrRectsSqliteManager::removeDuplicateRows() {
    if (fileMissing) return 0;
    if (!connection) return std::nullopt;
    try {
        connection->exec("DELETE FROM ocrRectTable WHERE dbId NOT IN (\n"
                         "    SELECT MAX(dbId) FROM ocrRectTable\n"
                         "    GROUP BY combinedHash, pageIndex, ocrContent, p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y)");
        return static_cast<std::int64_t>(connection->getChanges());
    } catch (const std::exception& error) {
        reportFailure("ocr removeDuplicateRows ", error);
        return std::nullopt;
    }
}

std::optional<std::vector<RefoldCandidate>> OcrRectsSqliteManager::refoldCandidates() {
    if (fileMissing) return std::vector<RefoldCandidate>();
    if (!connection) return std::nullopt;
    try {
        std::vector<RefoldCandidate> candidates;
        SQLite::Statement query(*connection, "SELECT dbId, ocrContent FROM ocrRectTable");
        while (query.executeStep()) {
            const auto id = query.getColumn(0);
            const auto content = query.getColumn(1);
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

std::optional<std::int64_t> OcrRectsSqliteManager::applyRefold(const std::vector<RefoldedRow>& rows) {
    if (rows.empty() || fileMissing) return 0; // no row holds a text read before
    if (!connection) return std::nullopt;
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
        for (const auto& row : rows) {
            update.reset();
            update.bind(1, row.content);
            update.bind(2, static_cast<std::int64_t>(row.rowId));
            update.bind(3, row.previousContent);
            update.exec();
            total += connection->getChanges();
        }
        transaction.commit();
        return total;
    } catch (const std::exception& error) {
        reportFailure("ocr applyRefold ", error);
        return std::nullopt;
    }
}

} // namespace trovix::storage
