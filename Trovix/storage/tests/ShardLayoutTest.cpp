#include "Trovix/storage/ShardLayout.hpp"

#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace trovix::storage {
namespace {

TEST(ShardLayoutNames, KindDirectoriesAndDecimalShardFiles) {
    const std::filesystem::path storage = "/data/_home_anna_Docs";
    struct Case {
        ShardKind kind;
        std::uint32_t shard;
        const char* expected;
    };
    const Case cases[] = {
        {ShardKind::items, 0, "/data/_home_anna_Docs/balanced_db_v9/0.sqlite"},
        {ShardKind::items, 19, "/data/_home_anna_Docs/balanced_db_v9/19.sqlite"},
        {ShardKind::fullText, 7, "/data/_home_anna_Docs/balanced_db_fts_v9/7.sqlite"},
        {ShardKind::numbers, 10, "/data/_home_anna_Docs/balanced_db_numbers_v9/10.sqlite"},
        {ShardKind::ocrRects, 3, "/data/_home_anna_Docs/balanced_db_ocr_v9/3.sqlite"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shardFilePath(storage, c.kind, c.shard), std::filesystem::path(c.expected));
}

TEST(ShardLayoutNames, ShardOfHashAndGrouping) {
    EXPECT_EQ(balancerIdFor(792692735u), 15u);
    EXPECT_EQ(balancerIdFor(792692725u), 5u);
    EXPECT_EQ(balancerIdFor(0xFFFFFFFFu), 0xFFFFFFFFu % 20);
    const auto groups = groupByShard({1, 21, 41, 5, 19});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.at(1), (std::set<std::uint32_t>{1, 21, 41}));
    EXPECT_EQ(groups.at(5), (std::set<std::uint32_t>{5}));
    EXPECT_EQ(groups.at(19), (std::set<std::uint32_t>{19}));
}

class ShardOpenTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "_root";
};

TEST_F(ShardOpenTest, CreatesKindDirectoryAndConfiguresConnection) {
    auto opened = openShardDatabase(storage, ShardKind::items, 4, "/root");
    ASSERT_TRUE(opened.connection);
    EXPECT_TRUE(opened.configured);
    EXPECT_TRUE(std::filesystem::exists(storage / "balanced_db_v9" / "4.sqlite"));
    EXPECT_EQ(opened.connection->execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(opened.connection->execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
    EXPECT_EQ(opened.connection->execAndGet("PRAGMA busy_timeout").getInt(), 5000);
}

// A new shard file gets its first page without a rollback journal (whose
// syncs were most of what a folder of few documents wrote), and its
// connection still commits through the log as any other: WAL, synchronous
// NORMAL, the new page size, and what it wrote is there after a reopen.
TEST_F(ShardOpenTest, ANewShardFileIsMadeWithoutARollbackJournal) {
    const auto directory = kindDirectory(storage, ShardKind::fullText);
    std::filesystem::create_directories(directory);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, directory.c_str(), IN_CREATE), 0);
    {
        auto opened = openShardDatabase(storage, ShardKind::fullText, 6, "/root");
        ASSERT_TRUE(opened.connection);
        EXPECT_EQ(opened.connection->execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(opened.connection->execAndGet("PRAGMA synchronous").getInt(), 1); // NORMAL
        EXPECT_EQ(opened.connection->execAndGet("PRAGMA page_size").getInt(), newShardPageSize);
        opened.connection->exec("CREATE TABLE t (x)");
        opened.connection->exec("INSERT INTO t VALUES (42)");
    }
    std::set<std::string> made;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) made.insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_TRUE(made.contains("6.sqlite"));
    EXPECT_FALSE(made.contains("6.sqlite-journal"));

    auto again = openShardDatabase(storage, ShardKind::fullText, 6, "/root");
    ASSERT_TRUE(again.connection);
    EXPECT_EQ(again.connection->execAndGet("SELECT x FROM t").getInt(), 42);
    EXPECT_EQ(again.connection->execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(again.connection->execAndGet("PRAGMA synchronous").getInt(), 1);
}

// Every search reads the full-text shards; the other kinds are mostly
// written, and keep a smaller page cache.
TEST_F(ShardOpenTest, EachKindsConnectionHasThePageCacheOfItsKind) {
    const std::vector<std::pair<ShardKind, int>> kinds = {
        {ShardKind::items, -128}, {ShardKind::fullText, -256}, {ShardKind::numbers, -128}, {ShardKind::ocrRects, -128}};
    for (const auto& [kind, cacheSize] : kinds) {
        auto opened = openShardDatabase(storage, kind, 3, "/root");
        ASSERT_TRUE(opened.connection);
        EXPECT_EQ(opened.connection->execAndGet("PRAGMA cache_size").getInt(), cacheSize) << kindDirectoryName(kind);
    }
}

TEST_F(ShardOpenTest, NoStorageDirectoryOpensNothing) {
    ::testing::internal::CaptureStdout();
    auto opened = openShardDatabase({}, ShardKind::items, 0, "/root");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(opened.connection);
    EXPECT_FALSE(opened.configured);
}

TEST_F(ShardOpenTest, FileThatIsNotADatabaseIsReportedSetAsideAndStartedAnew) {
    std::filesystem::create_directories(storage / "balanced_db_fts_v9");
    std::ofstream(storage / "balanced_db_fts_v9" / "2.sqlite") << std::string(4096, 'x');
    ::testing::internal::CaptureStdout();
    auto opened = openShardDatabase(storage, ShardKind::fullText, 2, "/root");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened.connection);
    EXPECT_TRUE(opened.configured);
    EXPECT_TRUE(opened.recreated);
    EXPECT_EQ(out.rfind("fts openDatabaseFile file is not a database /root\n", 0), 0u) << out;
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(storage / "balanced_db_fts_v9"))
        if (entry.path().filename().string().starts_with("2.sqlite.corrupt-")) {
            ++aside;
            EXPECT_EQ(std::filesystem::file_size(entry.path()), 4096u) << "kept as it was";
        }
    EXPECT_EQ(aside, 1u);
}

