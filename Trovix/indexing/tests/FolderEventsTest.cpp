// File and folder events on a real folder: unchanged files are only refreshed
// while a second save within the same second is indexed again, unsupported
// files are stored as not supported, links are ignored, rescans of one
// sub-folder are coalesced, removals ask for a list reload only when the list
// shows what went, a file that leaves and comes back is indexed again, a root
// that moves away keeps its index, and a live folder watched through inotify
// keeps its index current.
#include "Trovix/indexing/FolderEvents.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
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
    // Guards the fields marked below. It is not recursive, and counter() locks it too, so a test
    // that holds it must not call counter(); tests that also read other fields call counter()
    // first or let go of the lock.
    std::mutex mutex;
    std::map<std::string, int> counters;    // guarded by mutex
    std::vector<std::string> rescans;       // guarded by mutex
    int reloads = 0;                        // guarded by mutex
    std::optional<std::string> shownFolder; // guarded by mutex
    std::vector<std::filesystem::path> missingScans; // guarded by mutex
    // Called without the mutex held, which is why it may not change once events are running.
    std::function<void()> onRescan;         // set before events run

    // The callbacks keep a plain pointer to this Recorder, so it has to outlive the FolderEvents
    // they are handed to. seenByFirstScan stays empty here; a test that needs it fills in its own
    // copy.
    FolderEventServices services() {
        return {.incrementDiagnostics =
                    [this](std::string_view counter) {
                        std::lock_guard lock(mutex);
                        ++counters[std::string(counter)];
                    },
                .recordDiagnostics =
                    [this](std::string_view source, std::string_view detail) {
                        {
                            // The lock ends before onRescan runs. The coalescing test reports
                            // folders from other threads inside that callback and joins them;
                            // their counter calls need this mutex, so holding it here would
                            // deadlock.
                            std::lock_guard lock(mutex);
                            // Source and detail are joined by one blank, so a rescan of Steuer
                            // below the root Belege reads "bdm.folderscan.Belege Steuer".
                            rescans.push_back(std::string(source) + " " + std::string(detail));
                        }
                        if (onRescan) onRescan();
                    },
                .seenByFirstScan = {},
                .markScanItemMissing =
                    [this](const std::filesystem::path& url) {
                        std::lock_guard lock(mutex);
                        missingScans.push_back(url);
                    },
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
        // The lookup creates a missing entry with 0, so a counter that was never reported reads as
        // 0 instead of failing.
        return counters[name];
    }
};

