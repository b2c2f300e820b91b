// A small full-text shard is searched with one join and sorted in C++; a
// larger one with the ordered two-level statement; a search by the MATCH
// alone from the keys held in memory once they are read. These tests run the
// ordered statement, written out below as the reference, over a real shard
// file and check that the store's answers are the same rows in the same
// order for every order, limit and kind of condition, also after the file
// was written by the store or by another connection.

#include "Trovix/storage/FtsSqlite.hpp"

#include "Platform/Clock.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "Trovix/storage/SnippetDisplay.hpp"
#include "Trovix/storage/internal/FtsCompression.hpp"
#include "Trovix/storage/internal/FtsTable.hpp"
#include "Trovix/storage/internal/HeldCopy.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace trovix::storage;

// The ordered form: the conditions as the store builds them, the rows chosen
// on the keys table in a nested IN list, sorted and cut by SQLite.
struct ReferenceConditions {
    // Each clause and its values are kept in the order they are written, since binding goes by
    // position alone. A content clause has one placeholder and one value; the folder clause has
    // two of each, and the date clause has none because its bounds are written into the SQL.
    std::vector<std::string> contentSql, contentValues, keySql, keyValues;
    // The same string that is the first content value, kept apart so that referenceRows can bind
    // it a second time for an outer MATCH. It stays empty when the query has no terms.
    std::optional<std::string> match;
};

// Gives nullopt for a query that selects nothing, which is different from conditions that match no
// row. The two callers differ in typedQuery: referenceRows passes false and referenceHashes true,
// so "-mahnung" alone is no query for the rows but a valid one for the hashes.
std::optional<ReferenceConditions> referenceConditions(const FtsQueryInput& query, bool typedQuery) {
    const auto terms = longEnoughTerms(query, typedQuery);
    if (terms.empty() && !query.hasDateRange() && !(typedQuery && isExclusionOnly(query))) return std::nullopt;
    ReferenceConditions conditions;
    // Compares byte ranges instead of asking the locale, so a form such as "mähn" is refused
    // because of its UTF-8 bytes. The empty check is needed because all_of is true for an empty
    // string.
    const auto asciiWord = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    // NOT takes two operands in a MATCH, so exclusions are added here only behind at least one
    // term. An exclusion alone is left to the NOT LIKE clauses below.
    if (!terms.empty()) {
        std::string match;
        for (std::size_t i = 0; i < terms.size(); ++i) match += (i > 0 ? " " : "") + terms[i];
        // The form is taken by value because it is lowered in place before it is appended.
        for (auto form : excludedTermForms(query))
            if (asciiWord(form)) {
                for (char& c : form)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                // For "rechnung -MAHNUNG" this appends " NOT mahnung*", which drops the rows
                // having a word that starts with the form. Those rows hold the form as text too,
                // so the NOT LIKE below would drop them anyway and the answer doesn't change.
                match += " NOT " + form + "*";
            }
        conditions.contentSql.emplace_back("content MATCH ?");
        conditions.contentValues.push_back(match);
        conditions.match = match;
    }
    // Each form is tested as text, also the ones already in the MATCH: "mahnung" inside
    // "zahlungsmahnung" starts no word and is found only here. The C++ literal '\\' gives SQL a
    // single backslash as the escape character.
    for (const auto& form : excludedTermForms(query)) {
        conditions.contentSql.emplace_back("content NOT LIKE ? ESCAPE '\\'");
        conditions.contentValues.push_back(containsPattern(form));
    }
    // The parentheses keep the date expression one operand of the AND that where() puts between
    // clauses, whatever operators it holds. The two kinds of query build their date condition with
    // different functions.
    if (query.hasDateRange())
        conditions.keySql.push_back(
            "(" +
            (typedQuery ? dateFilterExpressionSql(query.dateSearchParameter, *query.startDate, *query.endDate)
                        : dateFilterSql(query.dateSearchParameter, *query.startDate, *query.endDate)) +
            ")");
    if (query.searchInsidePath) {
        // A comparison of the first characters takes % and _ in a folder literally, which LIKE
        // would not. Both length and substr count characters, so "/root/ä/" is compared over 8
        // characters although it has 9 bytes.
        conditions.keySql.emplace_back("substr(urlPath, 1, length(?)) = ?");
        // Pushed twice, once for each placeholder of the clause.
        conditions.keyValues.push_back(*query.searchInsidePath);
        conditions.keyValues.push_back(*query.searchInsidePath);
    }
    return conditions;
}