TEST_F(ShardOpenTest, UnwritableLocationGivesNoConnectionAndTheNextOpenRetries) {
    // The storage "directory" is a plain file, so no kind directory fits
    // under it (this fails for root too, unlike a read-only mode).
    std::filesystem::create_directories(storage.parent_path());
    std::ofstream(storage) << "in the way";
    ::testing::internal::CaptureStdout();
    auto opened = openShardDatabase(storage, ShardKind::ocrRects, 0, "/root", "ocr openDatabaseFile ");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened.connection);
    EXPECT_EQ(out.rfind("ocr openDatabaseFile ", 0), 0u) << out;

    std::filesystem::remove(storage);
    auto retried = openShardDatabase(storage, ShardKind::ocrRects, 0, "/root", "ocr openDatabaseFile ");
    EXPECT_TRUE(retried.connection);
    EXPECT_TRUE(retried.configured);
}

TEST_F(ShardOpenTest, ReadOnlyFolderGivesNoConnectionUntilItIsWritableAgain) {
    std::filesystem::create_directories(storage);
    std::filesystem::permissions(storage, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    testsupport::runUnprivileged([&] {
        ::testing::internal::CaptureStdout();
        auto opened = openShardDatabase(storage, ShardKind::numbers, 12, "/root");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(opened.connection);
        EXPECT_EQ(out.rfind("fts openDatabaseFile ", 0), 0u) << out;
    });

    std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
    EXPECT_TRUE(openShardDatabase(storage, ShardKind::numbers, 12, "/root").configured);
}

/// Rows of table `t` in `connection`; -1 when they can't be read.
int rowCount(SQLite::Database& connection) {
    try {
        return connection.execAndGet("SELECT count(*) FROM t").getInt();
    } catch (const std::exception&) {
        return -1;
    }
}

TEST_F(ShardOpenTest, AShardThatCantBeWrittenIsReadAsItStandsOrNotAtAll) {
    // A shard written through openShardDatabase (WAL mode) with three rows,
    // the last one still in its write-ahead log, left in one of three ways;
    // then its folder can't be written (a read-only copy, read as a user).
    enum class Left { closed, killedWithLogAndIndex, killedWithLogAlone };
    const struct Case {
        Left left;
        int rows; // -1: no connection
    } cases[] = {{Left::closed, 3}, {Left::killedWithLogAndIndex, 3}, {Left::killedWithLogAlone, -1}};
    const auto file = shardFilePath(storage, ShardKind::items, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.left));
        const auto copy = home.scratch() / ("copy-" + std::to_string(static_cast<int>(c.left)));
        std::filesystem::remove_all(storage);
        {
            auto opened = openShardDatabase(storage, ShardKind::items, 2, "/root");
            ASSERT_TRUE(opened.configured);
            auto& db = *opened.connection;
            db.exec("CREATE TABLE t(x)");
            db.exec("INSERT INTO t VALUES (1), (2)");
            ASSERT_TRUE(checkpointShard(db));
            db.exec("PRAGMA wal_autocheckpoint=0");
            db.exec("INSERT INTO t VALUES (3)");
            // A copy while the connection is open is the folder of a process
            // killed now: its log and index beside the file.
            std::filesystem::create_directories(copy);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                if (c.left == Left::killedWithLogAlone && std::string(suffix) == "-shm") continue;
                if (c.left != Left::closed)
                    std::filesystem::copy_file(file.string() + suffix, copy / (file.filename().string() + suffix));
            }
        }
        if (c.left == Left::closed) std::filesystem::copy_file(file, copy / file.filename());
        ASSERT_EQ(std::filesystem::exists(copy / "2.sqlite-wal"), c.left != Left::closed);
        // The copy takes the place of the kind directory, and nothing in it can be written.
        const auto kindDir = kindDirectory(storage, ShardKind::items);
        std::filesystem::remove_all(kindDir);
        std::filesystem::rename(copy, kindDir);
        for (const auto& entry : std::filesystem::directory_iterator(kindDir))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read);
        std::filesystem::permissions(kindDir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        testsupport::runUnprivileged([&] {
            ::testing::internal::CaptureStdout();
            auto opened = openShardDatabase(storage, ShardKind::items, 2, "/root");
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(opened.unreadable, c.rows < 0);
            EXPECT_EQ(holdsUnreadableShard(storage), c.rows < 0) << "the folder's reads miss it";
            if (c.rows < 0) {
                EXPECT_FALSE(opened.connection) << "read without what its log holds";
                EXPECT_NE(out.find("write-ahead log without its index"), std::string::npos) << out;
                return;
            }
            ASSERT_TRUE(opened.connection) << out;
            EXPECT_TRUE(opened.readOnly);
            EXPECT_EQ(rowCount(*opened.connection), c.rows);
            EXPECT_THROW(opened.connection->exec("INSERT INTO t VALUES (4)"), SQLite::Exception);
        });
        std::filesystem::permissions(kindDir, std::filesystem::perms::owner_all);
        EXPECT_FALSE(std::filesystem::exists(kindDir / "2.sqlite-shm") && c.left == Left::closed)
            << "nothing was made beside the file";
        // Once the folder can be written, the shard opens and is read whole again.
        EXPECT_TRUE(openShardDatabase(storage, ShardKind::items, 2, "/root").connection);
        EXPECT_FALSE(holdsUnreadableShard(storage));
    }
}

