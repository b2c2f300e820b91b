// The full-text and number balancers over a folder's 20 real shard files.

#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"

#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace {

using namespace trovix::storage;
using Time = std::chrono::system_clock::time_point;
using Hashes = std::set<std::uint32_t>;

using testsupport::at;

class FullTextBalancerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "storage";
    SqliteFtsDatabaseBalancer fts{20, "/root", storage};
    SqliteNumbersDatabaseBalancer numbers{20, "/root", storage};

    std::filesystem::path ftsDir() const { return storage / "balanced_db_fts_v9"; }

    /// Writes a processed document the way the indexing engine does: through
    /// each balancer's lent store of the document's shard.
    void write(std::uint32_t hash, const std::string& path, const std::string& text) {
        const auto name = std::filesystem::path(path).filename().string();
        ASSERT_TRUE(fts.sqliteManager(hash % 20)->insertOrUpdate(path, name, hash, text, at(1), at(2), at(3)));
        ASSERT_TRUE(numbers.sqliteManager(hash % 20)->insertOrUpdate(hash, path, name, text, at(1), at(2), at(3)));
    }

    static FtsQueryInput query(std::string text) {
        FtsQueryInput q;
        q.searchText = std::move(text);
        return q;
    }

    /// Makes shard `shard`'s file impossible to open: a folder stands in its place.
    void blockShard(std::uint32_t shard) {
        std::filesystem::create_directories(ftsDir() / (std::to_string(shard) + ".sqlite"));
    }
    void unblockShard(std::uint32_t shard) {
        std::filesystem::remove_all(ftsDir() / (std::to_string(shard) + ".sqlite"));
    }
};

TEST_F(FullTextBalancerTest, ASearchMakesNoShardFile) {
    EXPECT_TRUE(fts.search(query("anything"), 10, true, true).empty());
    EXPECT_FALSE(std::filesystem::exists(ftsDir())) << "a shard's file is made by its first write";
}

TEST_F(FullTextBalancerTest, RoundTripAcrossShards) {
    write(100, "/root/a/Rechnung 2023.pdf", "rechnung nummer 4711 vom januar");
    write(101, "/root/a/brief.txt", "ein brief ohne rechnung");
    write(222, "/root/b/memo.txt", "memo 4711");

    trovix::SearchParameters parameters({"/root"}, trovix::SortOrders::relevance);
    parameters.searchText = "rechnung";
    auto rows = fts.search(parameters, 250, true, true);
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::uint32_t, FtsSearchResult> byHash;
    for (auto& row : rows) byHash[row.combinedHash] = row;
    EXPECT_EQ(byHash.at(100).matchCount, 3); // once in the text, in the path and in the name
    EXPECT_EQ(byHash.at(100).snippet, "rechnung nummer 4711 vom januar");
    EXPECT_EQ(byHash.at(101).matchCount, 1);
    EXPECT_EQ(fts.combinedHashes(parameters, 10), (Hashes{100, 101}));

    parameters.searchText = "4711";
    EXPECT_EQ(numbers.combinedHashes(parameters, 10), (Hashes{100, 222}));
    parameters.searchInsideUrl = std::filesystem::path("/root/b");
    EXPECT_EQ(numbers.combinedHashes(parameters, 10), (Hashes{222}));

    EXPECT_TRUE(fts.deleteCombinedHashes({100, 222}));
    EXPECT_TRUE(numbers.deleteCombinedHashes({100, 222}));
    parameters.searchInsideUrl.reset();
    parameters.searchText = "rechnung";
    EXPECT_EQ(fts.combinedHashes(parameters, 10), (Hashes{101}));
    parameters.searchText = "4711";
    EXPECT_TRUE(fts.search(parameters, 10, true, true).empty());
    EXPECT_TRUE(numbers.combinedHashes(parameters, 10).empty());
    EXPECT_TRUE(fts.deleteCombinedHashes({}));
}

TEST_F(FullTextBalancerTest, LimitAppliesPerShard) {
    for (std::uint32_t hash = 0; hash < 40; ++hash) // two documents in every shard
        write(hash, "/root/doc" + std::to_string(hash) + ".txt", "common word 123456");
    EXPECT_EQ(fts.search(query("common"), 1, false, false).size(), 20u);
    EXPECT_EQ(fts.combinedHashes(query("common"), 1).size(), 20u);
    EXPECT_EQ(numbers.combinedHashes(query("123456"), 1).size(), 20u);
    EXPECT_EQ(fts.search(query("common"), 10, false, false).size(), 40u);
}