// Gives an empty string for no clauses, so the callers can append the result unconditionally; two
// clauses a and b become " WHERE a AND b".
std::string where(const std::vector<std::string>& sql) {
    std::string clause;
    for (std::size_t i = 0; i < sql.size(); ++i) clause += (i == 0 ? " WHERE " : " AND ") + sql[i];
    return clause;
}

// Appends to values and never clears them, so what the caller bound earlier in the statement stays
// in front. The content values go in before the key values because the nested IN list is the first
// clause.
std::string referenceSelection(const ReferenceConditions& conditions, const std::string& columns,
                               const std::string& order, std::vector<std::string>& values) {
    std::vector<std::string> clauses;
    // Without terms or exclusions the IN list is left out, and a query by dates alone reads just
    // the keys table.
    if (!conditions.contentSql.empty()) {
        clauses.push_back("docid IN (SELECT docid FROM ftsVirtualTable" + where(conditions.contentSql) + ")");
        values.insert(values.end(), conditions.contentValues.begin(), conditions.contentValues.end());
    }
    clauses.insert(clauses.end(), conditions.keySql.begin(), conditions.keySql.end());
    values.insert(values.end(), conditions.keyValues.begin(), conditions.keyValues.end());
    return "SELECT " + columns + " FROM ftsRowKeys" + where(clauses) + order;
}

// Every order ends in rowid, so no two rows are equal and the reference has one possible answer to
// compare with. The same text serves both tables. The flag matters for the two date orders only:
// full rows break equal dates by name, the hash list goes straight to rowid.
std::string referenceOrder(FtsOrder order, bool nameBreaksDateTies) {
    const std::string tie = nameBreaksDateTies ? ", fileName ASC" : "";
    switch (order) {
    case FtsOrder::fileNameAscending:
        return " ORDER BY fileName ASC, rowid";
    case FtsOrder::fileNameDescending:
        // The name runs backwards but rowid still ascends: the two files called rechnung.txt, rows
        // 1 and 2, come in that order in both name orders.
        return " ORDER BY fileName DESC, rowid";
    case FtsOrder::newestFirst:
        return " ORDER BY modificationDate DESC" + tie + ", rowid";
    case FtsOrder::oldestFirst:
        return " ORDER BY modificationDate ASC" + tie + ", rowid";
    case FtsOrder::recentlyAddedFirst:
        return " ORDER BY rowid DESC";
    }
    return {};
}

// One answer row, as both forms give it.
using Row = std::tuple<std::uint32_t, std::string, std::string, double, double, double, std::optional<std::string>,
                       std::int64_t, std::int64_t>;

// Builds a fresh shard file with twelve known rows for each test and offers the two reference
// searches, one for full rows and one for hashes. The tests open their own stores on that file, so
// each starts with nothing held in memory.
class FtsSearchFormsTest : public ::testing::Test {
protected:
    // These three members are initialised from one another in this order: storage needs home, and
    // file needs storage.
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "storage";
    // The file name is the shard number given to each FtsSqlite here, 7.
    std::filesystem::path file = storage / "balanced_db_fts_v9" / "7.sqlite";

