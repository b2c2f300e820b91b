// The number store of one shard on a real SQLite file.

#include "Trovix/storage/NumbersSqlite.hpp"

#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"

#include "Trovix/storage/FtsTools.hpp"

#include "CaseLabel.hpp"
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

namespace {

using namespace trovix::storage;
using Time = std::chrono::system_clock::time_point;
using Hashes = std::set<std::uint32_t>;

using testsupport::at;

// Each test gets its own scratch folder and a store for shard 3 inside it. The members must keep
// this order: storage is built from home and store from storage, and on the way out the store
// closes its file before home is destroyed.
class NumbersSqliteTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "storage";
    NumbersSqlite store{3, "/root", storage};

    // The second of the three times decides the order of hits: 200, 100 and 50 make documents 1, 2
    // and 3 run from newest to oldest. Document 1 has digits only in its text and document 2 only
    // in its path and name, so a hit shows which field the digits came from.
    void SetUp() override {
        ASSERT_TRUE(store.insertOrUpdate(1, "/Users/ann/Docs/A.pdf", "A.pdf", "Invoice 2023-0042, total 1.234,56 EUR",
                                         at(1), at(200), at(3)));
        ASSERT_TRUE(store.insertOrUpdate(2, "/Users/ann/Docs/Report 2023 0042.pdf", "Report 2023 0042.pdf", "no digits",
                                         at(1), at(100), at(3)));
        ASSERT_TRUE(
            store.insertOrUpdate(3, "/Users/ann/Docs/plain.txt", "plain.txt", "nothing here", at(1), at(50), at(3)));
    }

    Hashes search(std::string text, bool quotes = false, std::int64_t limit = 10) {
        FtsQueryInput q;
        q.searchText = std::move(text);
        q.searchWithQuotes = quotes;
        return store.combinedHashes(q, limit);
    }
};

TEST_F(NumbersSqliteTest, StoresAllDigitsRunTogether) {
    SQLite::Database db(storage / "balanced_db_numbers_v9" / "3.sqlite");
    SQLite::Statement rows(db, "SELECT combinedHash, content FROM numbersVirtualTable ORDER BY combinedHash");
    std::vector<std::string> contents;
    while (rows.executeStep()) contents.push_back(rows.getColumn(1).getString());
    // Row 1 joins 2023, 0042, 1, 234 and 56 without a gap. Row 2 holds 20230042 twice, none of it
    // from its text. A document without digits still gets a row, with empty content.
    EXPECT_EQ(contents, (std::vector<std::string>{"20230042123456", "2023004220230042", ""}));
    // In a query the groups stay apart, each followed by a blank; 12 and 34 have fewer than three
    // digits and are dropped.
    EXPECT_EQ(NumbersSqlite::queryNumbers("total 1234 and 12 34 5678"), "1234 5678 ");
}

struct NumberCase {
    const char* text;
    bool quotes;
    Hashes found;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// NumberCase. The suffix keeps the two cases with the text 2023 0042 apart.
void PrintTo(const NumberCase& c, std::ostream* os) {
    storagetest::printCaseLabel(std::string(c.text) + (c.quotes ? "|q" : ""), os);
}

class NumberSearch : public NumbersSqliteTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberSearch, Finds) {
    const auto& c = GetParam();
    EXPECT_EQ(search(c.text, c.quotes), c.found) << c.text;
}

// Unquoted, a group may lie anywhere in the joined digits: 42123 occurs in 20230042123456, and
// 42202 in 2023004220230042, where one 0042 meets the next 2023. Quoted, a group must be a token
// by itself: the content of row 1 is one long token, while the name of document 2 has 2023 and
// 0042 as separate words.
INSTANTIATE_TEST_SUITE_P(Table, NumberSearch,
                         ::testing::Values(NumberCase{"total 1234", false, {1}},
                                           NumberCase{"42123", false, {1}},        // across number boundaries
                                           NumberCase{"12 34", false, {}},         // no group of 3 or more digits
                                           NumberCase{"2023 0042", false, {1, 2}}, // both groups must occur
                                           NumberCase{"2023 9999", false, {}},
                                           NumberCase{"2023 0042", true, {2}}, // whole tokens of the row
                                           NumberCase{"42202", false, {2}}, // across the end of one group and the next
                                           NumberCase{"abc", false, {}}));

TEST_F(NumbersSqliteTest, LimitFolderAndDelete) {
    EXPECT_EQ(search("2023", false, 1), Hashes{1}); // newest first
    FtsQueryInput q;
    q.searchText = "2023";
    // The value ends inside a file name, so it is compared as the beginning of the path. Document
    // 1 is newer and has 2023 as well; with a limit of 1, document 2 is found only if the path is
    // tested before the limit cuts the list.
    q.searchInsidePath = "/Users/ann/Docs/Report";
    EXPECT_EQ(store.combinedHashes(q, 1), Hashes{2});
    EXPECT_TRUE(store.deleteCombinedHashes({1}));
    // An empty set succeeds and removes nothing: document 2 is still found below.
    EXPECT_TRUE(store.deleteCombinedHashes({}));
    EXPECT_EQ(search("1234"), Hashes{});
    EXPECT_EQ(search("2023"), Hashes{2});
}

