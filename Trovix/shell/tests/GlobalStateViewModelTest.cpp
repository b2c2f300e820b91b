/*
 * Checks how the global state starts the registered folders, quits, and asks for modal sheets.
 * Folders are registered in a temporary home before the state is constructed; constructing it and
 * pumping the event loop is enough to run the start-up, which is then read back from its output
 * lines and signals. What the state does arrives through that loop, so a test pumps before it
 * looks at the results, and the quit test moves a manual clock as well. The state gets a plain
 * pointer to the registry, so each test creates the registry first and lets it outlive the state.
 */
#include "Trovix/shell/GlobalStateViewModel.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/shell/tests/ShellTestSupport.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using trovix::indexing::RootFolderTypes;
using trovix::shell::GlobalStateViewModel;
using trovix::shell::ModalSheetViewStates;
using trovix::shell::testing::pump;
using trovix::shell::testing::pumpUntil;

namespace {

// Keeps the labels of the start-up lines and drops the time in front of them, which differs from
// run to run. "[Startup] 0.5s all initialRuns done" becomes "all initialRuns done": the search
// begins behind the prefix and takes the first "s ", so the later one in "initialRuns done" does
// no harm.
std::vector<std::string> startupLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto label = line.find("s ", std::string("[Startup] ").size());
        if (line.rfind("[Startup] ", 0) == 0 && label != std::string::npos) lines.push_back(line.substr(label + 2));
    }
    return lines;
}

// Makes a folder with one text file and registers it. For an AI folder it also writes the
// configuration from which the start-up takes the folder's type.
fs::path registeredFolder(const testsupport::TempHome& home, const std::string& name, bool aiFolder) {
    const fs::path folder = home.scratch() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "note.txt") << "Rechnung Nummer 4711";
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
    if (aiFolder)
        std::ofstream(trovix::indexing::RootfolderManager::configFileUrl(trovix::rootFolderDataDirectoryUrl(folder)))
            << R"({"aifolder": true})";
    return folder;
}

} // namespace

TEST(GlobalStateViewModelTest, StartsTheRegisteredFoldersOneAfterAnotherAndThenCompletesTheStartUp) {
    testsupport::TempHome home;
    const auto archive = registeredFolder(home, "Archiv", false);
    const auto invoices = registeredFolder(home, "Rechnungen", true);
    auto registry = trovix::indexing::CoreManagerData::create();

    ::testing::internal::CaptureStdout();
    // Declared outside the block, because the connected lambda refers to it for as long as the
    // state lives.
    std::vector<bool> completions;
    {
        GlobalStateViewModel gs({.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        QObject::connect(&gs, &GlobalStateViewModel::asyncInitCompletedChanged,
                         [&](bool completed) { completions.push_back(completed); });
        ASSERT_TRUE(pumpUntil([&] { return gs.asyncInitCompleted(); }));
    }
    // Read after the block, so the state is already destroyed and the output holds whatever it
    // printed until then.
    const auto lines = startupLines(::testing::internal::GetCapturedStdout());

    // The bookmark store lists its folders in directory order; map names to positions.
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& line : lines)
            if (line.rfind("initialRun[", 0) == 0 && line.find("] start: ") != std::string::npos)
                names.push_back(line.substr(line.find(": ") + 2));
        return names;
    }();
    ASSERT_EQ(entries.size(), 2u);
    // Each start must be followed directly by its own done, which is what shows that the folders
    // don't overlap. With two folders the whole list has 2 + 4 + 3 = 9 lines, and a line too many
    // fails the test as well.
    std::vector<std::string> expected = {"GlobalStateViewModel.init", "asyncInit Task entry (2 folders)"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        expected.push_back("initialRun[" + std::to_string(i) + "] start: " + entries[i]);
        expected.push_back("initialRun[" + std::to_string(i) + "] done: " + entries[i]);
    }
    expected.insert(expected.end(), {"all initialRuns done", "retryAllFailedCloudItems done",
                                     "asyncInit done — asyncInitCompleted=true"});
    EXPECT_EQ(lines, expected);
    // Exactly one signal, with true: the completion is neither repeated nor taken back.
    EXPECT_EQ(completions, std::vector<bool>{true});

    ASSERT_NE(registry->manager(archive), nullptr);
    ASSERT_NE(registry->manager(invoices), nullptr);
    EXPECT_EQ(registry->manager(archive)->rootFolderType(), RootFolderTypes::searchableFolder);
    EXPECT_EQ(registry->manager(invoices)->rootFolderType(), RootFolderTypes::aiFolder);
    registry->shutdown();
}

TEST(GlobalStateViewModelTest, QuitClosesTheSheetAtOnceAndAsksForTerminationAQuarterSecondLater) {
    // The delayed work reaches the event loop only once the Qt main executor
    // is installed, which the application object does.
    trovix::shell::testing::application();
    testsupport::TempHome home;
    testsupport::ManualTime time;
    auto registry = trovix::indexing::CoreManagerData::create();
    GlobalStateViewModel gs({.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
    int terminations = 0;
    int dismissals = 0;
    QObject::connect(&gs, &GlobalStateViewModel::terminationRequested, [&] { ++terminations; });
    QObject::connect(&gs, &GlobalStateViewModel::sheetDismissRequested, [&] { ++dismissals; });
    gs.setShowingModalSheet(true);

    gs.quitApplication();
    // The second call comes while the first is still pending and must add neither another
    // dismissal nor another termination.
    gs.quitApplication();
    EXPECT_TRUE(gs.isQuitting());
    time.advance(0.01);
    pump();
    EXPECT_FALSE(gs.showingModalSheet());
    EXPECT_EQ(dismissals, 1);
    // 0.01 + 0.239 = 0.249 seconds have passed, just short of the quarter second; the next step of
    // 0.001 reaches it.
    time.advance(0.239);
    pump();
    EXPECT_EQ(terminations, 0);
    time.advance(0.001);
    ASSERT_TRUE(pumpUntil([&] { return terminations > 0; }));
    // One more round of the event loop, so that a second termination queued by the repeated call
    // would be counted.
    pump();
    EXPECT_EQ(terminations, 1);
}

TEST(GlobalStateViewModelTest, ASheetIsAskedForUnlessItShowsAlreadyOrTheBusySheetIsSwitchedOff) {
    testsupport::TempHome home;
    auto registry = trovix::indexing::CoreManagerData::create();
    GlobalStateViewModel gs({.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
    std::vector<ModalSheetViewStates> requested;
    QObject::connect(&gs, &GlobalStateViewModel::presentModalSheetRequested,
                     [&](ModalSheetViewStates state, const auto&) { requested.push_back(state); });

    // With this setting off the plain processing sheet is not asked for, while the forced one
    // still is.
    platform::SettingsStore::standard().set(trovix::SettingsKeys::showBusySheetKey, false);
    gs.showModalSheet(ModalSheetViewStates::workFolderProcessing);
    gs.showModalSheet(ModalSheetViewStates::forceShowWorkFolderProcessing);
    pump();
    // From here on a sheet counts as showing: asking for the forced sheet again gives no signal,
    // but the different keyboard sheet does. Hence two requests out of four calls.
    gs.setShowingModalSheet(true);
    gs.showModalSheet(ModalSheetViewStates::forceShowWorkFolderProcessing);
    gs.showModalSheet(ModalSheetViewStates::keyboardShortcuts);
    pump();
    EXPECT_EQ(requested, (std::vector<ModalSheetViewStates>{ModalSheetViewStates::forceShowWorkFolderProcessing,
                                                            ModalSheetViewStates::keyboardShortcuts}));
}
