#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <vector>

using namespace trovix::indexing;

namespace {

class FakeRegistry final : public ProgressRegistry {
public:
    std::int64_t pendingDocumentJobs() override { return jobs; }
    std::shared_ptr<ThrottledProgressUpdater> throttledProgressUpdater(const std::string& path) override {
        auto it = updaters.find(path);
        return it == updaters.end() ? nullptr : it->second;
    }
    std::optional<FolderDocumentCounts> documentCounts(const std::string& path) override {
        const auto it = documents.find(path);
        return it == documents.end() ? std::nullopt : std::optional(it->second);
    }
    void folderSettled(const std::string& path) override { settled.push_back(path); }

    std::int64_t jobs = 0;
    std::map<std::string, std::shared_ptr<ThrottledProgressUpdater>> updaters;
    std::map<std::string, FolderDocumentCounts> documents; // registered folders
    std::vector<std::string> settled;                     // folderSettled() calls in order
};

class ProgressActorTest : public ::testing::Test {
protected:
    ProgressItem item(const std::filesystem::path& url) {
        for (const auto& i : actor->progressItems())
            if (i.searchableFolder == url) return i;
        ADD_FAILURE() << "no item for " << url;
        return {};
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    FakeRegistry registry;
    std::shared_ptr<ProgressActor> actor = ProgressActor::create(&registry);
    const std::filesystem::path folder{"/home/anna/Belege"};
};

} // namespace

TEST_F(ProgressActorTest, ProgressFollowsTheCountingInGraceAndTheCompletedRatio) {
    actor->addItemsToProcess(folder, 10);
    EXPECT_EQ(item(folder), (ProgressItem{folder, 10, 0, 0, 0.0})); // nothing completed yet
    actor->addCompleted(folder, 5);
    EXPECT_DOUBLE_EQ(item(folder).progress, 0.1); // counted in less than 5 s ago
    time.advance(5.0);
    EXPECT_DOUBLE_EQ(item(folder).progress, 0.5);
    actor->addCompleted(folder, 5);
    EXPECT_DOUBLE_EQ(item(folder).progress, 0.99); // done but not settled
    time.advance(10.5);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 10, 0, 10, 1.0}));
}

TEST_F(ProgressActorTest, ShownProgressNeverDropsToALowerRatio) {
    actor->addItemsToProcess(folder, 10);
    actor->addCompleted(folder, 1);
    EXPECT_DOUBLE_EQ(item(folder).progress, 0.1);
    time.advance(6.0);
    EXPECT_DOUBLE_EQ(item(folder).progress, 0.1);
}

TEST_F(ProgressActorTest, BusyTaskManagerKeepsTheFolderOpenAndMovesItsLastUpdate) {
    registry.jobs = 1;
    actor->addItemsToProcess(folder, 2);
    time.advance(30.0); // no report for 30 s, but the idle loop keeps finding jobs
    EXPECT_FALSE(actor->checkSettled());
    EXPECT_EQ(item(folder).progress, 0.0);
    registry.jobs = 0;
    time.advance(1.0); // the last busy check (at 21.5 s) counted as an update
    EXPECT_FALSE(actor->checkSettled());
    EXPECT_TRUE(registry.settled.empty()) << "told the registry while work was open";
    time.advance(2.0);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 0, 0, 0, 1.0}));
    time.advance(30.0);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(registry.settled, std::vector<std::string>{folder.string()}) << "once per settling";
}

TEST_F(ProgressActorTest, SettlingFlushesTheUpdaterCountsTheFoldersDocumentsAndStoresTheTotal) {
    auto updater = ThrottledProgressUpdater::create(folder, *actor);
    registry.updaters[folder.string()] = updater;
    registry.documents[folder.string()] = {7, 7, 0};
    actor->addItemsToProcess(folder, 9);
    updater->addHandled(2); // first addition reports at once
    time.advance(0.5);
    updater->addHandled(1); // held back by the one-second throttle
    EXPECT_EQ(updater->countHandled(), 1);
    time.advance(14.0); // the trailing report came at 3.5 s; settled 10 s later
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 7, 0, 7, 1.0})) << "the documents, not the passes' reports";
    EXPECT_EQ(platform::SettingsStore::standard().intValue(ProgressActor::totalFilesCountKey(folder), -1), 7);
    EXPECT_EQ(ProgressActor::totalFilesCountKey(folder), "totalFilesCount_home_anna_Belege");
}