// Sets up one registered folder with event handling built by hand around the Recorder. Tests
// change files under root, pass the matching report in themselves, and then compare the manager's
// rows and shards with what the Recorder saw.
class FolderEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root);
        // No presenter is passed, so a change on disk has to be reported by the test itself.
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        removal = DocumentRemoval::create(manager);
        events = FolderEvents::create(manager, removal, *registry, recorder.services());
    }
    // Work still under way may use the registry, which FolderEvents was given by reference, so
    // everything is drained before the registry is let go.
    void TearDown() override {
        settle();
        registry.reset();
    }

    // Waits along the path the work takes: event handling first, because it can hand over new
    // work, then the registry's tasks, then the shared processing tasks. The last are shared by
    // the whole process, so leftovers would run on into the next test.
    void settle() {
        events->waitUntilIdle();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    }

    // Creates missing parent folders, so a name such as "Steuer/a.xyz" works, and replaces an
    // existing file. The temporary stream closes at the end of its statement, so the text is on
    // disk before the path is returned.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    // Declaration order matters from here on: root is computed from home, and members are
    // destroyed in reverse, so the temporary home outlasts all that works in it and the recorder
    // outlasts the fixture's hold on events.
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
    // The hash is computed anew from the file on disk, so equality shows that the row describes
    // the version that is there now.
    EXPECT_EQ(stored->combinedHash(), combinedHash(file, std::nullopt));
    EXPECT_EQ(recorder.counter("bdm.event.file"), 1);

    // The same report again must count as a skip and leave bdm.event.file at 1.
    events->handleEvent(file, Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.unchanged_skip"), 1) << "same modification second as stored";
    EXPECT_EQ(recorder.counter("bdm.event.file"), 1);

    // The skip goes by the modification second, so the date moves by well over one second to make
    // the file count as changed although its content is the same.
    ula::setFileModificationDate(file, *ula::fileModificationDate(file) + 10s);
    events->handleEvent(file, Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.file"), 2);
    EXPECT_EQ(manager->storedItemForUrl(file.string())->combinedHash(), combinedHash(file, std::nullopt));
}

/// A text long enough to be read as text (no page image): `lines` lines
/// around `word`.
std::string longText(const std::string& word, int lines = 120) {
    // With the default of 120 lines, longText("alpha") runs from "Zeile 0 alpha" to "Zeile 119
    // alpha". Words of equal length therefore give files of equal size, which the same-second test
    // relies on.
    std::string text;
    for (int line = 0; line < lines; ++line) text += "Zeile " + std::to_string(line) + " " + word + "\n";
    return text;
}

TEST_F(FolderEventsTest, aSecondSaveWithinTheSameSecondIsIndexedAgain) {
    using Write = std::function<void(const std::filesystem::path& file, WallTime firstSave)>;
    const struct {
        const char* name;
        Write secondSave;
    } cases[] = {
        {"later in the same second",
         [](const std::filesystem::path& file, WallTime firstSave) {
             // Writing sets the modification date to the present, so the wanted date has to be put
             // back after the write, here and in the next case.
             std::ofstream(file, std::ios::trunc) << longText("omega");
             ula::setFileModificationDate(file, firstSave + 500ms);
         }},
        {"at the same instant with another size",
         [](const std::filesystem::path& file, WallTime firstSave) {
             // Ten more lines than the first save make the size differ while the date is exactly
             // the same.
             std::ofstream(file, std::ios::trunc) << longText("omega", 130);
             ula::setFileModificationDate(file, firstSave);
         }},
        {"at the same instant and size, written anew",
         [](const std::filesystem::path& file, WallTime firstSave) {
             // "omega" is as long as "alpha", so size and date both match the first save. The text
             // is written to a second file that is renamed over the first; a rename keeps the
             // date, and what differs is the file itself, with another inode.
             const auto replacement = file.parent_path() / ".neu";
             std::ofstream(replacement) << longText("omega");
             ula::setFileModificationDate(replacement, firstSave);
             std::filesystem::rename(replacement, file);
         }},
    };
    // The first save lies at 1,700,000,000.1 s. Adding 500 ms gives 1,700,000,000.6 s, another
    // instant but the same whole second.
    const WallTime firstSave = WallTime(std::chrono::seconds(1'700'000'000)) + 100ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = write(std::string(c.name) + ".txt", longText("alpha"));
        ula::setFileModificationDate(file, firstSave);
        events->handleEvent(file, Change::modified);
        // The first version must be fully indexed before the second save. Otherwise "alpha" could
        // be absent below merely because it was never read.
        settle();
        c.secondSave(file, firstSave);
        events->handleEvent(file, Change::modified);
        settle();

        // Computed after the second save, so it names the new version. The hash both picks the
        // shard, through balancerIdForHash, and is the key of the text inside it.
        const std::uint32_t hash = combinedHash(file, std::nullopt);
        const auto text = manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("omega"), std::string::npos);
        EXPECT_EQ(text->find("alpha"), std::string::npos);
    }
    // Checked once after the loop: none of the three cases may have taken the shortcut for
    // unchanged files.
    EXPECT_EQ(recorder.counter("bdm.event.unchanged_skip"), 0);
}

TEST_F(FolderEventsTest, linksAreIgnoredLikeTheWalkIgnoresThem) {
    // The targets lie beside the root, not in it, so a row could only come from following a link.
    const auto outside = home.scratch() / "Privat";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "geheim.txt") << longText("geheim");
    std::ofstream(outside / "daten.xyz") << "binär";
    // One target is a text file and the other has an unsupported ending. A plain file of the
    // second kind would get a notSupported row, so even that row must be missing for a link.
    for (const char* name : {"geheim.txt", "daten.xyz"}) {
        SCOPED_TRACE(name);
        const auto link = root / ("link-" + std::string(name));
        std::filesystem::create_symlink(outside / name, link);
        events->handleEvent(link, Change::modified);
        settle();
        EXPECT_FALSE(manager->storedItemForUrl(link.string()).has_value());
    }
}

