// The full-text store of one shard on a real SQLite file.

#include "Trovix/storage/FtsSqlite.hpp"

#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/SnippetDisplay.hpp"
#include "Trovix/storage/internal/FtsCompression.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace trovix::storage;
using namespace std::chrono;
using Time = system_clock::time_point;

using testsupport::at;

// Gives each test one store on a new shard file, a way to open that file a second time, and short
// forms for writing and querying. Most checks go through the store; the side connection shows what
// really stands in the tables or changes them behind the store's back.
class FtsSqliteTest : public ::testing::Test {
protected:
    // Declared first, because storage is derived from it and the store from storage; the directory
    // also outlives the store that way.
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "storage";
    FtsSqlite store{7, "/root", storage};

    std::filesystem::path file() const { return storage / "balanced_db_fts_v9" / "7.sqlite"; }

    /// A second connection to the shard file, as another process would open it.
    SQLite::Database side() const { return SQLite::Database(file(), SQLite::OPEN_READWRITE); }

    // Returns nothing because a fatal gtest assertion needs a void function; a failure leaves only
    // this helper, not the test. The name is taken from the path, and the hash alone decides
    // whether a row is new or rewritten.
    void write(std::uint32_t hash, const std::string& path, const std::string& text, int modified = 100) {
        const auto name = std::filesystem::path(path).filename().string();
        ASSERT_TRUE(store.insertOrUpdate(path, name, hash, text, at(1), at(modified), at(3)));
    }

    // Static, so a test whose own variable is called query can still reach it through the class
    // name.
    static FtsQueryInput query(std::string text) {
        FtsQueryInput q;
        q.searchText = std::move(text);
        return q;
    }

    // Drops the order and any duplicates, so it suits the tests that ask which documents are found
    // and not in what sequence.
    std::set<std::uint32_t> hashesOf(const std::vector<FtsSearchResult>& rows) {
        std::set<std::uint32_t> hashes;
        for (const auto& row : rows) hashes.insert(row.combinedHash);
        return hashes;
    }
};

TEST_F(FtsSqliteTest, StoresTextWithNameTailAndRewritesInPlace) {
    // The store is already constructed here, so this shows that opening one doesn't create a file.
    EXPECT_FALSE(std::filesystem::exists(file())) << "made by the first write";
    write(42, "/Users/ann/Docs/A.pdf", "invoice 42");
    ASSERT_TRUE(store.isOpen());
    EXPECT_TRUE(std::filesystem::exists(file()));
    // The stored text is the document's text, a blank, the lowercase path, a blank and the
    // lowercase name. This tail is what lets a search for a word find files by their name.
    EXPECT_EQ(store.content(42), "invoice 42 /users/ann/docs/a.pdf a.pdf");

    write(43, "/r/other.txt", "other");
    // The same hash with another path: the row is found by its hash, and path, name, date and text
    // are all replaced.
    write(42, "/Users/ann/Docs/B.pdf", "second text", 200);
    EXPECT_EQ(store.content(42), "second text /users/ann/docs/b.pdf b.pdf");
    // An unknown hash gives nullopt, not an empty text.
    EXPECT_EQ(store.content(44), std::nullopt);

    auto db = side();
    SQLite::Statement rows(db, "SELECT rowid, urlPath, fileName, modificationDate FROM ftsVirtualTable "
                               "WHERE combinedHash = 42");
    ASSERT_TRUE(rows.executeStep());
    // Row 43 was inserted in between, so a delete followed by an insert would show here as a
    // higher number.
    EXPECT_EQ(rows.getColumn(0).getInt64(), 1); // the row id of the first insert
    EXPECT_EQ(rows.getColumn(1).getString(), "/Users/ann/Docs/B.pdf");
    EXPECT_EQ(rows.getColumn(2).getString(), "B.pdf");
    EXPECT_EQ(rows.getColumn(3).getDouble(), 200.0);
    // There is no second row for the hash.
    EXPECT_FALSE(rows.executeStep());
}

TEST_F(FtsSqliteTest, ADocumentWrittenAgainKeepsOneRowWhoeverWroteItBefore) {
    // Written again by the same store, after another connection wrote its
    // row (and its keys, as every writer does), and by a store opened later
    // on the filled file.
    write(1, "/root/a.txt", "first");
    write(1, "/root/a.txt", "again");
    {
        auto other = side();
        // The raw insert gives no row number; SQLite assigns it, and the next statement copies the
        // row into the keys table by last_insert_rowid, which holds only for this same connection.
        other.exec("INSERT INTO ftsVirtualTable (combinedHash, urlPath, fileName, content, creationDate, "
                   "modificationDate, contentCreated) VALUES (2, '/root/b.txt', 'b.txt', 'elsewhere', 1, 1, 1)");
        other.exec("INSERT INTO ftsRowKeys SELECT docid, combinedHash, urlPath, fileName, creationDate, "
                   "modificationDate, contentCreated FROM ftsVirtualTable WHERE docid = last_insert_rowid()");
    }
    // The store didn't write this row itself, so it has to find it in the file; a store that
    // relied on its own memory of written hashes would add a second one.
    write(2, "/root/b.txt", "b again");
    {
        // Opened while the first store is still open on the file; it rewrites one old row and adds
        // one new row.
        FtsSqlite reopened{7, "/root", storage};
        ASSERT_TRUE(reopened.insertOrUpdate("/root/a.txt", "a.txt", 1, "third", at(1), at(2), at(3)));
        ASSERT_TRUE(reopened.insertOrUpdate("/root/c.txt", "c.txt", 3, "new", at(1), at(2), at(3)));
    }
    auto db = side();
    SQLite::Statement rows(db, "SELECT combinedHash, count(*) FROM ftsVirtualTable GROUP BY combinedHash");
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    while (rows.executeStep()) counts.emplace_back(rows.getColumn(0).getInt64(), rows.getColumn(1).getInt64());
    // One row for each of the three hashes, whichever connection wrote it first.
    EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(store.content(1), "third /root/a.txt a.txt");
    // The text 'elsewhere' from the other connection is gone, and the tail was built anew.
    EXPECT_EQ(store.content(2), "b again /root/b.txt b.txt");
}

TEST_F(FtsSqliteTest, EmptyTextIsStoredAsBlankAndTail) {
    write(5, "/r/a.txt", "");
    // Nothing stands before the first blank, but the tail is there, so the document can still be
    // found by its name.
    EXPECT_EQ(store.content(5), " /r/a.txt a.txt");
    // A document without text is not an emptied one, because its content holds the tail. The
    // returned list is present and empty, unlike the nullopt of a failure.
    EXPECT_EQ(store.emptiedCombinedHashes(), std::vector<std::uint32_t>{});
    // Only a raw insert leaves a content of no characters at all, without the tail; that is the
    // kind of row the next line expects to be reported.
    side().exec("INSERT INTO ftsVirtualTable (content, combinedHash, urlPath) VALUES ('', 9, '/r/b.txt')");
    EXPECT_EQ(store.emptiedCombinedHashes(), std::vector<std::uint32_t>{9});
}