TEST_F(ProgressActorTest, DocumentsWaitingForAWriteAreNotProcessedAndKeepTheFolderFromShowingDone) {
    registry.documents[folder.string()] = {5, 3, 2};
    actor->addItemsToProcess(folder, 5);
    actor->addCompleted(folder, 5); // the passes handled all five; two could not be written
    const ProgressItem running = item(folder);
    EXPECT_EQ(running.completedCount, 3) << "the waiting ones are not completed while the work runs either";
    EXPECT_LT(running.progress, 1.0);
    time.advance(11.0);
    EXPECT_TRUE(actor->checkSettled());
    const ProgressItem waiting = item(folder);
    EXPECT_EQ(waiting.notProcessedCount, 5);
    EXPECT_EQ(waiting.completedCount, 3);
    EXPECT_LT(waiting.progress, 1.0);

    registry.documents[folder.string()] = {5, 5, 0}; // written by a retry
    actor->addCompleted(folder, 2);
    time.advance(11.0);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 5, 0, 5, 1.0}));
}

TEST_F(ProgressActorTest, ARegisteredFolderCountsItsDocumentsWhateverThePassesReport) {
    registry.documents[folder.string()] = {7, 4, 0};
    actor->addItemsToProcess(folder, 9); // a rescan counts its documents in again
    actor->addCompleted(folder, 12);
    time.advance(5.0);
    EXPECT_EQ(item(folder), (ProgressItem{folder, 7, 0, 4, 4.0 / 7.0}));
    registry.documents[folder.string()] = {8, 8, 0}; // a document more, all done
    EXPECT_EQ(item(folder), (ProgressItem{folder, 8, 0, 8, 0.99})) << "done, not settled";
    time.advance(11.0);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 8, 0, 8, 1.0}));
    EXPECT_EQ(platform::SettingsStore::standard().intValue(ProgressActor::totalFilesCountKey(folder), -1), 8);
}

TEST_F(ProgressActorTest, SettlingReportsWhatTheUpdaterStillHolds) {
    auto updater = ThrottledProgressUpdater::create(folder, *actor, 60.0); // trailing report far away
    registry.updaters[folder.string()] = updater;
    actor->addItemsToProcess(folder, 3);
    updater->addHandled(1);
    time.advance(0.5);
    updater->addHandled(2);
    time.advance(11.0); // the idle loop settles the folder at 11 s
    EXPECT_EQ(updater->countHandled(), 0);
    EXPECT_EQ(item(folder), (ProgressItem{folder, 3, 0, 3, 1.0}));
    // The flush moved the last update past the settled mark: the folder
    // settles once more 10 s later, changing no count.
    EXPECT_FALSE(actor->checkSettled());
    time.advance(10.0);
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_EQ(item(folder), (ProgressItem{folder, 3, 0, 3, 1.0}));
}

TEST_F(ProgressActorTest, RecognisedPageReopensASettledFolder) {
    actor->addItemsToProcess(folder, 1);
    actor->addCompleted(folder, 1);
    time.advance(11.0);
    ASSERT_TRUE(actor->checkSettled());
    actor->addHandledOcrPages(folder, 1);
    EXPECT_EQ(item(folder), (ProgressItem{folder, 1, 1, 1, 0.99}));
    EXPECT_FALSE(actor->checkSettled());
}

TEST_F(ProgressActorTest, RemovalZeroesTheStoredTotalAndForgetsTheFolder) {
    actor->addItemsToProcess(folder, 1);
    actor->addCompleted(folder, 1);
    time.advance(11.0);
    ASSERT_TRUE(actor->checkSettled());
    actor->removeRootFolder(folder);
    EXPECT_TRUE(actor->progressItems().empty());
    EXPECT_EQ(platform::SettingsStore::standard().intValue(ProgressActor::totalFilesCountKey(folder), -1), 0);
}