    void SetUp() override {
        // The raw connections of these tests read texts that may be stored deflated, so the
        // functions for that have to be registered before one of them touches the table.
        ASSERT_TRUE(internal::registerFtsCompression());
        FtsSqlite writer{7, "/root", storage};
        // Names tie (in different folders), differ only in case or in
        // composed and decomposed umlauts; dates tie; texts long enough to
        // be stored deflated for some rows.
        struct Document {
            const char* path;
            // A null text asks for the generated long one, 60 repeats of 31 bytes, that is 1860
            // bytes.
            const char* text;
            int modified;
        };
        // The order of this list gives the row ids 1 to 12, and the updates below address rows by
        // those numbers. A document put in the middle would shift them, and the hashes counted up
        // from 1000 with them.
        const std::vector<Document> documents = {
            {"/root/a/rechnung.txt", "rechnung zahlung konto", 100},
            {"/root/b/rechnung.txt", "rechnung mahnung", 100},
            {"/root/a/B.txt", "rechnung vertrag", 300},
            {"/root/a/b.txt", "vertrag kunde rechnungen", 200},
            {"/root/b/\xc3\x84pfel.txt", "rechnung m\xc3\xa4hnen", 200}, // Äpfel composed
            {"/root/b/A\xcc\x88pfel.txt", "rechnung mahnungen", 200},    // Äpfel decomposed
            {"/root/\xc3\xa4/zeta.txt", "zahlung konto rechnung", 50},
            {"/root/a/_x%.txt", "rechnung rechnung rechnung", 400},
            {"/root/c/long.txt", nullptr, 250},
            {"/root/c/dated.txt", "rechnung datiert", 150},
            {"/root/c/undated.txt", "rechnung ohne datum", 150},
            {"/root/c/null-name.txt", "rechnung ohne name", 150},
        };
        std::uint32_t hash = 1000;
        for (const auto& document : documents) {
            std::string text = document.text ? document.text : "";
            if (!document.text)
                for (int i = 0; i < 60; ++i) text += "rechnung vertrag zahlung konto ";
            const auto name = std::filesystem::path(document.path).filename().string();
            // Each row gets the dates 10 and 20 beside its own modification date, so the date
            // cases can select by one kind and miss by another.
            ASSERT_TRUE(writer.insertOrUpdate(document.path, name, hash++, text, testsupport::at(10),
                                              testsupport::at(document.modified), testsupport::at(20)));
        }
        ASSERT_LE(writer.sizeHint(), 256) << "the shard must be small enough for the join form";
        // Values the writer doesn't make but a file may hold: NULL dates, an
        // integer date equal to a real one, a NULL name, a row without a
        // valid hash. Both tables are kept in step, as the writer keeps them.
        SQLite::Database db(file, SQLite::OPEN_READWRITE);
        // The keys table names its row number docid while the FTS table is addressed by rowid; the
        // numbers are the same in both.
        for (const std::string table : {"ftsRowKeys", "ftsVirtualTable"}) {
            const std::string id = table == "ftsRowKeys" ? "docid" : "rowid";
            db.exec("UPDATE " + table + " SET modificationDate = NULL, creationDate = NULL WHERE " + id + " = 11");
            db.exec("UPDATE " + table + " SET modificationDate = NULL WHERE " + id + " = 7");
            // The integer 150 ties with the real 150 of row 12, so the order of these two is
            // decided by the name, and NULL sorts before any text in SQLite.
            db.exec("UPDATE " + table + " SET modificationDate = 150 WHERE " + id + " = 10");
            db.exec("UPDATE " + table + " SET fileName = NULL WHERE " + id + " = 12");
            // Row 2 keeps its place in the sorting but is left out of the answers, because a
            // negative hash is not valid.
            db.exec("UPDATE " + table + " SET combinedHash = -5 WHERE " + id + " = 2");
        }
    }