TEST_F(FtsSqliteTest, AFailedWriteIsReportedAndChangesNothing) {
    // Gives the failing rewrite something to damage: this text must still be there afterwards.
    write(1, "/r/a.txt", "kept");
    // Every change of the table's rows fails from now on.
    for (const char* event : {"INSERT", "UPDATE", "DELETE"})
        side().exec(std::string("CREATE TRIGGER refuse") + event + " BEFORE " + event +
                    " ON ftsVirtualTable_content BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The hash exists, so this is a rewrite. The triggers sit on the table in which FTS4 keeps its
    // texts, because a virtual table can't have triggers itself.
    EXPECT_FALSE(store.insertOrUpdate("/r/b.txt", "b.txt", 1, "changed", at(1), at(2), at(3)));
    EXPECT_EQ(store.content(1), "kept /r/a.txt a.txt");

    // Dropping the virtual table takes its underlying tables and their triggers along, so from
    // here the failures come from the missing table and no longer from the refusals.
    side().exec("DROP TABLE ftsVirtualTable");
    EXPECT_FALSE(store.insertOrUpdate("/r/a.txt", "a.txt", 2, "new", at(1), at(2), at(3)));
    EXPECT_FALSE(store.deleteCombinedHashes({1}));
    // nullopt says that the question couldn't be answered; an empty list would say that no row
    // needs refolding.
    EXPECT_EQ(store.refoldCandidates(), std::nullopt);
}

TEST_F(FtsSqliteTest, RefoldCandidatesAndGuardedRewrite) {
    // Already lowercase and without accents, so this row must not be a candidate. The other two
    // are, one for its accent and one for its capital letter.
    write(1, "/r/a", "plain folded text");
    write(2, "/r/b", "Crème");
    write(3, "/r/c", "Upper");
    const auto candidates = store.refoldCandidates();
    ASSERT_TRUE(candidates);
    ASSERT_EQ(candidates->size(), 2u);
    // The candidate carries the whole stored content with its tail, since that is what gets
    // rewritten.
    EXPECT_EQ((*candidates)[0].content, "Crème /r/b b");
    EXPECT_EQ((*candidates)[1].content, "Upper /r/c c");

    const auto rows = refoldedRows(*candidates);
    std::vector<RefoldedRow> stale = rows;
    // Makes the second row look as if the document had been written again between reading the
    // candidates and applying them.
    stale[1].previousContent = "not what is stored";
    // The result is the number of rows changed. The row whose previous content no longer agrees is
    // passed over and does not make the whole call fail.
    EXPECT_EQ(store.applyRefold(stale), 1);
    EXPECT_EQ(store.content(2), "creme /r/b b");
    // The newer text wins over a refold computed from an older one.
    EXPECT_EQ(store.content(3), "Upper /r/c c");
    EXPECT_EQ(store.applyRefold({}), 0);
}

TEST_F(FtsSqliteTest, TextLayerTailCandidatesArePdfRowsWithLineFeeds) {
    // Two conditions have to meet, a name ending in .pdf in either case and a line feed in the
    // text. Row 3 lacks the line feed and row 4 the ending.
    write(1, "/r/a.pdf", "line one\nline two");
    write(2, "/r/B.PDF", "x\ny");
    write(3, "/r/c.pdf", "single line");
    write(4, "/r/d.txt", "x\ny");
    const auto candidates = store.textLayerTailCandidates();
    ASSERT_TRUE(candidates);
    ASSERT_EQ(candidates->size(), 2u);
    // The order of the fields is hash, whole stored content, path and name.
    EXPECT_EQ((*candidates)[0], (TextLayerTailCandidate{1, "line one\nline two /r/a.pdf a.pdf", "/r/a.pdf", "a.pdf"}));
    EXPECT_EQ((*candidates)[1].urlPath, "/r/B.PDF");
}

TEST_F(FtsSqliteTest, StoreWithoutConnectionGivesEmptyResults) {
    // This store never gets a connection; each call below has to come back with its own form of
    // failure or emptiness instead of throwing.
    FtsSqlite closed(7, "/root", "");
    EXPECT_FALSE(closed.isOpen());
    EXPECT_FALSE(closed.insertOrUpdate("/r/a", "a", 1, "x", at(1), at(2), at(3)));
    EXPECT_EQ(closed.content(1), std::nullopt);
    EXPECT_EQ(closed.refoldCandidates(), std::nullopt);
    // With rows to write the answer is nullopt, as nothing could be done, while the empty list on
    // the next line succeeds with 0 because there was nothing to do. The two deletes at the end
    // differ in the same way.
    EXPECT_EQ(closed.applyRefold({{1, "a", "b"}}), std::nullopt);
    EXPECT_EQ(closed.applyRefold({}), 0);
    EXPECT_EQ(closed.emptiedCombinedHashes(), std::nullopt);
    EXPECT_TRUE(closed.searchComplete(query("anything"), 10, true, true).empty());
    EXPECT_TRUE(closed.combinedHashes(query("anything"), 10).empty());
    EXPECT_FALSE(closed.deleteCombinedHashes({1}));
    EXPECT_TRUE(closed.deleteCombinedHashes({}));
}

TEST_F(FtsSqliteTest, RoundTripWriteSearchDeleteSearch) {
    // The word stands twice in the text and once in the file name, which the tail repeats in the
    // path and again as the name.
    write(10, "/root/docs/Rechnung.pdf", "die rechnung über 1.234 euro, rechnung bezahlt");
    write(11, "/root/docs/memo.txt", "memo ohne betrag");
    auto rows = store.searchComplete(query("Rechnung"), 250, true, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].combinedHash, 10u);
    EXPECT_EQ(rows[0].urlPath, "/root/docs/Rechnung.pdf");
    EXPECT_EQ(rows[0].fileName, "Rechnung.pdf");
    EXPECT_EQ(rows[0].matchCount, 4); // twice in the text, twice in the name tail
    // The snippet covers the text but not the tail, so the path doesn't show up in what the user
    // reads.
    EXPECT_EQ(rows[0].snippet, "die rechnung über 1.234 euro, rechnung bezahlt");
    EXPECT_EQ(rows[0].modificationDate, at(100));
    // The shard has no such date, so the field stays empty.
    EXPECT_FALSE(rows[0].indexedDate);

    // A hash that is not in the shard is no failure; the delete succeeds for the one that is.
    EXPECT_TRUE(store.deleteCombinedHashes({10, 999}));
    EXPECT_TRUE(store.searchComplete(query("Rechnung"), 250, true, true).empty());
    // The other document is still found, so the delete took just the row it was asked for.
    EXPECT_EQ(store.combinedHashes(query("memo"), 10), std::set<std::uint32_t>{11});
}

