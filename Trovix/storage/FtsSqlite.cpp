// FtsSqlite: writes, upkeep reads and searches of one full-text shard.
//
// searchComplete statement (every value from the user is a bound parameter):
//   SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated,
//          NULL, NULL, docid
//   FROM ftsRowKeys WHERE docid IN (
//   SELECT docid FROM ftsRowKeys
//   WHERE docid IN (SELECT docid FROM ftsVirtualTable
//                   WHERE content MATCH ?                  -- when there are MATCH terms
//                     AND content NOT LIKE ? ESCAPE '\')   -- per excluded-term form
//   (an excluded form of ASCII letters and digits is also a "NOT form*" of
//   the MATCH, so rows with a word starting with it are not read)
//     AND (<date clauses>)                                 -- with a complete date range
//     AND substr(urlPath, 1, length(?)) = ?                -- inside a folder
//   ORDER BY <order>, rowid LIMIT <limit>) ORDER BY <order>, rowid
// The terms are answered by the full-text index alone; dates, folder and
// order by the keys table (internal/FtsTable.hpp), so no matching text is
// read; the sort of all matching rows carries only their keys, and the rest
// of a row is read once it is chosen. With snippets or match information the
// rows are chosen by the inner statement as a subquery, and an outer
// statement on the FTS table computes
// snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80) and
// matchinfo(ftsVirtualTable, 'pcx') for the chosen rows only. A caller that
// shows only some of the rows asks for their snippets afterwards, by rowid
// (snippets()). The row id ends every order, so equal keys come in one order.

