// Documents whose writes fail and wait for a retry, as the real server
// reports them: a folder indexed by the real engine whose item store refuses
// the records of five of its fifteen documents (a trigger of the shard's own
// database, as a full or damaged disk would), read over loopback while the
// work runs and once it has settled.
#include "IndexedFoldersServer.hpp"

#include "Trovix/indexing/ProgressActor.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

class WaitingDocumentsEndpointsTest : public ::testing::Test {
protected:
    WaitingDocumentsEndpointsTest() {
        testing::writeText(belege / "anker.txt", "Anker der Ablage");
        manager = engine.index(belege);
        engine.showInSidebar({belege});
    }

    Json get(const std::string& target) const {
        const auto response = api.exchange("GET", target);
        EXPECT_EQ(response.status, 200) << target << ": " << response.body;
        return Json::parse(response.body);
    }
    /// The progress entry of the folder.
    Json progress() const {
        const auto all = get("/api/v1/processing/progress");
        for (const auto& folder : all["folders"])
            if (folder["path"] == belege.string()) return folder;
        ADD_FAILURE() << "no progress of " << belege << " in " << all;
        return Json::object();
    }

    /// A new text file in the shard `shard`, named "<stem>-<n>.txt" for the first n that lands there.
    fs::path fileInShard(const std::string& stem, std::uint32_t shard) {
        for (int n = 0; n < 10000; ++n) {
            const fs::path file = belege / (stem + "-" + std::to_string(n) + ".txt");
            if (fs::exists(file)) continue;
            testing::writeText(file, "Rechnung Nummer " + std::to_string(n) + " an die Werkstatt");
            if (combinedHash(file, std::nullopt) % 20 == shard) return file;
            fs::remove(file);
        }
        throw std::runtime_error("no name lands in the shard");
    }

    testing::IndexedFolders engine;
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
    testing::IndexedFoldersServer api{engine};
};

TEST_F(WaitingDocumentsEndpointsTest, documentsWaitingForARetriedWriteCountAsNotProcessedEverywhere) {
    // The anchor's item shard refuses the records of every "offen" document.
    const std::uint32_t shard = manager->itemForUrl((belege / "anker.txt").string())->combinedHash() % 20;
    {
        SQLite::Database items((sqliteDataDirectoryUrl(belege) / "balanced_db_v9" / (std::to_string(shard) + ".sqlite")).string(),
                               SQLite::OPEN_READWRITE);
        for (const char* event : {"INSERT", "UPDATE"})
            items.exec(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                       " ON pimItemTable WHEN NEW.sqliteFileName LIKE 'offen%' BEGIN SELECT RAISE(ABORT, 'disk'); END");
    }
    for (int i = 0; i < 5; ++i) fileInShard("offen", shard);
    for (int i = 0; i < 9; ++i) testing::writeText(belege / ("gut-" + std::to_string(i) + ".txt"), "Quittung " + std::to_string(i));
    engine.rescans->request(manager);
    engine.rescans->waitUntilIdle();
    engine.settle();
    ASSERT_EQ(manager->waitingDocumentCount(), 5);

    const std::string id = testing::folderIdOf(belege);
    const auto checkCounts = [&](const std::string& when) {
        SCOPED_TRACE(when);
        // The folder's documents, while the work runs (the anchor was counted
        // in by two passes) as once it has settled: the five waiting are
        // never among the completed.
        auto numbers = progress();
        numbers.erase("folder_id");
        numbers.erase("path");
        EXPECT_EQ(numbers["completed"], 10) << numbers;
        EXPECT_EQ(numbers["not_processed"], 5) << numbers;
        EXPECT_LT(numbers["progress"], 1.0) << numbers;
        const auto folder = get("/api/v1/folders/" + id + "/processing");
        EXPECT_EQ(folder["progress"], numbers);
        EXPECT_EQ(folder["by_state"], (Json{{"completed", 10}, {"not_processed", 5}})) << folder;
        EXPECT_EQ(folder["total_files"], 15);
        EXPECT_EQ(get("/api/v1/folders/" + id + "/stats")["by_state"], folder["by_state"]);
        const auto stats = get("/api/v1/processing/stats");
        EXPECT_EQ(stats["by_state"], folder["by_state"]) << stats;
        EXPECT_EQ(stats["folders"][0]["completed"], 10) << stats;
    };
    checkCounts("while the work runs");

    // Settled (the retry passes keep failing): the folder's documents.
    engine.time.advance(indexing::ProgressActor::settleAfterSeconds + indexing::ProgressActor::busyPollSeconds + 1);
    engine.settle();
    checkCounts("settled");
}

} // namespace
} // namespace trovix::api
