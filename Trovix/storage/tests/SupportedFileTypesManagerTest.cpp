/*
 * Exercises the path from cached file type counts to the SQLite table: items go into the manager's
 * cache, a flush merges them into rows, and the tests read those rows back over a connection of
 * their own. The database file appears only once there is something to store, so the tests look at
 * the file and at the manager's database pointer as well as at the rows. Other tests drive the
 * store directly to pin down what it does with duplicate rows, and the last one fixes the JSON
 * form of an item.
 */
#include "Trovix/storage/SupportedFileTypesManager.hpp"

#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace trovix::storage {
namespace {

struct Row {
    std::string fileExtension;
    std::int64_t fileCount, handledCount, supported;
    friend bool operator==(const Row&, const Row&) = default;
};

class SupportedFileTypesManagerTest : public ::testing::Test {
protected:
    // Members are initialised in this order and each needs the one before it; destruction runs
    // backwards, so the manager goes before its temporary folder.
    testsupport::TempHome home;
    std::filesystem::path folder = home.scratch();
    std::filesystem::path file = folder / SupportedFileTypesSqliteManager::fileName;
    SupportedFileTypesManager manager{folder};

    std::vector<Row> rows() {
        SQLite::Database db(file.string());
        // The expected lists in the tests depend on this dbId order.
        SQLite::Statement q(db, "SELECT fileExtension, fileCount, handledCount, supported FROM "
                                "supportedFileTypesChatTable ORDER BY dbId");
        std::vector<Row> out;
        while (q.executeStep())
            out.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                           q.getColumn(3).getInt64()});
        return out;
    }
};

TEST_F(SupportedFileTypesManagerTest, EmptyFlushCreatesNoDatabase) {
    manager.flush();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(manager.database(), nullptr);
}

TEST_F(SupportedFileTypesManagerTest, FlushMergesCountsAndTakesTheCachedFlag) {
    {
        // The inner scope ends the store before the raw connection below writes to the same file.
        SupportedFileTypesSqliteManager db(folder);
        db.createDeveloperChatItem("pdf", true, 5);
    }
    // A non-zero handledCount shows that the merge keeps the stored value although the cached item
    // carries 0.
    SQLite::Database(file.string(), SQLite::OPEN_READWRITE)
        .exec("UPDATE supportedFileTypesChatTable SET handledCount = 2");

    manager.addToCache({"pdf", 3, 0, false});
    manager.addToCache({"txt", 4, 0, true});
    manager.addToCache({"txt", 6, 0, true}); // second item of a new extension finds the first one's row
    manager.addToCache({"PDF", 1, 0, true}); // extensions compare exactly
    manager.flush();

    // The pdf row gets 5 + 3 = 8 and its flag turns from true to the cached false; txt gets 4 + 6
    // = 10 in one row.
    EXPECT_EQ(rows(), (std::vector<Row>{{"pdf", 8, 2, 0}, {"txt", 10, 0, 1}, {"PDF", 1, 0, 1}}));
    EXPECT_TRUE(manager.cacheArray().empty());
    manager.flush();
    EXPECT_EQ(rows().size(), 3u) << "a second flush has nothing to merge";
}

TEST_F(SupportedFileTypesManagerTest, StoreReadsFirstRowOrNothing) {
    SupportedFileTypesSqliteManager db(folder);
    EXPECT_FALSE(db.fileTypeItemFor("pdf").has_value());
    db.createDeveloperChatItem("pdf", true, 5);
    db.createDeveloperChatItem("pdf", false, 9);
    // Two pdf rows exist now, and the lookup returns the first one, with count 5 rather than 9.
    EXPECT_EQ(db.fileTypeItemFor("pdf"), (SupportedFileTypesItem{"pdf", 5, 0, true}));
    // The update replaces the count instead of adding to it, and it reaches every row of the
    // extension: 5 and 9 both become 1.
    db.updateFileCountFor("pdf", 1, false);
    EXPECT_EQ(rows(), (std::vector<Row>{{"pdf", 1, 0, 0}, {"pdf", 1, 0, 0}}));
}

TEST_F(SupportedFileTypesManagerTest, UnopenableFolderChangesNothingAndDoesNotFail) {
    SupportedFileTypesManager broken(home.scratch() / "missing" / "folder");
    broken.addToCache({"pdf", 1, 0, true});
    broken.flush();
    // A flush with items creates the database object even if the file can't be opened, so callers
    // must ask hasConnection and not just test for null. The cached count is dropped, not kept for
    // another try.
    ASSERT_NE(broken.database(), nullptr);
    EXPECT_FALSE(broken.database()->hasConnection());
    EXPECT_TRUE(broken.cacheArray().empty());
}

TEST_F(SupportedFileTypesManagerTest, ItemJsonUsesTheFixedKeys) {
    const SupportedFileTypesItem item{"docx", 7, 2, true};
    const nlohmann::json j = item;
    EXPECT_EQ(j, (nlohmann::json{
                     {"fileExtension", "docx"}, {"fileCount", 7}, {"handledCountColumn", 2}, {"supported", true}}));
    EXPECT_EQ(j.get<SupportedFileTypesItem>(), item);
    // Reading needs the other keys too; an object with only the extension throws instead of being
    // filled with defaults.
    EXPECT_THROW((nlohmann::json{{"fileExtension", "x"}}.get<SupportedFileTypesItem>()), nlohmann::json::exception);
}

} // namespace
} // namespace trovix::storage
