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
//   (the first excluded forms of ASCII letters and digits are also a
//   "NOT form*" of the MATCH, so rows with a word starting with one are not
//   read; matchText in FtsQuery.hpp)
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
// matchinfo(ftsVirtualTable, 'pcy') for the chosen rows only. A caller that
// shows only some of the rows asks for their snippets afterwards, by rowid
// (snippets()). The row id ends every order, so equal keys come in one order.
//
// A shard of at most smallShardRows rows is searched with one join instead:
//   SELECT k.combinedHash, ..., k.docid FROM ftsVirtualTable
//   CROSS JOIN (SELECT * FROM ftsRowKeys WHERE <date and folder clauses>) AS k
//     ON k.docid = ftsVirtualTable.docid
//   WHERE content MATCH ? AND content NOT LIKE ? ESCAPE '\'
// (FROM ftsRowKeys AS k alone without terms), with no ORDER BY and no LIMIT:
// the full-text index drives the join and each match reads its keys row by
// row id. The rows are then sorted here as SQLite's ORDER BY would sort them
// (SortValue) and cut to the limit. On a small shard the statement's fixed
// cost dominates, and this form opens no temporary table for the IN lists
// and no sorter. Snippets and match information are computed in the same
// statement, for every match, so this form takes them only when the shard
// can't hold more rows than the limit (every match is then returned anyway).
//
// A search whose rows are chosen by the MATCH alone (no excluded term or
// folder) and at most a date range, and that needs no snippets or match
// information, reads only the row ids from the full-text index:
//   SELECT docid FROM ftsVirtualTable WHERE content MATCH ?
// and takes each row's keys from a copy of the keys table held in memory,
// tests their dates as the date condition would, and sorts and cuts them
// as above. Reading the keys row of each match was most of a large shard's
// cost. The copy belongs to one data version of the file
// (SQLITE_FCNTL_DATA_VERSION, which changes with every commit, this
// connection's own included); it is checked while the MATCH statement holds
// the read transaction, so row ids and keys always come from the same
// version. A version seen for the first time is answered by the statements
// above, and the copy is read on the next search that finds it unchanged: a
// shard being written isn't read whole after every write.
//
// A small shard (at most heldRowsMost rows and heldTextBytesMost bytes of
// text, heldShardBytesMost with its words) is read whole into that copy,
// texts and words (HeldTexts, internal/FtsRowMatch.hpp), while the copy fits
// the budget of all copies held whole (internal/HeldCopy.hpp); its room goes
// back when the copy goes. Its searches whose rows the text chooses (the
// MATCH, and the excluded terms, which it tests as LIKE does), with at most
// a date range, their snippets and match counts are then answered from
// memory, without a MATCH statement, until the shard is written. This store's writes drop the
// texts at once; another connection's commits are looked for at most once
// every HeldCopyCheck::checkInterval (internal/HeldCopy.hpp): the read
// transaction that takes costs seven times the answer from memory. A folder of a few
// documents has a few of them in each of many shards, where the statements'
// fixed costs were nearly all of a search.

#include "Trovix/storage/FtsSqlite.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/SnippetDisplay.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "Trovix/storage/internal/FtsRowMatch.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "Trovix/storage/internal/HeldCopy.hpp"
#include "Trovix/storage/internal/RecentReads.hpp"
#include "Trovix/storage/internal/RowIdList.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <numeric>
#include <ranges>
#include <utility>