TEST_F(FolderEventsTest, aRootThatMovesAwayKeepsItsIndexAndIsWalkedAgainWhenBack) {
    const auto kept = write("bleibt.txt", longText("bleibwort"));
    const auto deleted = write("geloescht.txt", longText("loeschwort"));
    for (const auto& file : {kept, deleted}) events->handleEvent(file, Change::modified);
    settle();

    const auto away = home.scratch() / "Belege-verschoben";
    std::filesystem::rename(root, away);
    // The report names the root itself, not a file in it. That has to be told apart from a removed
    // sub-folder, whose contents really are gone.
    events->handleEvent(root, Change::removed);
    settle();
    EXPECT_FALSE(manager->isRootReachable());
    EXPECT_TRUE(manager->storedItemForUrl(kept.string()).has_value()) << "a root out of reach keeps its index";
    {
        // The recent scans of the folder stop counting.
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.missingScans, std::vector<std::filesystem::path>{root});
    }

    // Neither this removal nor the new file is reported by name. After the return there is just
    // one report, for the root, so both changes can be found only by walking the folder.
    std::filesystem::remove(away / "geloescht.txt"); // changed while out of reach
    std::ofstream(away / "neu.txt") << longText("neuwort");
    std::filesystem::rename(away, root);
    events->handleEvent(root, Change::added);
    settle();
    EXPECT_TRUE(manager->isRootReachable());

    // Read back by a manager built anew from the files on disk.
    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // Captures manager by reference and so reads from the newly built one. A missing row and
    // missing content both give an empty string, which makes the searches for a word below fail.
    const auto textOf = [&](const std::filesystem::path& file) -> std::string {
        const auto item = manager->storedItemForUrl(file.string());
        if (!item) return {};
        const auto hash = item->combinedHash();
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).value_or("");
    };
    EXPECT_NE(textOf(kept).find("bleibwort"), std::string::npos);
    EXPECT_NE(textOf(root / "neu.txt").find("neuwort"), std::string::npos);
    EXPECT_FALSE(manager->storedItemForUrl(deleted.string()).has_value());
}

TEST_F(FolderEventsTest, addedFileIsHandledOneSecondAfterItsReport) {
    const auto file = write("neu.xyz", "x");
    // Taken before the report, so that the loop below can tell when the task has registered its
    // timer. If the clock moved earlier, the one second would start from the later time and the
    // second step would not reach its end.
    const std::size_t timersBefore = time.scheduler.pending();
    events->handlePresenterEvent(file, Change::added);
    while (time.scheduler.pending() == timersBefore) std::this_thread::yield(); // the task has started its wait

    // The manual clock stops at 0.9 s, where the file must still be unhandled; the next step of
    // 0.1 s completes the second.
    time.advance(0.9);
    EXPECT_FALSE(manager->storedItemForUrl(file.string()).has_value());
    time.advance(0.1);
    events->waitUntilIdle();
    EXPECT_TRUE(manager->storedItemForUrl(file.string()).has_value());
}

TEST_F(FolderEventsTest, fileVersionSeenByTheFirstScanIsDropped) {
    const auto file = write("gesehen.xyz", "x");
    FolderEventServices services = recorder.services();
    services.seenByFirstScan = [&](const std::filesystem::path& url) { return url == file; };
    // FolderEvents receives its services when it is created, so a new one is built around the
    // changed copy.
    events = FolderEvents::create(manager, removal, *registry, services);
    events->handleEvent(file, Change::modified);
    EXPECT_FALSE(manager->storedItemForUrl(file.string()).has_value());
    // Still 0, so the report was dropped before it was counted as a file event. The ending .xyz
    // would otherwise have led to a notSupported row.
    EXPECT_EQ(recorder.counter("bdm.event.file"), 0);
}