// A disk that filled while a store's log index (-shm) was being made leaves
// it short, and while the disk stays full SQLite can't grow it: the store
// opens, but every read fails. Such a shard is not opened and its folder's
// reads are known to miss it, as for a log without its index; once the disk
// has room it is read whole again.
TEST_F(ShardOpenTest, AShardWhoseLogIndexIsShortOnAFullDiskIsNotReadUntilThereIsRoom) {
    const auto file = shardFilePath(storage, ShardKind::fullText, 4);
    const auto kindDir = kindDirectory(storage, ShardKind::fullText);
    const auto kept = home.scratch() / "kept";
    std::filesystem::create_directories(kept);
    {
        auto opened = openShardDatabase(storage, ShardKind::fullText, 4, "/root");
        ASSERT_TRUE(opened.configured);
        auto& db = *opened.connection;
        db.exec("PRAGMA wal_autocheckpoint=0");
        db.exec("CREATE TABLE t(x)");
        db.exec("INSERT INTO t VALUES (1), (2), (3)");
        // The folder of a process that ended now: the rows only in the log.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::copy_file(file.string() + suffix, kept / (file.filename().string() + suffix));
    }
    std::filesystem::resize_file(kept / "4.sqlite-shm", 4096);
    if (!testsupport::canMountPrivately(kindDir)) GTEST_SKIP() << "no mount namespace for a small disk";
    const auto storageDir = storage;
    testsupport::runInForkedChild([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", kindDir.c_str(), "tmpfs", 0, "size=256k"), 0);
        for (const auto& entry : std::filesystem::directory_iterator(kept))
            std::filesystem::copy_file(entry.path(), kindDir / entry.path().filename());
        {
            std::ofstream filler(kindDir / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) filler.flush();
        }
        ::testing::internal::CaptureStdout();
        auto full = openShardDatabase(storageDir, ShardKind::fullText, 4, "/root");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(full.unreadable) << out;
        EXPECT_FALSE(full.connection) << "opened, with every read failing";
        EXPECT_TRUE(holdsUnreadableShard(storageDir)) << "the folder's reads miss it";
        EXPECT_NE(out.find("can't be made on the full disk"), std::string::npos) << out;
        full = {};

        std::filesystem::remove(kindDir / "filler");
        auto roomy = openShardDatabase(storageDir, ShardKind::fullText, 4, "/root");
        ASSERT_TRUE(roomy.connection);
        EXPECT_EQ(roomy.connection->execAndGet("SELECT count(*) FROM t").getInt(), 3);
        EXPECT_FALSE(holdsUnreadableShard(storageDir));
    });
}