namespace trovix::storage {
namespace {

constexpr std::string_view table = "ftsVirtualTable";

struct Conditions {
    std::vector<std::string> contentSql; // on the FTS table: the MATCH, the excluded terms
    std::vector<std::string> contentValues;
    std::vector<std::string> keySql; // on the keys table: dates, folder
    std::vector<std::string> keyValues;
    std::vector<std::string> excludedForms; // the forms of the NOT LIKE conditions, in order
    std::optional<FtsSqlite::DateRange> dates; // the date condition of keySql, as the held keys test it
    bool insidePath = false;                   // keySql tests the folder
    static constexpr std::string_view matchSql = "content MATCH ?";
    /// The MATCH text, when there are terms.
    const std::string* match() const {
        return contentSql.empty() || contentSql.front() != matchSql ? nullptr : &contentValues.front();
    }
};

// The WHERE conditions shared by both searches (`typedQuery`: the result
// list's); nullopt when the query has no result (rule (3) of FtsQuery.hpp).
std::optional<Conditions> conditionsOf(const FtsQueryInput& query, bool typedQuery) {
    auto match = matchText(query, typedQuery);
    if (!match && !query.hasDateRange() && !(typedQuery && isExclusionOnly(query))) return std::nullopt;
    Conditions conditions;
    if (match) {
        conditions.contentSql.emplace_back(Conditions::matchSql);
        conditions.contentValues.push_back(std::move(*match));
    }
    for (auto& form : excludedTermForms(query)) {
        conditions.contentSql.push_back("content NOT LIKE ? ESCAPE '\\'");
        conditions.contentValues.push_back(containsPattern(form));
        conditions.excludedForms.push_back(std::move(form));
    }
    if (query.hasDateRange()) {
        const auto dates = typedQuery
                               ? dateFilterExpressionSql(query.dateSearchParameter, *query.startDate, *query.endDate)
                               : dateFilterSql(query.dateSearchParameter, *query.startDate, *query.endDate);
        conditions.keySql.push_back("(" + dates + ")");
        conditions.dates = FtsSqlite::DateRange{dateFilterColumns(query.dateSearchParameter, typedQuery),
                                                *query.startDate, *query.endDate};
    }
    if (query.searchInsidePath) {
        conditions.insidePath = true;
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

// The longest text whose snippet and count are made from the text itself
// (FtsRowMatch.hpp): it is read whole, where the index's snippet reads only
// up to its last fragment.
constexpr std::size_t ownDetailsTextBytes = 256 * 1024;
// The texts of rows shown lately that a shard keeps for their next details.
constexpr std::size_t recentTextBytesMost = 512 * 1024;

// Shards of at most this many rows (sizeHint()) are searched with the join
// form (see the top of this file).
constexpr std::int64_t smallShardRows = 256;

// A shard is held whole (see the top of this file) up to this many rows and
// bytes of text, which its words about double.
constexpr std::size_t heldRowsMost = 256;
constexpr std::size_t heldTextBytesMost = 256 * 1024;
// The most a shard held whole takes with its words (internal/HeldCopy.hpp
// bounds all of them together).
constexpr std::size_t heldShardBytesMost = 1024 * 1024;

// A column value as SQLite's ORDER BY compares it with the BINARY collation:
// NULL first, then numbers (integers and reals by value), then texts, then
// blobs, texts and blobs byte by byte (memcmp), a shorter prefix first.
struct SortValue {
    enum Class { null, number, text, blob } storageClass = null;
    bool isInteger = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;

    static SortValue of(const SQLite::Column& column) {
        SortValue value;
        if (column.isInteger()) {
            value.storageClass = number;
            value.isInteger = true;
            value.integer = column.getInt64();
        } else if (column.isFloat()) {
            value.storageClass = number;
            value.real = column.getDouble();
        } else if (column.isText() || column.isBlob()) {
            value.storageClass = column.isText() ? text : blob;
            const char* start = static_cast<const char*>(column.getBlob());
            value.bytes.assign(start ? start : "", static_cast<std::size_t>(column.getBytes()));
        }
        return value;
    }

    /// <0, 0 or >0 as SQLite orders a before b.
    static int compare(const SortValue& a, const SortValue& b) {
        if (a.storageClass != b.storageClass) return a.storageClass < b.storageClass ? -1 : 1;
        switch (a.storageClass) {
        case null:
            return 0;
        case number: {
            if (a.isInteger && b.isInteger) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
            // long double holds every 64-bit integer and every double exactly.
            const long double x = a.isInteger ? static_cast<long double>(a.integer) : a.real;
            const long double y = b.isInteger ? static_cast<long double>(b.integer) : b.real;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case text:
        case blob: {
            const int byBytes = a.bytes.compare(b.bytes); // as unsigned bytes, like memcmp
            return byBytes < 0 ? -1 : byBytes > 0 ? 1 : 0;
        }
        }
        return 0;
    }
};

// One row of the join form with what its order needs: the stored file name
// and modification date as SortValues, the row id (unique, so the order is
// total).
struct SortedRow {
    SortValue name;
    SortValue modified;
    std::int64_t rowid = 0;
};

// The order of searchOrder() (`nameBreaksDateTies`) or hashesOrder() on
// SortedRows: true when a comes first.
bool comesBefore(const SortedRow& a, const SortedRow& b, FtsOrder order, bool nameBreaksDateTies) {
    int byKeys = 0;
    switch (order) {
    case FtsOrder::fileNameAscending:
        byKeys = SortValue::compare(a.name, b.name);
        break;
    case FtsOrder::fileNameDescending:
        byKeys = -SortValue::compare(a.name, b.name);
        break;
    case FtsOrder::newestFirst:
    case FtsOrder::oldestFirst:
        byKeys = SortValue::compare(a.modified, b.modified);
        if (order == FtsOrder::newestFirst) byKeys = -byKeys;
        if (byKeys == 0 && nameBreaksDateTies) byKeys = SortValue::compare(a.name, b.name);
        break;
    case FtsOrder::recentlyAddedFirst:
        return a.rowid > b.rowid;
    }
    return byKeys != 0 ? byKeys < 0 : a.rowid < b.rowid;
}

// Sorts `rows` by `before` and keeps the first `limit` (all for a negative
// limit, as SQL's LIMIT).
template <typename Row, typename Before>
void sortAndCutBy(std::vector<Row>& rows, std::int64_t limit, Before before) {
    const auto kept = limit < 0 ? rows.size() : std::min(rows.size(), static_cast<std::size_t>(limit));
    if (kept < rows.size()) {
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), before);
        rows.resize(kept);
    } else {
        std::sort(rows.begin(), rows.end(), before);
    }
}

// Sorts rows with their `keys` by comesBefore and keeps the first `limit`.
template <typename Row>
void sortAndCut(std::vector<Row>& rows, FtsOrder order, bool nameBreaksDateTies, std::int64_t limit) {
    sortAndCutBy(rows, limit,
                 [&](const Row& a, const Row& b) { return comesBefore(a.keys, b.keys, order, nameBreaksDateTies); });
}

// The join form's statement: `columns` (of the keys table, as "k.<name>")
// of every row the conditions select, in no order. `values` receives the
// parameters in order (the keys table's come first in the text).
std::string joinedSelectionSql(const Conditions& conditions, std::string_view columns,
                               std::vector<std::string>& values) {
    values.insert(values.end(), conditions.keyValues.begin(), conditions.keyValues.end());
    const std::string select = "SELECT " + std::string(columns) + " FROM ";
    if (conditions.contentSql.empty())
        return select + std::string(internal::keysTable) + " AS k" + whereClause(conditions.keySql);
    values.insert(values.end(), conditions.contentValues.begin(), conditions.contentValues.end());
    // CROSS JOIN keeps the full-text table the outer loop.
    return select + "ftsVirtualTable CROSS JOIN (SELECT * FROM " + std::string(internal::keysTable) +
           whereClause(conditions.keySql) + ") AS k ON k.docid = ftsVirtualTable.docid" +
           whereClause(conditions.contentSql);
}

bool isSmallShard(std::int64_t size) { return size >= 0 && size <= smallShardRows; }

// The keys of one row as the searches hand them on.
struct KeysRow {
    SortedRow keys;         // keys.name holds the stored file name
    std::int64_t hash = -1; // -1 when the stored value is not an integer
    std::string path;
    double creationDate = 0;
    double modificationDate = 0;
    double contentCreated = 0;
    // Which of the three dates are stored as numbers (creationDate 1,
    // modificationDate 2, contentCreated 4): only they can be in a range.
    std::uint8_t numericDates = 0;
};

// The bit of KeysRow::numericDates of a date column whose value is a number.
std::uint8_t numericBit(const SQLite::Column& column, std::uint8_t bit) {
    return column.isFloat() || column.isInteger() ? bit : 0;
}

// A KeysRow from the columns combinedHash, urlPath, fileName, creationDate,
// modificationDate, contentCreated (the first six) and the row id.
KeysRow keysRowOf(SQLite::Statement& rows, int rowidColumn) {
    KeysRow row;
    if (const auto hash = rows.getColumn(0); hash.isInteger()) row.hash = hash.getInt64();
    row.path = rows.getColumn(1).getString();
    row.keys.name = SortValue::of(rows.getColumn(2));
    const auto created = rows.getColumn(3);
    row.creationDate = created.getDouble();
    const auto modified = rows.getColumn(4);
    row.modificationDate = modified.getDouble();
    row.keys.modified = SortValue::of(modified);
    const auto contentCreated = rows.getColumn(5);
    row.contentCreated = contentCreated.getDouble();
    row.numericDates = numericBit(created, 1) | numericBit(modified, 2) | numericBit(contentCreated, 4);
    row.keys.rowid = rows.getColumn(rowidColumn).getInt64();
    return row;
}

// True when the rows are chosen by the full-text match and at most a date
// range, which the held keys test: no excluded term to test on the text, no
// folder.
bool matchAndDatesOnly(const Conditions& conditions) {
    return conditions.match() && conditions.contentSql.size() == 1 && !conditions.insidePath;
}

// True when the row's keys are in the date range as the statement's date
// condition tests them: a date that is not a number (NULL) is in no range;
// the stored numbers are compared as doubles, exactly for every integer
// below 2^53 seconds.
bool withinDates(const KeysRow& row, const FtsSqlite::DateRange& range) {
    const auto within = [&](std::uint8_t bit, double date) {
        return (row.numericDates & bit) != 0 && date >= range.start && date <= range.end;
    };
    return (range.columns.creation && within(1, row.creationDate)) ||
           (range.columns.modification && within(2, row.modificationDate)) ||
           (range.columns.contentCreated && within(4, row.contentCreated));
}

// The longest LIKE pattern a shard held whole tests itself; SQLite refuses
// patterns beyond its own limit (50,000 bytes by default), so a longer one
// is left to its statement.
constexpr std::size_t heldPatternBytesMost = 1000;

// True when the rows are chosen by the text, the match and the excluded
// terms, and at most a date range, so that a shard held whole answers them:
// no folder.
bool chosenByTextAndDates(const Conditions& conditions) {
    return conditions.match() && !conditions.insidePath &&
           std::all_of(conditions.contentValues.begin() + 1, conditions.contentValues.end(),
                       [](const std::string& pattern) { return pattern.size() <= heldPatternBytesMost; });
}

// The same without a date range: the text alone chooses the rows.
bool chosenByText(const Conditions& conditions) {
    return chosenByTextAndDates(conditions) && !conditions.dates;
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "text LIKE '%' || form || '%'" as SQLite's LIKE tests it, the form's %, _
// and \ escaped: the text up to its first NUL holds the form, ASCII letters
// of either case alike and every other character as it is (the bytes of
// valid UTF-8 compare as its characters do). NULL is like nothing.
bool likeContains(const std::optional<std::string>& text, std::string_view form) {
    if (!text) return false;
    const std::string_view string = std::string_view(*text).substr(0, text->find('\0'));
    return std::search(string.begin(), string.end(), form.begin(), form.end(), [](char a, char b) {
               return asciiLower(a) == asciiLower(b);
           }) != string.end();
}

// The first `limit` distinct valid hashes of `rows` (KeysRows sorted in the
// order of hashesOrder(), no name tie-break), as the paged ordered statement
// collects them.
template <typename Rows>
std::set<std::uint32_t> firstDistinctHashes(const Rows& rows, std::int64_t limit) {
    std::set<std::uint32_t> hashes;
    for (const KeysRow& row : rows) {
        if (static_cast<std::int64_t>(hashes.size()) >= limit) break;
        if (isHash(row.hash)) hashes.insert(static_cast<std::uint32_t>(row.hash));
    }
    return hashes;
}

} // namespace

struct FtsSqlite::KeysSnapshot {
    unsigned version = 0;             // the file's data version the rows were read at
    std::vector<KeysRow> rows;        // every row of the keys table, by row id
    std::vector<std::int64_t> rowids; // rowids[i] is rows[i]'s, for the look-ups

    /// What searchKeys hands on of rows[i], made once per version: one cache
    /// line a row, with the path and the name as a search hands them on
    /// (composed when not ASCII), and a name's key when it is not ASCII,
    /// back to back in `texts`, which the hit lists share. A row of a hash
    /// out of range has none (`valid` false); a row whose texts did not fit
    /// 32-bit positions is copied from `rows` (`inTexts` false).
    struct alignas(64) Hit {
        std::uint32_t combinedHash = 0;
        std::uint32_t pathStart = 0;
        std::uint32_t pathSize = 0;
        std::uint32_t nameSize = 0;
        std::size_t pathHash = 0;
        std::int64_t rowid = 0;
        std::chrono::system_clock::time_point creationDate;
        std::chrono::system_clock::time_point modificationDate;
        std::chrono::system_clock::time_point contentCreated;
        std::uint32_t keySize = 0;
        bool asciiName = true;
        bool valid = false;
        bool inTexts = false;

        FtsHitList::Hit listHit() const {
            FtsHitList::Hit hit;
            hit.combinedHash = combinedHash;
            hit.rowid = rowid;
            hit.creationDate = creationDate;
            hit.modificationDate = modificationDate;
            hit.contentCreated = contentCreated;
            hit.pathHash = pathHash;
            hit.pathStart = pathStart;
            hit.pathSize = pathSize;
            hit.nameSize = nameSize;
            hit.keySize = keySize;
            hit.asciiName = asciiName;
            return hit;
        }
    };
    static_assert(sizeof(Hit) == 64);
    std::vector<Hit> hits;
    std::shared_ptr<const std::string> texts;
    /// The rows' texts and words, rows[i]'s as row i, when the shard is small.
    std::shared_ptr<const internal::HeldTexts> whole;

    void prepareHits() {
        auto text = std::make_shared<std::string>();
        hits.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const KeysRow& row = rows[i];
            Hit& hit = hits[i];
            if (!isHash(row.hash)) continue;
            hit.valid = true;
            hit.combinedHash = static_cast<std::uint32_t>(row.hash);
            hit.rowid = row.keys.rowid;
            hit.creationDate = internal::fromSecondsSince1970(row.creationDate);
            hit.modificationDate = internal::fromSecondsSince1970(row.modificationDate);
            hit.contentCreated = internal::fromSecondsSince1970(row.contentCreated);
            const std::string name = shownName(row);
            // A name that is not ASCII keeps its key for the name orders
            // beside it, so that no search works it out again.
            const bool ascii = !ula::containsNonAsciiScalar(name);
            const std::string key = ascii ? std::string() : ula::lowercasedComposed(name);
            if (text->size() + row.path.size() + name.size() + key.size() > std::numeric_limits<std::uint32_t>::max())
                continue;
            hit.inTexts = true;
            hit.pathHash = FtsHitList::pathHashOf(row.path);
            hit.pathStart = static_cast<std::uint32_t>(text->size());
            hit.pathSize = static_cast<std::uint32_t>(row.path.size());
            hit.nameSize = static_cast<std::uint32_t>(name.size());
            hit.keySize = static_cast<std::uint32_t>(key.size());
            hit.asciiName = ascii;
            text->append(row.path).append(name).append(key);
        }
        texts = std::move(text);
    }

    /// Row positions `at` without those outside the date range (none without one).
    void keepWithinDates(std::vector<std::uint32_t>& at, const DateRange* dates) const {
        if (dates) std::erase_if(at, [&](std::uint32_t position) { return !withinDates(rows[position], *dates); });
    }

    /// The row's name as a search hands it on.
    static std::string shownName(const KeysRow& row) {
        const std::string& name = row.keys.name.bytes;
        return containsNonAscii(name) ? composed(name) : name;
    }

    /// Row positions `at` sorted in the order (comesBefore) and cut to
    /// `limit` (all for a negative one). Each order's sequence of all rows
    /// and each row's rank in it are worked out once, at the order's first
    /// use. A search that matched many of the rows walks the sequence and
    /// keeps its rows, stopping at the limit; one that matched few sorts them
    /// by rank.
    /// Safe on any number of threads at once (a snapshot held whole is read
    /// without the shard's guard).
    void sortAndCut(std::vector<std::uint32_t>& at, FtsOrder order, bool nameBreaksDateTies,
                    std::int64_t limit) const {
        const std::size_t which = static_cast<std::size_t>(order) * 2 + (nameBreaksDateTies ? 1 : 0);
        auto& ordered = orders[which];
        std::call_once(ordersMade[which], [&] {
            ordered.sequence.resize(rows.size());
            std::iota(ordered.sequence.begin(), ordered.sequence.end(), 0u);
            sortAndCutBy(ordered.sequence, -1, [&](std::uint32_t a, std::uint32_t b) {
                return comesBefore(rows[a].keys, rows[b].keys, order, nameBreaksDateTies);
            });
            ordered.rank.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                ordered.rank[ordered.sequence[i]] = static_cast<std::uint32_t>(i);
        });
        if (at.size() * 16 < rows.size()) {
            sortAndCutBy(at, limit, [&](std::uint32_t a, std::uint32_t b) { return ordered.rank[a] < ordered.rank[b]; });
            return;
        }
        const std::size_t kept = limit < 0 ? at.size() : std::min(at.size(), static_cast<std::size_t>(limit));
        std::vector<char> matched(rows.size(), 0);
        for (const std::uint32_t position : at) matched[position] = 1;
        at.clear();
        for (const std::uint32_t position : ordered.sequence) {
            if (at.size() == kept) break;
            if (matched[position]) at.push_back(position);
        }
    }

private:
    struct Ordered {
        std::vector<std::uint32_t> sequence; // row positions in the order
        std::vector<std::uint32_t> rank;     // each row position's place in sequence
    };
    mutable std::array<Ordered, 10> orders; // by order and tie-break; made at first use
    mutable std::array<std::once_flag, 10> ordersMade;
};

FtsSqlite::FtsSqlite(std::uint32_t balancerId, std::filesystem::path rootFolder,
                     const std::filesystem::path& storageDirectory, const platform::Clock& clock)
    : rootFolderUrl(std::move(rootFolder)), storageDirectory(storageDirectory), balancerId(balancerId),
      fileMissing(shardFileMissing(storageDirectory, kind, balancerId)),
      heldCheck(std::make_unique<internal::HeldCopyCheck>(clock)),
      recentTexts(std::make_unique<internal::RecentReads<std::int64_t, RecentRowText>>(recentTextBytesMost)) {
    if (!fileMissing) open();
}

void FtsSqlite::open() {
    writer.reset(); // its statements and the cached ones go before their connection
    statements.reset();
    connection.reset();
    recentTexts->clear(); // another connection, whose versions may repeat the last one's
    connection =
        internal::openFtsShard(storageDirectory, kind, balancerId, rootFolderUrl, table, *this, internal::fullTextKeys);
    if (connection) statements = std::make_unique<StatementCache>(*connection);
}

bool FtsSqlite::openForWrite() {
    if (opensForWrite(fileMissing, storageDirectory, kind, balancerId)) open();
    return connection != nullptr;
}

FtsSqlite::~FtsSqlite() = default;

bool FtsSqlite::checkpoint() { return !connection || checkpointShard(*connection); }

// The merge and the rewrite keep every row, its row id and its text: a shard
// held whole stays the file's.
bool FtsSqlite::compact(const StopRequested& stop) {
    return internal::compactStore(connection.get(), table, *this, "fts compact ", stop);
}

internal::FtsRowWriter& FtsSqlite::rowWriter() {
    if (!writer) writer = std::make_unique<internal::FtsRowWriter>(*connection, table, internal::fullTextKeys);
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
    noteWrite();
    auto written =
        rowWriter().writeAll(rows, [&](const std::exception& error) { reportFailure("fts insertOrUpdate ", error); });
    internal::enlargePagesAfterWrites(*connection, pagesLarge, *this, "fts enlargePages ");
    return written;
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
    noteWrite();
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
        auto query = statements->get("SELECT content FROM ftsVirtualTable WHERE docid = (SELECT docid FROM "
                                     "ftsRowKeys WHERE combinedHash = ? ORDER BY docid LIMIT 1)");
        query->bind(1, static_cast<std::int64_t>(combinedHash));
        if (!query->executeStep()) return std::nullopt;
        const auto value = query->getColumn(0);
        if (!value.isText()) return std::nullopt;
        return value.getString();
    } catch (const std::exception& error) {
        reportFailure("fts content ", error);
        return std::nullopt;
    }
}

// One search row as the visitors read it; the texts live until the next row.
struct FtsSqlite::SearchRow {
    std::uint32_t hash = 0;
    std::string_view path;
    std::string_view name; // as stored
    double creationDate = 0;
    double modificationDate = 0;
    double contentCreated = 0;
    std::optional<std::string_view> snippet; // the raw snippet, when computed
    std::int64_t matchCount = 1;
    std::int64_t rowid = 0;
};

namespace {

std::int64_t matchCountOf(const SQLite::Column& matchInfo) {
    return matchInfo.isBlob()
               ? matchCountFromMatchInfo(matchInfo.getBlob(), static_cast<std::size_t>(matchInfo.getBytes()))
               : 1;
}

std::string_view textOf(const SQLite::Column& column) {
    const char* text = column.getText(); // text first, then its length
    return {text, static_cast<std::size_t>(column.getBytes())};
}

} // namespace

std::shared_ptr<const internal::HeldTexts> FtsSqlite::wholeTexts(const std::vector<std::int64_t>& rowids) {
    if (!internal::heldRoomFor(heldShardBytesMost)) return nullptr;
    auto texts = statements->get("SELECT docid, content FROM ftsVirtualTable ORDER BY docid");
    auto whole = std::make_unique<internal::HeldTexts>();
    while (texts->executeStep()) {
        // Every row of the table has its keys row, in the same order.
        if (whole->size() >= rowids.size() || texts->getColumn(0).getInt64() != rowids[whole->size()])
            return nullptr;
        const auto content = texts->getColumn(1);
        whole->add(content.isNull() ? std::nullopt : std::optional(textOf(content)));
        if (whole->bytes() > heldTextBytesMost) return nullptr;
    }
    if (whole->size() != rowids.size()) return nullptr;
    whole->finish();
    // Texts of many short distinct words have more bytes of words than of text.
    if (whole->bytes() > heldShardBytesMost) return nullptr;
    const std::size_t bytes = whole->bytes();
    return internal::heldWithinBudget(std::move(whole), bytes);
}

FtsSqlite::HeldShard FtsSqlite::heldShard() const { return isHeldWhole() ? heldKeys : nullptr; }

std::optional<std::string> FtsSqlite::matchText(const FtsQueryInput& query, bool typedQuery) {
    const auto conditions = conditionsOf(query, typedQuery);
    if (!conditions || !conditions->match()) return std::nullopt;
    return *conditions->match();
}

std::optional<std::vector<std::string>> FtsSqlite::heldExcludedForms(const FtsQueryInput& query) {
    auto conditions = conditionsOf(query, false);
    if (!conditions || !chosenByText(*conditions)) return std::nullopt;
    return std::move(conditions->excludedForms);
}

bool FtsSqlite::isHeldWhole() const { return heldCheck->isCurrent() && heldKeys && heldKeys->whole; }

platform::Instant FtsSqlite::heldTrustedUntil() const { return heldCheck->trustedUntil(); }

void FtsSqlite::noteWrite() {
    knownSize.reset();
    recentTexts->clear();
    heldCheck->noteWrite();
    // The texts are no longer the file's: their room in the budget goes back
    // (the keys alone are read again once the data version changed).
    if (heldKeys && heldKeys->whole) heldKeys.reset();
}

unsigned FtsSqlite::readVersion() {
    // The pragma's statement starts the read transaction, whose version the
    // file control then gives: one that changes with every commit to the
    // file, the store's own too.
    internal::otherWritersVersion(*statements);
    unsigned version = 0;
    if (const int status = sqlite3_file_control(connection->getHandle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
        status != SQLITE_OK)
        throw SQLite::Exception(connection->getHandle(), status);
    return version;
}

const std::vector<internal::MatchPhrase>* FtsSqlite::heldPhrases(const std::string& match) {
    if (!isHeldWhole() || !heldCheck->confirm([&] { return internal::otherWritersVersion(*statements); }))
        return nullptr;
    // The shards of a folder are searched one after another on one thread,
    // all with the same MATCH text: it is read once for them.
    thread_local std::string lastMatch;
    thread_local std::optional<std::vector<internal::MatchPhrase>> lastPhrases;
    if (lastMatch.empty() || match != lastMatch) {
        lastPhrases = internal::parseMatch(match);
        lastMatch = match;
    }
    return lastPhrases ? &*lastPhrases : nullptr;
}

std::vector<std::uint32_t> FtsSqlite::heldMatches(const KeysSnapshot& held,
                                                  const std::vector<internal::MatchPhrase>& phrases,
                                                  const std::vector<std::string>& excludedForms, FtsOrder order,
                                                  bool nameBreaksDateTies, std::int64_t limit,
                                                  const DateRange* dates) {
    auto found = held.whole->matching(phrases);
    if (!excludedForms.empty())
        std::erase_if(found, [&](std::uint32_t row) {
            const auto& text = held.whole->text(row);
            return !text || std::any_of(excludedForms.begin(), excludedForms.end(),
                                        [&](const std::string& form) { return likeContains(text, form); });
        });
    held.keepWithinDates(found, dates);
    held.sortAndCut(found, order, nameBreaksDateTies, limit);
    return found;
}

bool FtsSqlite::heldMayMatch(const KeysSnapshot& held, const std::vector<internal::MatchPhrase>& phrases) {
    return held.whole->mayMatch(phrases);
}

const internal::SortedWords& FtsSqlite::heldWords(const KeysSnapshot& held) { return held.whole->words(); }

FtsHitList FtsSqlite::heldHitList(const KeysSnapshot& held, const std::vector<std::uint32_t>& positions) {
    // The held rows come in the order, scattered over the held keys: each
    // one's line is fetched a few rows ahead of its visit, so that the cache
    // misses overlap. Their texts are shared, not copied.
    FtsHitList list;
    list.hits.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i + 8 < positions.size()) __builtin_prefetch(&held.hits[positions[i + 8]]);
        const auto& row = held.hits[positions[i]];
        if (!row.valid) continue; // such rows only took their place in the order
        if (row.inTexts) {
            list.addShared(row.listHit(), held.texts);
        } else {
            const KeysRow& keys = held.rows[positions[i]];
            list.add(row.listHit(), keys.path, KeysSnapshot::shownName(keys));
        }
    }
    return list;
}

