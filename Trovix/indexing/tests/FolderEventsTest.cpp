// File and folder events on a real folder: unchanged files are only refreshed,
// unsupported files are stored as not supported, rescans of one sub-folder are
// coalesced, removals ask for a list reload only when the list shows what
// went, and a live folder watched through inotify keeps its index current.
#include "Trovix/indexing/FolderEvents.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/FileHelpers.hpp"

#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

namespace trovix::indexing {
namespace {

using Change = PimFilePresenter_v3::FileChangeType;
using States = PimItemProcessingStates;
using namespace std::chrono_literals;

/// Records what event handling reports.
struct Recorder {
    std::mutex mutex;
    std::map<std::string, int> counters;    // guarded by mutex
    std::vector<std::string> rescans;       // guarded by mutex
    int reloads = 0;                        // guarded by mutex
    std::optional<std::string> shownFolder; // guarded by mutex
    std::function<void()> onRescan;         // set before events run

    FolderEventServices services() {
        return {.incrementDiagnostics =
                    [this](std::string_view counter) {
                        std::lock_guard lock(mutex);
                        ++counters[std::string(counter)];
                    },
                .recordDiagnostics =
                    [this](std::string_view source, std::string_view detail) {
                        {
                            std::lock_guard lock(mutex);
                            rescans.push_back(std::string(source) + " " + std::string(detail));
                        }
                        if (onRescan) onRescan();
                    },
                .seenByFirstScan = {},
                .markScanItemMissing = {},
                .contentListUrlString =
                    [this] {
                        std::lock_guard lock(mutex);
                        return shownFolder;
                    },
                .requestListReload =
                    [this] {
                        std::lock_guard lock(mutex);
                        ++reloads;
                    },
                .excludedFileExtensions = {}};
    }
    int counter(const std::string& name) {
        std::lock_guard lock(mutex);
        return counters[name];
    }
};

class FolderEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root);
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        removal = DocumentRemoval::create(manager);
        events = FolderEvents::create(manager, removal, *registry, recorder.services());
    }
    void TearDown() override {
        events->waitUntilIdle();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        registry.reset();
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::shared_ptr<CoreManagerData> registry = CoreManagerData::create();
    std::filesystem::path root = home.scratch() / "Belege";
    std::shared_ptr<BalancedDataManager> manager;
    std::shared_ptr<DocumentRemoval> removal;
    Recorder recorder;
    std::shared_ptr<FolderEvents> events;
};

TEST_F(FolderEventsTest, unsupportedFileIsStoredAsNotSupportedAndThenSkippedWhileUnchanged) {
    const auto file = write("daten.xyz", "binär");
    events->handleEvent(file, Change::modified);

    const auto stored = manager->storedItemForUrl(file.string());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->processingState(), States::notSupported);
    EXPECT_EQ(stored->combinedHash(), combinedHash(file, std::nullopt));
    EXPECT_EQ(recorder.counter("bdm.event.file"), 1);

    events->handleEvent(file, Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.unchanged_skip"), 1) << "same modification second as stored";
    EXPECT_EQ(recorder.counter("bdm.event.file"), 1);

    ula::setFileModificationDate(file, *ula::fileModificationDate(file) + 10s);
    events->handleEvent(file, Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.file"), 2);
    EXPECT_EQ(manager->storedItemForUrl(file.string())->combinedHash(), combinedHash(file, std::nullopt));
}

TEST_F(FolderEventsTest, addedFileIsHandledOneSecondAfterItsReport) {
    const auto file = write("neu.xyz", "x");
    const std::size_t timersBefore = time.scheduler.pending();
    events->handlePresenterEvent(file, Change::added);
    while (time.scheduler.pending() == timersBefore) std::this_thread::yield(); // the task has started its wait

    time.advance(0.9);
    EXPECT_FALSE(manager->storedItemForUrl(file.string()).has_value());
    time.advance(0.1);
    events->waitUntilIdle();
    EXPECT_TRUE(manager->storedItemForUrl(file.string()).has_value());
}

TEST_F(FolderEventsTest, fileVersionSeenByTheFirstScanIsDropped) {
    const auto file = write("gesehen.xyz", "x");
    FolderEventServices services = recorder.services();
    services.seenByFirstScan = [&](std::uint32_t hash) { return hash == combinedHash(file, std::nullopt); };
    events = FolderEvents::create(manager, removal, *registry, services);
    events->handleEvent(file, Change::modified);
    EXPECT_FALSE(manager->storedItemForUrl(file.string()).has_value());
    EXPECT_EQ(recorder.counter("bdm.event.file"), 0);
}

TEST_F(FolderEventsTest, folderReportsDuringARescanCauseExactlyOneMore) {
    const auto folder = root / "Steuer";
    write("Steuer/a.xyz", "a");
    std::atomic<bool> first = true;
    recorder.onRescan = [&] {
        if (!first.exchange(false)) return;
        // While the first rescan is under way, three more reports arrive.
        std::vector<std::thread> reports;
        for (int i = 0; i < 3; ++i) reports.emplace_back([&] { events->handleFolderEvent(folder); });
        for (auto& report : reports) report.join();
    };

    events->handleFolderEvent(folder);
    events->waitUntilIdle();

    EXPECT_EQ(recorder.counter("bdm.folderscan.coalesced"), 3);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.rescans,
              (std::vector<std::string>{"bdm.folderscan.Belege Steuer", "bdm.folderscan.Belege Steuer"}));
}

