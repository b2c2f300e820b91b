// Failed writes are retried within the session: the retry passes on the
// manual clock (probe while failing, back-off, everything once writing works
// again), and a folder whose index can't be written — its shard folders are
// blocked by plain files, which no permission of root gets past — whose
// documents wait, count as waiting, are reported once and are written by the
// passes once the folder can be written again.
#include "Trovix/indexing/WriteRetries.hpp"

#include "ProgramRun.hpp"

#include "Platform/Executor.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

using Write = WriteRetries::Write;

PimItem document(std::uint32_t identity) {
    const std::string path = "/home/anna/Belege/" + std::to_string(identity) + ".txt";
    return PimItem(stableUuid(path), path, std::to_string(identity) + ".txt", identity, 0, -1, WallTime{}, WallTime{},
                   WallTime{}, PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::readyForProcessing, "/home/anna/Belege", std::nullopt, std::nullopt);
}

class WriteRetriesTest : public ::testing::Test {
protected:
    /// The identities handed to retries so far, pass by pass.
    std::vector<std::vector<std::uint32_t>> passes() {
        std::lock_guard lock(mutex);
        return handed;
    }

    testsupport::ManualTime time;
    std::mutex mutex;
    std::vector<std::vector<std::uint32_t>> handed; // guarded by mutex
    std::vector<bool> reports;                      // guarded by mutex
    std::shared_ptr<WriteRetries> retries = WriteRetries::create(
        [this](const std::vector<WriteRetries::Waiting>& documents) {
            std::vector<std::uint32_t> identities;
            for (const auto& waiting : documents) identities.push_back(waiting.item.combinedHash());
            std::lock_guard lock(mutex);
            handed.push_back(std::move(identities));
        },
        [this](bool writable) {
            std::lock_guard lock(mutex);
            reports.push_back(writable);
        });
};