#include "Trovix/storage/FtsSqlite.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/SnippetDisplay.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "Trovix/storage/internal/StatementCache.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace trovix::storage {
namespace {

constexpr std::string_view table = "ftsVirtualTable";

struct Conditions {
    std::vector<std::string> contentSql; // on the FTS table: the MATCH, the excluded terms
    std::vector<std::string> contentValues;
    std::vector<std::string> keySql; // on the keys table: dates, folder
    std::vector<std::string> keyValues;
    static constexpr std::string_view matchSql = "content MATCH ?";
    /// The MATCH text, when there are terms.
    const std::string* match() const {
        return contentSql.empty() || contentSql.front() != matchSql ? nullptr : &contentValues.front();
    }
};

bool isAsciiWord(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

std::string lowercasedAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The WHERE conditions shared by both searches (`typedQuery`: the result
// list's); nullopt when the query has no result (rule (3) of FtsQuery.hpp).
std::optional<Conditions> conditionsOf(const FtsQueryInput& query, bool typedQuery) {
    const auto terms = longEnoughTerms(query, typedQuery);
    if (terms.empty() && !query.hasDateRange() && !(typedQuery && isExclusionOnly(query))) return std::nullopt;
    Conditions conditions;
    if (!terms.empty()) {
        std::string match;
        for (std::size_t i = 0; i < terms.size(); ++i) match += (i > 0 ? " " : "") + terms[i];
        // A row with a word that starts with an excluded form holds the form
        // as text, so the index drops it before its text is read and only the
        // rest is tested with LIKE (forms inside a word). Only forms of ASCII
        // letters and digits: the tokenizer keeps them in one word and folds
        // their case as LIKE does.
        for (const auto& form : excludedTermForms(query))
            if (isAsciiWord(form)) match += " NOT " + lowercasedAscii(form) + "*";
        conditions.contentSql.emplace_back(Conditions::matchSql);
        conditions.contentValues.push_back(std::move(match));
    }
    for (const auto& form : excludedTermForms(query)) {
        conditions.contentSql.push_back("content NOT LIKE ? ESCAPE '\\'");
        conditions.contentValues.push_back(containsPattern(form));
    }
    if (query.hasDateRange()) {
        const auto dates = typedQuery
                               ? dateFilterExpressionSql(query.dateSearchParameter, *query.startDate, *query.endDate)
                               : dateFilterSql(query.dateSearchParameter, *query.startDate, *query.endDate);
        conditions.keySql.push_back("(" + dates + ")");
    }
    if (query.searchInsidePath) {
        conditions.keySql.push_back("substr(urlPath, 1, length(?)) = ?");
        conditions.keyValues.push_back(*query.searchInsidePath);
        conditions.keyValues.push_back(*query.searchInsidePath);
    }
    return conditions;
}

std::string whereClause(const std::vector<std::string>& sql) {
    std::string clause;
    for (std::size_t i = 0; i < sql.size(); ++i) clause += (i == 0 ? " WHERE " : " AND ") + sql[i];
    return clause;
}

// The rows of the keys table that the query selects, in `order`: the terms
// and excluded terms pick row ids from the FTS table (its index answers the
// terms without reading any text), the dates and the folder are tested on the
// keys, and the sort reads only the keys. `columns` are of the keys table;
// `values` receives the parameters in order.
std::string selectionSql(const Conditions& conditions, std::string_view columns, std::string_view order,
                         std::vector<std::string>& values) {
    std::vector<std::string> where;
    if (!conditions.contentSql.empty()) {
        where.push_back("docid IN (SELECT docid FROM ftsVirtualTable" + whereClause(conditions.contentSql) + ")");
        values.insert(values.end(), conditions.contentValues.begin(), conditions.contentValues.end());
    }
    where.insert(where.end(), conditions.keySql.begin(), conditions.keySql.end());
    values.insert(values.end(), conditions.keyValues.begin(), conditions.keyValues.end());
    return "SELECT " + std::string(columns) + " FROM " + std::string(internal::keysTable) + whereClause(where) +
           std::string(order);
}

std::string_view searchOrder(FtsOrder order) {
    switch (order) {
    case FtsOrder::fileNameAscending:
        return " ORDER BY fileName ASC, rowid";
    case FtsOrder::fileNameDescending:
        return " ORDER BY fileName DESC, rowid";
    case FtsOrder::newestFirst:
        return " ORDER BY modificationDate DESC, fileName ASC, rowid";
    case FtsOrder::oldestFirst:
        return " ORDER BY modificationDate ASC, fileName ASC, rowid";
    case FtsOrder::recentlyAddedFirst:
        return " ORDER BY rowid DESC";
    }
    std::abort();
}

std::string_view hashesOrder(FtsOrder order) {
    switch (order) {
    case FtsOrder::fileNameAscending:
        return " ORDER BY fileName ASC, rowid";
    case FtsOrder::fileNameDescending:
        return " ORDER BY fileName DESC, rowid";
    case FtsOrder::newestFirst:
        return " ORDER BY modificationDate DESC, rowid";
    case FtsOrder::oldestFirst:
        return " ORDER BY modificationDate ASC, rowid";
    case FtsOrder::recentlyAddedFirst:
        return " ORDER BY rowid DESC";
    }
    std::abort();
}

bool isHash(std::int64_t value) {
    return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
}

} // namespace

FtsSqlite::FtsSqlite(std::uint32_t balancerId, std::filesystem::path rootFolder,
                     const std::filesystem::path& storageDirectory)
    : rootFolderUrl(std::move(rootFolder)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId)) {
    if (!fileMissing) open();
}

void FtsSqlite::open() {
    connection =
        internal::openFtsShard(storageDirectory, kind, balancerId, rootFolderUrl, table, *this, internal::keysTable);
    if (connection) statements = std::make_unique<internal::StatementCache>(*connection);
}

bool FtsSqlite::openForWrite() {
    if (std::exchange(fileMissing, false)) open();
    return connection != nullptr;
}

FtsSqlite::~FtsSqlite() = default;

bool FtsSqlite::checkpoint() { return !connection || checkpointShard(*connection); }

bool FtsSqlite::compact() { return internal::compactStore(connection.get(), table, *this, "fts compact "); }

internal::FtsRowWriter& FtsSqlite::rowWriter() {
    if (!writer) writer = std::make_unique<internal::FtsRowWriter>(*connection, table, internal::keysTable);
    return *writer;
}

bool FtsSqlite::insertOrUpdate(std::string_view urlString, std::string_view fileName, std::uint32_t combinedHash,
                               std::string_view text, Time creationDate, Time modificationDate, Time contentCreated) {
    return insertOrUpdateAll({internal::rowValues(combinedHash, urlString, fileName,
                                                  internal::withNameTail(text, urlString, fileName), creationDate,
                                                  modificationDate, contentCreated)})
        .front();
}

std::int64_t FtsSqlite::sizeHint() {
    if (fileMissing) return 0;
    if (!connection) return -1;
    if (!knownSize) {
        try {
            auto highest = statements->get("SELECT max(docid) FROM ftsRowKeys");
            knownSize = highest->executeStep() ? highest->getColumn(0).getInt64() : 0;
        } catch (const std::exception& error) {
            reportFailure("fts sizeHint ", error);
            return -1;
        }
    }
    return *knownSize;
}

std::vector<bool> FtsSqlite::insertOrUpdateAll(const std::vector<internal::FtsRowValues>& rows) {
    if (rows.empty()) return {};
    if (!openForWrite()) return std::vector<bool>(rows.size(), false);
    knownSize.reset();
    return rowWriter().writeAll(rows, [&](const std::exception& error) { reportFailure("fts insertOrUpdate ", error); });
}

std::optional<std::vector<RefoldCandidate>> FtsSqlite::refoldCandidates() {
    if (fileMissing) return std::vector<RefoldCandidate>();
    if (!connection) return std::nullopt;
    try {
        SQLite::Statement query(*connection, "SELECT rowid, content FROM ftsVirtualTable");
        std::vector<RefoldCandidate> candidates;
        while (query.executeStep()) {
            const auto id = query.getColumn(0);
            const auto text = query.getColumn(1);
            if (!id.isInteger() || !text.isText()) continue;
            std::string content = text.getString();
            if (FtsTools::needsRefold(content)) candidates.push_back({id.getInt64(), std::move(content)});
        }
        return candidates;
    } catch (const std::exception& error) {
        reportFailure("fts refoldCandidates ", error);
        return std::nullopt;
    }
}

std::optional<std::int64_t> FtsSqlite::applyRefold(const std::vector<RefoldedRow>& rows) {
    if (rows.empty() || fileMissing) return 0; // no row holds a text read before
    if (!connection) return std::nullopt;
    try {
        SQLite::Transaction transaction(*connection, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement update(*connection, "UPDATE ftsVirtualTable SET content = ? WHERE rowid = ? AND content = ?");
        std::int64_t total = 0;
        for (const auto& row : rows) {
            update.bind(1, row.content);
            update.bind(2, row.rowId);
            update.bind(3, row.previousContent);
            total += update.exec();
            update.reset();
        }
        transaction.commit();
        return total;
    } catch (const std::exception& error) {
        reportFailure("fts applyRefold ", error);
        return std::nullopt;
    }
}

std::optional<std::vector<TextLayerTailCandidate>> FtsSqlite::textLayerTailCandidates() {
    if (fileMissing) return std::vector<TextLayerTailCandidate>();
    if (!connection) return std::nullopt;
    try {
        SQLite::Statement query(*connection, "SELECT rowid, content, urlPath, fileName FROM ftsVirtualTable WHERE "
                                             "urlPath LIKE '%.pdf' AND instr(content, char(10)) > 0");
        std::vector<TextLayerTailCandidate> candidates;
        while (query.executeStep()) {
            const auto id = query.getColumn(0);
            const auto content = query.getColumn(1);
            const auto path = query.getColumn(2);
            const auto name = query.getColumn(3);
            if (!id.isInteger() || !content.isText() || !path.isText()) continue;
            candidates.push_back({id.getInt64(), content.getString(), path.getString(),
                                  name.isText() ? name.getString() : std::string()});
        }
        return candidates;
    } catch (const std::exception& error) {
        reportFailure("fts textLayerTailCandidates ", error);
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint32_t>> FtsSqlite::emptiedCombinedHashes() {
    if (fileMissing) return std::vector<std::uint32_t>();
    if (!connection) return std::nullopt;
    try {
        SQLite::Statement query(*connection, "SELECT combinedHash FROM ftsVirtualTable WHERE content = ''");
        std::vector<std::uint32_t> hashes;
        while (query.executeStep()) {
            const auto value = query.getColumn(0);
            if (value.isInteger()) hashes.push_back(static_cast<std::uint32_t>(value.getInt64()));
        }
        return hashes;
    } catch (const std::exception& error) {
        reportFailure("fts emptiedCombinedHashes ", error);
        return std::nullopt;
    }
}

std::optional<std::string> FtsSqlite::content(std::uint32_t combinedHash) {
    if (!connection) return std::nullopt;
    try {
        auto query = statements->get("SELECT content FROM ftsVirtualTable WHERE ftsVirtualTable MATCH ? AND "
                                     "combinedHash = ? ORDER BY rowid LIMIT 1");
        query->bind(1, internal::hashMatchText(combinedHash));
        query->bind(2, static_cast<std::int64_t>(combinedHash));
        if (!query->executeStep()) return std::nullopt;
        const auto value = query->getColumn(0);
        if (!value.isText()) return std::nullopt;
        return value.getString();
    } catch (const std::exception& error) {
        reportFailure("fts content ", error);
        return std::nullopt;
    }
}

void FtsSqlite::visitSearchRows(const FtsQueryInput& query, std::int64_t limit, bool snippets, bool matchInfo,
                                const std::function<void(SQLite::Statement&, std::uint32_t)>& visit) {
    if (!connection) return;
    const auto conditions = conditionsOf(query, false);
    if (!conditions) return;
    const std::string* match = conditions->match();
    const bool withSnippets = snippets && match;
    const bool withMatchInfo = matchInfo && match;
    const std::string order(searchOrder(query.order));
    const std::string limitSql = " LIMIT " + std::to_string(limit);
    std::string sql;
    std::vector<std::string> values;
    if (withSnippets || withMatchInfo) {
        // Snippets and match information cost a pass over the row's text:
        // the rows are chosen on the keys first, and only they get them. The
        // outer MATCH gives the functions their context; "+rowid" keeps the
        // rowid list from becoming the table's access path.
        sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated";
        sql += withSnippets ? ", snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80)" : ", NULL";
        sql += withMatchInfo ? ", matchinfo(ftsVirtualTable, 'pcx')" : ", NULL";
        sql += ", rowid FROM ftsVirtualTable WHERE content MATCH ? AND +rowid IN (";
        values.push_back(*match);
        sql += selectionSql(*conditions, "docid", order, values) + limitSql + ")" + order;
    } else {
        // The sort over every matching row carries only its keys; the other
        // columns are read for the rows it chose.
        sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, NULL, NULL, "
              "docid FROM " +
              std::string(internal::keysTable) + " WHERE docid IN (" +
              selectionSql(*conditions, "docid", order, values) + limitSql + ")" + order;
    }

    std::optional<internal::StatementCache::Use> statement;
    try {
        statement.emplace(statements->get(sql));
    } catch (const std::exception& error) {
        reportFailure("fts searchComplete prepare error: ", error);
        return;
    }
    SQLite::Statement& rows = **statement;
    for (std::size_t i = 0; i < values.size(); ++i) rows.bind(static_cast<int>(i + 1), values[i]);

    try {
        while (rows.executeStep()) {
            const auto hash = rows.getColumn(0);
            if (!hash.isInteger() || !isHash(hash.getInt64()))
                continue; // only the store writes rows, and only with such values
            visit(rows, static_cast<std::uint32_t>(hash.getInt64()));
        }
    } catch (const SQLite::Exception& error) {
        // The rows read so far are still an answer.
        reportFailure("fts searchComplete step error " + std::to_string(error.getErrorCode()) + ": ", error);
    }
}

namespace {

std::int64_t matchCountOf(const SQLite::Column& matchInfo) {
    return matchInfo.isBlob()
               ? matchCountFromMatchInfo(matchInfo.getBlob(), static_cast<std::size_t>(matchInfo.getBytes()))
               : 1;
}

} // namespace

std::vector<FtsSearchResult> FtsSqlite::searchComplete(const FtsQueryInput& query, std::int64_t limit, bool snippets,
                                                       bool matchInfo) {
    std::vector<FtsSearchResult> results;
    visitSearchRows(query, limit, snippets, matchInfo, [&](SQLite::Statement& rows, std::uint32_t hash) {
        FtsSearchResult result;
        result.combinedHash = hash;
        result.urlPath = rows.getColumn(1).getString();
        result.fileName = rows.getColumn(2).getString();
        result.creationDate = internal::fromSecondsSince1970(rows.getColumn(3).getDouble());
        result.modificationDate = internal::fromSecondsSince1970(rows.getColumn(4).getDouble());
        result.contentCreated = internal::fromSecondsSince1970(rows.getColumn(5).getDouble());
        if (const auto snippet = rows.getColumn(6); !snippet.isNull())
            result.snippet = displaySnippet(snippet.getString(), result.urlPath, result.fileName);
        result.matchCount = matchCountOf(rows.getColumn(7));
        result.rowid = rows.getColumn(8).getInt64();
        if (containsNonAscii(result.fileName)) result.fileName = composed(result.fileName);
        results.push_back(std::move(result));
    });
    return results;
}

FtsHitList FtsSqlite::searchKeys(const FtsQueryInput& query, std::int64_t limit, bool matchInfo) {
    FtsHitList list;
    visitSearchRows(query, limit, false, matchInfo, [&](SQLite::Statement& rows, std::uint32_t hash) {
        FtsHitList::Hit hit;
        hit.combinedHash = hash;
        hit.creationDate = internal::fromSecondsSince1970(rows.getColumn(3).getDouble());
        hit.modificationDate = internal::fromSecondsSince1970(rows.getColumn(4).getDouble());
        hit.contentCreated = internal::fromSecondsSince1970(rows.getColumn(5).getDouble());
        hit.matchCount = matchCountOf(rows.getColumn(7));
        hit.rowid = rows.getColumn(8).getInt64();
        // The texts are read in place (text first, then its length).
        const auto pathColumn = rows.getColumn(1);
        const char* path = pathColumn.getText();
        const std::string_view pathText(path, static_cast<std::size_t>(pathColumn.getBytes()));
        const auto nameColumn = rows.getColumn(2);
        const char* name = nameColumn.getText();
        const std::string_view nameText(name, static_cast<std::size_t>(nameColumn.getBytes()));
        if (containsNonAscii(nameText))
            list.add(hit, pathText, composed(nameText));
        else
            list.add(hit, pathText, nameText);
    });
    return list;
}

std::map<std::int64_t, std::string> FtsSqlite::snippets(const FtsQueryInput& query,
                                                        const std::vector<std::int64_t>& rowids) {
    std::map<std::int64_t, std::string> found;
    for (auto& [rowid, details] : rowDetails(query, rowids, true, false))
        if (details.snippet) found.emplace(rowid, std::move(*details.snippet));
    return found;
}

std::map<std::int64_t, FtsRowDetails> FtsSqlite::rowDetails(const FtsQueryInput& query,
                                                            const std::vector<std::int64_t>& rowids, bool snippets,
                                                            bool matchCounts) {
    std::map<std::int64_t, FtsRowDetails> found;
    if (!connection || rowids.empty()) return found;
    const auto conditions = conditionsOf(query, false);
    if (!conditions || !conditions->match()) return found;
    // The MATCH is the access path (the functions need it); "+rowid" only
    // picks the rows out of its answer, so only they get the functions.
    std::string sql = "SELECT rowid, urlPath, fileName";
    sql += snippets ? ", snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80)" : ", NULL";
    sql += matchCounts ? ", matchinfo(ftsVirtualTable, 'pcx')" : ", NULL";
    sql += " FROM ftsVirtualTable WHERE content MATCH ? AND +rowid IN (";
    for (std::size_t i = 0; i < rowids.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    try {
        // Kept prepared: a search asks each shard for a few rows at a time.
        auto statement = statements->get(sql);
        SQLite::Statement& rows = *statement;
        rows.bind(1, *conditions->match());
        for (std::size_t i = 0; i < rowids.size(); ++i) rows.bind(static_cast<int>(i + 2), rowids[i]);
        while (rows.executeStep()) {
            FtsRowDetails details;
            if (const auto snippet = rows.getColumn(3); !snippet.isNull())
                details.snippet =
                    displaySnippet(snippet.getString(), rows.getColumn(1).getString(), rows.getColumn(2).getString());
            if (const auto matchInfo = rows.getColumn(4); matchInfo.isBlob())
                details.matchCount =
                    matchCountFromMatchInfo(matchInfo.getBlob(), static_cast<std::size_t>(matchInfo.getBytes()));
            found.emplace(rows.getColumn(0).getInt64(), std::move(details));
        }
    } catch (const std::exception& error) {
        reportFailure("fts snippets ", error);
    }
    return found;
}

std::set<std::uint32_t> FtsSqlite::combinedHashes(const FtsQueryInput& query, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    if (!connection || limit <= 0) return hashes;
    const auto conditions = conditionsOf(query, true);
    if (!conditions) return hashes;
    std::vector<std::string> values;
    const std::string sql =
        selectionSql(*conditions, "combinedHash", hashesOrder(query.order), values) + " LIMIT ? OFFSET ?";
    try {
        auto page = statements->get(sql);
        hashes = internal::collectCombinedHashes(*page, values, limit);
    } catch (const std::exception& error) {
        reportFailure("fts searchResultHelper ", error);
    }
    return hashes;
}

std::optional<std::map<std::uint32_t, std::vector<std::string>>>
FtsSqlite::rowPaths(const std::set<std::uint32_t>& combinedHashes) {
    if (fileMissing) return std::map<std::uint32_t, std::vector<std::string>>();
    if (!connection) return std::nullopt;
    try {
        return rowWriter().rowPaths(combinedHashes);
    } catch (const std::exception& error) {
        reportFailure("fts rowPaths ", error);
        return std::nullopt;
    }
}

bool FtsSqlite::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    if (combinedHashes.empty() || fileMissing) return true;
    if (!connection) return false;
    try {
        rowWriter().remove(combinedHashes);
        return true;
    } catch (const std::exception& error) {
        reportFailure("fts delete ", error);
        return false;
    }
}

std::set<std::uint32_t> FtsSqlite::combinedHashes(const SearchParameters& parameters, std::int64_t limit) {
    return combinedHashes(queryInput(parameters), limit);
}

std::vector<FtsSearchResult> FtsSqlite::searchComplete(const SearchParameters& parameters, std::int64_t limit,
                                                       bool snippets, bool matchInfo) {
    return searchComplete(queryInput(parameters), limit, snippets, matchInfo);
}

} // namespace trovix::storage