TEST_F(FolderEventsTest, emptyFolderShowsARowWithoutRescan) {
    std::filesystem::create_directories(root / "Leer");
    events->handleEvent(root / "Leer", Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.folder"), 1);
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.rescans.empty());
}

TEST_F(FolderEventsTest, removalReloadsTheListOnlyWhenItShowsTheRemovedFolderOrOneBelow) {
    struct Case {
        std::optional<std::string> shown;
        int reloads;
    } cases[] = {
        {(root / "Alt").string(), 1},
        {(root / "Alt" / "2023").string(), 1},
        {(root / "Alt2").string(), 0},
        {root.string(), 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.value_or("(none)"));
        {
            std::lock_guard lock(recorder.mutex);
            recorder.shownFolder = c.shown;
            recorder.reloads = 0;
        }
        events->handleEvent(root / "Alt", Change::removed);
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.reloads, c.reloads);
    }
    EXPECT_EQ(recorder.counter("bdm.event.removed"), 5);
}

/// Waits (bounded) until `condition` holds while real events are handled.
bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(FolderEventsLiveTest, watchedFolderKeepsItsIndexCurrent) {
    testsupport::TempHome home;
    const auto root = home.scratch() / "Notizen";
    std::filesystem::create_directories(root);
    auto registry = CoreManagerData::create();
    auto presenter = PimFilePresenter_v3::create(root);
    // A folder whose rows are in the current folding: moved documents are restored.
    platform::SettingsStore::standard().set(std::string(foldingVersionPrefix) + ula::nfcPath(root).string(),
                                            currentFoldingVersion);
    // The manager wires the presenter to its own file events.
    auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, presenter);
    auto& removal = manager->documentRemoval();
    auto& events = manager->folderEvents();

    const auto textOf = [&](const std::filesystem::path& path) -> std::string {
        const auto item = manager->itemForUrl(path.string());
        if (!item || item->processingState() != States::complete) return {};
        const auto hash = item->combinedHash();
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).value_or("");
    };
    const auto contains = [](const std::string& text, const std::string& word) {
        return text.find(word) != std::string::npos;
    };

    const auto note = root / "einkauf.txt";
    std::ofstream(note) << "Leuchtturm Kompass";
    ASSERT_TRUE(eventually([&] { return contains(textOf(note), "leuchtturm"); })) << "a new file is indexed";

    { std::ofstream(note, std::ios::trunc) << "Fernrohr Kompass"; }
    ula::setFileModificationDate(note, *ula::fileModificationDate(note) + 3s);
    ASSERT_TRUE(eventually([&] { return contains(textOf(note), "fernrohr"); })) << "an edited file's new words";
    EXPECT_FALSE(contains(textOf(note), "leuchtturm")) << "and not its old ones";

    const auto renamed = root / "vorrat.txt";
    std::filesystem::rename(note, renamed);
    ASSERT_TRUE(eventually([&] { return contains(textOf(renamed), "fernrohr"); })) << "a renamed file keeps its text";
    EXPECT_TRUE(eventually([&] { return !manager->itemForUrl(note.string()); }));
    EXPECT_TRUE(eventually([&] { return removal.parkedCount() == 0; }))
        << "the renamed file took over its parked text instead of being read again";

    const auto gone = renamed;
    const std::uint32_t lastHash = manager->itemForUrl(gone.string())->combinedHash();
    std::filesystem::remove(gone);
    ASSERT_TRUE(eventually([&] { return !manager->itemForUrl(gone.string()); })) << "a removed file disappears";
    EXPECT_EQ(manager->allItems().count(lastHash), 0u);
    EXPECT_GE(removal.parkedCount(), 1u) << "a real file's times tell it apart: it is kept for a restore";

    presenter->stop();
    events.waitUntilIdle();
    registry->taskManager()->waitUntilIdle();
    processing::ProcessingTasks::shared().waitUntilIdle();
}

} // namespace
} // namespace trovix::indexing
