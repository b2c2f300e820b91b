// The folder registry: one live manager per folder key (composed path),
// re-registration shuts the earlier manager down first, removal and
// unregistration, the first scan's end opening the readiness gate even when
// it fails, the task manager's limit, lookups of the current item, and the
// busy ping at most once a second.
#include "Trovix/indexing/CoreManagerData.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;

// Members are built in the order they are declared and destroyed in reverse: root is derived from
// home, so it must stay below it, and the registry reference is dropped before the temporary home
// goes.
class CoreManagerDataTest : public ::testing::Test {
protected:
    // The body runs after all members are initialised, so root is already set although it is
    // declared last.
    CoreManagerDataTest() { std::filesystem::create_directories(root); }

    // Builds an item without creating a file. Identifier and hash come from the path and a fixed
    // date, so two calls with the same name describe the same document and a test can compare
    // their hashes.
    PimItem item(const std::string& name, States state) {
        const auto path = root / name;
        const WallTime when(std::chrono::seconds(1'700'000'000));
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, when), 0, 1, when, when, when,
                       PimItemTypes::file, SearchResultTypes::normal, state, root, std::nullopt, when);
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::shared_ptr<CoreManagerData> registry = CoreManagerData::create();
    std::filesystem::path root = home.scratch() / "Caf\xC3\xA9"; // "Café", composed
};

TEST_F(CoreManagerDataTest, registeringAgainShutsTheEarlierManagerDownSoOnlyOneWritesTheFolder) {
    const auto first = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    ASSERT_EQ(registry->manager(root), first);

    // The same folder spelled decomposed ("Cafe" + U+0301) is the same key.
    const std::filesystem::path decomposed = home.scratch() / "Cafe\xCC\x81";
    // The key is built from the composed path, so this call meets the entry made under the other
    // spelling and replaces it; otherwise the dictionary below would hold two entries for one
    // folder.
    const auto second = registry->addBalancedDataManager(decomposed, RootFolderTypes::searchableFolder, nullptr);

    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isShutDown());
    // The token is checked beside the flag because work that holds just the token learns of the
    // shutdown through it.
    EXPECT_TRUE(first->cancellationToken()->isCancelled());
    EXPECT_FALSE(second->isShutDown());
    EXPECT_EQ(registry->balancedDataManagerDict().size(), 1u);
    EXPECT_EQ(registry->manager(root), second);

    // The earlier manager refuses writes; the live one records them.
    const PimItem document = item("a.pdf", States::complete);
    first->saveItem(document);
    // Read through the live manager: both managers cover the same folder, so a write that slipped
    // through the shut-down one would show up here.
    EXPECT_FALSE(second->storedItemForUrl(document.urlString()).has_value());
    second->saveItem(document);
    EXPECT_TRUE(second->storedItemForUrl(document.urlString()).has_value());
    EXPECT_EQ(registry->currentItem(document)->combinedHash(), document.combinedHash());
}

TEST_F(CoreManagerDataTest, registeringAgainWaitsForTheEarlierManagersWriteUnderWay) {
    const auto first = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    const PimItem document = item("scan.pdf", States::readyForProcessing);
    const std::uint32_t hash = document.combinedHash();
    const storage::OcrRectsDataPackage rects{
        document, hash, std::unordered_set<storage::OcrRectDisplayResult>{{.text = "wort", .pageIndex = 0, .rawText = std::nullopt}}};

    // Hold the document's OCR shard so the save stops in the middle of its rows.
    const auto shard = first->ocrRectsDatabaseBalancer().semaphore(balancerIdForHash(hash));
    shard->wait();
    // The save runs on its own thread because it blocks on the held shard. The loop after it goes
    // on once a waiter is counted, which proves that the save is under way and not merely about to
    // start.
    std::thread save([&] { first->saveProcessingResult(document, "wort 123", rects); });
    while (shard->waiterCount() == 0) std::this_thread::yield();

    std::atomic<bool> registered = false;
    // A plain bool is enough: it is written by the second thread and read after that thread is
    // joined.
    bool rowsThereWhenRegistered = false;
    // Registering blocks until the save ends, and the save ends when this test signals the shard.
    // Called directly on the test's thread, it would never return.
    std::thread again([&] {
        const auto second = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        rowsThereWhenRegistered = !second->ocrRectsDatabaseBalancer().allOcrRects(hash).empty();
        registered = true;
    });
    while (!first->isShutDown()) std::this_thread::yield();
    // By now the earlier manager is marked as shut down but its write still hangs. These checks
    // are EXPECT, not ASSERT: an early return would destroy two joinable threads and end the
    // program.
    EXPECT_FALSE(registered) << "the new manager waits for the earlier one's write";
    EXPECT_EQ(registry->manager(root), first);

    // Frees the save, whose end in turn lets the registration finish; both joins would hang
    // without it.
    shard->signal();
    save.join();
    again.join();
    EXPECT_TRUE(registered);
    EXPECT_TRUE(rowsThereWhenRegistered) << "the write finished before the new manager took over";
    EXPECT_NE(registry->manager(root), first);
}