TEST_F(FullTextBalancerTest, ConcurrentSearchesAndWritesAllComplete) {
    for (std::uint32_t hash = 0; hash < 20; ++hash) write(hash, "/root/d" + std::to_string(hash), "shared text");
    std::vector<std::thread> threads;
    std::atomic<int> complete{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (fts.search(query("shared"), 100, true, true).size() >= 20u) ++complete;
                const std::uint32_t hash = 1000 + static_cast<std::uint32_t>(t * 10 + i);
                fts.sqliteManager(hash % 20)->insertOrUpdate("/root/x", "x", hash, "other", at(1), at(2), at(3));
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(complete, 20);
    EXPECT_EQ(fts.combinedHashes(query("other"), 100).size(), 20u);
}

TEST_F(FullTextBalancerTest, KeptStatementsLeaveNoReadTransactionOpen) {
    write(3, "/root/a", "eins 123456");
    write(23, "/root/b", "eins zwei 123456");
    // Reads that stop before their last row: one row of two, a limit of one.
    EXPECT_TRUE(fts.sqliteManager(3)->content(3).has_value());
    EXPECT_EQ(fts.combinedHashes(query("eins"), 1).size(), 1u);
    EXPECT_EQ(numbers.combinedHashes(query("123456"), 1).size(), 1u);
    EXPECT_EQ(fts.search(query("eins"), 1, true, true).size(), 1u);
    for (const char* kind : {"balanced_db_fts_v9", "balanced_db_numbers_v9"}) {
        SQLite::Database other(storage / kind / "3.sqlite", SQLite::OPEN_READWRITE);
        SQLite::Statement checkpoint(other, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_TRUE(checkpoint.executeStep());
        EXPECT_EQ(checkpoint.getColumn(0).getInt(), 0) << kind << ": no reader holds the log back";
    }
}

TEST_F(FullTextBalancerTest, AShardThatFailedToOpenIsTriedAgain) {
    write(24, "/root/b", "anders");
    blockShard(3);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fts.sqliteManager(3)->insertOrUpdate("/root/a", "a", 23, "text", at(1), at(2), at(3)));
    EXPECT_TRUE(fts.search(query("text"), 10, false, false).empty());
    EXPECT_FALSE(fts.deleteCombinedHashes({23})); // the caller learns that shard 3 failed
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("fts openDatabaseFile "), std::string::npos);
    EXPECT_FALSE(fts.hasOpenStore(3));
    EXPECT_TRUE(fts.hasOpenStore(4));

    unblockShard(3);
    EXPECT_TRUE(fts.sqliteManager(3)->insertOrUpdate("/root/a", "a", 23, "text", at(1), at(2), at(3)));
    EXPECT_TRUE(fts.hasOpenStore(3));
    EXPECT_EQ(fts.combinedHashes(query("text"), 10), Hashes{23});
}

TEST_F(FullTextBalancerTest, AShardFoundEmptyIsSearchedAgainOnceAWriteEntersIt) {
    const auto written = [&](const std::string& word) {
        trovix::SearchParameters parameters({"/root"}, trovix::SortOrders::relevance);
        parameters.searchText = word;
        return std::tuple(fts.combinedHashes(query(word), 10), fts.searchKeys(query(word), 10, false).hits.size(),
                          fts.search(parameters, 10, false, false).size());
    };
    // Shard 9 can't be opened; every other shard is found empty.
    std::filesystem::create_directories(ftsDir());
    blockShard(9);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(written("erste"), std::tuple(Hashes{}, 0u, 0u));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("fts openDatabaseFile "), std::string::npos);

    // Every write path: the lent store, one document, documents written together.
    ASSERT_TRUE(fts.sqliteManager(5)->insertOrUpdate("/root/a", "a", 5, "erste", at(1), at(2), at(3)));
    EXPECT_EQ(written("erste"), std::tuple(Hashes{5}, 1u, 1u));
    ASSERT_TRUE(fts.insertOrUpdate("/root/b", "b", 26, "zweite", at(1), at(2), at(3)));
    EXPECT_EQ(written("zweite"), std::tuple(Hashes{26}, 1u, 1u));
    ASSERT_EQ(fts.insertOrUpdateAll({{47, "/root/c", "c", "dritte", at(1), at(2), at(3)},
                                     {68, "/root/d", "d", "dritte", at(1), at(2), at(3)}}),
              (std::vector<bool>{true, true}));
    EXPECT_EQ(written("dritte"), std::tuple(Hashes{47, 68}, 2u, 2u));

    // The shard that could not be opened was not taken for empty: the rows
    // it holds once it opens are found.
    unblockShard(9);
    {
        SqliteFtsDatabaseBalancer writer{20, "/root", storage};
        ASSERT_TRUE(writer.sqliteManager(9)->insertOrUpdate("/root/e", "e", 9, "vierte", at(1), at(2), at(3)));
    }
    EXPECT_EQ(written("vierte"), std::tuple(Hashes{9}, 1u, 1u));
}