// A result list may search without snippets and fetch them later for the rows it shows. The test
// makes them both ways and compares them by row id.
TEST_F(FtsSqliteTest, SnippetsOfChosenRowsEqualTheSearchsOwn) {
    write(10, "/root/docs/Rechnung.pdf", "die rechnung über 1.234 euro, rechnung bezahlt");
    write(11, "/root/docs/b.txt", "eine zweite rechnung, offen");
    write(12, "/root/docs/c.txt", "memo ohne betrag");
    const auto withSnippets = store.searchComplete(query("Rechnung"), 250, true, false);
    const auto plain = store.searchComplete(query("Rechnung"), 250, false, false);
    ASSERT_EQ(plain.size(), 2u);
    std::map<std::int64_t, std::string> expected;
    for (const auto& row : withSnippets) {
        ASSERT_TRUE(row.snippet);
        expected.emplace(row.rowid, *row.snippet);
    }
    std::vector<std::int64_t> rowids;
    for (const auto& row : plain) {
        // Not asked for means no value, not an empty string.
        EXPECT_FALSE(row.snippet);
        rowids.push_back(row.rowid);
    }
    EXPECT_EQ(store.snippets(query("Rechnung"), rowids), expected);

    // Only the rows asked for; a row the query doesn't match has none.
    const auto memo = store.searchComplete(query("memo"), 10, false, false);
    ASSERT_EQ(memo.size(), 1u);
    // The row of the memo exists but doesn't match this query, so it is missing from the map
    // instead of having an empty snippet.
    EXPECT_EQ(store.snippets(query("Rechnung"), {rowids.front(), memo.front().rowid}),
              (std::map<std::int64_t, std::string>{{rowids.front(), expected.at(rowids.front())}}));
    // An empty list of rows asks for nothing; it doesn't mean all rows.
    EXPECT_TRUE(store.snippets(query("Rechnung"), {}).empty());
}

// The texts of rows shown lately answer their next details only while the
// file holds them: a row rewritten in place (same row id) by this store or by
// another store on the same file gives its new snippet, count and name.
TEST_F(FtsSqliteTest, DetailsOfRowsShownAgainFollowEveryWrite) {
    write(10, "/root/docs/Rechnung.pdf", "die rechnung über 1.234 euro");
    write(11, "/root/docs/b.txt", "eine zweite rechnung, offen");
    // A second store on the same file, whose writes the first one can notice only through the
    // file.
    FtsSqlite other{7, "/root", storage};
    std::set<std::int64_t> asked; // every row found so far, also once removed
    const auto expectTheSearchsOwn = [&](const char* after) {
        SCOPED_TRACE(after);
        std::map<std::int64_t, std::pair<std::string, std::int64_t>> expected;
        for (const auto& row : store.searchComplete(query("Rechnung"), 250, true, true)) {
            ASSERT_TRUE(row.snippet);
            // The search's own snippet and count are the measure for the details of the same row.
            expected[row.rowid] = {*row.snippet, row.matchCount};
            asked.insert(row.rowid);
        }
        // Includes rows that are gone by now, so details built from a kept text of a removed row
        // would show up as an extra entry.
        const std::vector<std::int64_t> rowids(asked.begin(), asked.end());
        for (int run = 0; run < 2; ++run) { // read, then from what was kept
            std::map<std::int64_t, std::pair<std::string, std::int64_t>> found;
            for (const auto& [rowid, details] : store.rowDetails(query("Rechnung"), rowids, true, true)) {
                ASSERT_TRUE(details.snippet && details.matchCount);
                found[rowid] = {*details.snippet, *details.matchCount};
            }
            EXPECT_EQ(found, expected) << "run " << run;
        }
    };
    expectTheSearchsOwn("no write");
    write(10, "/root/docs/Rechnung.pdf", "die neue rechnung, rechnung über 99 euro");
    expectTheSearchsOwn("a row rewritten by the store");
    // Text, path and name all change while the hash and the row id stay, so a kept text can't be
    // told from a current one by its row id.
    ASSERT_TRUE(other.insertOrUpdate("/root/docs/rechnung-b.txt", "rechnung-b.txt", 11, "die dritte rechnung", at(1),
                                     at(100), at(3)));
    expectTheSearchsOwn("a row rewritten by another store");
    ASSERT_TRUE(other.deleteCombinedHashes({10}));
    expectTheSearchsOwn("a row removed by another store");
}

// Long texts are stored deflated; reads, searches, snippets, excluded terms
// and the repair passes see the text itself.
TEST_F(FtsSqliteTest, LongTextsAreStoredDeflatedAndReadAsText) {
    std::string longText;
    // Repeated sentences deflate well, and the numbers 1000 to 1039 make each one different, so a
    // search can aim at the very last.
    for (int i = 0; i < 40; ++i) longText += "die rechnung über " + std::to_string(1000 + i) + " euro ist bezahlt. ";
    write(10, "/root/docs/lang.txt", longText);
    write(11, "/root/docs/kurz.txt", "eine kurze rechnung");
    const std::string stored = longText + " /root/docs/lang.txt lang.txt";
    EXPECT_EQ(store.content(10), stored);
    {
        auto db = side();
        // FTS4 keeps its rows in a table with the suffix _content, where a column is named c, its
        // number and its own name. Reading it directly shows the stored bytes, before they are
        // turned back into text.
        SQLite::Statement raw(db, "SELECT typeof(c0content), length(c0content), typeof(c1combinedHash), "
                                  "typeof(c2urlPath) FROM ftsVirtualTable_content WHERE docid = 1");
        ASSERT_TRUE(raw.executeStep());
        EXPECT_EQ(raw.getColumn(0).getString(), "blob");
        // The text is less than a quarter of its size, which proves that it was deflated and not
        // merely stored as a blob.
        EXPECT_LT(raw.getColumn(1).getInt(), static_cast<int>(stored.size()) / 4);
        EXPECT_EQ(raw.getColumn(2).getString(), "integer") << "numbers and short texts stay as they are";
        EXPECT_EQ(raw.getColumn(3).getString(), "text");
        EXPECT_EQ(db.execAndGet("SELECT content FROM ftsVirtualTable WHERE combinedHash = 10").getString(), stored)
            << "another connection of the process reads the text";
    }
    // The number stands only in the last of the 40 sentences, so the index and the snippet must
    // both have seen the text through to its end.
    auto rows = store.searchComplete(query("rechnung 1039"), 10, true, false);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].snippet);
    EXPECT_NE(rows[0].snippet->find("1039"), std::string::npos);
    // The excluded number stands only in the deflated text, and its row is dropped, so the
    // exclusion reads the text and not the stored bytes.
    EXPECT_EQ(hashesOf(store.searchComplete(query("rechnung -1039"), 10, false, false)), std::set<std::uint32_t>{11});
    // The row goes back from the deflated form to the plain one, and must not be inflated when
    // read.
    write(10, "/root/docs/lang.txt", "jetzt kurz");
    EXPECT_EQ(store.content(10), "jetzt kurz /root/docs/lang.txt lang.txt");
}