TEST_F(FolderEventsTest, folderReportsDuringARescanCauseExactlyOneMore) {
    const auto folder = root / "Steuer";
    write("Steuer/a.xyz", "a");
    // exchange(false) returns true for the first rescan alone. Without this the second rescan
    // would send three more reports, and the rescans would keep causing new ones.
    std::atomic<bool> first = true;
    recorder.onRescan = [&] {
        if (!first.exchange(false)) return;
        // While the first rescan is under way, three more reports arrive.
        std::vector<std::thread> reports;
        for (int i = 0; i < 3; ++i) reports.emplace_back([&] { events->handleFolderEvent(folder); });
        // Joining inside the callback makes sure that all three reports fall within the first
        // rescan. It also requires handleFolderEvent to return without waiting for that rescan, or
        // the test would hang.
        for (auto& report : reports) report.join();
    };

    events->handleFolderEvent(folder);
    events->waitUntilIdle();

    // Four reports in all: the first starts a rescan, and the three during it are counted as
    // coalesced and share one follow-up, which gives the two entries below.
    EXPECT_EQ(recorder.counter("bdm.folderscan.coalesced"), 3);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.rescans,
              (std::vector<std::string>{"bdm.folderscan.Belege Steuer", "bdm.folderscan.Belege Steuer"}));
}

TEST_F(FolderEventsTest, emptyFolderShowsARowWithoutRescan) {
    // Nothing is written into the folder, so there is nothing a rescan could find; the report is
    // still counted as a folder event.
    std::filesystem::create_directories(root / "Leer");
    events->handleEvent(root / "Leer", Change::modified);
    EXPECT_EQ(recorder.counter("bdm.event.folder"), 1);
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.rescans.empty());
}

TEST_F(FolderEventsTest, removalReloadsTheListOnlyWhenItShowsTheRemovedFolderOrOneBelow) {
    // Pairs the folder the list shows with the reloads expected when "Alt" is removed. "Alt2"
    // begins with the same letters but is a sibling, so comparing plain string prefixes would
    // wrongly reload; the root lies above the removed folder, and the last case has no list folder
    // at all.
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
            // The lock covers just the reset and ends before the event is handled, because the
            // callbacks take the same mutex. Setting reloads back to 0 lets each case count for
            // itself.
            std::lock_guard lock(recorder.mutex);
            recorder.shownFolder = c.shown;
            recorder.reloads = 0;
        }
        events->handleEvent(root / "Alt", Change::removed);
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.reloads, c.reloads);
    }
    // One removal for each of the five cases, including those that asked for no reload.
    EXPECT_EQ(recorder.counter("bdm.event.removed"), 5);
}

// A file the first scan saw that leaves the folder and comes back (renamed
// back, moved back) has the same combined hash as the version the scan saw;
// its report must not be dropped as one the scan already handled.
TEST(FolderEventsComeBackTest, aFileThatLeavesAndComesBackIsIndexedAgain) {
    using Trip = std::function<void(const std::filesystem::path& file, FolderEvents& events)>;
    const struct {
        const char* name;
        Trip leaveAndComeBack;
    } cases[] = {
        {"renamed and renamed back",
         [](const std::filesystem::path& file, FolderEvents& events) {
             // The new name stays inside the root, so both names get reports: the old one as
             // removed and the new one as modified, and the other way round on the return.
             const auto renamed = file.parent_path() / "umbenannt.txt";
             std::filesystem::rename(file, renamed);
             events.handleEvent(file, Change::removed);
             events.handleEvent(renamed, Change::modified);
             std::filesystem::rename(renamed, file);
             events.handleEvent(renamed, Change::removed);
             events.handleEvent(file, Change::modified);
         }},
        {"moved out and back",
         [](const std::filesystem::path& file, FolderEvents& events) {
             // Two levels up is the scratch folder, outside the watched root. The file is
             // therefore reported under its own name alone, first as gone and then as modified.
             const auto outside = file.parent_path().parent_path() / "draussen.txt";
             std::filesystem::rename(file, outside);
             events.handleEvent(file, Change::removed);
             std::filesystem::rename(outside, file);
             events.handleEvent(file, Change::modified);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        const auto root = home.scratch() / "Notizen";
        std::filesystem::create_directories(root);
        const auto file = root / "einkauf.txt";
        std::ofstream(file) << longText("leuchtturm");
        {
            // The inner scope releases the first registry and manager before the second pair is
            // built, so the result is not read from their memory.
            auto registry = CoreManagerData::create();
            // Set before the folder is added, so that the scan is in place when the manager is
            // registered.
            registry->setFirstScan(directoryScannerFirstScan(*registry));
            auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
            // The scan has to have seen the file before it leaves; otherwise its return would be
            // an ordinary first sight and prove nothing.
            registry->waitForFirstScans();
            ASSERT_TRUE(manager->isInitialized());
            // Uses the manager's own event handling rather than one built by hand as in the
            // fixture, where seenByFirstScan is empty and the case under test could not arise.
            c.leaveAndComeBack(file, manager->folderEvents());
            manager->folderEvents().waitUntilIdle();
            registry->taskManager()->waitUntilIdle();
            processing::ProcessingTasks::shared().waitUntilIdle();
        }
        // Read back by a manager built anew from the files on disk.
        auto registry = CoreManagerData::create();
        // This registry gets no setFirstScan call, unlike the first one: the checks are meant for
        // what the first run stored.
        auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        const auto item = manager->storedItemForUrl(file.string());
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->processingState(), States::complete) << item->urlString() << " " << item->combinedHash() << " " << combinedHash(file, std::nullopt);
        const auto hash = item->combinedHash();
        EXPECT_NE(manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).value_or("").find(
                      "leuchtturm"),
                  std::string::npos);
    }
}