FtsHitList FtsSqlite::heldSearchKeys(const KeysSnapshot& held, const std::vector<internal::MatchPhrase>& phrases,
                                     const std::vector<std::string>& excludedForms, FtsOrder order,
                                     std::int64_t limit) {
    return heldHitList(held, heldMatches(held, phrases, excludedForms, order, true, limit, nullptr));
}

std::map<std::int64_t, FtsRowDetails> FtsSqlite::heldRowDetails(const KeysSnapshot& held,
                                                                 const std::vector<internal::MatchPhrase>& phrases,
                                                                 const std::vector<std::int64_t>& rowids,
                                                                 bool snippets, bool matchCounts) {
    std::map<std::int64_t, FtsRowDetails> found;
    for (const std::int64_t rowid : rowids) {
        const auto at = std::lower_bound(held.rowids.begin(), held.rowids.end(), rowid);
        if (at == held.rowids.end() || *at != rowid) continue;
        const auto position = static_cast<std::size_t>(at - held.rowids.begin());
        const auto& text = held.whole->text(position);
        const auto matched = text ? internal::matchRow(*text, phrases, snippets) : std::nullopt;
        if (!matched) continue;
        const KeysRow& row = held.rows[position];
        FtsRowDetails details;
        if (snippets) details.snippet = displaySnippet(matched->snippet, row.path, row.keys.name.bytes);
        if (matchCounts) details.matchCount = std::max<std::int64_t>(matched->hits, 1);
        found.emplace(rowid, std::move(details));
    }
    return found;
}