    // Runs the ordered statement and turns its rows into the same tuples the store's results are
    // turned into. A query without conditions gives no rows, without touching the database.
    std::vector<Row> referenceRows(SQLite::Database& db, const FtsQueryInput& query, std::int64_t limit, bool snippets,
                                   bool matchInfo) {
        const auto conditions = referenceConditions(query, false);
        if (!conditions) return {};
        // snippet and matchinfo work only on the FTS table inside a running MATCH. A query by
        // dates alone therefore goes to the keys table even when both are asked for, and its rows
        // have no snippet and a count of 1.
        const bool functions = conditions->match && (snippets || matchInfo);
        const std::string order = referenceOrder(query.order, true);
        std::vector<std::string> values;
        std::string sql;
        if (functions) {
            sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, ";
            sql += snippets ? "snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80)" : "NULL";
            sql += matchInfo ? ", matchinfo(ftsVirtualTable, 'pcy')" : ", NULL";
            // The unary plus keeps SQLite from looking the rows up by rowid, so that the table is
            // read through the MATCH, which the two functions need.
            sql += ", rowid FROM ftsVirtualTable WHERE content MATCH ? AND +rowid IN (";
            // The outer MATCH comes first in the statement, so its value goes in before
            // referenceSelection adds the same text again for the nested one.
            values.push_back(*conditions->match);
        } else {
            sql = "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, NULL, "
                  "NULL, docid FROM ftsRowKeys WHERE docid IN (";
        }
        // The order stands twice: the inner one decides which rows survive the LIMIT, the outer
        // one sorts them, because an IN list carries no order.
        sql +=
            referenceSelection(*conditions, "docid", order, values) + " LIMIT " + std::to_string(limit) + ")" + order;
        SQLite::Statement statement(db, sql);
        // SQLite numbers its placeholders from 1.
        for (std::size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
        std::vector<Row> rows;
        while (statement.executeStep()) {
            const auto hash = statement.getColumn(0);
            // A row without a valid hash is skipped after the LIMIT has counted it. For "rechnung"
            // inside /root/b/, oldest first with limit 1, row 2 (date 100) takes the one place and
            // the answer is empty; the store has to give the same.
            if (!hash.isInteger() || hash.getInt64() < 0) continue;
            std::optional<std::string> snippet;
            if (!statement.getColumn(6).isNull())
                snippet = displaySnippet(statement.getColumn(6).getString(), statement.getColumn(1).getString(),
                                         statement.getColumn(2).getString());
            const auto info = statement.getColumn(7);
            // NULL stands here when no counts were asked for or there was no MATCH, and then the
            // row counts as one match.
            const std::int64_t count =
                info.isBlob() ? matchCountFromMatchInfo(info.getBlob(), static_cast<std::size_t>(info.getBytes())) : 1;
            // NULL dates read as 0 and a NULL name as an empty string. The name is composed here
            // because the store's results carry composed names, while the path stays as stored.
            rows.emplace_back(static_cast<std::uint32_t>(hash.getInt64()), statement.getColumn(1).getString(),
                              composed(statement.getColumn(2).getString()), statement.getColumn(3).getDouble(),
                              statement.getColumn(4).getDouble(), statement.getColumn(5).getDouble(), snippet, count,
                              statement.getColumn(8).getInt64());
        }
        return rows;
    }

    // The answer is a set, so it checks which rows fall within the limit but not their sequence.
    // It follows the rules of a typed query, and equal dates are not broken by name.
    std::set<std::uint32_t> referenceHashes(SQLite::Database& db, const FtsQueryInput& query, std::int64_t limit) {
        const auto conditions = referenceConditions(query, true);
        // A limit of zero or less ends here, since SQLite reads a negative LIMIT as no limit at
        // all.
        if (!conditions || limit <= 0) return {};
        std::vector<std::string> values;
        SQLite::Statement page(
            db, referenceSelection(*conditions, "combinedHash", referenceOrder(query.order, false), values) +
                    " LIMIT ? OFFSET ?");
        // The statement is handed over unbound: its last two placeholders, LIMIT and OFFSET, come
        // after the values collected by referenceSelection.
        return internal::collectCombinedHashes(page, values, limit);
    }
};

// Back to the form the dates have in the table, seconds since the epoch as a double, so that they
// compare directly with the columns.
double seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Runs 17 queries in 5 orders with 5 limits, with and without snippets and counts, for a shard
// held whole and one with its keys alone: 1700 comparisons. Vectors of rows are compared, so a
// wrong order fails as well as a wrong row.
TEST_F(FtsSearchFormsTest, TheJoinFormAnswersAsTheOrderedStatement) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::pair<double, double>> dates = std::nullopt;
        // The kinds add up as bits: 1 is the creation date, 2 the modification date and 4 the
        // content date, so 6 accepts either of the last two and 7 any of the three.
        std::int64_t dateKinds = 7;
        std::optional<std::string> inside = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"one word", "rechnung"},
        {"prefix", "rech"},
        {"phrase", "\"zahlung konto\""},
        {"ASCII exclusion", "rechnung -mahnung"},
        {"non-ASCII exclusion", "rechnung -m\xc3\xa4hn"},
        {"exclusion alone", "-mahnung"},
        {"no match", "nirgendwo"},
        {"modification dates only", "", std::pair(140.0, 260.0), 2},
        {"any date with a word", "rechnung", std::pair(0.0, 150.0), 7},
        {"creation date with a word", "rechnung", std::pair(5.0, 15.0), 1},
        {"content date or modification date with a word", "rechnung", std::pair(0.0, 120.0), 6},
        {"modification date, integer bound", "rech", std::pair(150.0, 150.0), 2},
        {"no date in the range", "rechnung", std::pair(1000.0, 2000.0), 7},
        {"dates with an exclusion", "rechnung -mahnung", std::pair(0.0, 260.0), 2},
        {"inside a folder", "rechnung", std::nullopt, 7, "/root/b/"},
        {"inside a non-ASCII folder", "rechnung", std::nullopt, 7, "/root/\xc3\xa4/"},
        {"inside a folder with LIKE characters", "rechnung", std::nullopt, 7, "/root/a/_x"},
    };
    const std::vector<FtsOrder> orders = {FtsOrder::fileNameAscending, FtsOrder::fileNameDescending,
                                          FtsOrder::newestFirst, FtsOrder::oldestFirst, FtsOrder::recentlyAddedFirst};
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    std::size_t nonEmpty = 0;
    // The shard held whole once read, and (other copies taking all the room)
    // only its keys held: both test the dates in memory.
    for (const bool roomForWhole : {true, false}) {
        // Declared before the store, so the room it takes is given back only after the store of
        // this pass is gone. The object is a single char, but it is accounted with the size passed
        // beside it, here whatever the budget has left.
        std::shared_ptr<const char> others;
        if (!roomForWhole)
            others = internal::heldWithinBudget(std::make_unique<char>('x'),
                                                internal::heldBytesMost - internal::heldBytesInUse());
        // A new store for each pass, so a copy held in the first pass can't answer in the second.
        FtsSqlite store{7, "/root", storage};
        for (const auto& c : cases)
            for (const auto order : orders)
                for (const std::int64_t limit : {0, 1, 3, 5, 250}) {
                    SCOPED_TRACE(std::string(c.label) + ", order " + std::to_string(static_cast<int>(order)) +
                                 ", limit " + std::to_string(limit) + (roomForWhole ? "" : ", keys held alone"));
                    FtsQueryInput query;
                    query.searchText = c.text;
                    query.order = order;
                    query.dateSearchParameter = c.dateKinds;
                    if (c.dates) {
                        query.startDate = c.dates->first;
                        query.endDate = c.dates->second;
                    }
                    query.searchInsidePath = c.inside;
                    for (const bool functions : {false, true}) {
                        const auto expected = referenceRows(db, query, limit, functions, functions);
                        // Counted so that the test can't pass by comparing empty answers with
                        // empty answers.
                        nonEmpty += expected.empty() ? 0 : 1;
                        std::vector<Row> found;
                        for (auto& result : store.searchComplete(query, limit, functions, functions))
                            found.emplace_back(result.combinedHash, result.urlPath, result.fileName,
                                               seconds(result.creationDate), seconds(result.modificationDate),
                                               seconds(result.contentCreated), result.snippet, result.matchCount,
                                               result.rowid);
                        EXPECT_EQ(found, expected) << (functions ? "with snippets and match counts" : "keys only");
                        if (functions) {
                            // The shown rows' details, made from their texts, are the index's own.
                            std::vector<std::int64_t> rowids;
                            for (const auto& row : expected) rowids.push_back(std::get<8>(row));
                            const auto details = store.rowDetails(query, rowids, true, true);
                            for (const auto& row : expected) {
                                // A row may be missing from the details only if the reference has
                                // no snippet for it either, as with a query by dates alone.
                                const auto shown = details.find(std::get<8>(row));
                                if (shown == details.end()) {
                                    EXPECT_FALSE(std::get<6>(row)) << "row " << std::get<8>(row);
                                    continue;
                                }
                                EXPECT_EQ(shown->second.snippet, std::get<6>(row)) << "row " << std::get<8>(row);
                                EXPECT_EQ(shown->second.matchCount, std::get<7>(row)) << "row " << std::get<8>(row);
                            }
                        }

                        const auto hits = store.searchKeys(query, limit, functions);
                        // The keys carry no snippet, so the reference is asked without one but
                        // with the same choice about counts.
                        const auto keysOnly = referenceRows(db, query, limit, false, functions);
                        // Fatal, because the loop below indexes both lists with one counter.
                        ASSERT_EQ(hits.hits.size(), keysOnly.size());
                        for (std::size_t i = 0; i < keysOnly.size(); ++i) {
                            const auto& hit = hits.hits[i];
                            EXPECT_EQ(hit.combinedHash, std::get<0>(keysOnly[i])) << i;
                            EXPECT_EQ(hit.rowid, std::get<8>(keysOnly[i])) << i;
                            EXPECT_EQ(hit.matchCount, std::get<7>(keysOnly[i])) << i;
                            // Path and name are read through the whole answer, not from the hit
                            // itself, so the answer has to stay alive while they are compared.
                            EXPECT_EQ(hits.path(hit), std::get<1>(keysOnly[i])) << i;
                            EXPECT_EQ(hits.name(hit), std::get<2>(keysOnly[i])) << i;
                            EXPECT_EQ(seconds(hit.modificationDate), std::get<4>(keysOnly[i])) << i;
                        }
                    }
                    // Checked under the other rules: "-mahnung" alone gives nothing from
                    // searchComplete but does give hashes here.
                    EXPECT_EQ(store.combinedHashes(query, limit), referenceHashes(db, query, limit));
                }
        // Asked after the searches, because it is they that bring the shard into memory. It also
        // proves that the second pass really ran without a whole copy.
        EXPECT_EQ(store.isHeldWhole(), roomForWhole);
    }
    // At most 1120 of the 1700 can have rows: three cases select nothing (no match, exclusion
    // alone, no date in the range) and limit 0 is always empty. Some of the others are empty too,
    // so the bound is set well below that.
    EXPECT_GT(nonEmpty, 600u) << "most cases select rows";
}