// A settled folder's shards all have an empty log: its checkpoint finds
// nothing to write back and neither locks the file nor waits for another
// connection's transaction. A log with frames is written back and truncated,
// also when another connection wrote them.
TEST_F(ShardOpenTest, CheckpointWritesBackALogWithFramesAndLeavesAnEmptyLogAlone) {
    auto opened = openShardDatabase(storage, ShardKind::items, 6, "/root");
    ASSERT_TRUE(opened.configured);
    SQLite::Database& shard = *opened.connection;
    shard.setBusyTimeout(200);
    shard.exec("CREATE TABLE t(x)");
    const auto wal = storage / "balanced_db_v9" / "6.sqlite-wal";
    SQLite::Database other(shardFilePath(storage, ShardKind::items, 6), SQLite::OPEN_READWRITE);
    other.setBusyTimeout(200);

    for (const bool byOther : {false, true}) {
        SCOPED_TRACE(byOther ? "frames of another connection" : "frames of its own");
        (byOther ? other : shard).exec("INSERT INTO t VALUES (1)");
        ASSERT_GT(std::filesystem::file_size(wal), 0u);
        EXPECT_TRUE(checkpointShard(shard));
        EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    }

    // Another connection's write transaction would keep a checkpoint from
    // completing; with an empty log there is nothing it keeps back.
    other.exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(checkpointShard(shard));
    other.exec("INSERT INTO t VALUES (2)");
    other.exec("COMMIT");
    EXPECT_TRUE(checkpointShard(shard));
    EXPECT_EQ(shard.execAndGet("SELECT count(*) FROM t").getInt(), 3);
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST(ShardFanOut, ConsumesEveryShardOnceWithoutOverlap) {
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::multiset<std::uint32_t> seen;
    fanOutOverShards(
        shardCount, [](std::uint32_t shard) { return shard * 2; },
        [&](std::uint32_t shard, std::uint32_t result) {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            EXPECT_EQ(result, shard * 2);
            seen.insert(shard);
            inside.fetch_sub(1);
        });
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(seen.size(), shardCount);
    EXPECT_EQ(std::set<std::uint32_t>(seen.begin(), seen.end()).size(), shardCount);

    std::atomic<int> visited{0};
    forEachShardInParallel(std::vector<std::uint32_t>{3, 9}, [&](std::uint32_t) { ++visited; });
    EXPECT_EQ(visited.load(), 2);
    forEachShardInParallel(std::vector<std::uint32_t>{}, [&](std::uint32_t) { ++visited; });
    EXPECT_EQ(visited.load(), 2);
}

TEST(ShardFanOut, FolderSearchesFillThePoolWhileAnnouncedAtLeastAsManyAsItsThreads) {
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    EXPECT_FALSE(FolderSearchesAtOnce::fillThePool());
    {
        const FolderSearchesAtOnce fewer(threads - 1);
        EXPECT_FALSE(FolderSearchesAtOnce::fillThePool());
        {
            // Another search's folders count alongside: together they fill it.
            const FolderSearchesAtOnce another(1);
            EXPECT_TRUE(FolderSearchesAtOnce::fillThePool());
        }
        EXPECT_FALSE(FolderSearchesAtOnce::fillThePool());
    }
    {
        const FolderSearchesAtOnce many(threads + 10);
        EXPECT_TRUE(FolderSearchesAtOnce::fillThePool());
    }
    EXPECT_FALSE(FolderSearchesAtOnce::fillThePool()) << "every announcement is taken back";
}

TEST(ShardFanOut, ReturnsOnlyOnceEveryShardHasEndedAndNestsWithoutStalling) {
    // Shards outlast the calling thread's awake wait, by different times, so
    // that pool threads still run some when it runs out of shards (on one
    // processor the calling thread runs them all); fan-outs run inside each
    // shard as a folder's search runs its shards' reads.
    std::vector<int> ended(shardCount, 0); // plain ints: read after the return
    std::atomic<int> inner{0};
    forEachShardInParallel(shardCount, [&](std::uint32_t shard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + shard % 4 * 3));
        forEachShardInParallel(shardCount, [&](std::uint32_t) { ++inner; });
        ended[shard] = 1;
    });
    EXPECT_EQ(std::count(ended.begin(), ended.end(), 1), static_cast<std::ptrdiff_t>(shardCount));
    EXPECT_EQ(inner.load(), static_cast<int>(shardCount * shardCount));
}

} // namespace
} // namespace trovix::storage