TEST_F(FullTextBalancerTest, AShardHeldWholeIsPassedOverOnlyUntilAWriteEntersIt) {
    const auto found = [&](const std::string& word) {
        trovix::SearchParameters parameters({"/root"}, trovix::SortOrders::relevance);
        parameters.searchText = word;
        Hashes keys;
        for (const auto& hit : fts.searchKeys(query(word), 10, false).hits) keys.insert(hit.combinedHash);
        Hashes rows;
        const auto results = fts.search(parameters, 10, true, true);
        for (const auto& row : results) rows.insert(row.combinedHash);
        EXPECT_EQ(keys, rows) << word;
        // The details of the rows, asked for afterwards, are the search's own.
        const auto details = fts.rowDetails(query(word), results, true, true);
        EXPECT_EQ(details.size(), results.size()) << word;
        for (const auto& row : results) {
            const auto shown = details.find(row.combinedHash);
            if (shown == details.end()) continue;
            EXPECT_EQ(shown->second.snippet, row.snippet) << word;
            EXPECT_EQ(shown->second.matchCount, row.matchCount) << word;
        }
        EXPECT_EQ(fts.combinedHashes(query(word), 10), rows) << word;
        return rows;
    };
    write(3, "/root/a", "apfel birne");
    write(4, "/root/b", "kirsche");
    // The first searches read the shards whole; then words they lack pass them over.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(found("kirsche"), Hashes{4});
        EXPECT_EQ(found("pflaume"), Hashes{});
    }
    EXPECT_TRUE(fts.searchIsLight());

    // Every write path enters a shard that was passed over.
    ASSERT_TRUE(fts.sqliteManager(3)->insertOrUpdate("/root/a", "a", 3, "apfel pflaume", at(1), at(2), at(3)));
    EXPECT_EQ(found("pflaume"), Hashes{3});
    EXPECT_EQ(found("zwetschge"), Hashes{});
    ASSERT_TRUE(fts.insertOrUpdate("/root/b", "b", 4, "zwetschge", at(1), at(2), at(3)));
    EXPECT_EQ(found("zwetschge"), Hashes{4});
    EXPECT_EQ(found("mirabelle"), Hashes{});
    ASSERT_EQ(fts.insertOrUpdateAll({{23, "/root/c", "c", "mirabelle", at(1), at(2), at(3)}}), std::vector<bool>{true});
    EXPECT_EQ(found("mirabelle"), Hashes{23});
    ASSERT_TRUE(fts.deleteCombinedHashes({23}));
    EXPECT_EQ(found("mirabelle"), Hashes{});
}

TEST_F(FullTextBalancerTest, RefoldRewritesEveryShardAndReportsFailures) {
    write(1, "/root/a", "Crème");
    write(2, "/root/b", "Ærø und Łódź");
    write(3, "/root/c", "already folded");
    CancellationToken token;
    EXPECT_EQ(fts.refoldAll(token), 2);
    EXPECT_EQ(fts.sqliteManager(1)->content(1), "creme /root/a a");
    EXPECT_EQ(fts.sqliteManager(2)->content(2), "aero und lodz /root/b b");
    EXPECT_EQ(fts.refoldAll(token), 0);

    // A shard that cannot be read makes the pass incomplete; the others are done.
    SqliteFtsDatabaseBalancer fresh(20, "/root", storage);
    write(5, "/root/e", "Éa");
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(ftsDir() / (std::string("7.sqlite") + suffix));
    blockShard(7);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fresh.refoldAll(token), std::nullopt);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.sqliteManager(5)->content(5), "ea /root/e e");
}

TEST_F(FullTextBalancerTest, CancelledPassesTouchNothing) {
    CancellationToken token;
    token.cancel();
    EXPECT_EQ(fts.refoldAll(token), std::nullopt);
    EXPECT_EQ(fts.repairTextLayerTails(token, [](const auto&) { return std::vector<RefoldedRow>{}; }), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(ftsDir()));
}

