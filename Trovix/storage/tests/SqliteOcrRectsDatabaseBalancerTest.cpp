/*
 * Runs the shard balancer against real SQLite files in a temporary home and checks that its
 * in-memory answers stay in step with what is stored. Tests write documents with insert or
 * insertAll, then read them back as rects, text lines or folded lines. Whether a page came from
 * memory is judged by the line the balancer prints to stdout, by cachedPageCount and by
 * cacheGeneration. Later tests cover a read that overlaps a write, a shard that cannot be opened,
 * eviction, cancellation and the passes that remove duplicates or refold text.
 */
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"

#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/OcrRectsSqliteManager.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace trovix::storage {
namespace {

// The optional raw text is what lets two boxes with the same page, text and position stay separate
// in an unordered_set; the duplicate tests depend on that.
OcrRectDisplayResult box(std::int64_t page, std::string text, double x, double y,
                         std::optional<std::string> raw = std::nullopt) {
    // Corners run (x, y), (x + 0.1, y), (x + 0.1, y + 0.05), (x, y + 0.05). y grows upwards, so
    // the top edge lies at y + 0.05.
    return OcrRectDisplayResult{x, y,        x + 0.1,         y,    x + 0.1,       y + 0.05,
                                x, y + 0.05, std::move(text), page, std::move(raw)};
}

OcrRectsDataPackage package(std::uint32_t hash, std::unordered_set<OcrRectDisplayResult> boxes) {
    // Path and id are derived from the hash alone, so a second package with the same hash stands
    // for the same document and replaces its rows on insert.
    const std::string path = "/docs/" + std::to_string(hash) + ".pdf";
    const platform::WallTime t{};
    return OcrRectsDataPackage{PimItem(stableUuid(path), path, "x.pdf", hash, 0, 1, t, t, t, PimItemTypes::file,
                                       SearchResultTypes::normal, PimItemProcessingStates::complete, "/docs",
                                       std::nullopt, std::nullopt),
                               hash, std::move(boxes)};
}

// Sorting makes the result comparable, since the set has no fixed order. Equal texts are kept, so
// stored duplicates remain visible.
std::vector<std::string> texts(const std::unordered_set<OcrRect>& rects) {
    std::vector<std::string> out;
    for (const auto& r : rects) out.push_back(r.ocrContent());
    std::sort(out.begin(), out.end());
    return out;
}

using testsupport::waitUntil;

// Each test gets its own home and balancer. Member order matters: storageDirectory is built from
// home, and make() reads storageDirectory; in reverse, the balancer is destroyed before the
// temporary home.
class SqliteOcrRectsDatabaseBalancerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storageDirectory = home.scratch() / "_docs";
    std::unique_ptr<SqliteOcrRectsDatabaseBalancer> balancer = make();

    std::unique_ptr<SqliteOcrRectsDatabaseBalancer> make(std::size_t maxPages = 256) {
        return std::make_unique<SqliteOcrRectsDatabaseBalancer>("/docs", storageDirectory, maxPages);
    }
    std::filesystem::path shardFile(std::uint32_t shard) const {
        return shardFilePath(storageDirectory, ShardKind::ocrRects, shard);
    }
    // Output of one page read: the lines it printed.
    std::string readPage(std::uint32_t hash, std::int64_t page, std::unordered_set<OcrRect>* result = nullptr) {
        ::testing::internal::CaptureStdout();
        // Both the lookup and any shard access happen inside the capture, so the returned text
        // holds everything the read printed.
        auto rects = balancer->ocrRects(hash, page);
        if (result) *result = rects;
        return ::testing::internal::GetCapturedStdout();
    }
    // A hit is recognised by the start of the printed text, so changing that message in the
    // balancer breaks these tests.
    static bool isHit(const std::string& output) { return output.starts_with("Cache-Hit für"); }
};

