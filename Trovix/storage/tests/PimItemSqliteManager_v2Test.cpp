/*
 * Exercises one shard of indexed files, kept in pimItemTable of a real SQLite file, from the
 * upgrade of old files to the life of a row. Version 0 files are written by hand and then opened,
 * which runs both migration steps; the result must have the schema of a new file. A row starts
 * dirty, becomes clean through markSynced, turns into a tombstone through markTombstone and is
 * deleted by a purge, while create makes a tombstone live again. Several tests close the store and
 * check the file over a second connection.
 */
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"

#include "ItemFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace trovix::storage {
namespace {

using testing::fileItem;
using testing::secondsSince1970;
using testing::toSeconds;
using State = PimItemProcessingStates;

class PimItemSqliteManagerTest : public ::testing::Test {
protected:
    // The store is not handed a clock, yet a row saved without an index date is expected to carry
    // this clock's time. It is therefore set up before a test opens a store.
    testsupport::ManualTime time;
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "_root";
    std::filesystem::path file = shardFilePath(storage, ShardKind::items, 7);

    std::unique_ptr<PimItemSqliteManager_v2> open() {
        return std::make_unique<PimItemSqliteManager_v2>(7, "/root", storage);
    }
    // A store whose first write made its file; the row it wrote is removed again.
    std::unique_ptr<PimItemSqliteManager_v2> openWithFile() {
        auto store = open();
        EXPECT_TRUE(store->create(testing::fileItem("/root/made.pdf", 7)));
        // Goes through a second connection while the store is open. The table is empty afterwards,
        // but the file and its schema stay.
        inspect().exec("DELETE FROM pimItemTable");
        return store;
    }
    // Reads the shard file directly, after the store under test was closed.
    SQLite::Database inspect() { return SQLite::Database(file, SQLite::OPEN_READWRITE); }

    std::vector<std::string> columns() {
        auto db = inspect();
        SQLite::Statement info(db, "SELECT name FROM pragma_table_info('pimItemTable')");
        std::vector<std::string> names;
        while (info.executeStep())
            names.push_back(info.getColumn(0).getString());
        return names;
    }