TEST(FtsCompression, StoredFormRoundTripsAndRejectsForeignBlobs) {
    using namespace trovix::storage::internal;
    // An empty result is the sign to keep the text as it is, here one byte below the least size
    // that is deflated.
    EXPECT_EQ(deflatedText(std::string(compressMinBytes - 1, 'a')), "") << "short: stored as it is";
    // The first byte is a marker in front of the deflated data, by which a stored blob is
    // recognised.
    EXPECT_EQ(deflatedText(std::string(300, 'a')).front(), 'z');
    // A fixed seed, so each run works with the same bytes.
    std::mt19937 bytes(53);
    std::string random;
    // Gives bytes from 1 to 255, so no NUL is among them. 600 random bytes have no repetitions
    // worth speaking of and would not get shorter.
    for (int i = 0; i < 600; ++i) random += static_cast<char>(bytes() % 255 + 1);
    EXPECT_EQ(deflatedText(random), "") << "not shortened: stored as it is";

    const std::string text = std::string(5000, 'w') + " größe";
    const std::string blob = deflatedText(text);
    std::string back;
    ASSERT_TRUE(inflatedText(blob, back));
    EXPECT_EQ(back, text);
    // In turn nothing at all, the marker alone, a stream cut in half, a valid stream behind a
    // wrong marker, and the marker before something that is no stream. Each must be refused with
    // false.
    for (const std::string& foreign : {std::string(), std::string("z"), blob.substr(0, blob.size() / 2),
                                       "y" + blob.substr(1), std::string("zno deflate stream")})
        EXPECT_FALSE(inflatedText(foreign, back)) << foreign.size();
    // Texts that deflate best (a thousand to one) come back whole too, and a
    // short text after a long one.
    for (const std::size_t size : {std::size_t{100'000}, std::size_t{4'000'000}, std::size_t{300}}) {
        // The sizes go up and then down to 300 while the same string receives each result, so
        // left-over length from the four million bytes would show in the last comparison.
        const std::string same(size, 'x');
        const std::string deflated = deflatedText(same);
        ASSERT_FALSE(deflated.empty()) << size;
        ASSERT_TRUE(inflatedText(deflated, back)) << size;
        EXPECT_EQ(back, same) << size;
    }
}

// The deflate window is sized to the text: around each size where it grows,
// texts come back whole and deflate about as well as with the full 32 KB
// window; blobs written with the full window (earlier versions) still read.
TEST(FtsCompression, WindowSizedToTheTextKeepsTextsAndEarlierBlobsReadable) {
    using namespace trovix::storage::internal;
    // The seed is fixed, so the prose and with it the sizes compared below are the same in each
    // run.
    std::mt19937 words(7);
    const std::vector<std::string> vocabulary = {"rechnung", "über",  "betrag", "invoice", "paid",
                                                 "2019",     "größe", "datum",  "amount",  "konto"};
    std::string prose;
    while (prose.size() < 70000) prose += vocabulary[words() % vocabulary.size()] + " ";
    // Around 250, 762 and 32506 the sizes go in steps of one byte, so a limit taken one too early
    // or too late is met from both sides.
    for (const std::size_t size : {std::size_t{256}, std::size_t{249}, std::size_t{250}, std::size_t{251},
                                   std::size_t{761}, std::size_t{762}, std::size_t{763}, std::size_t{3000},
                                   std::size_t{32506}, std::size_t{32507}, std::size_t{65000}}) {
        // A text shorter than compressMinBytes isn't deflated at all, so sizes below it are raised
        // to it and the blob is never empty.
        const std::string text = prose.substr(0, std::max(size, compressMinBytes));
        const std::string blob = deflatedText(text);
        ASSERT_FALSE(blob.empty()) << size;
        std::string back;
        ASSERT_TRUE(inflatedText(blob, back)) << size;
        EXPECT_EQ(back, text) << size;
        // The bound is the room compress2 may need; the call then replaces it with the size really
        // used, which is why the string is cut to it further down.
        uLongf fullSize = compressBound(text.size());
        std::string full(fullSize, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(full.data()), &fullSize,
                            reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_DEFAULT_COMPRESSION),
                  Z_OK);
        // The marker byte is taken off before comparing. One twentieth and 8 bytes more are
        // allowed: where the full window gives 1000 bytes, up to 1058 pass.
        EXPECT_LE(blob.size() - 1, fullSize + fullSize / 20 + 8) << size;
        full.resize(fullSize);
        // The marker followed by a plain zlib stream made with the full window, which is the
        // earlier form of a blob.
        ASSERT_TRUE(inflatedText("z" + full, back)) << size;
        EXPECT_EQ(back, text) << size;
    }
}

TEST_F(FtsSqliteTest, TableOfAnEarlierVersionKeepsItsPlainForm) {
    const std::filesystem::path earlierStorage = home.scratch() / "earlier";
    // SQLite creates a missing file but not a missing directory, and here the raw connection comes
    // before any store.
    std::filesystem::create_directories(earlierStorage / "balanced_db_fts_v9");
    {
        SQLite::Database earlier(earlierStorage / "balanced_db_fts_v9" / "7.sqlite",
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Made without any functions for compressing, which an FTS4 table can be given only when
        // it is created.
        earlier.exec("CREATE VIRTUAL TABLE ftsVirtualTable USING fts4(content, combinedHash, urlPath, fileName, "
                     "creationDate, modificationDate, contentCreated)");
        earlier.exec("INSERT INTO ftsVirtualTable (content, combinedHash, urlPath, fileName) "
                     "VALUES ('alte rechnung /r/a.txt a.txt', 5, '/r/a.txt', 'a.txt')");
    }
    // Opened once the raw connection is closed by the end of its scope.
    FtsSqlite earlier{7, "/root", earlierStorage};
    EXPECT_EQ(earlier.content(5), "alte rechnung /r/a.txt a.txt");
    std::string longText(2000, 'x');
    // 2000 equal letters would deflate very well, so the type checked at the end depends on the
    // table and not on the text.
    ASSERT_TRUE(earlier.insertOrUpdate("/r/b.txt", "b.txt", 6, longText + " rechnung", at(1), at(2), at(3)));
    // The old row and the new one are found by the same search, through the index the earlier
    // version began.
    EXPECT_EQ(earlier.combinedHashes(query("rechnung"), 10), (std::set<std::uint32_t>{5, 6}));
    SQLite::Database db(earlierStorage / "balanced_db_fts_v9" / "7.sqlite", SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT typeof(c0content) FROM ftsVirtualTable_content WHERE c1combinedHash = 6")
                  .getString(),
              "text");
}

// The s suffix keeps the text behind the NUL, which a plain character pointer would lose. The
// literal is split after \x1E because the letter a that follows is a hex digit and would be taken
// into the escape.
TEST_F(FtsSqliteTest, ControlCharactersAreNotStoredSoNoWordHidesBehindANul) {
    using namespace std::string_literals;
    // The tokenizer and LIKE stop at a U+0000; the enrichment's U+001E is ours.
    write(12, "/root/nul.txt", "vorher\0nachher\x01 zeile\nzwei\ttab \x1E" "angereichert"s);
    // U+0000 and U+0001 vanish without leaving a blank, so the words on both sides of the NUL
    // join. Line feed, tab and U+001E stay.
    EXPECT_EQ(store.content(12), "vorhernachher zeile\nzwei\ttab \x1E" "angereichert /root/nul.txt nul.txt");
    EXPECT_EQ(store.combinedHashes(query("vorhernachher"), 10), std::set<std::uint32_t>{12});
    // The name is in the tail, behind the place where the NUL was, so finding it shows that the
    // whole content was indexed.
    EXPECT_EQ(store.combinedHashes(query("nul"), 10), std::set<std::uint32_t>{12});
}

TEST_F(FtsSqliteTest, UserQuerySyntaxCannotRedirectTheMatch) {
    // The hash is a number that the first query below spells out after the column's name; if the
    // colon were taken as a column filter, this row would be found.
    write(1234567, "/root/a.txt", "plain words");
    write(2, "/root/b.txt", "secret first word");
    // Without the safe form these would match the combinedHash column, or the
    // first token only, or raise an FTS syntax error.
    for (const char* text : {"combinedHash:1234567", "^secret", "\"unclosed secret", "secret)", "(secret",
                             "NEAR/2 secret", "secret\" OR \"plain"}) {
        ::testing::internal::CaptureStdout();
        // Printed output is captured around both searches and has to be empty, so an error that is
        // only reported and answered with no rows fails the test as well.
        const auto rows = store.searchComplete(query(text), 10, true, true);
        const auto hashes = store.combinedHashes(query(text), 10);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "") << text;
        // "plain" stands in this row, so the last query would find it if its OR were taken as an
        // operator.
        EXPECT_FALSE(hashesOf(rows).count(1234567)) << text;
        EXPECT_FALSE(hashes.count(1234567)) << text;
    }
    // The caret is dropped and the word searched as usual.
    EXPECT_EQ(hashesOf(store.searchComplete(query("^secret"), 10, false, false)), std::set<std::uint32_t>{2});
    // Both parts are searched as words of the text, and row 2 has both.
    EXPECT_EQ(hashesOf(store.searchComplete(query("word:secret"), 10, false, false)), std::set<std::uint32_t>{2});
    // The star in the middle separates two words, and both stand in the first document.
    EXPECT_EQ(hashesOf(store.searchComplete(query("words*plain"), 10, false, false)), std::set<std::uint32_t>{1234567});
}

TEST_F(FtsSqliteTest, AControlCharacterInsideATermSeparatesWordsLikeABlank) {
    write(1, "/root/a.txt", "the secret quarterly report");
    // The explicit length of 15 carries the NUL into the query: 6 letters, NUL, x, a blank and 6
    // letters. If a control character were removed instead of taken as a blank, "secretx" would be
    // searched and nothing found. The single x isn't in the text either, so it must not be
    // required.
    for (const std::string& text : {std::string("secret x report"), std::string("secret\0x report", 15),
                                   std::string("secret\x01x report"), std::string("secret\tx report")})
        EXPECT_EQ(hashesOf(store.searchComplete(query(text), 10, false, false)), std::set<std::uint32_t>{1}) << text;
}

// Two characters that are wildcards of LIKE are excluded here. Taken as such, "50%" would also
// drop the row with 500, and "a_b" the one with axb.
TEST_F(FtsSqliteTest, ExcludedTermsAreLiteral) {
    write(1, "/root/a.txt", "report 50% done");
    write(2, "/root/b.txt", "report 500 items");
    write(3, "/root/c.txt", "report a_b");
    write(4, "/root/d.txt", "report axb");
    EXPECT_EQ(hashesOf(store.searchComplete(query("report -50%"), 10, false, false)),
              (std::set<std::uint32_t>{2, 3, 4}));
    EXPECT_EQ(store.combinedHashes(query("report -a_b"), 10), (std::set<std::uint32_t>{1, 2, 4}));
    // An exclusion may stand before the term, and one that no row holds drops nothing.
    EXPECT_EQ(hashesOf(store.searchComplete(query("-memo report"), 10, false, false)),
              (std::set<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(FtsSqliteTest, AQueryWithManyExcludedWordsIsSearched) {
    // Each "NOT form*" of the MATCH was a level of FTS4's expression tree,
    // which takes 12: nine of them beside 24 terms failed the search.
    std::string terms;
    std::string text;
    for (int i = 0; i < 24; ++i) {
        // The stored words have an x behind the searched ones, so they match as prefixes and not
        // as equal words.
        terms += "wort" + std::to_string(i) + " ";
        text += "wort" + std::to_string(i) + "x ";
    }
    write(1, "/root/a.txt", text);
    // Differs from the first row by one word, the fifth of the nine exclusions, so an exclusion
    // lost along the way would let this row through.
    write(2, "/root/b.txt", text + "ausschluss4");
    // Hides the fixture's function of the same name, which is why the calls below name the class.
    std::string query = terms;
    for (int i = 0; i < 9; ++i) query += "-ausschluss" + std::to_string(i) + " ";
    EXPECT_EQ(hashesOf(store.searchComplete(FtsSqliteTest::query(query), 10, true, true)), std::set<std::uint32_t>{1});
    EXPECT_EQ(store.combinedHashes(FtsSqliteTest::query(query), 10), std::set<std::uint32_t>{1});
}

// The index drops rows whose words start with an excluded form before their
// text is read; the answer stays that of the text test alone: a row holding
// the form anywhere in its text (its name included) goes, a row holding only
// a look-alike stays, and the kept rows' snippets and counts don't change.
TEST_F(FtsSqliteTest, AnExclusionDropsExactlyTheRowsHoldingTheFormAsText) {
    // The rows hold the form as a word, as the start of a word with a capital, at the end of a
    // longer word, in the file name alone, with an umlaut, split by a blank, and with digits
    // behind it.
    write(1, "/root/a.txt", "rechnung mahnung");
    write(2, "/root/b.txt", "rechnung Mahnungen");
    write(3, "/root/c.txt", "rechnung zahlungsmahnung");
    write(4, "/root/mahnung.txt", "rechnung");
    write(5, "/root/e.txt", FtsTools::normalize("rechnung rechnung mähnung", true));
    write(6, "/root/f.txt", "rechnung mahn ung");
    write(7, "/root/g.txt", "rechnung q4 mahnung2024");
    struct ExclusionCase {
        const char* text;
        std::set<std::uint32_t> kept;
    };
    // "-mahnung" leaves 5 and 6: the umlaut makes another form, and "mahn ung" holds it only in
    // pieces. The forms "zahlungs" and "hnungen" drop rows 3 and 2; the second starts no word, so
    // only the text test can find it inside "Mahnungen".
    const std::vector<ExclusionCase> cases{
        {"rechnung -mahnung", {5, 6}},
        {"rechnung -MAHNUNG", {5, 6}},
        {"rechnung -mähnung", {1, 2, 3, 4, 6, 7}},
        {"rechnung -mahnung2024", {1, 2, 3, 4, 5, 6}},
        {"rechnung -zahlungs -hnungen", {1, 4, 5, 6, 7}},
        {"\"rechnung mahnung\" -mahnungen", {1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hashesOf(store.searchComplete(query(c.text), 10, false, false)), c.kept) << c.text;
        EXPECT_EQ(store.combinedHashes(query(c.text), 10), c.kept) << c.text;
    }
    const auto withDetails = store.searchComplete(query("rechnung -mahnung"), 10, true, true);
    ASSERT_EQ(withDetails.size(), 2u);
    for (const auto& row : withDetails) {
        // Row 5 has the searched word twice and row 6 once, and the excluded form adds nothing to
        // the count.
        EXPECT_EQ(row.matchCount, row.combinedHash == 5 ? 2 : 1) << row.combinedHash;
        ASSERT_TRUE(row.snippet) << row.combinedHash;
        EXPECT_NE(row.snippet->find("rechnung"), std::string::npos) << *row.snippet;
    }
}

TEST_F(FtsSqliteTest, MatchCountsAreTheRowsOwnHitsOfEveryPhrase) {
    // The count is the sum over the query's phrases of the row's hits in the
    // text: the first number of each triple matchinfo 'x' gives, read from a
    // side connection here, whatever form the store asks SQLite for.
    write(1, "/r/a.txt", "rechnung und mahnung, rechnung bezahlt rechnungen");
    write(2, "/r/b.txt", "die rechnung mahnung rechnung mahnung");
    write(3, "/r/rechnung.txt", "betrag offen mahnung");
    write(4, "/r/d.txt", "nichts davon");
    // Builds the MATCH from the terms alone, without the exclusions, so it may know more rows than
    // the store returns. Each call opens its own connection and gives the counts by hash.
    const auto reference = [&](const std::string& text) {
        std::string match;
        for (const auto& term : longEnoughTerms(query(text), false)) match += (match.empty() ? "" : " ") + term;
        std::map<std::uint32_t, std::int64_t> counts;
        auto db = side();
        SQLite::Statement rows(db, "SELECT combinedHash, matchinfo(ftsVirtualTable, 'pcx') FROM ftsVirtualTable "
                                   "WHERE content MATCH ?");
        rows.bind(1, match);
        while (rows.executeStep()) {
            const auto info = rows.getColumn(1);
            // matchinfo gives a blob of 32-bit numbers; they are copied into a vector because the
            // blob's address need not be aligned for them.
            std::vector<std::uint32_t> blob(static_cast<std::size_t>(info.getBytes()) / 4);
            std::memcpy(blob.data(), info.getBlob(), blob.size() * 4);
            std::int64_t count = 0;
            // The blob begins with the number of phrases and the number of columns, then come
            // three numbers for each column of each phrase. Column 0 is the text, so with 7
            // columns the hits of phrase 0 stand at index 2 and those of phrase 1 at 2 + 3 * 7 =
            // 23.
            for (std::uint32_t phrase = 0; phrase < blob[0]; ++phrase) count += blob[2 + 3 * blob[1] * phrase];
            // A matching row counts as one at least.
            counts[static_cast<std::uint32_t>(rows.getColumn(0).getInt64())] = std::max<std::int64_t>(count, 1);
        }
        return counts;
    };
    for (const std::string text : {"rechnung", "rechnung mahnung", "\"rechnung mahnung\"", "mahnung -betrag",
                                   "rechnung rechnung", "rech"}) {
        const auto expected = reference(text);
        std::map<std::uint32_t, std::int64_t> found;
        for (const auto& row : store.searchComplete(query(text), 10, false, true)) found[row.combinedHash] = row.matchCount;
        // An excluded term drops rows the reference keeps.
        if (text.find('-') == std::string::npos) {
            EXPECT_EQ(found.size(), expected.size()) << text;
        }
        for (const auto& [hash, count] : found) {
            // Fatal, because the next line would throw for a hash the reference doesn't have.
            ASSERT_TRUE(expected.contains(hash)) << text << " " << hash;
            EXPECT_EQ(count, expected.at(hash)) << text << " " << hash;
        }
        // The counts asked for later, for chosen rows, are the same.
        std::vector<std::int64_t> rowids;
        std::map<std::int64_t, std::uint32_t> hashOfRow;
        // The same query without counts supplies the row ids; the map leads from them back to the
        // hashes by which the reference is kept.
        for (const auto& row : store.searchComplete(query(text), 10, false, false)) {
            rowids.push_back(row.rowid);
            hashOfRow[row.rowid] = row.combinedHash;
        }
        // Asks for counts without snippets, so the two are shown to be independent of each other
        // here.
        const auto details = store.rowDetails(query(text), rowids, false, true);
        EXPECT_EQ(details.size(), rowids.size()) << text;
        for (const auto& [rowid, detail] : details)
            EXPECT_EQ(detail.matchCount, expected.at(hashOfRow.at(rowid))) << text << " " << rowid;
    }
    // Hand-counted: a word matches the words it begins, so three times in
    // a.txt, twice in b.txt and twice in the name tail of rechnung.txt.
    std::map<std::uint32_t, std::int64_t> single;
    for (const auto& row : store.searchComplete(query("rechnung"), 10, false, true)) single[row.combinedHash] = row.matchCount;
    EXPECT_EQ(single, (std::map<std::uint32_t, std::int64_t>{{1, 3}, {2, 2}, {3, 2}}));
}

TEST_F(FtsSqliteTest, DetailsOfLongAndShortTextsAreTheIndexOwn) {
    // A short text's snippet and count are made from its text, a long one's
    // by the index; both read as the index's own snippet and count.
    std::string longText = "anfang rechnung ";
    // 40,000 words of 10 bytes make 400,000 bytes, above the 262,144 that the check below demands.
    // The two searched words stand at the very beginning and the very end.
    for (int i = 0; i < 40000; ++i) longText += "fuellwort ";
    longText += "mahnung ende";
    ASSERT_GT(longText.size(), 256u * 1024);
    write(1, "/r/long.txt", longText);
    // The same two words in one short sentence, one of them twice, so that count and snippet
    // differ from the long row's.
    write(2, "/r/short.txt", "eine rechnung, dann die mahnung; noch eine rechnung");
    const std::string text = "rechnung mahnung";
    std::vector<std::int64_t> rowids;
    for (const auto& row : store.searchComplete(query(text), 10, false, false)) rowids.push_back(row.rowid);
    ASSERT_EQ(rowids.size(), 2u);
    // Joined by blanks, the terms must all be in the row, as in the store's own search.
    std::string match;
    for (const auto& term : longEnoughTerms(query(text), false)) match += (match.empty() ? "" : " ") + term;
    auto db = side();
    SQLite::Statement rows(db, "SELECT rowid, snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80), "
                               "matchinfo(ftsVirtualTable, 'pcy'), urlPath, fileName FROM ftsVirtualTable "
                               "WHERE content MATCH ?");
    rows.bind(1, match);
    std::map<std::int64_t, FtsRowDetails> expected;
    while (rows.executeStep()) {
        const auto info = rows.getColumn(2);
        // The raw snippet and the raw match information go through the functions that make them
        // presentable; what is compared is the finished form.
        expected[rows.getColumn(0).getInt64()] = {
            displaySnippet(rows.getColumn(1).getString(), rows.getColumn(3).getString(), rows.getColumn(4).getString()),
            matchCountFromMatchInfo(info.getBlob(), static_cast<std::size_t>(info.getBytes()))};
    }
    const auto details = store.rowDetails(query(text), rowids, true, true);
    // The whole maps are compared, so a missing row fails as well as a differing one.
    EXPECT_EQ(details, expected);
}

TEST_F(FtsSqliteTest, QueriesWithoutTermsFollowTheEmptyQueryRule) {
    write(1, "/root/a.txt", "some text", 100);
    write(2, "/root/b.txt", "more text", 5000);
    // Words of two letters are too short to be terms, also in quotation marks, and three dots are
    // no word. With such a word beside it "-memo" doesn't count as an exclusion alone, and "-ab"
    // is too short to exclude anything.
    for (const char* text : {"", "ab", "ab cd", "\"ab\"", "...", "ab -memo", "\"ab\" -memo", "-ab"}) {
        EXPECT_TRUE(store.searchComplete(query(text), 10, true, true).empty()) << text;
        EXPECT_TRUE(store.combinedHashes(query(text), 10).empty()) << text;
    }
    // Only exclusions: the result list's query lists the rows without them, the
    // full-text search of the API finds nothing.
    EXPECT_TRUE(store.searchComplete(query("-memo"), 10, true, true).empty());
    // Neither text holds the word, so both rows come back.
    EXPECT_EQ(store.combinedHashes(query("-memo"), 10), (std::set<std::uint32_t>{1, 2}));
    EXPECT_EQ(store.combinedHashes(query("-more"), 10), std::set<std::uint32_t>{1});
    // Both rows hold the word, so an answer of exclusions alone can be empty without the query
    // being refused.
    EXPECT_TRUE(store.combinedHashes(query("-text"), 10).empty());
    // A complete date range alone selects by date: no snippet, one match.
    auto dated = query("ab");
    // The range from 1000 to 6000 takes the row dated 5000 and leaves the one dated 100; the value
    // 2 below picks the modification date.
    dated.startDate = 1000;
    dated.endDate = 6000;
    dated.dateSearchParameter = 2;
    const auto rows = store.searchComplete(dated, 10, true, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].combinedHash, 2u);
    EXPECT_FALSE(rows[0].snippet);
    EXPECT_EQ(rows[0].matchCount, 1);
    EXPECT_EQ(store.combinedHashes(dated, 10), std::set<std::uint32_t>{2});
    // A range with one end open doesn't count as a date range, and "ab" is no term, so the query
    // selects nothing.
    dated.endDate.reset();
    EXPECT_TRUE(store.searchComplete(dated, 10, true, true).empty());
}

TEST_F(FtsSqliteTest, FolderRestrictionCountsTowardsTheLimit) {
    write(1, "/root/a/one.txt", "needle", 900); // newest, outside the folder
    write(2, "/root/b/two.txt", "needle", 100);
    // Its path begins with "/root/b" as well; the closing slash of the folder is what keeps it
    // out.
    write(3, "/root/bc/three.txt", "needle", 50);
    auto q = query("needle");
    q.searchInsidePath = "/root/b/";
    // With one place to give, the newest row outside the folder would take it if the folder were
    // tested after the cut, and the answer would be empty.
    const auto rows = store.searchComplete(q, 1, false, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].combinedHash, 2u);
    EXPECT_EQ(store.combinedHashes(q, 1), std::set<std::uint32_t>{2});
}

TEST_F(FtsSqliteTest, OrdersAndLimits) {
    write(1, "/root/b.txt", "word", 300);
    write(2, "/root/a.txt", "word", 100);
    write(3, "/root/c.txt", "word", 200);
    write(2, "/root/a.txt", "word again", 100); // rewriting keeps the row id
    // Runs the same search with another order and keeps the sequence, unlike hashesOf.
    auto order = [&](FtsOrder o) {
        auto q = query("word");
        q.order = o;
        std::vector<std::uint32_t> hashes;
        for (const auto& row : store.searchComplete(q, 10, false, false)) hashes.push_back(row.combinedHash);
        return hashes;
    };
    EXPECT_EQ(order(FtsOrder::fileNameAscending), (std::vector<std::uint32_t>{2, 1, 3}));
    EXPECT_EQ(order(FtsOrder::fileNameDescending), (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(order(FtsOrder::newestFirst), (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(order(FtsOrder::oldestFirst), (std::vector<std::uint32_t>{2, 3, 1}));
    // By row id, so hash 2 stays in the middle although it was the last one written.
    EXPECT_EQ(order(FtsOrder::recentlyAddedFirst), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(store.searchComplete(query("word"), 2, false, false).size(), 2u);
    // The default order is newest first, so the single place goes to the row dated 300.
    EXPECT_EQ(store.combinedHashes(query("word"), 1), std::set<std::uint32_t>{1});
}

// Every order, filter and limit of the search against a full sort of all
// rows read back from the FTS table itself, on rows with equal dates and
// equal names, after updates and deletes: the keys table answers the same.
TEST_F(FtsSqliteTest, SearchesEqualAFullSortOfTheMatchingRows) {
    // Five names, three folders and four dates over 40 rows make many ties. Hash 8, for example,
    // gets /root/d2/n3.txt and the date 100.
    for (std::uint32_t hash = 1; hash <= 40; ++hash)
        write(hash, "/root/d" + std::to_string(hash % 3) + "/n" + std::to_string(hash % 5) + ".txt",
              hash % 7 == 0 ? "mahnung" : "rechnung nummer " + std::to_string(hash), 100 * (1 + hash % 4));
    // The three rewritten rows share path, name and date, so among them the row id alone decides.
    for (std::uint32_t hash : {3u, 11u, 19u}) write(hash, "/root/d9/moved.txt", "rechnung wieder", 250);
    ASSERT_TRUE(store.deleteCombinedHashes({5, 6, 22}));

    struct Row {
        std::int64_t rowid;
        std::uint32_t hash;
        std::string path, name;
        double modified;
    };
    std::vector<Row> all; // the matching rows, read from the FTS table
    {
        auto db = side();
        // Read by a plain MATCH on the FTS table, without the keys table, so an error in the keys
        // can't hide in both sides of the comparison.
        SQLite::Statement rows(db, "SELECT rowid, combinedHash, urlPath, fileName, modificationDate FROM "
                                   "ftsVirtualTable WHERE content MATCH 'rechnung'");
        while (rows.executeStep())
            all.push_back({rows.getColumn(0).getInt64(), static_cast<std::uint32_t>(rows.getColumn(1).getInt64()),
                           rows.getColumn(2).getString(), rows.getColumn(3).getString(),
                           rows.getColumn(4).getDouble()});
    }
    // Of 40 rows five have a hash divisible by 7 and hold another word, and three of the others
    // were deleted: 40 - 5 - 3 = 32.
    ASSERT_EQ(all.size(), 32u);

    // For a descending key the two rows change sides in the comparison, while the row id keeps its
    // own side and so always ascends among ties. It is unique, which makes each order complete.
    const std::vector<std::pair<FtsOrder, std::function<bool(const Row&, const Row&)>>> orders{
        {FtsOrder::newestFirst,
         [](const Row& a, const Row& b) {
             return std::tie(b.modified, a.name, a.rowid) < std::tie(a.modified, b.name, b.rowid);
         }},
        {FtsOrder::oldestFirst,
         [](const Row& a, const Row& b) {
             return std::tie(a.modified, a.name, a.rowid) < std::tie(b.modified, b.name, b.rowid);
         }},
        {FtsOrder::fileNameAscending,
         [](const Row& a, const Row& b) { return std::tie(a.name, a.rowid) < std::tie(b.name, b.rowid); }},
        {FtsOrder::fileNameDescending,
         [](const Row& a, const Row& b) { return std::tie(b.name, a.rowid) < std::tie(a.name, b.rowid); }},
        {FtsOrder::recentlyAddedFirst, [](const Row& a, const Row& b) { return a.rowid > b.rowid; }},
    };
    struct Filter {
        std::optional<std::string> folder;
        // Both ends belong to the range.
        std::optional<std::pair<double, double>> modified;
    };
    for (const auto& filter : std::vector<Filter>{{}, {"/root/d1/", {}}, {{}, std::pair(200.0, 300.0)}}) {
        std::vector<Row> kept;
        for (const auto& row : all)
            if ((!filter.folder || row.path.starts_with(*filter.folder)) &&
                (!filter.modified || (row.modified >= filter.modified->first && row.modified <= filter.modified->second)))
                kept.push_back(row);
        // The same vector is sorted again for each order, which does no harm because no order
        // leaves ties to the earlier arrangement.
        for (const auto& [order, before] : orders) {
            std::sort(kept.begin(), kept.end(), before);
            // The last limit is above the 32 rows, so it shows the uncut answer.
            for (std::int64_t limit : {1, 4, 9, 100}) {
                auto q = query("rechnung");
                q.order = order;
                q.searchInsidePath = filter.folder;
                if (filter.modified) {
                    q.startDate = filter.modified->first;
                    q.endDate = filter.modified->second;
                    q.dateSearchParameter = 2;
                }
                std::vector<std::uint32_t> expected;
                for (std::size_t i = 0; i < kept.size() && static_cast<std::int64_t>(i) < limit; ++i)
                    expected.push_back(kept[i].hash);
                // Counts need the FTS table's match information, the plain search doesn't; both
                // ways have to give the same sequence.
                for (bool matchInfo : {false, true}) {
                    std::vector<std::uint32_t> found;
                    for (const auto& row : store.searchComplete(q, limit, false, matchInfo))
                        found.push_back(row.combinedHash);
                    EXPECT_EQ(found, expected) << static_cast<int>(order) << " limit " << limit << " folder "
                                               << filter.folder.value_or("-") << " counts " << matchInfo;
                }
                // The result list's hashes are ordered by date alone, then row id.
                auto byDate = kept;
                // For the name orders and the row id order the sequence is the same as above, so
                // only the date orders are sorted again.
                if (order == FtsOrder::newestFirst || order == FtsOrder::oldestFirst)
                    std::sort(byDate.begin(), byDate.end(), [&](const Row& a, const Row& b) {
                        // Two rows dated 300 and 200: the first comparison is true, so it comes
                        // first for newestFirst and last for oldestFirst.
                        if (a.modified != b.modified) return (a.modified > b.modified) == (order == FtsOrder::newestFirst);
                        return a.rowid < b.rowid;
                    });
                // A tie in the date at the limit can put other rows into this set than into the
                // list above, because the name has no say here.
                std::set<std::uint32_t> first;
                for (std::size_t i = 0; i < byDate.size() && static_cast<std::int64_t>(i) < limit; ++i)
                    first.insert(byDate[i].hash);
                EXPECT_EQ(store.combinedHashes(q, limit), first) << static_cast<int>(order) << " limit " << limit;
            }
        }
    }
}

// A shard written before the keys table existed gets it, filled from its
// rows, and one written before its index by hash gets that, when it is
// opened; its documents are then searched, read, written again in place and
// removed through the keys.
TEST_F(FtsSqliteTest, AShardOfAnEarlierVersionGetsItsKeysAndIndexFromItsRows) {
    for (const bool keysWithoutIndex : {false, true}) {
        SCOPED_TRACE(keysWithoutIndex ? "keys without index" : "no keys");
        // Each variant has its own directory, so the second doesn't open the shard that the first
        // has already brought up to date.
        const auto older = home.scratch() / (keysWithoutIndex ? "keys" : "older");
        std::filesystem::create_directories(older / "balanced_db_fts_v9");
        {
            SQLite::Database db(older / "balanced_db_fts_v9" / "3.sqlite", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("CREATE VIRTUAL TABLE ftsVirtualTable USING fts4(content, combinedHash, urlPath, fileName, "
                    "creationDate, modificationDate, contentCreated)");
            // The row ids are given in the order of the values: 1 for hash 23, 2 for 43 and 3 for
            // 63.
            db.exec("INSERT INTO ftsVirtualTable VALUES ('rechnung alt', 23, '/root/alt.txt', 'alt.txt', 1, 100, 1), "
                    "('rechnung neu', 43, '/root/neu.txt', 'neu.txt', 1, 200, 1), ('anderes', 63, '/root/x.txt', "
                    "'x.txt', 1, 300, 1)");
            if (keysWithoutIndex)
                db.exec("CREATE TABLE ftsRowKeys (docid INTEGER PRIMARY KEY, combinedHash, urlPath, fileName, "
                        "creationDate, modificationDate, contentCreated); INSERT INTO ftsRowKeys SELECT docid, "
                        "combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated FROM "
                        "ftsVirtualTable");
        }
        // The raw connection is closed at this point, so the file is complete when the store opens
        // it and adds what is missing.
        FtsSqlite opened(3, "/root", older);
        std::vector<std::uint32_t> found;
        for (const auto& row : opened.searchComplete(query("rechnung"), 10, false, false))
            found.push_back(row.combinedHash);
        EXPECT_EQ(found, (std::vector<std::uint32_t>{43, 23}));
        // No terms, so the rows can be chosen by the keys alone; this fails if the table was made
        // but not filled.
        auto dated = query("");
        dated.startDate = 150;
        dated.endDate = 400;
        dated.dateSearchParameter = 2;
        EXPECT_EQ(hashesOf(opened.searchComplete(dated, 10, false, false)), (std::set<std::uint32_t>{43, 63}));

        EXPECT_EQ(opened.content(63), "anderes");
        ASSERT_TRUE(opened.insertOrUpdate("/root/neu.txt", "neu.txt", 43, "rechnung bezahlt", at(1), at(200), at(1)));
        ASSERT_TRUE(opened.deleteCombinedHashes({23}));
        // Reads the rows with an id above 0, ten at most. Row 1 is deleted, and row 2 kept its
        // number through the rewrite.
        EXPECT_EQ(opened.rowPathsAfter(0, 10),
                  (std::vector<StoredRowPath>{{2, 43, "/root/neu.txt"}, {3, 63, "/root/x.txt"}}));
        SQLite::Database db(older / "balanced_db_fts_v9" / "3.sqlite");
        // Both tables are read directly, to see that the rewrite and the delete reached each of
        // them and left the same rows.
        EXPECT_EQ(db.execAndGet("SELECT group_concat(docid || ':' || combinedHash) FROM ftsVirtualTable").getString(),
                  "2:43,3:63");
        EXPECT_EQ(db.execAndGet("SELECT group_concat(docid || ':' || combinedHash) FROM ftsRowKeys").getString(),
                  "2:43,3:63");
        // Present in both variants, also where the keys table already stood in the file.
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'ftsRowKeysByHash'").getInt(), 1);
    }
}

TEST_F(FtsSqliteTest, ResultFileNamesAreComposed) {
    // The e and the accent are two code points here, the decomposed form in which some file
    // systems hand out names.
    write(1, "/root/Cafe\u0301.txt", "coffee");
    const auto rows = store.searchComplete(query("coffee"), 10, false, false);
    ASSERT_EQ(rows.size(), 1u);
    // One code point for the letter with its accent, so names compare and display alike however
    // they were stored.
    EXPECT_EQ(rows[0].fileName, "Café.txt");
    EXPECT_EQ(rows[0].urlPath, "/root/Cafe\u0301.txt"); // the path is given back as stored
}

TEST_F(FtsSqliteTest, LegacyRowsAreExcludedInBothForms) {
    write(1, "/root/a.txt", "bericht ærø"); // written before the refold
    write(2, "/root/b.txt", "bericht aero");
    // The exclusion is written with special letters and a capital; after folding it reads as the
    // text of row 2.
    auto q = query("bericht -Ærø");
    // Without the flag only the folded form is excluded, so row 1, whose text was never folded,
    // slips through.
    EXPECT_EQ(hashesOf(store.searchComplete(q, 10, false, false)), std::set<std::uint32_t>{1});
    // While the refold is still to come the shard may hold texts of both kinds, so the form as
    // typed is excluded beside the folded one and both rows go.
    q.refoldPending = true;
    EXPECT_TRUE(store.searchComplete(q, 10, false, false).empty());
}

} // namespace