TEST_F(FtsSearchFormsTest, AFewMatchesAmongManyHeldRowsComeInOrder) {
    // A word in three of many rows: the held keys sort those few instead of
    // walking every row's place in the order.
    {
        // In its own scope, so the writer is closed before the searching store opens the file.
        FtsSqlite writer{7, "/root", storage};
        std::uint32_t hash = 5000;
        for (int i = 0; i < 60; ++i) {
            // Rows 30 and 47 share the date 500 and have names that differ only in case; row 11
            // has the date 111. With limit 1 or 2 the cut then falls between tied rows or next to
            // them.
            const bool rare = i == 11 || i == 30 || i == 47;
            const std::string name = i == 30 ? "Selten.txt" : i == 47 ? "selten.txt" : "f" + std::to_string(i) + ".txt";
            ASSERT_TRUE(writer.insertOrUpdate("/root/many/" + std::to_string(i) + "/" + name, name, hash++,
                                              rare ? "seltenwort und fuellung" : "nur fuellung", testsupport::at(10),
                                              testsupport::at(rare && i != 11 ? 500 : 100 + i), testsupport::at(20)));
        }
    }
    FtsSqlite store{7, "/root", storage};
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    FtsQueryInput query;
    query.searchText = "seltenwort";
    for (const auto order : {FtsOrder::fileNameAscending, FtsOrder::fileNameDescending, FtsOrder::newestFirst,
                             FtsOrder::oldestFirst, FtsOrder::recentlyAddedFirst})
        for (const std::int64_t limit : {1, 2, 250}) {
            query.order = order;
            SCOPED_TRACE("order " + std::to_string(static_cast<int>(order)) + ", limit " + std::to_string(limit));
            const auto expected = referenceRows(db, query, limit, false, false);
            // Makes sure that the reference finds the three rare rows at all, up to the limit;
            // otherwise two empty lists would pass.
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::min<std::int64_t>(limit, 3)));
            for (int run = 0; run < 3; ++run) { // the statements, then the keys read, then the keys held
                const auto hits = store.searchKeys(query, limit, false);
                std::vector<std::int64_t> found, wanted;
                for (const auto& hit : hits.hits) found.push_back(hit.rowid);
                for (const auto& row : expected) wanted.push_back(std::get<8>(row));
                EXPECT_EQ(found, wanted) << "run " << run;
            }
        }
}