TEST_F(FullTextBalancerTest, TailRepairWritesWhatTheRepairGives) {
    write(4, "/root/scan.pdf", "page one\npage two");
    write(5, "/root/note.txt", "a\nb");
    CancellationToken token;
    std::vector<TextLayerTailCandidate> seen;
    const auto written = fts.repairTextLayerTails(token, [&](const std::vector<TextLayerTailCandidate>& candidates) {
        std::vector<RefoldedRow> rows;
        for (const auto& candidate : candidates) {
            seen.push_back(candidate);
            rows.push_back({candidate.rowId, candidate.content, "repaired"});
        }
        return rows;
    });
    EXPECT_EQ(written, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fileName, "scan.pdf");
    EXPECT_EQ(fts.sqliteManager(4)->content(4), "repaired");
}

TEST_F(FullTextBalancerTest, EmptiedHashesInShardOrder) {
    write(45, "/root/a", "x");
    write(20, "/root/b", "y");
    write(3, "/root/c", "z");
    for (std::uint32_t hash : {45u, 20u, 3u}) {
        SQLite::Database db(ftsDir() / (std::to_string(hash % 20) + ".sqlite"), SQLite::OPEN_READWRITE);
        db.exec("UPDATE ftsVirtualTable SET content = '' WHERE combinedHash = " + std::to_string(hash));
    }
    EXPECT_EQ(fts.emptiedCombinedHashes(), (std::vector<std::uint32_t>{20, 3, 45}));
}

TEST_F(FullTextBalancerTest, NumberSearchWithoutLongGroupOpensNothing) {
    EXPECT_TRUE(numbers.combinedHashes(query("12 34 ab"), 10).empty());
    EXPECT_FALSE(std::filesystem::exists(storage / "balanced_db_numbers_v9"));
}

} // namespace

const StopRequested neverStop = [] { return false; };

// FTS4 flushes its pending terms into one new segment per transaction, so the
// segments of a shard count the transactions that wrote it.
TEST_F(FullTextBalancerTest, DocumentsWrittenTogetherShareOneTransactionPerShardAndKind) {
    const std::vector<std::string> paths = {"/root/a.txt", "/root/b.txt", "/root/c.txt", "/root/d.txt"};
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    const std::vector<std::string> texts = {"Leuchtturm 4711 eins", "Leuchtturm 4711 zwei", "Leuchtturm 4711 drei",
                                            "Leuchtturm 4711 vier"};
    // Three documents of shard 3, one of shard 5.
    const std::vector<std::uint32_t> hashes = {3, 23, 43, 5};
    std::vector<DocumentTextRow> rows;
    for (std::size_t i = 0; i < paths.size(); ++i)
        rows.push_back({hashes[i], paths[i], names[i], texts[i], at(1), at(2), at(3)});

    EXPECT_EQ(fts.insertOrUpdateAll(rows), std::vector<bool>(4, true));
    EXPECT_EQ(numbers.insertOrUpdateAll(rows), std::vector<bool>(4, true));

    const auto segments = [&](const char* kind, const char* table, std::uint32_t shard) {
        SQLite::Database file((storage / kind / (std::to_string(shard) + ".sqlite")).string(), SQLite::OPEN_READONLY);
        return file.execAndGet(std::string("SELECT count(*) FROM ") + table + "_segdir").getInt();
    };
    EXPECT_EQ(segments("balanced_db_fts_v9", "ftsVirtualTable", 3), 1);
    EXPECT_EQ(segments("balanced_db_fts_v9", "ftsVirtualTable", 5), 1);
    EXPECT_EQ(segments("balanced_db_numbers_v9", "numbersVirtualTable", 3), 1);
    EXPECT_EQ(fts.search(query("leuchtturm"), 10, false, false).size(), 4u);
    EXPECT_EQ(numbers.combinedHashes(query("4711"), 10), (Hashes{3, 23, 43, 5}));

    // One document at a time: a transaction, and so a segment, each.
    write(63, "/root/e.txt", "Leuchtturm");
    write(83, "/root/f.txt", "Leuchtturm");
    EXPECT_EQ(segments("balanced_db_fts_v9", "ftsVirtualTable", 3), 3);

    // Compacting (a folder settles) merges them into one and gives the pages
    // freed back; what is found stays the same.
    for (int i = 0; i < 40; ++i)
        write(103 + 20 * i, "/root/g" + std::to_string(i) + ".txt", "Leuchtturm wort" + std::to_string(i) + " 4711");
    // Free pages in a quarter of the file's pages.
    const auto freeQuarters = [&](std::uint32_t shard) {
        SQLite::Database file((storage / "balanced_db_fts_v9" / (std::to_string(shard) + ".sqlite")).string(),
                              SQLite::OPEN_READONLY);
        return 4 * file.execAndGet("PRAGMA freelist_count").getInt() / file.execAndGet("PRAGMA page_count").getInt();
    };
    const auto found = fts.combinedHashes(query("leuchtturm"), 100);
    EXPECT_EQ(found.size(), 46u);
    EXPECT_TRUE(fts.compact(neverStop));
    EXPECT_TRUE(numbers.compact(neverStop));
    EXPECT_EQ(segments("balanced_db_fts_v9", "ftsVirtualTable", 3), 1);
    EXPECT_EQ(segments("balanced_db_numbers_v9", "numbersVirtualTable", 3), 1);
    EXPECT_EQ(freeQuarters(3), 0);
    EXPECT_EQ(fts.combinedHashes(query("leuchtturm"), 100), found);
    EXPECT_EQ(fts.combinedHashes(query("wort17"), 10), (Hashes{103 + 20 * 17}));
    EXPECT_EQ(numbers.combinedHashes(query("4711"), 100).size(), 44u);
}

