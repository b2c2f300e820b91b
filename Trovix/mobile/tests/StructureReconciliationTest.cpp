// The checks that catch a server structure drifting from ours: the HEAD at a
// folder's start, the hourly verification after a quiet push; and the
// pending-work flag and the flush at quit.
#include "SharedFoldersFixture.hpp"

namespace trovix::mobile::testing {

class StructureReconciliationTest : public SharedFoldersFixture {
protected:
    void serveStructure(const std::vector<std::pair<std::string, int>>& files) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [path, size] : files)
            entries.push_back({{"relative_path", path}, {"size_bytes", size}, {"content_type", "text/plain"}});
        server.answer("GET", "/sync/folders/7/structure",
                      json({{"files", entries}, {"structure_hash", "h1"}, {"file_count", files.size()}}));
    }
    /// The sorted relative paths of `member` in the structure request `index`.
    std::vector<std::string> pushedFiles(std::size_t index, const char* member = "files") const {
        const auto body = nlohmann::json::parse(structureRequests().at(index).decodedBody);
        std::vector<std::string> paths;
        for (const auto& entry : body.at(member)) paths.push_back(entry.at("relative_path").get<std::string>());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::size_t loggedStartingWith(const std::string& prefix) {
        const auto all = log();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::size_t count(const std::string& method) const {
        const auto methods = structureMethods();
        return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
    }
};

TEST_F(StructureReconciliationTest, AnEqualHashAtStartPushesNothingAndADifferentOnePushesAtOnce) {
    writeText("a.txt", "eins");
    index();
    platform::SettingsStore::standard().set(Folders::lastServerStructureHashKey, nlohmann::json{{"7", "h1"}});
    server.answer("HEAD", "/sync/folders/7/structure", {200, {{"ETag", "\"h1\""}}, ""});
    server.answer("PUT", "/sync/folders/7/structure", uploaded("h2"));
    makeFolders();
    share();
    EXPECT_EQ(headRequests(), 1u);
    folders->initSharedFolder(root);
    folders->waitUntilIdle();
    EXPECT_EQ(headRequests(), 1u) << "one HEAD per folder and run";
    EXPECT_TRUE(structureRequests().empty());

    server.answer("HEAD", "/sync/folders/7/structure", {200, {{"ETag", "\"other-hash\""}}, ""});
    makeFolders();
    share();
    EXPECT_TRUE(logged("[Sync] Reconciliation mismatch folder=7: local=h1 server=other-ha "
                       "\u2014 naechster Sync wird PUT-Vollabbild"));
    EXPECT_EQ(headRequests(), 2u);
    EXPECT_EQ(structureMethods(), std::vector<std::string>{"PUT"});
    EXPECT_TRUE(logged("[Sync] PUT ok (no base hash): 1 files for folder 7"));
}

TEST_F(StructureReconciliationTest, AQuietPushVerifiesAtMostHourlyAndRepairsADrift) {
    // "Müller.txt" composed, as the scanner stores it.
    sharedAndPushed({{"M\u00fcller.txt", "zwoelf Bytes"}, {"b.txt", "bb"}});
    // The server spells the name decomposed: the same path.
    serveStructure({{"Mu\u0308ller.txt", 12}, {"b.txt", 2}});
    folders->executeSync(root);
    EXPECT_TRUE(logged("[Sync] No diff for folder 7, skip push"));
    EXPECT_EQ(count("GET"), 1u);
    EXPECT_EQ(count("PUT"), 1u);

    serveStructure({{"b.txt", 3}, {"alt.txt", 1}});
    step(3599);
    folders->executeSync(root);
    EXPECT_EQ(count("GET"), 1u) << "two quiet pushes within an hour download the structure once";
    step(1);
    folders->executeSync(root);
    EXPECT_EQ(count("GET"), 2u);
    EXPECT_TRUE(logged("[Sync] Structure-Drift folder 7: server=2 lokal=2, veraltet=1 fehlend=1 \u2014 PUT-Vollabbild"));
    EXPECT_EQ(count("PUT"), 2u);
    EXPECT_TRUE(logged("[Sync] PUT ok (structure drift): 2 files for folder 7"));
}

// Files the index does not read (".bin") are files of the folder all the
// same: the one found by the first scan and the one that arrives while the
// program runs are pushed, and after a restart the verification finds the
// server's structure still the folder's own, with nothing to repair.
TEST_F(StructureReconciliationTest, TheSameFolderGivesTheSameStructureBeforeAndAfterARestart) {
    sharedAndPushed({{"a.txt", "eins"}, {"desk.bin", "made here"}});
    EXPECT_EQ(pushedFiles(0), (std::vector<std::string>{"a.txt", "desk.bin"}));
    writeText("Scans/phone.bin", "from the phone");
    report("Scans/phone.bin", indexing::PimFilePresenter_v3::FileChangeType::modified);
    server.answer("PATCH", "/sync/folders/7/structure", uploaded("h2"));
    folders->executeSync(root);
    ASSERT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH"}));
    EXPECT_EQ(pushedFiles(1, "added"), (std::vector<std::string>{"Scans/phone.bin"}));

    // The server holds what was pushed; the same hash at the start.
    serveStructure({{"a.txt", 4}, {"desk.bin", 9}, {"Scans/phone.bin", 14}});
    server.answer("HEAD", "/sync/folders/7/structure", {200, {{"ETag", "\"h2\""}}, ""});
    folders->waitUntilIdle();
    registry->shutdown();
    index();
    makeFolders();
    share();
    folders->executeSync(root);
    EXPECT_TRUE(logged("[Sync] No diff for folder 7, skip push"));
    EXPECT_EQ(count("GET"), 1u) << "the verification read the server's structure";
    EXPECT_EQ(loggedStartingWith("[Sync] Structure-Drift"), 0u);
    EXPECT_EQ(structureMethods(), (std::vector<std::string>{"PUT", "PATCH", "GET"}));
}

TEST_F(StructureReconciliationTest, PendingWorkIsFlushedAtQuit) {
    writeText("a.txt", "eins");
    writeText("b.txt", "zwei");
    index();
    makeFolders();
    EXPECT_TRUE(folders->pendingWorkSnapshot()) << "a quit before the first refresh still flushes";
    folders->refreshPendingWorkSnapshot();
    EXPECT_FALSE(folders->pendingWorkSnapshot()) << "no shared folder";
    share();
    folders->refreshPendingWorkSnapshot();
    EXPECT_TRUE(folders->pendingWorkSnapshot());

    server.answer("PUT", "/sync/folders/7/structure", uploaded("h1"));
    folders->scheduleSync(root);
    folders->flushPendingWork();
    EXPECT_EQ(structureMethods(), std::vector<std::string>{"PUT"});
    EXPECT_FALSE(folders->pendingWorkSnapshot());
    step(60);
    EXPECT_EQ(structureMethods().size(), 1u) << "the flush cancels the debounce";

    std::filesystem::remove(root / "a.txt");
    report("a.txt", indexing::PimFilePresenter_v3::FileChangeType::removed);
    folders->refreshPendingWorkSnapshot();
    EXPECT_TRUE(folders->pendingWorkSnapshot()) << "a tombstone is pending work";
}

} // namespace trovix::mobile::testing