TEST_F(FtsSearchFormsTest, TheKeysHeldInMemoryFollowEveryWrite) {
    // Time stands still until the test advances it, so the moment at which the store looks for
    // foreign commits is chosen here and not by the speed of the machine.
    platform::ManualClock clock;
    FtsSqlite store{7, "/root", storage, clock};
    // Serves as the reference and also as the other connection that writes.
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    FtsQueryInput query;
    query.searchText = "rechnung";
    query.order = FtsOrder::newestFirst;
    // Copied after the text and order are set, then both are replaced: one query is a whole word
    // by date, the other a prefix by name, so a change of either key shows in one of them.
    FtsQueryInput prefix = query;
    prefix.searchText = "rech";
    prefix.order = FtsOrder::fileNameAscending;
    // Each search runs three times: the first after a change reads the
    // statements, the second reads the keys into memory, the third uses them.
    const auto expectReference = [&](const char* after) {
        SCOPED_TRACE(after);
        for (int run = 0; run < 3; ++run)
            for (const auto& input : {query, prefix}) {
                const auto expected = referenceRows(db, input, 250, false, false);
                const auto hits = store.searchKeys(input, 250, false);
                std::vector<std::tuple<std::uint32_t, std::string, std::string, double, std::int64_t>> found, wanted;
                for (const auto& hit : hits.hits)
                    found.emplace_back(hit.combinedHash, std::string(hits.path(hit)), std::string(hits.name(hit)),
                                       seconds(hit.modificationDate), hit.rowid);
                for (const auto& row : expected)
                    wanted.emplace_back(std::get<0>(row), std::get<1>(row), std::get<2>(row), std::get<4>(row),
                                        std::get<8>(row));
                EXPECT_EQ(found, wanted) << "run " << run;
                // The limit of 4 is below the number of matches, so a stale date or name in the
                // held keys changes which hashes are in the set.
                EXPECT_EQ(store.combinedHashes(input, 4), referenceHashes(db, input, 4)) << "run " << run;
            }
    };
    expectReference("no write");

    // Another connection: a date, a name and a path changed, a row removed.
    for (const std::string id : {"docid", "rowid"}) {
        const std::string table = id == "docid" ? "ftsRowKeys" : "ftsVirtualTable";
        db.exec("UPDATE " + table + " SET modificationDate = 999 WHERE " + id + " = 3");
        db.exec("UPDATE " + table + " SET fileName = 'aaa.txt', urlPath = '/root/z/aaa.txt' WHERE " + id + " = 6");
        db.exec("DELETE FROM " + table + " WHERE " + id + " = 1");
    }
    // The shard is held whole: another connection's commits are looked for
    // once the check interval has passed.
    clock.advance(internal::HeldCopyCheck::checkInterval);
    expectReference("another connection's changes");

    // Another store on the same file adds a row.
    {
        FtsSqlite other{7, "/root", storage};
        ASSERT_TRUE(other.insertOrUpdate("/root/d/neu.txt", "neu.txt", 2000, "rechnung neu", testsupport::at(10),
                                         testsupport::at(500), testsupport::at(20)));
    }
    // Needed again: the previous searches have already used up the interval that was advanced
    // before.
    clock.advance(internal::HeldCopyCheck::checkInterval);
    expectReference("another store's row");

    // The store's own writes: a changed row, a new one, a removed one.
    ASSERT_TRUE(store.insertOrUpdate("/root/a/B.txt", "B.txt", 1002, "rechnung vertrag neu", testsupport::at(10),
                                     testsupport::at(50), testsupport::at(20)));
    // A new row dated 700, while the rewrite above moves hash 1002 from the date 999 set by the
    // other connection back to 50, from first to nearly last.
    ASSERT_TRUE(store.insertOrUpdate("/root/e/0.txt", "0.txt", 3000, "rechnung null", testsupport::at(10),
                                     testsupport::at(700), testsupport::at(20)));
    // Hash 1007 is the eighth document, the one with LIKE characters in its name.
    ASSERT_TRUE(store.deleteCombinedHashes({1007}));
    // The clock is not advanced before this check: the store's own writes have to show at once.
    expectReference("the store's own writes");
}

