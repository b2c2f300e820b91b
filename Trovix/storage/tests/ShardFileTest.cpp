// A shard's file is made by the first write that needs it: reads and
// removals on a folder without files answer as empty shards and make none,
// and a write makes only its own shard's file, whose rows every later read
// finds (also after a search found the shard empty, and after a reopen).

#include "ShardKindDrivers.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsSqlite.hpp"
#include "Trovix/storage/NumbersSqlite.hpp"
#include "Trovix/storage/OcrRectsSqliteManager.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace trovix::storage {
namespace {

constexpr std::uint32_t writtenShard = 3;

// The database files under the kind's directory (logs left aside).
std::set<std::string> shardFiles(const std::filesystem::path& storage, ShardKind kind) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(kindDirectory(storage, kind), error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".sqlite") names.insert(it->path().filename().string());
    return names;
}

class ShardFileTest : public ::testing::TestWithParam<ShardKind> {
protected:
    testsupport::ManualTime time;
    testsupport::TempHome home;
    testing::Folder folder;
};

TEST_P(ShardFileTest, OnlyTheFirstWriteOfAShardMakesItsFile) {
    testing::KindDriver kind = testing::driver(GetParam(), folder);
    const auto storage = home.scratch() / "folder";
    const std::uint32_t hash = writtenShard + shardCount * 7;

    ::testing::internal::CaptureStdout();
    kind.open(storage, nullptr);
    EXPECT_FALSE(kind.read(hash));
    EXPECT_TRUE(kind.remove(hash)) << "a removal from shards without files succeeds";
    EXPECT_FALSE(std::filesystem::exists(kindDirectory(storage, GetParam())))
        << "reads and removals make no file, nor the kind's directory";

    ASSERT_TRUE(kind.write(hash));
    EXPECT_TRUE(kind.read(hash)) << "found although the read before found the shard empty";
    EXPECT_EQ(shardFiles(storage, GetParam()), std::set<std::string>{"3.sqlite"});

    kind.close();
    kind.open(storage, nullptr);
    EXPECT_TRUE(kind.read(hash));
    EXPECT_FALSE(kind.read(hash + 1));
    ASSERT_TRUE(kind.remove(hash));
    EXPECT_FALSE(kind.read(hash));
    ASSERT_TRUE(kind.write(hash + shardCount));
    EXPECT_TRUE(kind.read(hash + shardCount)) << "the file made by the first write is written again";
    kind.close();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("openDatabaseFile"), std::string::npos) << output;
    EXPECT_EQ(shardFiles(storage, GetParam()), std::set<std::string>{"3.sqlite"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShardFileTest,
                         ::testing::Values(ShardKind::items, ShardKind::fullText, ShardKind::numbers,
                                           ShardKind::ocrRects),
                         [](const auto& info) { return std::string(kindDirectoryName(info.param)); });

// Each store on a missing file: every read gives the empty shard's answer
// (not a failure), upkeep passes find nothing to do, and no file appears.
TEST(ShardFileStoresTest, AStoreWithoutItsFileAnswersAsAnEmptyShard) {
    testsupport::TempHome home;
    const auto storage = home.scratch() / "folder";
    const std::set<std::uint32_t> hashes{writtenShard, writtenShard + shardCount};
    ::testing::internal::CaptureStdout();
    {
        FtsSqlite fts(writtenShard, "/root", storage);
        EXPECT_FALSE(fts.isOpen()) << "not kept: the next lease looks for the file again";
        EXPECT_EQ(fts.sizeHint(), 0) << "empty, not unknown";
        EXPECT_EQ(fts.refoldCandidates(), std::vector<RefoldCandidate>());
        EXPECT_EQ(fts.applyRefold({{1, "neu", "alt"}}), 0);
        EXPECT_TRUE(fts.textLayerTailCandidates().has_value());
        EXPECT_EQ(fts.emptiedCombinedHashes(), std::vector<std::uint32_t>());
        EXPECT_TRUE(fts.rowPaths(hashes).has_value());
        EXPECT_TRUE(fts.deleteCombinedHashes(hashes));
        EXPECT_TRUE(fts.checkpoint());
        EXPECT_TRUE(fts.compact([] { return false; }));
    }
    {
        NumbersSqlite numbers(writtenShard, "/root", storage);
        EXPECT_TRUE(numbers.rowPaths(hashes).has_value());
        EXPECT_TRUE(numbers.deleteCombinedHashes(hashes));
    }
    {
        OcrRectsSqliteManager ocr(writtenShard, "/root", storage);
        bool complete = false;
        EXPECT_TRUE(ocr.ocrRects(writtenShard, 0, &complete).empty());
        EXPECT_TRUE(complete) << "an empty page may be cached";
        EXPECT_EQ(ocr.removeDuplicateRows(), 0);
        EXPECT_EQ(ocr.refoldCandidates(), std::vector<RefoldCandidate>());
        EXPECT_EQ(ocr.applyRefold({{1, "neu", "alt"}}), 0);
        // Replacing a document's rectangles by none leaves nothing to remove.
        OcrRectsDataPackage none{testing::fileItem("/root/a.pdf", writtenShard), writtenShard,
                                 std::unordered_set<OcrRectDisplayResult>()};
        EXPECT_TRUE(ocr.createOcrRectItem(none));
    }
    {
        PimItemSqliteManager_v2 items(writtenShard, "/root", storage);
        EXPECT_FALSE(items.isOpen());
        const auto all = items.getAllUrlPaths();
        ASSERT_TRUE(all.has_value()) << "an empty shard, not an unreadable one";
        EXPECT_TRUE(all->combinedUrlHashesDict.empty());
        EXPECT_EQ(items.pathsOfRows(writtenShard), std::vector<std::string>());
        EXPECT_TRUE(items.markSynced(hashes));
        EXPECT_TRUE(items.markTombstone(hashes));
        EXPECT_TRUE(items.purgeTombstones(hashes));
        EXPECT_TRUE(items.markAllSyncedAndPurgeTombstones());
        EXPECT_TRUE(items.dirtyItems().empty());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing failed";
    EXPECT_FALSE(std::filesystem::exists(storage));
}

// A shard whose file can't be made (its kind's directory is a file) still
// reads as empty, and its write reports the failure.
TEST(ShardFileStoresTest, AWriteThatCannotMakeTheFileFails) {
    testsupport::TempHome home;
    const auto storage = home.scratch() / "folder";
    std::filesystem::create_directories(storage);
    std::ofstream(kindDirectory(storage, ShardKind::fullText)) << "blocked";
    ::testing::internal::CaptureStdout();
    FtsSqlite fts(writtenShard, "/root", storage);
    EXPECT_EQ(fts.sizeHint(), 0);
    EXPECT_FALSE(fts.insertOrUpdate("/root/a.txt", "a.txt", writtenShard, "text", {}, {}, {}));
    EXPECT_EQ(fts.sizeHint(), -1) << "after a failed open the shard counts as unknown";
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("openDatabaseFile"), std::string::npos) << output;
}

} // namespace
} // namespace trovix::storage