TEST_F(ProgressActorTest, FolderWithOnlyCompletionsIsNeitherListedNorSettled) {
    actor->addCompleted(folder, 3);
    EXPECT_TRUE(actor->progressItems().empty());
    EXPECT_TRUE(actor->checkSettled());
    EXPECT_FALSE(platform::SettingsStore::standard().hasValue(ProgressActor::totalFilesCountKey(folder)));
}

TEST_F(ProgressActorTest, MostRecentlyAddedFolderComesFirst) {
    const std::filesystem::path other{"/home/anna/Scans"};
    actor->addItemsToProcess(folder, 1);
    actor->addItemsToProcess(other, 1);
    actor->addItemsToProcess(folder, 1);
    const auto items = actor->progressItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].searchableFolder, other);
    EXPECT_EQ(items[1].notProcessedCount, 2);
}

TEST_F(ProgressActorTest, IdleLoopStopsTheBusyIndicatorOnceEverythingHasSettled) {
    std::atomic<int> stops{0};
    actor->setStopBusyTimer([&] { stops++; });
    actor->addItemsToProcess(folder, 1);
    time.advance(5.0); // first check: still active
    platform::drainMainExecutor();
    EXPECT_EQ(stops.load(), 0);
    time.advance(6.0); // checks every 1.5 s; settles after more than 10 s
    platform::drainMainExecutor();
    EXPECT_EQ(stops.load(), 1);
    time.advance(9.0); // next check only 10 s after settling
    platform::drainMainExecutor();
    EXPECT_EQ(stops.load(), 1);
    time.advance(1.0);
    platform::drainMainExecutor();
    EXPECT_EQ(stops.load(), 2);
    EXPECT_EQ(item(folder).progress, 1.0);
}

TEST_F(ProgressActorTest, StopActionReplacedWhileItsRunWaitsOnTheMainQueueNeverRuns) {
    std::promise<void> gate;
    platform::mainExecutor().post([opened = gate.get_future().share()] { opened.wait(); });
    std::atomic<int> stops{0};
    actor->setStopBusyTimer([&] { stops++; });
    actor->addItemsToProcess(folder, 1);
    time.advance(11.0); // settled: the stop is queued behind the closed gate
    actor->setStopBusyTimer(nullptr); // as the registry does before it goes away
    gate.set_value();
    platform::drainMainExecutor();
    EXPECT_EQ(stops.load(), 0);
}

TEST(ThrottledProgressUpdaterTest, TrailingReportDueAfterTheProgressActorIsGoneIsDropped) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    auto actor = ProgressActor::create(nullptr);
    auto updater = ThrottledProgressUpdater::create("/r", *actor);
    updater->addHandled(1); // reported at once
    updater->addHandled(2); // waits for the trailing report
    actor.reset();          // its registry went away first
    time.advance(4.0);
    EXPECT_EQ(updater->countHandled(), 0);
}

TEST(ThrottledProgressUpdaterTest, ReportsAtOnceAtMostEverySecondAndOnceAfterTheBurst) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    auto actor = ProgressActor::create(nullptr);
    const std::filesystem::path folder{"/r"};
    actor->addItemsToProcess(folder, 1000);
    auto updater = ThrottledProgressUpdater::create(folder, *actor);

    int reports = 0;
    double lastSeen = updater->lastUpdateTime();
    const auto countReports = [&] {
        if (updater->lastUpdateTime() != lastSeen) {
            ++reports;
            lastSeen = updater->lastUpdateTime();
        }
    };
    std::int64_t added = 0;
    for (int i = 0; i < 25; ++i) { // every 0.2 s for 5 s
        updater->addHandled(i + 1);
        added += i + 1;
        countReports();
        time.advance(0.2);
        countReports();
    }
    EXPECT_EQ(reports, 5);
    time.advance(2.7);
    countReports();
    EXPECT_EQ(reports, 5); // the trailing report is due 3.0 s after the last addition
    time.advance(0.1);
    countReports();
    EXPECT_EQ(reports, 6);
    EXPECT_EQ(updater->countHandled(), 0);
    EXPECT_EQ(actor->progressItems().front().completedCount, added);
}