namespace {

/// Shard 3 of the fixture's stores written one document at a time: a
/// segment per transaction (FTS4 merges each 16 of a level into one of the
/// next), and words enough that merging them takes SQLite many steps.
class StoppedMergeTest : public FullTextBalancerTest {
protected:
    static constexpr int documents = 300;

    void SetUp() override {
        for (int i = 0; i < documents; ++i) {
            std::string text = "Leuchtturm wort" + std::to_string(i) + " nummer " + std::to_string(100000 + i) +
                               (i % 2 ? " gerade" : " ungerade");
            for (int w = 0; w < 100; ++w) text += " begriff" + std::to_string((i * 100 + w) % 7919);
            write(3 + 20 * static_cast<std::uint32_t>(i), "/root/n" + std::to_string(i) + ".txt", text);
        }
    }

    int segments(const char* kind, const char* table) const {
        SQLite::Database file((storage / kind / "3.sqlite").string(), SQLite::OPEN_READONLY);
        return file.execAndGet(std::string("SELECT count(*) FROM ") + table + "_segdir").getInt();
    }
    int textSegments() const { return segments("balanced_db_fts_v9", "ftsVirtualTable"); }

    /// What the shard answers: the hashes of a few queries of either store.
    std::vector<Hashes> answers() {
        std::vector<Hashes> found;
        for (const char* word : {"leuchtturm", "gerade", "ungerade", "wort17", "wort299", "nummer", "begriff4711"})
            found.push_back(fts.combinedHashes(query(word), 1000));
        for (const char* digits : {"100017", "100299"}) found.push_back(numbers.combinedHashes(query(digits), 1000));
        return found;
    }
};

/// A stop that says stop at its `at`-th question (the first comes before
/// the merge starts) and counts the questions.
struct StopAt {
    int at;
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    bool operator()() const { return ++*asked >= at; }
};

} // namespace

// A quit while a shard merges: the merge ends at the next question, SQLite
// rolls back the step under way, the steps done before stay, and the shard
// answers what it answered before; a later merge completes with the same
// answers.
TEST_F(StoppedMergeTest, AMergeStoppedHalfwayKeepsItsStepsAnswersTheSameAndMergesLater) {
    const auto before = answers();
    ASSERT_EQ(before[0].size(), static_cast<std::size_t>(documents));
    const int segmentsBefore = textSegments();
    ASSERT_GT(segmentsBefore, 2);

    // Before the merge, and in its course.
    for (const int at : {1, 2, 10}) {
        const StopAt stop{at};
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(fts.sqliteManager(3)->compact(stop)) << "stopped at question " << at;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a stop is no failure";
        EXPECT_EQ(*stop.asked, at) << "no question after the stop";
        EXPECT_EQ(answers(), before);
    }
    // Once a step has committed (another connection sees fewer segments).
    SQLite::Database observer((ftsDir() / "3.sqlite").string(), SQLite::OPEN_READONLY);
    const auto segmentsNow = [&] { return observer.execAndGet("SELECT count(*) FROM ftsVirtualTable_segdir").getInt(); };
    const int segmentsInCourse = segmentsNow();
    EXPECT_FALSE(fts.sqliteManager(3)->compact([&] { return segmentsNow() < segmentsInCourse; }));
    EXPECT_LT(textSegments(), segmentsInCourse) << "the steps done stay";
    EXPECT_EQ(answers(), before);

    // The folder's merge asks before each shard too.
    const int segmentsStopped = textSegments();
    const StopAt atTheFourthShard{4};
    EXPECT_FALSE(fts.compact(atTheFourthShard));
    EXPECT_EQ(*atTheFourthShard.asked, 4);
    EXPECT_EQ(textSegments(), segmentsStopped);

    EXPECT_TRUE(fts.compact(neverStop));
    EXPECT_TRUE(numbers.compact(neverStop));
    EXPECT_EQ(textSegments(), 1);
    EXPECT_EQ(segments("balanced_db_numbers_v9", "numbersVirtualTable"), 1);
    EXPECT_EQ(answers(), before);
}