TEST_F(WriteRetriesTest, whileWritingFailsOneDocumentProbesWithGrowingPausesThenAllGoOnceItWorks) {
    retries->failed(document(1), Write::rows);
    retries->failed(document(2), Write::record);
    EXPECT_EQ(retries->waitingCount(), 2);
    EXPECT_FALSE(retries->isWritable());

    time.advance(4.9);
    EXPECT_TRUE(passes().empty());
    time.advance(0.1);
    EXPECT_EQ(passes(), (std::vector<std::vector<std::uint32_t>>{{1}})) << "the probe goes alone";
    retries->failed(document(1), Write::rows); // still failing

    time.advance(9.9);
    EXPECT_EQ(passes().size(), 1u) << "the pause doubled";
    time.advance(0.1);
    EXPECT_EQ(passes().back(), std::vector<std::uint32_t>{1});
    retries->failed(document(1), Write::rows);
    for (double pause : {20.0, 40.0, 80.0, 160.0, 300.0, 300.0}) {
        const std::size_t before = passes().size();
        time.advance(pause - 0.1);
        EXPECT_EQ(passes().size(), before) << pause;
        time.advance(0.1);
        EXPECT_EQ(passes().size(), before + 1) << pause;
        retries->failed(document(1), Write::rows);
    }

    // Another document's write works: the waiting ones go soon, all at once.
    time.advance(100.0);
    retries->succeeded(7);
    EXPECT_TRUE(retries->isWritable());
    const std::size_t before = passes().size();
    time.advance(5.0);
    EXPECT_EQ(passes().size(), before + 1);
    EXPECT_EQ(passes().back(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(retries->waitingCount(), 2) << "waiting until their outcome comes";
    retries->succeeded(1);
    retries->succeeded(2);
    EXPECT_EQ(retries->waitingCount(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

// A full disk takes some writes and not others: the outcomes of one save come
// mixed, and the folder is said to be unwritable once, and writable again
// once its waiting documents are written.
TEST_F(WriteRetriesTest, mixedOutcomesWhileDocumentsWaitAreOneChangeEachWay) {
    retries->failed(document(1), Write::rows);
    retries->succeeded(2);
    retries->failed(document(3), Write::rows);
    retries->succeeded(4);
    retries->failed(document(5), Write::record);
    time.advance(5.0); // a pass: one comes through, one fails again, one comes through
    retries->succeeded(1);
    retries->failed(document(3), Write::rows);
    retries->succeeded(5);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports, std::vector<bool>{false});
    }
    time.advance(5.0);
    retries->succeeded(3);
    EXPECT_EQ(retries->waitingCount(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(WriteRetriesTest, documentsThatLeaveTheFolderWaitNoLongerAndAStoppedRetrierRunsNoPass) {
    retries->failed(document(1), Write::rows);
    retries->failed(document(2), Write::rows);
    retries->forget({1, 5});
    EXPECT_EQ(retries->waitingCount(), 1);
    time.advance(5.0);
    EXPECT_EQ(passes(), (std::vector<std::vector<std::uint32_t>>{{2}}));

    retries->failed(document(2), Write::rows);
    retries->stop();
    time.advance(600.0);
    EXPECT_EQ(passes().size(), 1u);
}

TEST(WriteRetriesEngineTest, documentsOfAnIndexThatCantBeWrittenWaitAndAreWrittenOnceItCanBe) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path root = home.scratch() / "Belege";
    fs::create_directories(root);
    std::ofstream(root / "leuchtturm.txt") << textLines("leuchtturm");
    std::ofstream(root / "kompass.txt") << textLines("kompass");

    // The data folder can't be written: where each kind of shard goes, a file.
    const fs::path storage = rootFolderDataDirectoryUrl(root);
    const storage::ShardKind kinds[] = {storage::ShardKind::items, storage::ShardKind::fullText,
                                        storage::ShardKind::numbers, storage::ShardKind::ocrRects};
    for (const auto kind : kinds) std::ofstream(storage::kindDirectory(storage, kind)) << "blocked";

    auto registry = CoreManagerData::create();
    std::vector<bool> reported; // main queue only
    CoreManagerDataListener listener;
    listener.dataFolderWritableChanged = [&](bool writable) { reported.push_back(writable); };
    registry->setListener(listener);
    registry->setFirstScan(directoryScannerFirstScan(*registry));
    const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // A retry pass starts its run in the background, the run's jobs save in
    // the background too.
    const auto settle = [&] {
        registry->waitForFirstScans();
        manager->folderEvents().waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        platform::drainMainExecutor();
    };
    const auto complete = [&](const std::string& name) {
        const auto item = manager->itemForUrl((root / name).string());
        return item && item->processingState() == PimItemProcessingStates::complete;
    };
    settle();

    EXPECT_EQ(manager->waitingDocumentCount(), 2);
    const auto counts = registry->documentCounts(CoreManagerData::folderKey(root));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->documents, 2);
    EXPECT_EQ(counts->waiting, 2);
    EXPECT_FALSE(complete("leuchtturm.txt"));
    EXPECT_FALSE(registry->isDataFolderWritable());
    EXPECT_EQ(reported, std::vector<bool>{false});

    time.advance(WriteRetries::retryDelaySeconds); // a probe: still failing
    settle();
    EXPECT_EQ(manager->waitingDocumentCount(), 2);
    EXPECT_EQ(reported, std::vector<bool>{false}) << "told once";

    for (const auto kind : kinds) fs::remove(storage::kindDirectory(storage, kind));
    time.advance(2 * WriteRetries::retryDelaySeconds); // the next probe works
    settle();
    EXPECT_EQ(manager->waitingDocumentCount(), 1);
    EXPECT_FALSE(registry->isDataFolderWritable()) << "a document still waits";
    EXPECT_EQ(reported, std::vector<bool>{false});
    time.advance(WriteRetries::retryDelaySeconds); // and then the others
    settle();
    EXPECT_TRUE(registry->isDataFolderWritable());
    EXPECT_EQ(reported, (std::vector<bool>{false, true}));
    EXPECT_EQ(manager->waitingDocumentCount(), 0);
    EXPECT_TRUE(complete("leuchtturm.txt"));
    EXPECT_TRUE(complete("kompass.txt"));
    registry->setListener({});
    registry.reset();

    // Written for good: a new start finds both complete, with their text.
    auto restarted = CoreManagerData::create();
    const auto again = restarted->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    for (const char* word : {"leuchtturm", "kompass"}) {
        const auto item = again->storedItemForUrl((root / (std::string(word) + ".txt")).string());
        ASSERT_TRUE(item) << word;
        EXPECT_EQ(item->processingState(), PimItemProcessingStates::complete);
        const auto text = again->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(item->combinedHash()))
                              ->content(item->combinedHash());
        EXPECT_NE(text.value_or("").find(word), std::string::npos);
    }
}

} // namespace
} // namespace trovix::indexing