TEST_F(CoreManagerDataTest, removalShutsDownForgetsTheFolderAndItsProgress) {
    // The future below blocks until the listener has been called, whichever thread calls it. A
    // second call would make set_value throw, as a promise takes one value.
    std::promise<std::filesystem::path> stopped;
    CoreManagerDataListener listener;
    listener.stopObservingRootFolder = [&](const std::filesystem::path& url) { stopped.set_value(url); };
    registry->setListener(listener);
    const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // Gives the folder a progress entry, so that the empty list after the removal means something.
    registry->progressAync().addItemsToProcess(root, 3);

    registry->removeBalancedDataManager(root);

    EXPECT_TRUE(manager->isShutDown());
    EXPECT_EQ(registry->manager(root), nullptr);
    EXPECT_TRUE(registry->progressAync().progressItems().empty());
    EXPECT_EQ(stopped.get_future().get(), root);
    EXPECT_FALSE(registry->currentItem(item("a.pdf", States::complete)).has_value());

    // Removing or unregistering an unknown folder does nothing.
    registry->removeBalancedDataManager(root);
    // Unregistering takes the folder key, while removing takes the path.
    registry->unregisterBalancedDataManager(CoreManagerData::folderKey(root));
    EXPECT_TRUE(registry->balancedDataManagerDict().empty());
}

TEST_F(CoreManagerDataTest, firstScanThatFailsStillOpensTheReadinessGate) {
    // Atomic because the scan may run on another thread than the test.
    std::atomic<int> scans = 0;
    registry->setFirstScan([&](const std::shared_ptr<BalancedDataManager>&, const std::set<std::string>&, bool,
                               const std::shared_ptr<kelvane::KelvaneApiClient>&) {
        ++scans;
        throw std::runtime_error("folder vanished");
    });
    const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // Returns once the gate is open. If the exception kept the gate shut, the test would hang here
    // instead of failing at a check.
    manager->waitForInitToComplete();
    registry->waitForFirstScans();
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(manager->isInitialized());
}

TEST_F(CoreManagerDataTest, firstScanEndingWithCleanupOpensTheGateOnce) {
    registry->setFirstScan([](const std::shared_ptr<BalancedDataManager>& manager, const std::set<std::string>&, bool,
                              const std::shared_ptr<kelvane::KelvaneApiClient>&) {
        // A hash belongs to the shard given by its remainder modulo 20: 23 % 20 and 43 % 20 are
        // both 3.
        manager->recordScannedHashes({{3, {23, 43}}});
        manager->syncCleanup(WalkOutcome{});
    });
    const auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    manager->waitForInitToComplete();
    registry->waitForFirstScans();
    // Recorded hashes mark what the walk has seen and are not stored documents, so the count stays
    // 0. An unknown key gives no value at all, which callers can tell apart from an empty folder.
    EXPECT_EQ(registry->documentCounts(CoreManagerData::folderKey(root))->documents, 0);
    EXPECT_FALSE(registry->documentCounts("/nicht/registriert").has_value());
}

TEST_F(CoreManagerDataTest, taskManagerLimitsAreFixedWhenTheRegistryIsCreated) {
    // Must be set before create(), which fixes the limits. The fixture's registry already exists
    // by now, so the test makes another one.
    platform::SettingsStore::standard().set(SettingsKeys::slowHardDrive, true);
    const auto slow = CoreManagerData::create();
    const auto tasks = slow->taskManager();
    EXPECT_EQ(tasks->maxConcurrentTasks(storage::TaskLane::text), 1);
    EXPECT_EQ(tasks->maxConcurrentTasks(storage::TaskLane::recognition), 1);
    // Switching the setting back must neither replace the task manager nor raise its limits: the
    // same object still allows one task at a time.
    platform::SettingsStore::standard().set(SettingsKeys::slowHardDrive, false);
    EXPECT_EQ(slow->taskManager(), tasks);
    EXPECT_EQ(slow->taskManager()->maxConcurrentTasks(storage::TaskLane::recognition), 1);
}