// Once a shard is merged, a small change costs what it changes: its segment
// waits beside the shard's large one, and small ones are merged among
// themselves, not into the large one (which would rewrite the shard's whole
// index at every change).
TEST_F(StoppedMergeTest, SmallChangesAfterAMergeLeaveTheLargeSegmentAsItIs) {
    ASSERT_TRUE(fts.compact(neverStop));
    ASSERT_EQ(textSegments(), 1);
    // The large segment's blocks (small ones are a root alone, or come after it).
    const auto largeSegment = [&] {
        SQLite::Database file((ftsDir() / "3.sqlite").string(), SQLite::OPEN_READONLY);
        return file
            .execAndGet("SELECT group_concat(start_block || ' ' || leaves_end_block || ' ' || end_block, ';') FROM "
                        "ftsVirtualTable_segdir WHERE start_block = (SELECT min(start_block) FROM "
                        "ftsVirtualTable_segdir WHERE start_block > 0)")
            .getString();
    };
    const std::string large = largeSegment();
    const auto before = answers();
    Hashes changed;
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t hash = i % 2 ? 3 + 20 * static_cast<std::uint32_t>(i) : 3 + 20 * (1000 + i);
        write(hash, "/root/klein" + std::to_string(i) + ".txt", "klein aenderung" + std::to_string(i));
        changed.insert(hash);
        ASSERT_TRUE(fts.compact(neverStop));
        ASSERT_EQ(largeSegment(), large) << "after change " << i;
    }
    EXPECT_LE(textSegments(), 10);
    EXPECT_EQ(fts.combinedHashes(query("klein"), 100), changed);
    EXPECT_EQ(fts.combinedHashes(query("aenderung7"), 10), (Hashes{3 + 20 * 7}));
    EXPECT_FALSE(fts.combinedHashes(query("wort7"), 100).contains(3 + 20 * 7))
        << "a rewritten document keeps only its new words";
    EXPECT_TRUE(fts.combinedHashes(query("wort8"), 100).contains(3 + 20 * 8));
    EXPECT_EQ(fts.combinedHashes(query("leuchtturm"), 1000).size(), before[0].size() - 10);
}

namespace {

/// Shard 3 written until its full text holds largeShardBytes also once its
/// segments are merged (a transaction a document: twice as many before; its
/// digits grow as large), and a document in shard 4.
class LargeShardMergeTest : public FullTextBalancerTest {
protected:
    void SetUp() override {
        std::uint32_t state = 12345;
        for (int i = 0; fileFacts("balanced_db_fts_v9").bytes < 2 * largeShardBytes; ++i) {
            std::string text = "leuchtturm wort" + std::to_string(i) + " nummer " + std::to_string(100000 + i);
            for (int w = 0; w < 150; ++w) {
                state = state * 1103515245u + 12345u;
                text += " t" + std::to_string(state % 1000003);
            }
            write(3 + 20 * static_cast<std::uint32_t>(i), "/root/n" + std::to_string(i) + ".txt", text);
            documents = i + 1;
        }
        write(4, "/root/klein.txt", "leuchtturm klein 100000");
    }

    struct FileFacts {
        std::int64_t bytes = 0;
        int pageSize = 0;
        std::string journalMode;
    };
    FileFacts fileFacts(const char* kind, const char* shard = "3.sqlite") const {
        if (!std::filesystem::exists(storage / kind / shard)) return {};
        SQLite::Database file((storage / kind / shard).string(), SQLite::OPEN_READWRITE);
        const int pageSize = file.execAndGet("PRAGMA page_size").getInt();
        return {pageSize * file.execAndGet("PRAGMA page_count").getInt64(), pageSize,
                file.execAndGet("PRAGMA journal_mode").getString()};
    }

