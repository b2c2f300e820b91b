/*
 * Tests the store against a real database file in a temporary folder. Rows go in through a second
 * connection to that file and are then counted, listed, looked up or marked deleted through the
 * store, so the checks cover how it decodes columns as well as which rows its queries pick. The
 * paths under /d are only text in the rows; no test creates them.
 */
#include "Trovix/storage/CloudItemSqliteManager.hpp"

#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace trovix::storage {
namespace {

class CloudItemSqliteManagerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path root = home.scratch() / "Docs";
    std::unique_ptr<CloudItemSqliteManager> store;

    void SetUp() override {
        std::filesystem::create_directories(root);
        store = std::make_unique<CloudItemSqliteManager>(root);
    }
    // Rows come from outside this store; tests write them directly.
    void insert(const char* uuid, const char* path, int deleted, int state, const char* host = "h", int port = 8) {
        // Opened without the flag that creates a file, so this throws unless the store has already
        // made it.
        SQLite::Database db((sqliteDataDirectoryUrl(root) / CloudItemSqliteManager::fileName).string(),
                            SQLite::OPEN_READWRITE);
        SQLite::Statement q(db, "INSERT INTO cloudItemTable (uuidString, urlPath, fileModificationTimestamp, "
                                "isDeleted, CloudItemProcessingState, serverHost, serverPort) VALUES (?,?,?,?,?,?,?)");
        // A null pointer, or a port of 0, is bound as NULL; that is how a test asks for a column
        // without a value.
        uuid ? q.bind(1, uuid) : q.bind(1);
        path ? q.bind(2, path) : q.bind(2);
        q.bind(3, 1700000000.5);
        q.bind(4, deleted);
        q.bind(5, state);
        host ? q.bind(6, host) : q.bind(6);
        port ? q.bind(7, port) : q.bind(7);
        q.exec();
    }
};

TEST_F(CloudItemSqliteManagerTest, NewFolderGetsAnEmptyTable) {
    EXPECT_TRUE(std::filesystem::exists(sqliteDataDirectoryUrl(root) / "cloud.sqlite3"));
    EXPECT_TRUE(store->countByState().empty());
    EXPECT_TRUE(store->getAllUploaded().empty());
}

TEST_F(CloudItemSqliteManagerTest, CountsListsAndCleansUpCompletedItems) {
    insert("0E8B0A0C-1111-4222-8333-444455556666", "/d/a.docx", 0, 6);
    insert(nullptr, "/d/b.docx", 0, 2);
    insert(nullptr, "/d/c.docx", 0, 2);
    insert(nullptr, "/d/old.docx", 1, 4);
    insert(nullptr, nullptr, 0, 4);
    // The deleted row is left out, so state 4 counts only the row without a path.
    EXPECT_EQ(store->countByState(), (std::map<std::int64_t, std::int64_t>{{2, 2}, {4, 1}, {6, 1}}));
    // The state plays no part in this list, and the NULL path comes back as an empty one.
    EXPECT_EQ(store->getAllUploaded(), (std::set<std::filesystem::path>{"/d/a.docx", "/d/b.docx", "/d/c.docx", ""}));

    // Only the row in state 6 is affected; those in states 2 and 4 keep their counts.
    store->markAllCompletedAsDeleted();
    EXPECT_EQ(store->countByState(), (std::map<std::int64_t, std::int64_t>{{2, 2}, {4, 1}}));
    EXPECT_FALSE(store->getAllUploaded().contains("/d/a.docx"));
    EXPECT_FALSE(store->pimCloudItemFileFor("/d/a.docx").has_value());
}

TEST_F(CloudItemSqliteManagerTest, DecodesRowsWithTheirDefaults) {
    insert("0e8b0a0c-1111-4222-8333-444455556666", "/d/a.docx", 0, 6, "conv.example", 443);
    insert(nullptr, "/d/b.docx", 0, 2, nullptr, 0);
    insert("not a uuid", "/d/c.docx", 0, 4);

    auto a = store->pimCloudItemFileFor("/d/a.docx", std::vector<std::uint8_t>{1, 2});
    ASSERT_TRUE(a.has_value());
    // Stored in lower case and expected in upper case, so it is the parsed value that is compared.
    EXPECT_EQ(a->uuid, *ula::Uuid::fromString("0E8B0A0C-1111-4222-8333-444455556666"));
    EXPECT_EQ(a->processingState, CloudItemProcessingStates::completed);
    EXPECT_EQ(a->pimItemUrl, "/d/a.docx");
    EXPECT_EQ(a->fileModificationTimestamp, 1700000000.5);
    EXPECT_EQ(a->serverHost, "conv.example");
    EXPECT_EQ(a->serverPort, 443);
    EXPECT_EQ(a->fileData, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(a->queueFolderUrl.has_value());

    auto b1 = store->pimCloudItemFileFor("/d/b.docx");
    auto b2 = store->pimCloudItemFileFor("/d/b.docx");
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(b1->processingState, CloudItemProcessingStates::preparing) << "raw 2 is no state";
    EXPECT_NE(b1->uuid, b2->uuid) << "a NULL uuid decodes to a fresh one each time";
    EXPECT_EQ(b1->serverHost, "");
    EXPECT_EQ(b1->serverPort, 0);
    // Text that is no UUID doesn't cost the row: it is still returned.
    EXPECT_TRUE(store->pimCloudItemFileFor("/d/c.docx").has_value());
    EXPECT_FALSE(store->pimCloudItemFileFor("/d/none.docx").has_value());
}

TEST_F(CloudItemSqliteManagerTest, LookupDropsQuotesAndComposesThePath) {
    insert(nullptr, "/d/caf\xC3\xA9.docx", 0, 1); // stored composed, without quotes
    // Here the last letter of the word is a plain e followed by the combining accent U+0301, where
    // the row holds the single character U+00E9.
    EXPECT_TRUE(store->pimCloudItemFileFor("/d/\"cafe\xCC\x81\".docx").has_value());
}

TEST_F(CloudItemSqliteManagerTest, ClosedStoreAnswersEmpty) {
    insert(nullptr, "/d/a.docx", 0, 6);
    store->closeDatabase();
    EXPECT_TRUE(store->isConnectionClosed());
    EXPECT_TRUE(store->countByState().empty());
    EXPECT_TRUE(store->getAllUploaded().empty());
    EXPECT_FALSE(store->pimCloudItemFileFor("/d/a.docx").has_value());
    store->markAllCompletedAsDeleted();
    // A second store on the same folder still counts the row in state 6, so the call on the closed
    // store changed nothing in the file.
    EXPECT_EQ(CloudItemSqliteManager(root).countByState(), (std::map<std::int64_t, std::int64_t>{{6, 1}}));
}

TEST(CloudItemProcessingStates, RawValues) {
    EXPECT_EQ(cloudItemProcessingStatesFromRawValue(6), CloudItemProcessingStates::completed);
    // An unknown value gives no state here; the fallback to preparing, seen above for raw 2, is
    // made when a row is decoded.
    for (std::int64_t raw : {0, 2, 7, -1}) EXPECT_FALSE(cloudItemProcessingStatesFromRawValue(raw).has_value()) << raw;
}

} // namespace
} // namespace trovix::storage