TEST(ThrottledProgressUpdaterTest, SecondAdditionWaitsForTheTrailingReport) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    auto actor = ProgressActor::create(nullptr);
    const std::filesystem::path folder{"/r"};
    actor->addItemsToProcess(folder, 10);
    auto updater = ThrottledProgressUpdater::create(folder, *actor);
    updater->addHandled(3);
    EXPECT_EQ(actor->progressItems().front().completedCount, 3);
    time.advance(0.5);
    updater->addHandled(4);
    EXPECT_EQ(actor->progressItems().front().completedCount, 3);
    time.advance(2.9);
    EXPECT_EQ(actor->progressItems().front().completedCount, 3);
    time.advance(0.2);
    EXPECT_EQ(actor->progressItems().front().completedCount, 7);
}

TEST(ThrottledProgressUpdaterTest, ReleasedUpdaterSendsNoTrailingReport) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    auto actor = ProgressActor::create(nullptr);
    const std::filesystem::path folder{"/r"};
    actor->addItemsToProcess(folder, 10);
    auto updater = ThrottledProgressUpdater::create(folder, *actor);
    updater->addHandled(1);
    time.advance(0.5);
    updater->addHandled(5);
    updater.reset();
    time.advance(5.0);
    EXPECT_EQ(actor->progressItems().front().completedCount, 1);
    EXPECT_EQ(time.scheduler.pending(), 1u); // only the actor's idle loop remains
}

TEST(ProgressAcrossStartsTest, everyStartCountsEachDocumentOnce) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const std::filesystem::path root = home.scratch() / "Belege";
    std::filesystem::create_directories(root);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "daten.xyz"}) std::ofstream(root / name) << "Rechnung " << name;

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto registry = CoreManagerData::create();
        registry->setFirstScan(directoryScannerFirstScan(*registry));
        registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        registry->waitForFirstScans();
        registry->taskManager()->waitUntilIdle();
        trovix::processing::ProcessingTasks::shared().waitUntilIdle();
        // Settling reports what the folder's updater still holds, which moves
        // its last report; a second quiet period settles it for good.
        for (int quiet = 0; quiet < 2; ++quiet) time.advance(ProgressActor::settleAfterSeconds + 1.0);
        ASSERT_TRUE(registry->progressAync().checkSettled());
        const auto items = registry->progressAync().progressItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].notProcessedCount, 4);
        EXPECT_EQ(items[0].completedCount, 4);
        EXPECT_EQ(items[0].progress, 1.0);
        EXPECT_EQ(platform::SettingsStore::standard().intValue(ProgressActor::totalFilesCountKey(root), -1), 4);
    }
}

TEST_F(ProgressActorTest, ASettlingThatLeftWorkUndoneIsTriedAgainAFewTimesInARow) {
    actor->addItemsToProcess(folder, 1);
    time.advance(11.0);
    ASSERT_EQ(registry.settled.size(), 1u);
    // Each failed settling makes the folder active again; it settles after
    // the next quiet period, until the retries are spent.
    for (int retry = 1; retry <= ProgressActor::settlingRetries + 1; ++retry) {
        actor->settlingFailed(folder);
        EXPECT_EQ(actor->checkSettled(), retry > ProgressActor::settlingRetries) << retry;
        time.advance(11.0);
        EXPECT_TRUE(actor->checkSettled());
        EXPECT_EQ(registry.settled.size(), std::size_t(std::min(retry, ProgressActor::settlingRetries) + 1)) << retry;
    }
    // News of the folder's documents gives it its retries again.
    actor->addCompleted(folder, 1);
    time.advance(11.0);
    actor->settlingFailed(folder);
    EXPECT_FALSE(actor->checkSettled());
    actor->settlingFailed(std::filesystem::path("/home/anna/Unbekannt")); // not counted in: nothing
    time.advance(11.0);
    EXPECT_TRUE(actor->checkSettled());
}