TEST_F(SqliteOcrRectsDatabaseBalancerTest, DocumentRoundTripAndDuplicateRemoval) {
    // The first two boxes differ in their raw text alone, so three rows are stored: two on page 0
    // and one on page 1.
    balancer->insert(package(41, {box(0, "rechnung", 0.1, 0.2, "Rechnung"), box(0, "rechnung", 0.1, 0.2, "rechnung."),
                                  box(1, "summe", 0.1, 0.5)}));
    balancer->insert(package(7, {box(0, "anderes", 0.1, 0.2)}));
    EXPECT_TRUE(std::filesystem::exists(shardFile(1)));
    EXPECT_TRUE(std::filesystem::exists(shardFile(7)));

    // This read also puts page 0 into the cache, which the check after the duplicate removal
    // relies on.
    EXPECT_EQ(texts(balancer->ocrRects(41, 0)), (std::vector<std::string>{"rechnung", "rechnung"}));
    EXPECT_EQ(balancer->allOcrRects(41).size(), 3u);
    auto lines = balancer->textLines(41, 1, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "summe");
    // The box starts at y = 0.5 and is 0.05 high, so its top is 0.55.
    EXPECT_DOUBLE_EQ(lines[0].topY, 0.55);
    // With true the page index no longer limits the result: page 0 holds two lines, yet all three
    // of the document come back.
    EXPECT_EQ(balancer->textLines(41, 0, true).size(), 3u);
    EXPECT_EQ(balancer->transcriptSearchResults(41).size(), 3u);

    CancellationToken token;
    // The two "rechnung" rows count as duplicates despite different raw texts. One is removed, and
    // a second pass finds nothing more.
    EXPECT_EQ(balancer->removeDuplicateRows(token), 1);
    EXPECT_EQ(texts(balancer->ocrRects(41, 0)), (std::vector<std::string>{"rechnung"}))
        << "the cleaned shard's cached page was dropped";
    EXPECT_EQ(balancer->transcriptSearchResults(7).size(), 1u);
    EXPECT_EQ(balancer->removeDuplicateRows(token), 0);
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, FoldedLinesHeldInMemoryFollowEveryWriteOfTheBalancer) {
    // Documents 41 and 61 share shard 1, 42 is in shard 2.
    const auto lines = [&] {
        std::map<std::uint32_t, std::vector<std::string>> found;
        balancer->foldedLines({41, 61, 42}, [&](std::uint32_t hash, const auto& folded) {
            // An entry is created when a line is pushed, so a document without lines is missing
            // from the map instead of appearing with an empty list.
            for (const auto& line : folded) found[hash].push_back(line.text);
        });
        return found;
    };
    using Lines = std::map<std::uint32_t, std::vector<std::string>>;
    // The first read of each state reads the statements, the second the shards
    // whole, the third answers from memory.
    const auto expectLines = [&](const Lines& expected, const char* after) {
        for (int run = 0; run < 3; ++run) EXPECT_EQ(lines(), expected) << after << ", run " << run;
    };
    balancer->insert(package(41, {box(0, "rechnung", 0.1, 0.2)}));
    balancer->insert(package(42, {box(0, "vertrag", 0.1, 0.2)}));
    expectLines({{41, {"rechnung"}}, {42, {"vertrag"}}}, "no write");

    balancer->insert(package(61, {box(0, "neu", 0.1, 0.2)}));
    expectLines({{41, {"rechnung"}}, {42, {"vertrag"}}, {61, {"neu"}}}, "a document added");
    // insertAll reports one result per package. Document 41 is already stored, so its old line
    // must vanish from the folded lines as well.
    EXPECT_EQ(balancer->insertAll({package(41, {box(0, "ersetzt", 0.1, 0.2)})}), std::vector<bool>{true});
    expectLines({{41, {"ersetzt"}}, {42, {"vertrag"}}, {61, {"neu"}}}, "a document replaced");
    balancer->deleteOcrRects({42});
    expectLines({{41, {"ersetzt"}}, {61, {"neu"}}}, "a document removed");
    // Replaces "neu" with two rows that differ in raw text alone. The text is stored as given,
    // with umlaut and capital, which leaves work for both passes below.
    balancer->insert(package(61, {box(0, "Größe", 0.1, 0.2), box(0, "Größe", 0.1, 0.2, "G")}));
    expectLines({{41, {"ersetzt"}}, {61, {"Größe", "Größe"}}}, "rows stored twice");
    const CancellationToken token;
    EXPECT_EQ(balancer->removeDuplicateRows(token), 1);
    expectLines({{41, {"ersetzt"}}, {61, {"Größe"}}}, "duplicates removed");
    // One row is left to change, "Größe" to "groesse"; the other stored line already equals its
    // folding.
    EXPECT_EQ(balancer->refoldAll(token), 1);
    expectLines({{41, {"ersetzt"}}, {61, {"groesse"}}}, "refolded");
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, SecondReadOfAPageComesFromTheCache) {
    balancer->insert(package(41, {box(2, "a", 0.1, 0.1)}));
    std::unordered_set<OcrRect> first, second;
    // A miss prints two lines, the second with the number of rects read; a hit prints a single
    // line.
    EXPECT_EQ(readPage(41, 2, &first),
              "Cache-Miss für combinedHash: 41, pageIndex: 2\nVerlassen combinedHash: 41, pageIndex: 2, result: 1\n");
    std::filesystem::remove_all(storageDirectory); // the shard file is not needed any more
    EXPECT_EQ(readPage(41, 2, &second), "Cache-Hit für combinedHash: 41, pageIndex: 2\n");
    EXPECT_EQ(first, second);
    // Answering from memory must not open the shard either, as that could create the file again.
    EXPECT_FALSE(std::filesystem::exists(shardFile(1)));
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, InsertForgetsOnlyThatDocumentsPages) {
    balancer->insert(package(41, {box(0, "a", 0.1, 0.1), box(1, "b", 0.1, 0.1)}));
    balancer->insert(package(42, {box(0, "c", 0.1, 0.1)}));
    readPage(41, 0);
    readPage(41, 1);
    readPage(42, 0);
    EXPECT_EQ(balancer->cachedPageCount(), 3u);
    balancer->insert(package(41, {box(0, "neu", 0.1, 0.1)}));
    // Both cached pages of 41 go, although the new version has just page 0, and the page of 42
    // stays: 3 - 2 = 1.
    EXPECT_EQ(balancer->cachedPageCount(), 1u);
    EXPECT_TRUE(isHit(readPage(42, 0)));
    std::unordered_set<OcrRect> rects;
    EXPECT_FALSE(isHit(readPage(41, 0, &rects)));
    EXPECT_EQ(texts(rects), (std::vector<std::string>{"neu"}));
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, ReadOverlappingAnInvalidationIsNotCached) {
    balancer->insert(package(41, {box(0, "a", 0.1, 0.1)}));
    auto shard = balancer->semaphore(1);
    shard->wait(); // hold shard 1 so the read stops before opening it
    std::unordered_set<OcrRect> rects;
    std::thread reader([&] { rects = balancer->ocrRects(41, 0); });
    // One waiter means the reader has begun its read and is blocked on the shard. Without this
    // wait the insert could finish before the read starts, and nothing would overlap.
    waitUntil([&] { return shard->waiterCount() == 1; });
    // This insert must go to a different shard, because shard 1 is held by this thread and
    // inserting there would block.
    balancer->insert(package(62, {box(0, "other", 0.1, 0.1)})); // another shard: an invalidation meanwhile
    shard->signal();
    reader.join();
    // The reader still gets its correct rows; they are just not kept, since the generation moved
    // on during the read. The next read misses and fills the cache, and the one after it hits.
    EXPECT_EQ(texts(rects), (std::vector<std::string>{"a"}));
    EXPECT_EQ(balancer->cachedPageCount(), 0u);
    EXPECT_FALSE(isHit(readPage(41, 0)));
    EXPECT_TRUE(isHit(readPage(41, 0)));
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, DeleteVisitsEachShardAndInvalidatesOnce) {
    for (std::uint32_t hash : {41u, 61u, 42u, 43u}) balancer->insert(package(hash, {box(0, "x", 0.1, 0.1)}));
    readPage(43, 0);
    const auto before = balancer->cacheGeneration();
    balancer->deleteOcrRects({41, 61, 42, 43});
    // Four documents in three shards raise the generation by one, not once per document or shard.
    EXPECT_EQ(balancer->cacheGeneration(), before + 1);
    for (std::uint32_t hash : {41u, 61u, 42u, 43u}) EXPECT_TRUE(balancer->allOcrRects(hash).empty()) << hash;
    EXPECT_EQ(balancer->cachedPageCount(), 0u);

    balancer->invalidateCache({});
    EXPECT_EQ(balancer->cacheGeneration(), before + 2) << "an empty set still bumps the generation";
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, FailedOpenIsNotCached) {
    // SQLite cannot open a directory as a database, so this forces the open to fail.
    std::filesystem::create_directories(shardFile(1)); // a folder where the shard file should be
    std::unordered_set<OcrRect> rects;
    ::testing::internal::CaptureStdout();
    rects = balancer->ocrRects(41, 0);
    const auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rects.empty());
    EXPECT_NE(output.find("ocr openDatabaseFile "), std::string::npos);
    EXPECT_EQ(balancer->cachedPageCount(), 0u);

    std::filesystem::remove(shardFile(1));
    // Writes through a separate manager, so the balancer is not told and invalidates nothing. Had
    // the empty result of the failed read been cached, the next read would be a hit without rows.
    OcrRectsSqliteManager(1, "/docs", storageDirectory).createOcrRectItem(package(41, {box(0, "da", 0.1, 0.1)}));
    EXPECT_FALSE(isHit(readPage(41, 0, &rects)));
    EXPECT_EQ(texts(rects), (std::vector<std::string>{"da"}));
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, CacheKeepsTheMostRecentlyUsedPages) {
    // With room for two pages, the third distinct page forces an eviction.
    balancer = make(2);
    balancer->insert(package(41, {box(0, "a", 0.1, 0.1), box(1, "b", 0.1, 0.1), box(2, "c", 0.1, 0.1)}));
    readPage(41, 0);
    readPage(41, 1);
    EXPECT_TRUE(isHit(readPage(41, 0))); // page 0 is now the most recent
    readPage(41, 2);                     // evicts page 1
    EXPECT_EQ(balancer->cachedPageCount(), 2u);
    EXPECT_TRUE(isHit(readPage(41, 0)));
    EXPECT_TRUE(isHit(readPage(41, 2)));
    // Must come last: this miss loads page 1 again and would push out one of the pages checked
    // above.
    EXPECT_FALSE(isHit(readPage(41, 1)));
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, RepairPassWithABrokenShardVisitsAllAndReportsFailure) {
    balancer->insert(package(41, {box(0, "a", 0.1, 0.1), box(0, "a", 0.1, 0.1, "A")}));
    balancer->insert(package(59, {box(0, "b", 0.1, 0.1), box(0, "b", 0.1, 0.1, "B")}));
    // Shard 7 lies between the shards of 41 and 59, so the pass meets the failure midway.
    std::filesystem::create_directories(shardFile(7));
    CancellationToken token;
    ::testing::internal::CaptureStdout();
    // An empty result means the pass was not completed, even though rows were removed in the
    // healthy shards; 0 would mean a full pass with nothing to do.
    EXPECT_FALSE(balancer->removeDuplicateRows(token).has_value());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(balancer->allOcrRects(41).size(), 1u);
    EXPECT_EQ(balancer->allOcrRects(59).size(), 1u) << "shards after the broken one are cleaned too";
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, CancelledTokenStopsThePasses) {
    balancer->insert(package(41, {box(0, "a", 0.1, 0.1), box(0, "a", 0.1, 0.1, "A")}));
    CancellationToken token;
    token.cancel();
    EXPECT_FALSE(balancer->removeDuplicateRows(token).has_value());
    EXPECT_FALSE(balancer->refoldAll(token).has_value());
    // Both duplicate rows are still there, so the cancelled pass changed nothing.
    EXPECT_EQ(balancer->allOcrRects(41).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(shardFile(0))) << "nothing was opened";
}

TEST_F(SqliteOcrRectsDatabaseBalancerTest, RefoldRewritesOldFoldingsAndReportsTheCount) {
    CancellationToken token;
    balancer->insert(package(41, {box(0, "plain", 0.1, 0.1)}));
    EXPECT_EQ(balancer->refoldAll(token), 0) << "no candidates anywhere";

    // Only "Größe" differs from its folding, so the count is 1 and "ok" is left as it is.
    balancer->insert(package(42, {box(0, "Größe", 0.1, 0.1), box(0, "ok", 0.2, 0.1)}));
    readPage(42, 0);
    auto count = balancer->refoldAll(token);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 1);
    std::unordered_set<OcrRect> rects;
    EXPECT_FALSE(isHit(readPage(42, 0, &rects))) << "the shard's cached pages were dropped";
    EXPECT_EQ(texts(rects), (std::vector<std::string>{"groesse", "ok"}));
    // Folded text folds to itself, so repeating the pass finds no candidates.
    EXPECT_EQ(balancer->refoldAll(token), 0);
}

} // namespace
} // namespace trovix::storage
