// The global state's start-up over real bookmarked folders and a real
// registry: the folders start one after another, the sidebar and the stored
// selection come back before the start-up completes, and each folder's data
// manager is followed.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Platform/AtomicFile.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "TrovixGlobal/SearchFolderSnapshot.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::state;
using namespace trovix::state::testing;
using indexing::RootFolderTypes;
using models::sidebar::SidebarItemTypes;

namespace {

// Takes the labels out of the captured start-up log and drops the times, which differ from run to
// run. Lines without the prefix are ignored.
std::vector<std::string> startupLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // The search begins behind the prefix and finds the "s " that ends the time: "[Startup]
        // 0.12s asyncInit done" gives "asyncInit done". For a line shorter than the prefix find
        // returns npos, so the line is skipped.
        const auto label = line.find("s ", std::string("[Startup] ").size());
        if (line.rfind("[Startup] ", 0) == 0 && label != std::string::npos) lines.push_back(line.substr(label + 2));
    }
    return lines;
}

// A set, because the order of the folders is not fixed. Entries without a pimItem, such as
// headers, are left out.
std::set<std::string> sidebarPaths(const models::sidebar::SidebarItemList& items) {
    std::set<std::string> paths;
    for (const auto& item : items)
        if (item.pimItem) paths.insert(item.pimItem->urlString());
    return paths;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class GlobalStateStartupTest : public GlobalStateTest {};

} // namespace

TEST_F(GlobalStateStartupTest, StartsTheRegisteredFoldersOneAfterAnotherThenRestoresTheSelectionAndCompletes) {
    const auto archive = bookmarkedFolder("Archiv");
    const auto invoices = bookmarkedFolder("Rechnungen", true);
    // Both settings are written before create(), since the start-up is what reads them.
    settings().set(SettingsKeys::selectedSidebarUrlPath, archive.string());
    settings().set(SettingsKeys::isTranscriptViewVisible2, 0);

    ::testing::internal::CaptureStdout();
    // create() instead of start(), so that the log and the slot below are connected before the
    // start-up completes. The capture has to be running already, because the first expected line
    // is written on construction.
    auto& state = create();
    SignalLog log(state, *this);
    std::vector<bool> completions;
    QObject::connect(&state, &GlobalStateViewModel::asyncInitCompletedChanged, [&](bool completed) {
        completions.push_back(completed);
        // The selection came back before the start-up counts as complete.
        EXPECT_FALSE(state.isRestoringStartupState());
        EXPECT_TRUE(state.selectedSidebarItem().has_value());
    });
    waitForStartUp();
    // Fetching the text also ends the capture, so this has to come after the wait; earlier, the
    // last lines would be missing.
    const auto lines = startupLines(::testing::internal::GetCapturedStdout());

    // The bookmark store lists its folders in directory order; map names to positions.
    std::vector<std::string> names;
    // Takes the name behind the first ": ", so "initialRun[0] start: Archiv" gives "Archiv". The
    // "done" lines are passed over, or each folder would be listed twice.
    for (const auto& line : lines)
        if (line.rfind("initialRun[", 0) == 0 && line.find("] start: ") != std::string::npos)
            names.push_back(line.substr(line.find(": ") + 2));
    ASSERT_EQ(names.size(), 2u);
    std::vector<std::string> expected = {"GlobalStateViewModel.init", "asyncInit Task entry (2 folders)"};
    // Start and done of one folder stand next to each other before the next index begins.
    // Overlapping runs would break this order.
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected.push_back("initialRun[" + std::to_string(i) + "] start: " + names[i]);
        expected.push_back("initialRun[" + std::to_string(i) + "] done: " + names[i]);
    }
    expected.insert(expected.end(), {"all initialRuns done", "retryAllFailedCloudItems done",
                                     "asyncInit done — asyncInitCompleted=true"});
    EXPECT_EQ(lines, expected);
    // One signal for the whole start-up, with the value true.
    EXPECT_EQ(completions, std::vector<bool>{true});

    ASSERT_NE(registry->manager(archive), nullptr);
    ASSERT_NE(registry->manager(invoices), nullptr);
    EXPECT_EQ(registry->manager(archive)->rootFolderType(), RootFolderTypes::searchableFolder);
    EXPECT_EQ(registry->manager(invoices)->rootFolderType(), RootFolderTypes::aiFolder);
    EXPECT_EQ(state.observedRootFolders(), (std::set<fs::path>{archive, invoices}));

    // The sidebar: the default list of the two folders, with their kinds.
    EXPECT_EQ(sidebarPaths(state.sidebarItems()), (std::set<std::string>{archive.string(), invoices.string()}));
    for (const auto& item : state.sidebarItems())
        EXPECT_EQ(item.sidebarItemType, item.pimItem->urlString() == invoices.string()
                                            ? SidebarItemTypes::aiFolderPimItem
                                            : SidebarItemTypes::searchableFolderPimItem);
    // Both kinds of folder take part in the search, so with no other entries the two lists are
    // equal.
    EXPECT_EQ(state.sidebarItemsSearch(), state.sidebarItems());
    auto snapshot = SearchFolderSnapshot::shared().storedFolders();
    // The stored order follows the directory order too, so it is sorted by path before comparing.
    // The flag in each folder is true for the AI folder.
    std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.urlString < b.urlString; });
    EXPECT_EQ(snapshot, (std::vector<SearchFolderSnapshot::Folder>{{archive.string(), false}, {invoices.string(), true}}));
    EXPECT_FALSE(state.showTemplates());

    // The stored selection, its folder in the search and the transcript mode.
    ASSERT_TRUE(state.selectedSidebarItem());
    EXPECT_EQ(state.selectedSidebarItem()->pimItem->urlString(), archive.string());
    // No search folders were stored beforehand: restoring the selection is what puts its folder
    // into the search parameters and into the settings.
    EXPECT_TRUE(state.currentSearchParameters().rootFolderUrlStrings.contains(archive.string()));
    EXPECT_EQ(settings().stringList(SettingsKeys::searchFolderUrlStringsKey), std::vector<std::string>{archive.string()});
    // The stored 0 comes back as the hidden mode.
    EXPECT_EQ(state.transcriptVisibleType(), TranscriptVisibleTypes::hidden);
    EXPECT_EQ(state.focusedField(), models::search::FocusedField::sidebarView);
    EXPECT_EQ(log.matching("loadFolderContent"), std::vector<std::string>{"loadFolderContent " + archive.string()});
    EXPECT_EQ(state.contentListItem()->urlString(), archive.string());
}

