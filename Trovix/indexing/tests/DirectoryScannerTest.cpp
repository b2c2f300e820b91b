// The first scan of a folder against a recording stand-in for the folder's
// data manager: block tasks, the final clean-up after every block, the orphan
// rule after complete, cancelled and failed walks, task priorities.
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/FolderScanRun.hpp"

#include "Trovix/processing/ProcessingTasks.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

// Keeps seen hashes and removes orphans the way the data manager must.
class RecordingFolder : public ScannedFolder {
public:
    explicit RecordingFolder(ShardHashes storedHashes) : stored(std::move(storedHashes)) {}

    std::shared_ptr<const storage::CancellationToken> scanCancellationToken() const override { return token; }
    void recordScannedHashes(const ShardHashes& hashes) override {
        std::lock_guard lock(mutex);
        for (const auto& [shard, set] : hashes) seen[shard].insert(set.begin(), set.end());
    }
    void processScannedItems(const ScanBlock& block, const ScanSettings&) override {
        std::lock_guard lock(mutex);
        processed += block.itemCount();
        niceValues.insert(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    }
    void syncCleanup(const WalkOutcome& walk) override {
        std::lock_guard lock(mutex);
        processedAtCleanup = processed;
        for (const auto& [shard, gone] : orphanedHashes(stored, seen, walk))
            for (auto hash : gone) stored[shard].erase(hash);
        ++cleanups;
    }

    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    std::mutex mutex;
    ShardHashes stored;
    ShardHashes seen;
    std::size_t processed = 0;
    std::size_t processedAtCleanup = 0;
    int cleanups = 0;
    std::set<int> niceValues;
};

class DirectoryScannerTest : public ::testing::Test {
protected:
    fs::path root() const { return home.scratch() / "Archive"; }
    std::uint32_t touch(const std::string& name) {
        fs::create_directories(root());
        const auto path = root() / name;
        std::ofstream(path) << name;
        return combinedHash(path, std::nullopt);
    }
    ScanSettings settings(bool slow = false) const {
        ScanSettings s;
        s.rootFolderUrl = root();
        s.slowHardDrive = slow;
        return s;
    }
    void scan(const std::shared_ptr<RecordingFolder>& folder, bool slow = false) {
        DirectoryScannerActor scanner([this](const fs::path& url, std::int64_t n) {
            EXPECT_EQ(url, root());
            pending += n;
            ++progressCalls;
        });
        scanner.handleWithBlocks(settings(slow), folder);
        EXPECT_FALSE(scanner.isWalking());
        scanner.waitUntilDone();
    }