    std::vector<Hashes> answers() {
        std::vector<Hashes> found;
        for (const char* word : {"leuchtturm", "wort17", "nummer"}) found.push_back(fts.combinedHashes(query(word), 5000));
        for (const char* digits : {"100017", "100000"}) found.push_back(numbers.combinedHashes(query(digits), 5000));
        return found;
    }

    int documents = 0;
};

} // namespace

// A shard gets large pages as soon as its writes take it past the size for
// them, so the rewrite costs about that size once (a fill grows a shard far
// beyond it before the folder settles); a small shard keeps its small pages,
// and the shard answers as before, its log on, also after a reopen.
TEST_F(LargeShardMergeTest, AShardThatGrowsLargeGetsLargePagesAsItIsWritten) {
    const auto before = answers();
    ASSERT_EQ(before[0].size(), static_cast<std::size_t>(documents) + 1);
    for (const char* kind : {"balanced_db_fts_v9", "balanced_db_numbers_v9"}) {
        const auto large = fileFacts(kind);
        EXPECT_EQ(large.pageSize, largeShardPageSize) << kind;
        EXPECT_EQ(large.journalMode, "wal") << kind;
        EXPECT_EQ(fileFacts(kind, "4.sqlite").pageSize, newShardPageSize) << kind << ": below the size";
    }
    EXPECT_TRUE(fts.compact(neverStop));
    EXPECT_TRUE(numbers.compact(neverStop));
    EXPECT_EQ(answers(), before);
    ASSERT_TRUE(fts.sqliteManager(3)->insertOrUpdate("/root/neu.txt", "neu.txt", 3 + 20 * 9999, "leuchtturm neu",
                                                     at(1), at(2), at(3)));
    fts.closeStores();
    auto after = answers();
    EXPECT_TRUE(after[0].contains(3 + 20 * 9999));
    after[0].erase(3 + 20 * 9999);
    EXPECT_EQ(after, before) << "after a reopen";
}