TEST_F(GlobalStateStartupTest, OnlyTheTruthValueTrueRestoresAFolderAsAnAiFolder) {
    const auto text = bookmarkedFolder("Text");
    const auto missing = bookmarkedFolder("Ohne");
    const auto ai = bookmarkedFolder("KI", true);
    // The quotes make the value a JSON string, not a boolean. The file is written before start(),
    // which derives the folder's type from it.
    platform::writeFileAtomically(aifolders::RootFolderConfigManager(rootFolderDataDirectoryUrl(text)).configFileUrl,
                                  R"({"aifolder": "true", "other": 1})");
    start();
    EXPECT_EQ(registry->manager(text)->rootFolderType(), RootFolderTypes::searchableFolder);
    EXPECT_EQ(registry->manager(missing)->rootFolderType(), RootFolderTypes::searchableFolder);
    EXPECT_EQ(registry->manager(ai)->rootFolderType(), RootFolderTypes::aiFolder);
}

TEST_F(GlobalStateStartupTest, OnlyARestorableStoredSelectionComesBack) {
    const auto archive = bookmarkedFolder("Archiv");
    const auto invoices = bookmarkedFolder("Rechnungen", true);
    // Works on the same settings as the state under test, so what it saves is the list the next
    // start() loads.
    models::sidebar::SidebarManager manager(settings());
    // The scans entry has no folder, so this identifier takes the place of a path, both in the
    // stored selection and as the entry's urlString.
    const std::string scans(models::sidebar::SidebarManager::scannedFilesIdentifier);

    // One row of the table. An empty storedPath means that the setting is removed, and an empty
    // selected that nothing may be selected afterwards.
    struct Case {
        const char* name;
        std::optional<std::string> storedPath;
        std::optional<std::string> selected;     // the restored entry's path
        std::set<std::string> searchedFolders;
    };
    const std::vector<Case> cases = {
        {"no stored path, a header first", std::nullopt, std::nullopt, {}},
        {"the recent scans", scans, scans, {}},
        {"an AI folder", invoices.string(), invoices.string(), {invoices.string()}},
        {"a folder no longer there", (home.scratch() / "Alt").string(), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The list is saved anew in each round, because the settings outlive the round and the
        // previous state may have changed them.
        manager.saveSidebarItems({{ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, "Ablage", false},
                                  manager.makeFolderItem(archive.string()), manager.makeScannedFilesItem(),
                                  manager.makeFolderItem(invoices.string())});
        // Without stored search folders, those found afterwards come from the restored selection
        // alone.
        settings().remove(SettingsKeys::searchFolderUrlStringsKey);
        if (c.storedPath)
            settings().set(SettingsKeys::selectedSidebarUrlPath, *c.storedPath);
        else
            settings().remove(SettingsKeys::selectedSidebarUrlPath);

        auto& state = start();
        // A selection that cannot be restored costs no entry: all four are loaded in every case.
        EXPECT_EQ(state.sidebarItems().size(), 4u) << c.name;
        const auto& selected = state.selectedSidebarItem();
        // In the first case the header at the top is not selected as a substitute, and in the last
        // neither is another folder.
        EXPECT_EQ(selected ? std::optional(selected->pimItem->urlString()) : std::nullopt, c.selected) << c.name;
        EXPECT_EQ(state.currentSearchParameters().rootFolderUrlStrings, c.searchedFolders) << c.name;
        EXPECT_FALSE(state.isRestoringStartupState()) << c.name;
    }
}

TEST_F(GlobalStateStartupTest, FolderActivityKeepsTheProcessingFlagOnAtMostOncePerThreeSeconds) {
    const auto archive = bookmarkedFolder("Archiv");
    auto& state = start();
    auto manager = registry->manager(archive);
    ASSERT_NE(manager, nullptr);
    // The start-up already follows this folder. A second subscription would double the reactions
    // to each change.
    state.observeRootFolder(manager); // a second time: the first subscription stays
    EXPECT_EQ(state.observedRootFolders(), std::set<fs::path>{archive});
    detachFromRegistry();

    std::vector<double> starts;
    // Records the time whenever a change of the flag leaves it on, so being switched on twice
    // would be seen as two entries.
    QObject::connect(&state, &GlobalStateViewModel::processingBusyChanged, [&] {
        if (state.processingBusy()) starts.push_back(now());
    });
    // Reports the folder's file as changed through the manager's own updater. Nothing reaches the
    // state before publish(), and pump() then lets it arrive.
    const auto changed = [&] {
        auto& updater = manager->throttledModififiedFilesUpdater();
        updater.add(PimItem(stableUuid((archive / "note.txt").string()), (archive / "note.txt").string(), "note.txt",
                            1, 0, 1, {}, {}, {}, PimItemTypes::file, SearchResultTypes::normal,
                            PimItemProcessingStates::complete, archive, std::nullopt, std::nullopt));
        updater.publish();
        pump();
    };
    // Changes at 0, 1 and 2 s turn the flag on at 0 and, for the latest of the
    // interval, at 3 s; the flag goes off 7 s after that.
    for (int second = 0; second < 3; ++second) {
        // Each round reports first and then moves the clock, so the reports fall at 0, 1 and 2 s
        // and the loop ends at 3 s.
        changed();
        advance(1);
    }
    EXPECT_TRUE(state.processingBusy());
    // Brings the clock to 9.9 s. The flag would be off by now if its 7 s were counted from the
    // first change at 0 s; counted from 3 s they end at 10 s.
    advance(6.9);
    EXPECT_TRUE(state.processingBusy());
    advance(0.1);
    EXPECT_FALSE(state.processingBusy());
    // The renewal at 3 s finds the flag already on and extends it without another off and on.
    ASSERT_EQ(starts.size(), 1u);

    // Once the folder is no longer followed, its changes do nothing.
    state.stopObservingRootFolder(archive);
    EXPECT_TRUE(state.observedRootFolders().empty());
    changed();
    EXPECT_FALSE(state.processingBusy());
}