// Upkeep and scans may run on lowered threads; document work that they start
// still runs at the priority of the thread that created the registry.
TEST_F(CoreManagerDataTest, documentWorkRunsAtNormalPriorityWhenALoweredThreadStartsIt) {
    // Linux keeps the nice value per thread, so the thread id is passed to ask about this thread
    // alone.
    const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    std::promise<int> job;
    std::promise<int> save;
    // A new thread inherits the nice value of the thread that starts it. With a normal value of 0
    // this thread runs at 10, and a worker started from here would run at 10 too unless the pools
    // prevent it.
    std::thread lowered([&] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), normal + 10);
        registry->taskManager()->addTask(storage::TaskLane::recognition, [&] {
            job.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
        });
        // Work reaches threads by two ways, the task manager's lanes and the shared processing
        // tasks, so both are measured.
        processing::ProcessingTasks::shared().start(
            [&] { save.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
    });
    lowered.join();
    EXPECT_EQ(job.get_future().get(), normal);
    EXPECT_EQ(save.get_future().get(), normal);
}

TEST_F(CoreManagerDataTest, busyPingStartsTheTimerAtMostOnceASecondAndRecognisedPagesAreTheOcrPages) {
    using processing::PageReading;
    std::atomic<int> started = 0;
    CoreManagerDataListener listener;
    listener.startBusyTimer = [&] { ++started; };
    registry->setListener(listener);
    // The clock stands still, so these five pages fall into the same instant and start the timer
    // once. The page after the advance of one second starts it again, which makes 2.
    for (int page = 0; page < 5; ++page) registry->countHandledPage(root, PageReading::recognised);
    time.advance(1.0);
    // A page read from its text layer is activity, not an OCR page.
    registry->countHandledPage(root, PageReading::read);
    platform::drainMainExecutor();
    EXPECT_EQ(started, 2);
    // Adding an item makes the folder appear in the progress list. The pages counted before must
    // show up in it: five recognised ones, without the one that was read.
    registry->progressAync().addItemsToProcess(root, 1);
    EXPECT_EQ(registry->progressAync().progressItems().at(0).ocrPagesCount, 5);
}

} // namespace
} // namespace trovix::indexing

namespace trovix::indexing {

// The free space checked before documents are processed is that of the
// volume the index is written to, not that of the log files (the documents
// folder): here the data folder lies on the shared-memory file system.
TEST(CoreManagerDataDiskSpaceTest, theFreeSpaceIsThatOfTheVolumeTheIndexIsWrittenTo) {
    testsupport::TempHome home;
    // A writable array, because mkdtemp replaces the six X in place with the name it chose.
    char dataHome[] = "/dev/shm/trovix-data-XXXXXX";
    ASSERT_NE(::mkdtemp(dataHome), nullptr);
    ::setenv("XDG_DATA_HOME", dataHome, 1); // TempHome restores it
    // Free blocks for ordinary users times the block size, in GiB: 262144 blocks of 4096 bytes
    // give 1.0. A failed call gives -1.
    const auto freeGiB = [](const std::filesystem::path& folder) {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0) return -1.0;
        return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / (1024.0 * 1024.0 * 1024.0);
    };
    // statvfs needs an existing path; without the folder the reading would be -1.
    std::filesystem::create_directories(platform::paths::documentsDir());
    const double data = freeGiB(dataHome);
    const double documents = freeGiB(platform::paths::documentsDir());
    const double measured = CoreManagerData::availableDiskSpace(true);
    // Removed before the ASSERT, which returns from the test when it fails and would leave the
    // folder behind.
    std::filesystem::remove_all(dataHome);
    ASSERT_GT(std::abs(data - documents), 0.5) << "the two volumes must differ to tell them apart";
    // Compares distances instead of testing for equality, since other programs may change the free
    // space between the readings.
    EXPECT_LT(std::abs(measured - data), std::abs(measured - documents)) << measured << " GiB";
}

TEST(CoreManagerDataUnregisteredTest, CloudOperationsOfAnUnknownFolderDoNothing) {
    testsupport::TempHome home;
    auto registry = CoreManagerData::create();
    EXPECT_EQ(registry->cloudFailedItemCount(home.scratch()), 0);
    registry->retryFailedCloudItems(home.scratch());
    const auto file = home.scratch() / "a.docx";
    // The item names a root folder that was never registered, so there is no manager to hand it
    // to. The call must return without creating one, as the empty dictionary shows.
    registry->processNow(PimItem(stableUuid(file.string()), file.string(), "a.docx", 1, 0, 0, WallTime{}, WallTime{},
                                 WallTime{}, PimItemTypes::file, SearchResultTypes::normal,
                                 PimItemProcessingStates::readyForProcessing, home.scratch(), std::nullopt,
                                 std::nullopt));
    EXPECT_TRUE(registry->balancedDataManagerDict().empty());
}

} // namespace trovix::indexing