// A large shard that still has small pages (an earlier version left it so:
// the number shard's rows copied into a new file of small pages) gets large
// ones at its merge; a stop in the middle of the rewrite leaves it as it was,
// its log on.
TEST_F(LargeShardMergeTest, ALargeShardWithSmallPagesGetsLargeOnesAtItsMergeAndAStopLeavesItAsItWas) {
    const auto before = answers();
    numbers.closeStores();
    const auto numbersDir = storage / "balanced_db_numbers_v9";
    {
        SQLite::Database file((numbersDir / "copy.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        file.exec("PRAGMA page_size=" + std::to_string(newShardPageSize));
        file.exec("PRAGMA journal_mode=WAL");
        file.exec("ATTACH DATABASE '" + (numbersDir / "3.sqlite").string() + "' AS large");
        file.exec("CREATE VIRTUAL TABLE main.numbersVirtualTable USING fts4(content, combinedHash, urlPath, fileName, "
                  "creationDate, modificationDate, contentCreated)");
        file.exec("INSERT INTO main.numbersVirtualTable (docid, content, combinedHash, urlPath, fileName, creationDate, "
                  "modificationDate, contentCreated) SELECT docid, content, combinedHash, urlPath, fileName, "
                  "creationDate, modificationDate, contentCreated FROM large.numbersVirtualTable");
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(numbersDir / ("3.sqlite" + std::string(suffix)));
    std::filesystem::rename(numbersDir / "copy.sqlite", numbersDir / "3.sqlite");
    const char* kind = "balanced_db_numbers_v9";
    ASSERT_EQ(fileFacts(kind).pageSize, newShardPageSize);
    ASSERT_GE(fileFacts(kind).bytes, largeShardBytes);
    ASSERT_EQ(answers(), before);

    // Stopped in the rewrite: once the file's header (its write version at
    // offset 18) says it has left WAL mode for it.
    const auto inRewrite = [file = numbersDir / "3.sqlite"] {
        std::ifstream header(file, std::ios::binary);
        char bytes[19] = {};
        header.read(bytes, sizeof bytes);
        return bytes[18] == 1;
    };
    bool stopped = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(numbers.sqliteManager(3)->compact([&] { return stopped = inRewrite(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a stop is no failure";
    EXPECT_TRUE(stopped) << "the stop came in the rewrite";
    EXPECT_EQ(fileFacts(kind).pageSize, newShardPageSize);
    EXPECT_EQ(fileFacts(kind).journalMode, "wal");
    EXPECT_FALSE(std::filesystem::exists(numbersDir / "3.sqlite-journal"));
    EXPECT_EQ(answers(), before);

    EXPECT_TRUE(numbers.compact(neverStop));
    EXPECT_EQ(fileFacts(kind).pageSize, largeShardPageSize);
    EXPECT_EQ(fileFacts(kind).journalMode, "wal");
    EXPECT_EQ(answers(), before);
}

// A process killed in the middle of a merge (steps of it committed, the one
// under way open, pages of it possibly in the log) loses nothing either: the
// next open of the shard answers as before, and its merge then completes with
// the same answers.
TEST_F(StoppedMergeTest, AProcessKilledInTheMiddleOfAMergeLosesNothing) {
    const auto before = answers();
    const int segmentsBefore = textSegments();
    fts.closeStores();
    numbers.closeStores();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Once a step of the merge has committed (another connection sees
        // fewer segments), at the next question: tell the parent, then wait
        // to be killed.
        FtsSqlite shard(3, "/root", storage);
        SQLite::Database observer((ftsDir() / "3.sqlite").string(), SQLite::OPEN_READONLY);
        shard.compact([&] {
            if (observer.execAndGet("SELECT count(*) FROM ftsVirtualTable_segdir").getInt() < segmentsBefore) {
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
                for (;;) ::pause();
            }
            return false;
        });
        ::_exit(1); // the merge ended before a step of it was seen
    }
    ::close(ready[1]);
    char byte = 0;
    const bool inMerge = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(inMerge) << "the child ended with " << status << " before it was in the merge";

    EXPECT_LT(textSegments(), segmentsBefore);
    EXPECT_EQ(answers(), before);
    {
        SQLite::Database file((ftsDir() / "3.sqlite").string(), SQLite::OPEN_READWRITE);
        file.exec("INSERT INTO ftsVirtualTable (ftsVirtualTable) VALUES ('integrity-check')");
    }
    EXPECT_TRUE(fts.compact(neverStop));
    EXPECT_EQ(textSegments(), 1);
    EXPECT_EQ(answers(), before);
}

// A process killed while its shard's log holds frames not yet written back
// (the automatic checkpoint has run several times, and the size limit has
// cut the log back), or killed in the checkpoint that truncates the log,
// loses no document: the next open finds every one. The log it leaves is
// bounded, so a quit's checkpoint has little to write.
TEST_F(FullTextBalancerTest, AProcessKilledWithWritesInItsLogOrInItsCheckpointLosesNothing) {
    constexpr std::uint32_t documents = 400;
    const auto wal = ftsDir() / "3.sqlite-wal";
    for (const bool inCheckpoint : {false, true}) {
        SCOPED_TRACE(inCheckpoint ? "killed in the checkpoint" : "killed after its writes");
        fts.closeStores();
        std::filesystem::remove_all(storage);

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // One transaction a document, as documents that finish one by one are saved.
            FtsSqlite shard(3, "/root", storage);
            for (std::uint32_t i = 0; i < documents; ++i) {
                std::string text = "Leuchtturm wort" + std::to_string(i);
                for (int w = 0; w < 60; ++w) text += " begriff" + std::to_string((i * 60 + w) % 7919);
                const std::string name = "n" + std::to_string(i) + ".txt";
                if (!shard.insertOrUpdate("/root/" + name, name, 3 + 20 * i, text, at(1), at(2), at(3))) ::_exit(2);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            for (;;) inCheckpoint ? (void)shard.checkpoint() : (void)::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool written = ::read(ready[0], &byte, 1) == 1;
        ::kill(child, SIGKILL);
        ::close(ready[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(written) << "the child ended with " << status << " before its writes were done";

        std::error_code missing;
        const auto walBytes = std::filesystem::file_size(wal, missing);
        if (!inCheckpoint) {
            EXPECT_GT(walBytes, 0u) << "the log held frames when the process was killed";
        }
        EXPECT_LE(missing ? 0 : walBytes, static_cast<std::uintmax_t>(walSizeLimitBytes));
        EXPECT_EQ(fts.combinedHashes(query("leuchtturm"), 1000).size(), documents);
        EXPECT_EQ(fts.combinedHashes(query("wort399"), 10), (Hashes{3 + 20 * 399}));
        EXPECT_TRUE(fts.checkpoint());
        EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    }
}