TEST_F(FtsSearchFormsTest, AShardIsHeldWholeOnlyWhileItsCopyFitsTheBudget) {
    // The budget is counted for the process and not for one store, so the test compares with the
    // value found at the start instead of zero.
    const std::size_t before = internal::heldBytesInUse();
    {
        FtsSqlite store{7, "/root", storage};
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        FtsQueryInput query;
        query.searchText = "rechnung";
        const auto expectReference = [&](bool held) {
            for (int run = 0; run < 3; ++run) { // the statements, the shard read, then held or not
                SCOPED_TRACE("run " + std::to_string(run));
                const auto expected = referenceRows(db, query, 250, true, true);
                std::vector<Row> found;
                for (auto& result : store.searchComplete(query, 250, true, true))
                    found.emplace_back(result.combinedHash, result.urlPath, result.fileName,
                                       seconds(result.creationDate), seconds(result.modificationDate),
                                       seconds(result.contentCreated), result.snippet, result.matchCount, result.rowid);
                EXPECT_EQ(found, expected);
                EXPECT_EQ(store.searchKeys(query, 250, false).hits.size(), expected.size());
            }
            // Asked after three runs, when a copy that fits has had its chance to be made; the
            // answers above must be the same either way.
            EXPECT_EQ(store.isHeldWhole(), held);
        };
        // Other copies took all the room: the shard is searched by its statements.
        auto others = internal::heldWithinBudget(std::make_unique<char>('x'), internal::heldBytesMost - before);
        // Without this the first check would run with room to spare and prove nothing.
        ASSERT_TRUE(others);
        expectReference(false);
        // The others filled the budget exactly, so an equal number here means that the store's
        // attempts added nothing to it.
        EXPECT_EQ(internal::heldBytesInUse(), internal::heldBytesMost);

        // Once they are gone, the next version of the shard is held.
        others.reset();
        // Room alone doesn't bring the copy back for a version that was already refused; the write
        // makes a new version, which is then read and held.
        ASSERT_TRUE(store.insertOrUpdate("/root/d/neu.txt", "neu.txt", 2000, "rechnung neu", testsupport::at(10),
                                         testsupport::at(500), testsupport::at(20)));
        expectReference(true);
        EXPECT_GT(internal::heldBytesInUse(), before);

        // A write gives the room back at once.
        ASSERT_TRUE(store.deleteCombinedHashes({2000}));
        // Measured before the next search, which would read and hold the shard again.
        EXPECT_EQ(internal::heldBytesInUse(), before);
        expectReference(true);
    }
    // The scope above has ended, so both the store and the copy from its last searches are gone.
    EXPECT_EQ(internal::heldBytesInUse(), before) << "a store gives its copy's room back when it closes";
}

} // namespace