    testsupport::TempHome home;
    std::atomic<std::int64_t> pending{0};
    std::atomic<int> progressCalls{0};
};

TEST_F(DirectoryScannerTest, theCleanUpRunsAfterEveryBlockHasBeenProcessed) {
    for (int i = 0; i < 2500; ++i) touch("page" + std::to_string(i) + ".txt");
    auto folder = std::make_shared<RecordingFolder>(ShardHashes{});
    scan(folder);
    EXPECT_EQ(folder->cleanups, 1);
    EXPECT_EQ(folder->processedAtCleanup, 2500u);
    EXPECT_EQ(pending.load(), 2500);
    EXPECT_EQ(progressCalls.load(), 4) << "three blocks and the final one";
    EXPECT_EQ(folder->niceValues, (std::set<int>{DirectoryScannerActor::taskNiceValue(false)}));
}

TEST_F(DirectoryScannerTest, onSlowDrivesTasksRunAtBackgroundPriority) {
    touch("a.txt");
    auto folder = std::make_shared<RecordingFolder>(ShardHashes{});
    scan(folder, true);
    EXPECT_EQ(folder->niceValues, (std::set<int>{19}));
}

TEST_F(DirectoryScannerTest, aCompleteWalkRemovesStaleDocumentsOfEveryShard) {
    const auto kept = touch("kept.pdf");
    const std::uint32_t staleSameShard = kept + 20;
    const std::uint32_t staleOtherShard = (kept % 20 == 7) ? 8 : 7;
    auto folder = std::make_shared<RecordingFolder>(
        ShardHashes{{kept % 20, {kept, staleSameShard}}, {staleOtherShard % 20, {staleOtherShard}}});
    scan(folder);
    EXPECT_EQ(folder->stored.at(kept % 20), (std::set<std::uint32_t>{kept}));
    EXPECT_TRUE(folder->stored.at(staleOtherShard % 20).empty());
}

TEST_F(DirectoryScannerTest, anEmptyReadableFolderLosesItsStoredDocuments) {
    fs::create_directories(root());
    auto folder = std::make_shared<RecordingFolder>(ShardHashes{{3, {23, 43}}});
    scan(folder);
    EXPECT_EQ(folder->cleanups, 1);
    EXPECT_EQ(pending.load(), 0);
    EXPECT_TRUE(folder->stored.at(3).empty());
}

TEST_F(DirectoryScannerTest, aMissingOrCancelledWalkRemovesNothingButStillCleansUp) {
    // The folder's disk is not mounted: nothing can be read, nothing is removed.
    auto unmounted = std::make_shared<RecordingFolder>(ShardHashes{{3, {23}}});
    scan(unmounted);
    EXPECT_EQ(unmounted->cleanups, 1) << "the readiness gate opens all the same";
    EXPECT_EQ(unmounted->stored.at(3), (std::set<std::uint32_t>{23}));

    touch("a.pdf");
    auto cancelled = std::make_shared<RecordingFolder>(ShardHashes{{3, {23}}});
    cancelled->token->cancel();
    scan(cancelled);
    EXPECT_EQ(cancelled->cleanups, 1);
    EXPECT_EQ(cancelled->stored.at(3), (std::set<std::uint32_t>{23}));
    EXPECT_EQ(cancelled->processed, 0u);
}

TEST_F(DirectoryScannerTest, anUnreadableSubFolderRemovesNothing) {
    touch("a.pdf");
    fs::create_directories(root() / "locked");
    std::ofstream(root() / "locked" / "b.pdf") << "b";
    const auto hidden = combinedHash(root() / "locked" / "b.pdf", std::nullopt);
    fs::permissions(root() / "locked", fs::perms::none);
    testsupport::runUnprivileged([&] {
        auto folder = std::make_shared<RecordingFolder>(ShardHashes{{hidden % 20, {hidden}}});
        scan(folder);
        EXPECT_EQ(folder->stored.at(hidden % 20), (std::set<std::uint32_t>{hidden}));
    });
    fs::permissions(root() / "locked", fs::perms::owner_all);
}

// The registry's first scan over a real data manager: documents are indexed,
// and a document deleted while the folder was not registered is tombstoned by
// the next first scan.
TEST_F(DirectoryScannerTest, theRegistrysFirstScanIndexesAndLaterRemovesDeletedDocuments) {
    testsupport::ManualTime time;
    const auto keptHash = touch("kept.txt");
    const auto goneHash = touch("gone.txt");
    auto registry = CoreManagerData::create();
    registry->setFirstScan(directoryScannerFirstScan(*registry));
    auto settle = [&] {
        registry->waitForFirstScans();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    };

    auto manager = registry->addBalancedDataManager(root(), RootFolderTypes::searchableFolder, nullptr);
    settle();
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(keptHash % 20).count(keptHash));
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(goneHash % 20).count(goneHash));

    registry->removeBalancedDataManager(root());
    fs::remove(root() / "gone.txt");
    manager = registry->addBalancedDataManager(root(), RootFolderTypes::searchableFolder, nullptr);
    settle();
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(keptHash % 20).count(keptHash));
    EXPECT_FALSE(manager->databaseBalancer().combinedHashes(goneHash % 20).count(goneHash));
    registry->removeBalancedDataManager(root());
}

// The full rescan the HTTP API starts: new and changed documents are indexed,
// and nothing is removed for files that are gone.
TEST_F(DirectoryScannerTest, aFullRescanIndexesNewDocumentsAndRemovesNothing) {
    testsupport::ManualTime time;
    const auto first = touch("first.txt");
    auto registry = CoreManagerData::create();
    auto manager = registry->addBalancedDataManager(root(), RootFolderTypes::searchableFolder, nullptr);
    auto settle = [&] {
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    };
    scanRootFolder(*registry, manager, std::nullopt)->wait();
    settle();
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(first % 20).count(first));

    const auto second = touch("second.md");
    fs::remove(root() / "first.txt");
    scanRootFolder(*registry, manager, std::nullopt)->wait();
    settle();
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(second % 20).count(second));
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(first % 20).count(first));
    registry->removeBalancedDataManager(root());
}

} // namespace
} // namespace trovix::indexing