/// Waits (bounded) until `condition` holds while real events are handled.
bool eventually(const std::function<bool()>& condition) {
    // Polls every 50 ms for up to 30 s on the steady clock, which changes to the system time do
    // not affect. The check after the loop still counts a condition that came true during the last
    // sleep.
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// There is no ManualTime here, so delays pass in real time and results have to be awaited with
// eventually().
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

    // Gives text only for a row in state complete. A file still being processed reads as empty, so
    // the polling goes on instead of judging a half-finished row.
    const auto textOf = [&](const std::filesystem::path& path) -> std::string {
        const auto item = manager->itemForUrl(path.string());
        if (!item || item->processingState() != States::complete) return {};
        const auto hash = item->combinedHash();
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).value_or("");
    };
    // The comparison is exact, and the indexed text is folded, so the words are given in lower
    // case: "Leuchtturm" in the file is looked up as "leuchtturm".
    const auto contains = [](const std::string& text, const std::string& word) {
        return text.find(word) != std::string::npos;
    };

    const auto note = root / "einkauf.txt";
    std::ofstream(note) << "Leuchtturm Kompass";
    ASSERT_TRUE(eventually([&] { return contains(textOf(note), "leuchtturm"); })) << "a new file is indexed";

    { std::ofstream(note, std::ios::trunc) << "Fernrohr Kompass"; }
    // Three seconds on, the edit cannot share a modification second with the first save, however
    // quickly the two writes follow each other.
    ula::setFileModificationDate(note, *ula::fileModificationDate(note) + 3s);
    ASSERT_TRUE(eventually([&] { return contains(textOf(note), "fernrohr"); })) << "an edited file's new words";
    EXPECT_FALSE(contains(textOf(note), "leuchtturm")) << "and not its old ones";

    const auto renamed = root / "vorrat.txt";
    std::filesystem::rename(note, renamed);
    // The text under the new name, the loss of the old row and the parked text being taken over
    // may come at different moments, so each is awaited separately.
    ASSERT_TRUE(eventually([&] { return contains(textOf(renamed), "fernrohr"); })) << "a renamed file keeps its text";
    EXPECT_TRUE(eventually([&] { return !manager->itemForUrl(note.string()); }));
    EXPECT_TRUE(eventually([&] { return removal.parkedCount() == 0; }))
        << "the renamed file took over its parked text instead of being read again";

    const auto gone = renamed;
    // Read before the file is removed, because afterwards there is no row left to take the hash
    // from.
    const std::uint32_t lastHash = manager->itemForUrl(gone.string())->combinedHash();
    std::filesystem::remove(gone);
    ASSERT_TRUE(eventually([&] { return !manager->itemForUrl(gone.string()); })) << "a removed file disappears";
    // Looks the document up by hash as well, so a row that merely lost its path would be noticed.
    EXPECT_EQ(manager->allItems().count(lastHash), 0u);
    EXPECT_GE(removal.parkedCount(), 1u) << "a real file's times tell it apart: it is kept for a restore";

    // Stopping the presenter first keeps new reports from arriving while the rest is drained, in
    // the same order as settle(), before the temporary home goes away.
    presenter->stop();
    events.waitUntilIdle();
    registry->taskManager()->waitUntilIdle();
    processing::ProcessingTasks::shared().waitUntilIdle();
}

} // namespace
} // namespace trovix::indexing