std::optional<std::vector<std::uint32_t>> FtsSqlite::heldKeysOfMatches(const std::string& match, FtsOrder order,
                                                                      bool nameBreaksDateTies, std::int64_t limit,
                                                                      const DateRange* dates) {
    if (const auto* phrases = heldPhrases(match))
        return heldMatches(*heldKeys, *phrases, {}, order, nameBreaksDateTies, limit, dates);
    // The matches come in one step, as one list (internal/RowIdList.hpp).
    auto statement = statements->get("SELECT trovix_rowids(docid) FROM ftsVirtualTable WHERE content MATCH ?");
    SQLite::Statement& rows = *statement;
    rows.bind(1, match);
    std::vector<std::uint32_t> found;
    if (!rows.executeStep()) return found;
    const auto list = rows.getColumn(0);
    const void* blob = list.getBlob(); // the value first, then its size
    const auto docids = internal::rowIdsOf(blob, static_cast<std::size_t>(list.getBytes()));
    // A search without matches goes on only for a small shard not held
    // whole yet, so that its next searches need no statement.
    if (docids.empty() && (isHeldWhole() || (heldKeys && !heldKeys->whole) || sizeHint() < 0 ||
                           sizeHint() > static_cast<std::int64_t>(heldRowsMost)))
        return found;
    // The statement, not yet reset, holds the read transaction: this is the
    // version of the rows it read, and keys read now are of the same version.
    unsigned version = 0;
    if (sqlite3_file_control(connection->getHandle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    if (!heldKeys || heldKeys->version != version) {
        heldKeys.reset();
        // A shard that changed since the last search is likely still being
        // written; its keys are read once a version has lasted two searches.
        if (versionSeen != version) {
            versionSeen = version;
            return std::nullopt;
        }
        auto snapshot = std::make_shared<KeysSnapshot>();
        snapshot->version = version;
        auto all = statements->get("SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, "
                                   "contentCreated, docid FROM ftsRowKeys ORDER BY docid");
        while (all->executeStep()) {
            snapshot->rows.push_back(keysRowOf(*all, 6));
            snapshot->rowids.push_back(snapshot->rows.back().keys.rowid);
        }
        snapshot->prepareHits();
        if (snapshot->rows.size() <= heldRowsMost) snapshot->whole = wholeTexts(snapshot->rowids);
        heldKeys = std::move(snapshot);
    }
    // Read in the statement's read transaction, as the copy was.
    if (heldKeys->whole) heldCheck->noteRead(internal::otherWritersVersion(*statements));
    if (docids.empty()) return found;
    // The index hands its row ids out ascending, so the held row ids are
    // walked along with them: a few steps ahead, then a binary search over
    // the rest for a long gap (and over all of them for a row id out of
    // order).
    const auto& held = heldKeys->rowids;
    auto at = held.begin();
    for (const std::int64_t docid : docids) {
        if (at != held.begin() && *(at - 1) >= docid) at = held.begin();
        for (int step = 0; step < 8 && at != held.end() && *at < docid; ++step) ++at;
        if (at != held.end() && *at < docid) at = std::lower_bound(at, held.end(), docid);
        if (at != held.end() && *at == docid) found.push_back(static_cast<std::uint32_t>(at++ - held.begin()));
    }
    heldKeys->keepWithinDates(found, dates);
    heldKeys->sortAndCut(found, order, nameBreaksDateTies, limit);
    return found;
}

void FtsSqlite::visitSearchRows(const FtsQueryInput& query, std::int64_t limit, bool snippets, bool matchInfo,
                                const std::function<void(const SearchRow&)>& visit,
                                std::optional<std::vector<std::uint32_t>>* heldRows) {
    if (!connection) return;
    const auto conditions = conditionsOf(query, false);
    if (!conditions) return;
    const std::string* match = conditions->match();
    const bool withSnippets = snippets && match;
    const bool withMatchInfo = matchInfo && match;
    const auto visitKeys = [&](const KeysRow& found, const std::optional<std::string>& snippet,
                               std::int64_t matchCount) {
        if (!isHash(found.hash)) return; // such rows only took their place in the order
        SearchRow row;
        row.hash = static_cast<std::uint32_t>(found.hash);
        row.path = found.path;
        row.name = found.keys.name.bytes;
        row.creationDate = found.creationDate;
        row.modificationDate = found.modificationDate;
        row.contentCreated = found.contentCreated;
        if (snippet) row.snippet = *snippet;
        row.matchCount = matchCount;
        row.rowid = found.keys.rowid;
        visit(row);
    };

    const DateRange* dates = conditions->dates ? &*conditions->dates : nullptr;
    if (!withSnippets && !withMatchInfo && matchAndDatesOnly(*conditions)) {
        std::optional<std::vector<std::uint32_t>> matched;
        try {
            matched = heldKeysOfMatches(*match, query.order, true, limit, dates);
        } catch (const std::exception& error) {
            reportFailure("fts searchComplete held keys error: ", error);
            return;
        }
        if (matched && heldRows) {
            *heldRows = std::move(matched);
            return;
        }
        if (matched) {
            // The rows come in the order, scattered over the held keys: each
            // row's keys, then its path and name, are fetched a few rows ahead
            // of their visit, so that the cache misses overlap.
            const auto& rows = heldKeys->rows;
            const auto& positions = *matched;
            const auto fetchKeys = [&](std::size_t i) {
                const auto* row = reinterpret_cast<const char*>(&rows[positions[i]]);
                for (std::size_t offset = 0; offset < sizeof(KeysRow); offset += 64) __builtin_prefetch(row + offset);
            };
            const auto fetchTexts = [&](std::size_t i) {
                const KeysRow& row = rows[positions[i]];
                for (std::size_t offset = 0; offset < row.path.size(); offset += 64)
                    __builtin_prefetch(row.path.data() + offset);
                __builtin_prefetch(row.keys.name.bytes.data());
            };
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (i + 8 < positions.size()) fetchKeys(i + 8);
                if (i + 4 < positions.size()) fetchTexts(i + 4);
                visitKeys(rows[positions[i]], std::nullopt, 1);
            }
            return;
        }
    }

    if (chosenByTextAndDates(*conditions)) {
        // The shard held whole chooses the rows, and gives their snippets and
        // counts, from its texts and keys.
        const std::vector<internal::MatchPhrase>* phrases = nullptr;
        try {
            phrases = heldPhrases(*match);
        } catch (const std::exception& error) {
            reportFailure("fts searchComplete held keys error: ", error);
            return;
        }
        if (phrases) {
            for (const std::uint32_t position :
                 heldMatches(*heldKeys, *phrases, conditions->excludedForms, query.order, true, limit, dates)) {
                const auto& text = heldKeys->whole->text(position);
                const auto found = text ? internal::matchRow(*text, *phrases, withSnippets) : std::nullopt;
                if (!found) continue; // a selected row always matches
                visitKeys(heldKeys->rows[position], withSnippets ? std::optional(found->snippet) : std::nullopt,
                          withMatchInfo ? std::max<std::int64_t>(found->hits, 1) : 1);
            }
            return;
        }
    }

    const std::int64_t size = sizeHint();
    // The join form computes snippets and match information for every match.
    const bool joined = isSmallShard(size) && (!(withSnippets || withMatchInfo) || (limit < 0 || size <= limit));
    const std::string_view snippetSql =
        withSnippets ? "snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80)" : "NULL";
    const std::string_view matchInfoSql = withMatchInfo ? "matchinfo(ftsVirtualTable, 'pcy')" : "NULL";
    std::string sql;
    std::vector<std::string> values;
    if (joined) {
        sql = joinedSelectionSql(*conditions,
                                 "k.combinedHash, k.urlPath, k.fileName, k.creationDate, k.modificationDate, "
                                 "k.contentCreated, " +
                                     std::string(snippetSql) + ", " + std::string(matchInfoSql) + ", k.docid",
                                 values);
    } else {
        const std::string order(searchOrder(query.order));
        const std::string limitSql = " LIMIT " + std::to_string(limit);
        if (withSnippets || withMatchInfo) {
            // Snippets and match information cost a pass over the row's text:
            // the rows are chosen on the keys first, and only they get them. The
            // outer MATCH gives the functions their context; "+rowid" keeps the
            // rowid list from becoming the table's access path.
            sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, " +
                  std::string(snippetSql) + ", " + std::string(matchInfoSql) +
                  ", rowid FROM ftsVirtualTable WHERE content MATCH ? AND +rowid IN (";
            values.push_back(*match);
            sql += selectionSql(*conditions, "docid", order, values) + limitSql + ")" + order;
        } else {
            // The sort over every matching row carries only its keys; the other
            // columns are read for the rows it chose.
            sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, NULL, "
                  "NULL, docid FROM " +
                  std::string(internal::keysTable) + " WHERE docid IN (" +
                  selectionSql(*conditions, "docid", order, values) + limitSql + ")" + order;
        }
    }

    std::optional<StatementCache::Use> statement;
    try {
        statement.emplace(statements->get(sql));
    } catch (const std::exception& error) {
        reportFailure("fts searchComplete prepare error: ", error);
        return;
    }
    SQLite::Statement& rows = **statement;
    for (std::size_t i = 0; i < values.size(); ++i) rows.bind(static_cast<int>(i + 1), values[i]);

    // A row of the join form, kept until the rows are sorted.
    struct KeptRow : KeysRow {
        std::optional<std::string> snippet;
        std::int64_t matchCount = 1;
    };
    std::vector<KeptRow> kept;
    try {
        while (rows.executeStep()) {
            if (joined) {
                // Rows without a valid hash still take their place in the order
                // and count toward the limit, as in the ordered statement.
                KeptRow row;
                static_cast<KeysRow&>(row) = keysRowOf(rows, 8);
                if (const auto snippet = rows.getColumn(6); !snippet.isNull()) row.snippet = snippet.getString();
                row.matchCount = matchCountOf(rows.getColumn(7));
                kept.push_back(std::move(row));
                continue;
            }
            const auto hash = rows.getColumn(0);
            const std::int64_t hashValue = hash.isInteger() ? hash.getInt64() : -1;
            if (!isHash(hashValue)) continue; // only the store writes rows, and only with such values
            SearchRow row;
            row.hash = static_cast<std::uint32_t>(hashValue);
            row.path = textOf(rows.getColumn(1));
            row.name = textOf(rows.getColumn(2));
            row.creationDate = rows.getColumn(3).getDouble();
            row.modificationDate = rows.getColumn(4).getDouble();
            row.contentCreated = rows.getColumn(5).getDouble();
            if (const auto snippet = rows.getColumn(6); !snippet.isNull()) row.snippet = textOf(snippet);
            row.matchCount = matchCountOf(rows.getColumn(7));
            row.rowid = rows.getColumn(8).getInt64();
            visit(row);
        }
    } catch (const SQLite::Exception& error) {
        // The rows read so far are still an answer when they came in order;
        // the join form's rows came unordered, so they would not be the first
        // ones and none is given.
        reportFailure("fts searchComplete step error " + std::to_string(error.getErrorCode()) + ": ", error);
        kept.clear();
    }
    if (!joined) return;
    statement.reset(); // ends the read before the rows are handed on
    sortAndCut(kept, query.order, true, limit);
    for (const auto& found : kept) visitKeys(found, found.snippet, found.matchCount);
}

std::vector<FtsSearchResult> FtsSqlite::searchComplete(const FtsQueryInput& query, std::int64_t limit, bool snippets,
                                                       bool matchInfo) {
    std::vector<FtsSearchResult> results;
    visitSearchRows(query, limit, snippets, matchInfo, [&](const SearchRow& row) {
        FtsSearchResult result;
        result.combinedHash = row.hash;
        result.urlPath = std::string(row.path);
        result.fileName = std::string(row.name);
        result.creationDate = internal::fromSecondsSince1970(row.creationDate);
        result.modificationDate = internal::fromSecondsSince1970(row.modificationDate);
        result.contentCreated = internal::fromSecondsSince1970(row.contentCreated);
        if (row.snippet) result.snippet = displaySnippet(std::string(*row.snippet), result.urlPath, result.fileName);
        result.matchCount = row.matchCount;
        result.rowid = row.rowid;
        if (containsNonAscii(result.fileName)) result.fileName = composed(result.fileName);
        results.push_back(std::move(result));
    });
    return results;
}

FtsHitList FtsSqlite::searchKeys(const FtsQueryInput& query, std::int64_t limit, bool matchInfo) {
    FtsHitList list;
    std::optional<std::vector<std::uint32_t>> heldRows;
    const auto visit = [&](const SearchRow& row) {
        FtsHitList::Hit hit;
        hit.combinedHash = row.hash;
        hit.creationDate = internal::fromSecondsSince1970(row.creationDate);
        hit.modificationDate = internal::fromSecondsSince1970(row.modificationDate);
        hit.contentCreated = internal::fromSecondsSince1970(row.contentCreated);
        hit.matchCount = row.matchCount;
        hit.rowid = row.rowid;
        if (containsNonAscii(row.name))
            list.add(hit, row.path, composed(row.name));
        else
            list.add(hit, row.path, row.name);
    };
    visitSearchRows(query, limit, false, matchInfo, visit, &heldRows);
    if (!heldRows) return list;
    return heldHitList(*heldKeys, *heldRows);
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
    const std::vector<internal::MatchPhrase>* heldQuery = nullptr;
    try {
        heldQuery = heldPhrases(*conditions->match());
    } catch (const std::exception& error) {
        reportFailure("fts snippets ", error);
        return found;
    }
    if (heldQuery) return heldRowDetails(*heldKeys, *heldQuery, rowids, snippets, matchCounts);
    // The rows' own texts give their snippets and counts, read by docid;
    // a MATCH statement would read the terms' lists again whole. A long text
    // is left to the statement, which reads no more of it than its snippet.
    // The rows shown lately answer from their texts kept for the file's
    // version (internal/RecentReads.hpp), read in the same read transaction.
    std::vector<std::int64_t> longTexts;
    if (const auto phrases = internal::parseMatch(*conditions->match())) {
        const auto addDetails = [&](std::int64_t rowid, std::string_view text, const std::string& path,
                                    const std::string& name) {
            const auto matched = internal::matchRow(text, *phrases, snippets);
            if (!matched) return;
            FtsRowDetails details;
            if (snippets) details.snippet = displaySnippet(matched->snippet, path, name);
            if (matchCounts) details.matchCount = std::max<std::int64_t>(matched->hits, 1);
            found.emplace(rowid, std::move(details));
        };
        try {
            SQLite::Transaction reading(*connection, SQLite::TransactionBehavior::DEFERRED);
            recentTexts->readingVersion(readVersion());
            std::vector<std::int64_t> unread;
            for (const std::int64_t rowid : rowids) {
                if (const auto* kept = recentTexts->find(rowid)) addDetails(rowid, kept->text, kept->path, kept->name);
                else unread.push_back(rowid);
            }
            if (!unread.empty()) {
                const std::string sql =
                    "SELECT docid, content, urlPath, fileName FROM ftsVirtualTable WHERE docid IN (" +
                    placeholders(unread.size()) + ")";
                auto statement = statements->get(sql);
                SQLite::Statement& rows = *statement;
                for (std::size_t i = 0; i < unread.size(); ++i) rows.bind(static_cast<int>(i + 1), unread[i]);
                while (rows.executeStep()) {
                    const auto content = rows.getColumn(1);
                    if (content.isNull()) continue;
                    const auto text = textOf(content);
                    const std::int64_t rowid = rows.getColumn(0).getInt64();
                    if (text.size() > ownDetailsTextBytes) {
                        longTexts.push_back(rowid);
                        continue;
                    }
                    RecentRowText row{std::string(text), rows.getColumn(2).getString(), rows.getColumn(3).getString()};
                    addDetails(rowid, row.text, row.path, row.name);
                    const std::size_t bytes = sizeof(RecentRowText) + row.text.size() + row.path.size() + row.name.size();
                    recentTexts->keep(rowid, row, bytes);
                }
            }
            reading.commit();
        } catch (const std::exception& error) {
            reportFailure("fts snippets ", error);
            return found;
        }
        if (longTexts.empty()) return found;
    }
    const auto& asked = longTexts.empty() ? rowids : longTexts;
    // The MATCH is the access path (the functions need it); "+rowid" only
    // picks the rows out of its answer, so only they get the functions. The
    // docid range goes to the full-text index, which then ends its walk over
    // the matching rows at the last row asked for (it still reads the terms'
    // lists whole).
    std::string sql = "SELECT rowid, urlPath, fileName";
    sql += snippets ? ", snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80)" : ", NULL";
    sql += matchCounts ? ", matchinfo(ftsVirtualTable, 'pcy')" : ", NULL";
    sql += " FROM ftsVirtualTable WHERE content MATCH ? AND docid BETWEEN ? AND ? AND +rowid IN (" +
           placeholders(asked.size()) + ")";
    const auto [lowest, highest] = std::minmax_element(asked.begin(), asked.end());
    try {
        // Kept prepared: a search asks each shard for a few rows at a time.
        auto statement = statements->get(sql);
        SQLite::Statement& rows = *statement;
        rows.bind(1, *conditions->match());
        rows.bind(2, *lowest);
        rows.bind(3, *highest);
        for (std::size_t i = 0; i < asked.size(); ++i) rows.bind(static_cast<int>(i + 4), asked[i]);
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
    try {
        if (matchAndDatesOnly(*conditions)) {
            const DateRange* dates = conditions->dates ? &*conditions->dates : nullptr;
            if (const auto matched = heldKeysOfMatches(*conditions->match(), query.order, false, -1, dates)) {
                const auto held = [&](std::uint32_t at) -> const KeysRow& { return heldKeys->rows[at]; };
                return firstDistinctHashes(*matched | std::views::transform(held), limit);
            }
        }
        if (isSmallShard(sizeHint())) {
            // The join form: every selected row, sorted here.
            std::vector<KeysRow> kept;
            {
                auto rows = statements->get(joinedSelectionSql(
                    *conditions,
                    "k.combinedHash, k.urlPath, k.fileName, k.creationDate, k.modificationDate, k.contentCreated, "
                    "k.docid",
                    values));
                for (std::size_t i = 0; i < values.size(); ++i) rows->bind(static_cast<int>(i + 1), values[i]);
                while (rows->executeStep()) kept.push_back(keysRowOf(*rows, 6));
            }
            sortAndCut(kept, query.order, false, -1);
            return firstDistinctHashes(kept, limit);
        }
        auto page = statements->get(selectionSql(*conditions, "combinedHash", hashesOrder(query.order), values) +
                                    " LIMIT ? OFFSET ?");
        hashes = internal::collectCombinedHashes(*page, values, limit);
    } catch (const std::exception& error) {
        reportFailure("fts searchResultHelper ", error);
    }
    return hashes;
}

std::optional<std::vector<StoredRowPath>> FtsSqlite::rowPathsAfter(std::int64_t afterRowId, std::size_t limit) {
    if (fileMissing) return std::vector<StoredRowPath>();
    if (!connection) return std::nullopt;
    try {
        return rowWriter().rowPathsAfter(afterRowId, limit);
    } catch (const std::exception& error) {
        reportFailure("fts rowPaths ", error);
        return std::nullopt;
    }
}

bool FtsSqlite::deleteCombinedHashes(const std::set<std::uint32_t>& combinedHashes) {
    if (combinedHashes.empty() || fileMissing) return true;
    if (!connection) return false;
    noteWrite();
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