// The open descriptors of this process whose files lie below `folder` and
// end with `suffix`.
std::vector<std::string> openFilesBelow(const std::filesystem::path& folder, std::string_view suffix) {
    std::vector<std::string> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder.string()) && target.ends_with(suffix)) open.push_back(target);
    }
    return open;
}

// Many folders filled at once settle together once the last one's work is
// done: settling one is no document job that keeps the next one waiting (it
// did, a folder every 10 s). Settled, each has written its logs back and
// holds no shard open.
TEST(ProgressOfManyFoldersTest, theFoldersSettleTogetherAndHoldNoShardOrLogOpen) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    constexpr int folderCount = 50;
    auto registry = CoreManagerData::create();
    registry->setFirstScan(directoryScannerFirstScan(*registry));
    for (int f = 0; f < folderCount; ++f) {
        const auto root = home.scratch() / ("Ordner" + std::to_string(f));
        std::filesystem::create_directories(root);
        for (int n = 0; n < 3; ++n)
            std::ofstream(root / ("notiz" + std::to_string(n) + ".txt")) << "Notiz " << f << " " << n;
        registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    }
    registry->waitForFirstScans();
    registry->taskManager()->waitUntilIdle();
    trovix::processing::ProcessingTasks::shared().waitUntilIdle();
    ASSERT_FALSE(openFilesBelow(home.home(), "-wal").empty()) << "the folders wrote through their logs";

    // Settling reports what the updaters still hold, which moves their last
    // report; the second quiet period settles every folder.
    for (int quiet = 0; quiet < 2; ++quiet) time.advance(ProgressActor::settleAfterSeconds + 1.0);
    EXPECT_TRUE(registry->progressAync().checkSettled());
    int settled = 0;
    for (const auto& item : registry->progressAync().progressItems()) settled += item.progress == 1.0;
    EXPECT_EQ(settled, folderCount);
    registry->waitForUpkeep();
    for (const char* suffix : {"-wal", ".sqlite"}) {
        const auto open = openFilesBelow(home.home(), suffix);
        EXPECT_EQ(open.size(), 0u) << suffix << " files open, e.g. " << (open.empty() ? "" : open.front());
    }
}

// Below the free space processing needs, a run registers nothing more; the
// documents it left wait for room and are processed once a check finds it
// (they stayed unprocessed until a restart).
TEST(DocumentsWaitingForSpaceTest, areProcessedOnceTheVolumeHasRoomAgain) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::atomic<double> freeGiB{1.0};
    auto registry = CoreManagerData::create();
    registry->setFreeSpaceSource([&](bool) { return freeGiB.load(); });
    registry->setFirstScan(directoryScannerFirstScan(*registry));
    const auto root = home.scratch() / "Belege";
    std::filesystem::create_directories(root);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root / name) << "Rechnung " << name;
    const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    const auto settle = [&] {
        registry->waitForFirstScans();
        registry->waitForUpkeep();
        registry->taskManager()->waitUntilIdle();
        trovix::processing::ProcessingTasks::shared().waitUntilIdle();
    };
    const auto complete = [&] { return manager->processingStateCounts()[trovix::PimItemProcessingStates::complete]; };
    settle();
    EXPECT_EQ(complete(), 0);
    EXPECT_EQ(registry->documentsWaitingForSpace(), 3);

    time.advance(CoreManagerData::spaceRecheckSeconds); // still too little room
    settle();
    EXPECT_EQ(registry->documentsWaitingForSpace(), 3);

    freeGiB = 10.0;
    time.advance(CoreManagerData::spaceRecheckSeconds);
    settle();
    EXPECT_EQ(registry->documentsWaitingForSpace(), 0);
    EXPECT_EQ(complete(), 3);
}