    // A shard as a build without synchronisation wrote it: version 0, ten columns.
    void writeVersionZeroFile(const std::vector<std::string>& extraStatements = {}) {
        std::filesystem::create_directories(file.parent_path());
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // user_version is not set here and so keeps 0, the default of a new SQLite file; that is
        // what sets off the migration.
        db.exec("CREATE TABLE pimItemTable (dbId INTEGER PRIMARY KEY NOT NULL, combinedHash INTEGER NOT NULL, "
                "contentHash INTEGER NOT NULL, fileModificationTimestamp REAL NOT NULL, "
                "fileCreationTimestamp REAL NOT NULL, fileContentCreated REAL NOT NULL, "
                "totalPageCount INTEGER NOT NULL, pimItemProcessingState INTEGER NOT NULL, sqlitePath TEXT, "
                "sqliteFileName TEXT)");
        db.exec("INSERT INTO pimItemTable VALUES (1, 27, 5, 200.0, 300.0, 0, 2, 1, '/root/a.pdf', 'a.pdf')");
        db.exec("INSERT INTO pimItemTable VALUES (2, 47, 6, 500.0, 100.0, 0, 3, 3, '/root/b.pdf', 'b.pdf')");
        for (const auto& sql : extraStatements)
            db.exec(sql);
    }
};

// The last three are the ones a migration adds. ALTER TABLE puts a new column at the end, so a new
// table must have them in this order to match a migrated one.
const std::vector<std::string> allColumns = {
    "dbId", "combinedHash", "contentHash", "fileModificationTimestamp", "fileCreationTimestamp",
    "fileContentCreated", "totalPageCount", "pimItemProcessingState", "sqlitePath", "sqliteFileName",
    "lastSyncedCombinedHash", "tombstone", "indexedAt"};

TEST_F(PimItemSqliteManagerTest, NewFileIsCreatedAtVersionTwoWithTheSchemaOfAMigratedOne) {
    // sqlite_master keeps the text of each CREATE statement, so the comparison also catches a
    // difference in a type, a default or an index.
    const auto schema = [this] {
        auto db = inspect();
        SQLite::Statement rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
        std::vector<std::string> entries;
        while (rows.executeStep())
            entries.push_back(rows.getColumn(0).getString() + " " + rows.getColumn(1).getString() + " " +
                              rows.getColumn(2).getString());
        return entries;
    };
    writeVersionZeroFile();
    ::testing::internal::CaptureStdout();
    // The returned store is dropped at the end of the statement, so the file is migrated and
    // closed before the output and the schema are read.
    open();
    const std::string migrated = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(migrated.find("pim migration v1: lastSyncedCombinedHash + tombstone added (root)"), std::string::npos);
    EXPECT_NE(migrated.find("pim migration v2: indexedAt added (root)"), std::string::npos);
    const auto migratedSchema = schema();
    // The same path is used again, now without a file, to see what a new shard looks like.
    std::filesystem::remove(file);

    ::testing::internal::CaptureStdout();
    auto store = open();
    EXPECT_FALSE(std::filesystem::exists(file)) << "made by the first write";
    EXPECT_TRUE(store->create(testing::fileItem("/root/made.pdf", 7)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // made current, nothing to migrate
    EXPECT_TRUE(store->hasConnection());
    EXPECT_TRUE(store->hasIndexedAtColumn());
    store.reset();
    EXPECT_EQ(columns(), allColumns);
    EXPECT_EQ(inspect().execAndGet("PRAGMA user_version").getInt(), 2);
    EXPECT_EQ(schema(), migratedSchema);

    ::testing::internal::CaptureStdout();
    open();  // a current file migrates nothing
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PimItemSqliteManagerTest, VersionZeroRowsBecomeDirtyWithIndexedAtFromTheLaterTimestamp) {
    writeVersionZeroFile();
    auto store = open();
    EXPECT_TRUE(store->hasIndexedAtColumn());
    // Both rows have NULL in lastSyncedCombinedHash, as the check below shows, and so count as not
    // yet reported.
    EXPECT_EQ(store->dirtyItems().size(), 2u);
    store.reset();
    EXPECT_EQ(columns(), allColumns);
    auto db = inspect();
    SQLite::Statement rows(db, "SELECT lastSyncedCombinedHash, tombstone, indexedAt FROM pimItemTable ORDER BY dbId");
    std::vector<double> indexedAt;
    while (rows.executeStep()) {
        EXPECT_TRUE(rows.getColumn(0).isNull());
        EXPECT_EQ(rows.getColumn(1).getInt(), 0);
        indexedAt.push_back(rows.getColumn(2).getDouble());
    }
    // The larger of modification and creation time: 300 from 200 and 300 in row 1, 500 from 500
    // and 100 in row 2.
    EXPECT_EQ(indexedAt, (std::vector<double>{300.0, 500.0}));
}

TEST_F(PimItemSqliteManagerTest, HalfDoneMigrationFromAnEarlierAttemptIsCompleted) {
    // An interrupted attempt added the first sync column but not the second
    // and left version 0; adding that column again would fail on every open.
    writeVersionZeroFile({"ALTER TABLE pimItemTable ADD COLUMN lastSyncedCombinedHash INTEGER"});
    // The version still says 0, so the migration has to look at the columns that exist and add
    // only tombstone and indexedAt.
    auto store = open();
    EXPECT_TRUE(store->hasIndexedAtColumn());
    EXPECT_EQ(store->tombstoneItems().size(), 0u);
    store.reset();
    EXPECT_EQ(columns(), allColumns);
    EXPECT_EQ(inspect().execAndGet("PRAGMA user_version").getInt(), 2);
}

TEST_F(PimItemSqliteManagerTest, CreateTwiceKeepsOneRowWithItsSyncStateAndIndexDate) {
    auto store = open();
    ASSERT_TRUE(store->create(fileItem("/root/a.pdf", 27, State::readyForProcessing, secondsSince1970(5000))));
    ASSERT_TRUE(store->markSynced({27}));
    EXPECT_TRUE(store->dirtyItems().empty());
    // The second write brings a new state and a later index date. The state is taken over, while
    // the date of 5000 and the mark of having been reported are kept.
    ASSERT_TRUE(store->create(fileItem("/root/a.pdf", 27, State::complete, secondsSince1970(9000))));

    const auto all = store->getAllUrlPaths();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->pimItemsHashesDict.size(), 1u);
    const PimItem& item = all->pimItemsHashesDict.at(27);
    EXPECT_EQ(item.processingState(), State::complete);
    EXPECT_EQ(toSeconds(*item.indexedDate()), 5000.0);
    // Neither the id nor the root folder has a column: the id is derived from the path, and the
    // root is the one the store was opened with.
    EXPECT_EQ(item.id(), stableUuid("/root/a.pdf"));
    EXPECT_EQ(item.rootFolderUrl(), std::filesystem::path("/root"));
    // A change of state alone does not make a row dirty again.
    EXPECT_TRUE(store->dirtyItems().empty());  // still reported
}

TEST_F(PimItemSqliteManagerTest, EveryReadGivesEachFieldOfTheRowBack) {
    auto store = open();
    // Nearly every field has a value of its own, so two columns read in the wrong order would
    // show. The three dates are those of modification, creation and content, in that order.
    const PimItem written(stableUuid("/root/a.pdf"), "/root/a.pdf", "Brief an Anna.pdf", 27, 4711, 3,
                          secondsSince1970(1000), secondsSince1970(900), secondsSince1970(981194400),
                          PimItemTypes::file, SearchResultTypes::normal, State::pdfLocked, "/root", std::nullopt,
                          secondsSince1970(5000));
    ASSERT_TRUE(store->create(written));
    // The live rows, the dirty rows and the tombstones come from three different methods, which
    // have to decode a row alike.
    const auto expectSame = [&](const PimItem& read, const char* how) {
        EXPECT_EQ(read.urlString(), "/root/a.pdf") << how;
        EXPECT_EQ(read.fileName(), "Brief an Anna.pdf") << how;
        EXPECT_EQ(read.id(), written.id()) << how;
        EXPECT_EQ(read.combinedHash(), 27u) << how;
        EXPECT_EQ(read.contentHash(), 4711u) << how;
        EXPECT_EQ(read.totalPageCount(), 3) << how;
        EXPECT_EQ(toSeconds(read.fileModifiedDate()), 1000.0) << how;
        EXPECT_EQ(toSeconds(read.fileCreatedDate()), 900.0) << how;
        EXPECT_EQ(toSeconds(read.fileContentCreatedDate()), 981194400.0) << "the item's capture date, " << how;
        EXPECT_EQ(read.processingState(), State::pdfLocked) << how;
        ASSERT_TRUE(read.indexedDate()) << how;
        EXPECT_EQ(toSeconds(*read.indexedDate()), 5000.0) << how;
    };
    const auto all = store->getAllUrlPaths();
    ASSERT_TRUE(all && all->pimItemsHashesDict.contains(27));
    expectSame(all->pimItemsHashesDict.at(27), "all rows");
    const auto dirty = store->dirtyItems();
    ASSERT_EQ(dirty.size(), 1u);
    expectSame(dirty[0], "not yet reported");
    // Marking a row as removed keeps all its fields, so they can still be read until the purge.
    ASSERT_TRUE(store->markTombstone({27}));
    const auto removed = store->tombstoneItems();
    ASSERT_EQ(removed.size(), 1u);
    expectSame(removed[0], "removed");
}

TEST_F(PimItemSqliteManagerTest, ARemovedRowSavedAgainUnderItsHashIsLiveAgain) {
    // A file moved out of the folder and back, or renamed back, keeps its hash.
    ASSERT_TRUE(open()->create(fileItem("/root/a.pdf", 27, State::complete)));
    // Each statement opens a store and drops it again, so every step has to reach the file for the
    // next one to see it.
    ASSERT_TRUE(open()->markTombstone({27}));
    ASSERT_TRUE(open()->create(fileItem("/root/a.pdf", 27, State::complete)));

    auto reopened = open();
    EXPECT_EQ(reopened->getAllUrlPaths()->combinedUrlHashesDict, (std::set<std::uint32_t>{27}));
    EXPECT_TRUE(reopened->tombstoneItems().empty());
}

TEST_F(PimItemSqliteManagerTest, NewRowWithoutIndexDateGetsTheCurrentTime) {
    auto store = open();
    ASSERT_TRUE(store->create(fileItem("/root/a.pdf", 27)));
    const auto dirty = store->dirtyItems();
    ASSERT_EQ(dirty.size(), 1u);
    EXPECT_EQ(*dirty[0].indexedDate(), time.clock.wallNow());
}

TEST_F(PimItemSqliteManagerTest, TombstonesInSlicesPurgeOnlyRemovedRows) {
    auto store = openWithFile();
    std::set<std::uint32_t> hashes;
    {
        auto db = inspect();
        // The sync columns are not named and take their defaults, which makes every inserted row
        // live and dirty.
        SQLite::Statement insert(db, "INSERT INTO pimItemTable (combinedHash, contentHash, fileModificationTimestamp, "
                                     "fileCreationTimestamp, fileContentCreated, totalPageCount, "
                                     "pimItemProcessingState, sqlitePath, sqliteFileName) "
                                     "VALUES (?, 0, 1, 1, 0, 1, 1, ?, 'x')");
        // One transaction around the loop; without it SQLite would commit each of the 1202 inserts
        // by itself, which is slow.
        db.exec("BEGIN");
        // The hashes run 7, 27, 47 and so on up to 24027. The last one is kept out of the set, so
        // one live row remains when the others become tombstones.
        for (std::uint32_t i = 0; i < 1202; ++i) {
            insert.bind(1, static_cast<std::int64_t>(i * 20 + 7));
            insert.bind(2, "/root/" + std::to_string(i));
            insert.exec();
            insert.reset();
            if (i < 1201)
                hashes.insert(i * 20 + 7);
        }
        db.exec("COMMIT");
    }
    // An empty set succeeds without touching a row: all 1202 are still dirty afterwards.
    EXPECT_TRUE(store->markSynced({}));
    EXPECT_TRUE(store->markTombstone({}));
    EXPECT_TRUE(store->purgeTombstones({}));
    EXPECT_EQ(store->dirtyItems().size(), 1202u);

    ASSERT_TRUE(store->markTombstone(hashes));  // slices of 500, 500, 201
    EXPECT_EQ(store->tombstoneItems().size(), 1201u);
    EXPECT_EQ(store->dirtyItems().size(), 1u);

    const std::uint32_t live = 1201 * 20 + 7;
    // 7 and 27 are tombstones and go, which leaves 1201 - 2 = 1199. The live row is named as well
    // and must stay, because a purge deletes only rows marked as removed.
    ASSERT_TRUE(store->purgeTombstones({7, 27, live}));
    EXPECT_EQ(store->tombstoneItems().size(), 1199u);
    EXPECT_EQ(store->getAllUrlPaths()->combinedUrlHashesDict, (std::set<std::uint32_t>{live}));

    // Does both at once: the 1199 tombstones are deleted, and the one live row counts as reported.
    ASSERT_TRUE(store->markAllSyncedAndPurgeTombstones());
    EXPECT_TRUE(store->tombstoneItems().empty());
    EXPECT_TRUE(store->dirtyItems().empty());
    EXPECT_EQ(store->getAllUrlPaths()->pimItemsHashesDict.size(), 1u);
}

TEST_F(PimItemSqliteManagerTest, DecodesUnusedStatesNullPathsAndSkipsBrokenRows) {
    openWithFile();
    {
        auto db = inspect();
        // States 2 and 12 are read as notProcessed. 4294967296 is 2 to the power of 32, one more
        // than a 32-bit hash can hold; cut to 32 bits it would become 0, a hash the row does not
        // have.
        db.exec("INSERT INTO pimItemTable (combinedHash, contentHash, fileModificationTimestamp, "
                "fileCreationTimestamp, fileContentCreated, totalPageCount, pimItemProcessingState, sqlitePath, "
                "sqliteFileName) VALUES "
                "(1, 0, 1, 1, 0, 1, 2, '/root/two', 'two'), (21, 0, 1, 1, 0, 1, 12, '/root/twelve', NULL), "
                "(41, 0, 1, 1, 0, 1, 1, NULL, NULL), (4294967296, 0, 1, 1, 0, 1, 1, '/root/huge', 'huge')");
    }
    auto store = open();
    const auto dirty = store->dirtyItems();
    ASSERT_EQ(dirty.size(), 3u);  // the out-of-range hash is skipped
    for (const auto& item : dirty) {
        if (item.combinedHash() == 41) {
            EXPECT_EQ(item.urlString(), "");
            EXPECT_EQ(item.id(), stableUuid(""));
        } else {
            EXPECT_EQ(item.processingState(), State::notProcessed);
        }
        // A NULL name reads as empty and is not made up from the path /root/twelve.
        if (item.combinedHash() == 21) {
            EXPECT_EQ(item.fileName(), "");
        }
    }
}

TEST_F(PimItemSqliteManagerTest, WithoutDatabaseEveryOperationReportsAndReturnsEmpty) {
    // Only the parent folder is made. The storage path itself becomes a regular file, so the store
    // cannot create its folder there.
    std::filesystem::create_directories(storage.parent_path());
    std::ofstream(storage) << "a file where the storage folder should be";
    ::testing::internal::CaptureStdout();
    auto store = open();
    EXPECT_FALSE(store->hasConnection());
    EXPECT_FALSE(store->create(fileItem("/root/a.pdf", 7)));
    EXPECT_FALSE(store->markSynced({7}));
    EXPECT_FALSE(store->markTombstone({7}));
    EXPECT_FALSE(store->markAllSyncedAndPurgeTombstones());
    EXPECT_TRUE(store->dirtyItems().empty());
    // An empty optional lets the caller tell a failed read from a shard without rows; dirtyItems
    // gives just an empty list in both cases.
    EXPECT_FALSE(store->getAllUrlPaths());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fts openDatabaseFile "), std::string::npos) << out;
    EXPECT_NE(out.find("Sqlite connection failed ula2411a"), std::string::npos) << out;
}

} // namespace
} // namespace trovix::storage
