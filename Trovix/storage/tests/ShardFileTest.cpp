// A shard's file is made by the first write that needs it: reads and
// removals on a folder without files answer as empty shards and make none,
// and a write makes only its own shard's file, whose rows every later read
// finds (also after a search found the shard empty, and after a reopen). A
// new file has the small pages of newShardPageSize; a folder that an earlier
// version stored with all its files and larger pages is used as it is; and a
// process killed in a shard's first write leaves a shard the next one uses.

#include "ShardKindDrivers.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsSqlite.hpp"
#include "Trovix/storage/NumbersSqlite.hpp"
#include "Trovix/storage/OcrRectsSqliteManager.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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

int pageSizeOf(const std::filesystem::path& file) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    return db.execAndGet("PRAGMA page_size").getInt();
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
    EXPECT_EQ(pageSizeOf(shardFilePath(storage, GetParam(), writtenShard)), newShardPageSize);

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

// As an earlier version left a folder: every shard's file made at the
// folder's start, with SQLite's default page size, and documents in them.
TEST_P(ShardFileTest, AFolderStoredWithAllItsShardsIsUsedAsItIs) {
    testing::KindDriver kind = testing::driver(GetParam(), folder);
    const auto storage = home.scratch() / "folder";
    constexpr int storedPageSize = 4096;
    std::filesystem::create_directories(kindDirectory(storage, GetParam()));
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
        SQLite::Database made(shardFilePath(storage, GetParam(), shard), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        made.exec("PRAGMA page_size=" + std::to_string(storedPageSize));
        made.exec("PRAGMA journal_mode=WAL");
    }
    for (std::uint32_t shard = 0; shard < shardCount; ++shard)
        ASSERT_TRUE(kind.writeToStore(storage, shard + shardCount)) << shard;
    const auto stored = shardFiles(storage, GetParam());
    ASSERT_EQ(stored.size(), shardCount);

    ::testing::internal::CaptureStdout();
    kind.open(storage, nullptr);
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) EXPECT_TRUE(kind.read(shard + shardCount)) << shard;
    const std::uint32_t added = writtenShard + 2 * shardCount;
    const std::uint32_t removed = writtenShard + shardCount;
    ASSERT_TRUE(kind.write(added));
    ASSERT_TRUE(kind.remove(removed));
    kind.close();
    kind.open(storage, nullptr);
    EXPECT_TRUE(kind.read(added));
    EXPECT_FALSE(kind.read(removed));
    EXPECT_TRUE(kind.read(writtenShard + 1 + shardCount)) << "the shard beside it keeps its document";
    kind.close();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("openDatabaseFile"), std::string::npos) << output;
    EXPECT_EQ(shardFiles(storage, GetParam()), stored);
    for (std::uint32_t shard = 0; shard < shardCount; ++shard)
        EXPECT_EQ(pageSizeOf(shardFilePath(storage, GetParam(), shard)), storedPageSize) << shard;
}

// The steps of SQLite's virtual machine in the connections of a forked
// child, counted by a progress handler that every connection it opens gets;
// at step `killAt` the child says so through `ready` and waits to be killed.
namespace killPoint {
int ready = -1;
long killAt = 0;
long steps = 0;

int countSteps(void*) {
    if (++steps == killAt) {
        const char inWrite = 'k';
        if (::write(ready, &inWrite, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    return 0;
}

int installCounter(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, 1, countSteps, nullptr);
    return SQLITE_OK;
}
} // namespace killPoint

/// How a child writing one document ended: killed at its step `killAt`, or
/// done after `steps` steps (0 when it failed).
struct ChildEnd {
    bool killed = false;
    long steps = 0;
};

ChildEnd writeInChild(const testing::KindDriver& kind, const std::filesystem::path& storage, std::uint32_t hash,
                      long killAt) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(ready[0]);
        killPoint::ready = ready[1];
        killPoint::killAt = killAt;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(killPoint::installCounter));
        const bool written = kind.writeToStore(storage, hash);
        const long steps = written ? killPoint::steps : 0;
        const char done = 'd';
        if (::write(ready[1], &done, 1) != 1 || ::write(ready[1], &steps, sizeof steps) != sizeof steps) ::_exit(2);
        ::_exit(0);
    }
    ::close(ready[1]);
    ChildEnd end;
    char said = 0;
    if (::read(ready[0], &said, 1) == 1 && said == 'k') {
        end.killed = true;
        ::kill(child, SIGKILL);
    } else if (said == 'd' && ::read(ready[0], &end.steps, sizeof end.steps) != sizeof end.steps) {
        end.steps = 0;
    }
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return end;
}

// Killed at points from the file's creation to the commit of its first
// rows: the file may be left without a page, with a page but no tables,
// with its tables, or with an unfinished transaction in its log. The next
// process reads the shard without a failure or a replaced file, its write
// lands, and the file has the new page size.
TEST_P(ShardFileTest, AProcessKilledInAShardsFirstWriteLeavesAShardTheNextOneUses) {
    testing::KindDriver kind = testing::driver(GetParam(), folder);
    const std::uint32_t hash = writtenShard + shardCount * 7;
    const ChildEnd whole = writeInChild(kind, home.scratch() / "measured", hash, 0);
    ASSERT_FALSE(whole.killed);
    ASSERT_GT(whole.steps, 10) << "the write of the uninterrupted child failed";

    std::vector<long> killPoints{1, 2, whole.steps / 10, whole.steps / 4, whole.steps / 2, whole.steps * 3 / 4,
                                 whole.steps - 1};
    killPoints.erase(std::unique(killPoints.begin(), killPoints.end()), killPoints.end());
    for (const long killAt : killPoints) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt) + " of " + std::to_string(whole.steps));
        const auto storage = home.scratch() / ("killed-" + std::to_string(killAt));
        ASSERT_TRUE(writeInChild(kind, storage, hash, killAt).killed);
        std::atomic<int> recreated{0};
        ::testing::internal::CaptureStdout();
        kind.open(storage, [&](std::uint32_t) { ++recreated; });
        kind.read(hash); // the document the kill interrupted may or may not be there
        EXPECT_TRUE(kind.write(hash + shardCount));
        EXPECT_TRUE(kind.read(hash + shardCount));
        kind.close();
        kind.open(storage, [&](std::uint32_t) { ++recreated; });
        EXPECT_TRUE(kind.read(hash + shardCount)) << "after a reopen";
        kind.close();
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(output.find("openDatabaseFile"), std::string::npos) << output;
        EXPECT_EQ(recreated.load(), 0) << "no file was set aside";
        EXPECT_EQ(shardFiles(storage, GetParam()), std::set<std::string>{"3.sqlite"});
        EXPECT_EQ(pageSizeOf(shardFilePath(storage, GetParam(), writtenShard)), newShardPageSize);
    }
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
        EXPECT_EQ(fts.rowPathsAfter(0, 10), std::vector<StoredRowPath>());
        EXPECT_TRUE(fts.deleteCombinedHashes(hashes));
        EXPECT_TRUE(fts.checkpoint());
        EXPECT_TRUE(fts.compact([] { return false; }));
    }
    {
        NumbersSqlite numbers(writtenShard, "/root", storage);
        EXPECT_EQ(numbers.rowPathsAfter(0, 10), std::vector<StoredRowPath>());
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