TEST_F(NumbersSqliteTest, FindsWhatAContainsPatternOverTheDigitsFinds) {
    // Digits of other scripts are stored as they are written.
    ASSERT_TRUE(store.insertOrUpdate(4, "/Users/ann/Docs/ar.txt", "ar.txt", "Rechnung ٢٠٢٣ und ２０２３-١٢, 2023",
                                     at(1), at(300), at(3)));
    SQLite::Database db(storage / "balanced_db_numbers_v9" / "3.sqlite");
    for (const std::string query :
         {"2023", "٢٠٢٣", "２０２３", "2023 0042", "٢٣٢", "١٢ 2023", "42202", "0231", "999"}) {
        // Builds the reference answer, a scan of the whole table with one LIKE for each group.
        // WHERE 1 holds for every row, so each condition can simply be added with AND.
        std::string sql = "SELECT combinedHash FROM numbersVirtualTable WHERE 1";
        std::vector<std::string> patterns;
        const std::string folded = FtsTools::normalize(NumbersSqlite::queryNumbers(query), true);
        // Splits at blanks. After the last group find gives npos, which min turns into the size.
        // For "1234 5678 " start goes 0, 5, 10, and 10 is the size, so the loop ends.
        for (std::size_t start = 0, blank; start < folded.size(); start = blank + 1) {
            blank = std::min(folded.find(' ', start), folded.size());
            if (blank == start) continue;
            sql += " AND content LIKE ? ESCAPE '\\'";
            patterns.push_back(containsPattern(folded.substr(start, blank - start)));
        }
        SQLite::Statement scan(db, sql);
        for (std::size_t i = 0; i < patterns.size(); ++i) scan.bind(static_cast<int>(i + 1), patterns[i]);
        Hashes expected;
        while (scan.executeStep()) expected.insert(static_cast<std::uint32_t>(scan.getColumn(0).getInt64()));
        if (patterns.empty()) expected.clear(); // without a group nothing is searched
        EXPECT_EQ(search(query), expected) << query;
    }
    // Document 4 is the only one with these digits; the plain 2023 of documents 1 and 2 must not
    // count as equal to them.
    EXPECT_EQ(search("٢٠٢٣"), (Hashes{4}));
    EXPECT_EQ(search("2023"), (Hashes{1, 2, 4}));
}

// A shard written before the keys table existed gets it, filled from its
// rows, when it is opened: its documents are then found by hash, written
// again in place and removed.
TEST_F(NumbersSqliteTest, AShardOfAnEarlierVersionGetsItsKeysFromItsRows) {
    const auto older = home.scratch() / "older";
    std::filesystem::create_directories(older / "balanced_db_numbers_v9");
    {
        SQLite::Database db(older / "balanced_db_numbers_v9" / "5.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE VIRTUAL TABLE numbersVirtualTable USING fts4(content, combinedHash, urlPath, fileName, "
                "creationDate, modificationDate, contentCreated)");
        db.exec("INSERT INTO numbersVirtualTable VALUES ('4711', 25, '/root/a.txt', 'a.txt', 1, 100, 1), "
                "('0815', 45, '/root/b.txt', 'b.txt', 1, 200, 1)");
    }
    NumbersSqlite opened(5, "/root", older);
    // The rows were inserted without a docid, so SQLite numbered them 1 and 2. The listing starts
    // after 0, which is below the first of them.
    EXPECT_EQ(opened.rowPathsAfter(0, 10),
              (std::vector<StoredRowPath>{{1, 25, "/root/a.txt"}, {2, 45, "/root/b.txt"}}));
    ASSERT_TRUE(opened.insertOrUpdate(45, "/root/b.txt", "b.txt", "now 9999", at(1), at(200), at(1)));
    ASSERT_TRUE(opened.deleteCombinedHashes({25}));
    SQLite::Database db(older / "balanced_db_numbers_v9" / "5.sqlite");
    // Docid 2 is unchanged, so the row of 45 was rewritten in place and not removed and added
    // again. Its 0815 has given way to 9999, and the row of 25 is gone.
    EXPECT_EQ(db.execAndGet("SELECT group_concat(docid || ':' || combinedHash || ':' || content) FROM "
                            "numbersVirtualTable")
                  .getString(),
              "2:45:9999");
    // The keys must follow the rows through both the rewrite and the removal, or a later lookup by
    // hash would reach a wrong row or none.
    EXPECT_EQ(db.execAndGet("SELECT group_concat(docid || ':' || combinedHash) FROM numbersRowKeys").getString(),
              "2:45");
}

TEST_F(NumbersSqliteTest, RewriteReplacesDigits) {
    // The hash is one that SetUp wrote, so this is a rewrite: the old digits must go and not stay
    // beside 777.
    ASSERT_TRUE(store.insertOrUpdate(1, "/Users/ann/Docs/A.pdf", "A.pdf", "now 777", at(1), at(200), at(3)));
    EXPECT_EQ(search("1234"), Hashes{});
    EXPECT_EQ(search("777"), Hashes{1});
}

} // namespace
