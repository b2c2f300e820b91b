#pragma once
// What the global state's tests share: fresh XDG folders, the manual clock, a
// registry of its own, scripted windows, folders registered as the user would
// (a bookmark, a storage folder, optionally an AI folder), and a log of the
// change signals with the time they came.

#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/tests/ShellTestSupport.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace trovix::state::testing {

namespace fs = std::filesystem;

/// The windows as a test scripts them: the folder panel answers `chosen`, the
/// alerts take their answers from `answers` (none left: no button).
class ScriptedViews : public GlobalStateViews {
public:
    std::optional<fs::path> chooseFolder(const std::optional<fs::path>&,
                                         const std::optional<indexing::RootFolderText>&) override {
        ++panels;
        return chosen;
    }
    void showAlert(const indexing::RootFolderAlert& alert) override { alerts.push_back(alert); }
    int runAlert(const indexing::RootFolderAlert& alert) override {
        alerts.push_back(alert);
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void focusResultTable() override { ++tableFocused; }
    void openUrl(const std::string& url) override { opened.push_back(url); }

    std::optional<fs::path> chosen;
    std::deque<int> answers;
    int panels = 0;
    std::vector<indexing::RootFolderAlert> alerts;
    int tableFocused = 0;
    std::vector<std::string> opened;
};

class GlobalStateTest : public ::testing::Test {
public:
    /// Seconds on the manual clock since the test began.
    double now() const { return platform::toSeconds(time.clock.now() - begin); }

protected:
    // Before the members of derived fixtures go: the state listens to the registry.
    void TearDown() override { gs.reset(); }

    /// A folder of the scratch area with a document, bookmarked; an AI folder
    /// has "aifolder": true in its configuration.
    fs::path bookmarkedFolder(const std::string& name, bool aiFolder = false) {
        const fs::path folder = home.scratch() / name;
        fs::create_directories(folder);
        std::ofstream(folder / "note.txt") << "Rechnung Nummer 4711";
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(folder));
        if (aiFolder)
            std::ofstream(aifolders::RootFolderConfigManager(rootFolderDataDirectoryUrl(folder)).configFileUrl)
                << R"({"aifolder": true})";
        return folder;
    }

    /// Creates the global state; its start-up runs, and reaches the main
    /// executor once the test pumps.
    GlobalStateViewModel& create() {
        // Timed work reaches the event loop only once the Qt main executor is
        // installed, which the application object does.
        application();
        gs.reset();
        gs = std::make_unique<GlobalStateViewModel>(
            GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        gs->setViews(&views);
        return *gs;
    }
    /// Waits until the start-up has completed and what it queued has run.
    void waitForStartUp() {
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        pump();
    }
    GlobalStateViewModel& start() {
        create();
        waitForStartUp();
        return *gs;
    }

    /// Detaches the state from the registry: the engine's periodic "all work
    /// done" report (stopBusyTimer) no longer reaches it, so a test of the
    /// busy timers sees only its own calls.
    void detachFromRegistry() { registry->setListener({}); }

    /// Moves the clock, then runs what came due on the main executor.
    void advance(double seconds) {
        time.advance(seconds);
        pump();
    }

    static platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    const platform::Instant begin = time.clock.now();
    /// The registry the state starts its folders in; a test may put another in
    /// before create().
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    ScriptedViews views;
    std::unique_ptr<GlobalStateViewModel> gs; // last: gone before the clock and the registry
};

/// The change signals of a global state as lines, with the manual time.
class SignalLog {
public:
    SignalLog(GlobalStateViewModel& gs, const GlobalStateTest& test) {
        const auto add = [this, &test](std::string line) { lines.push_back({test.now(), std::move(line)}); };
        const auto name = [](const OptionalPimItem& item) { return item ? item->urlString() : std::string("none"); };
        QObject::connect(&gs, &GlobalStateViewModel::loadFolderContentSubject,
                         [=](const OptionalPimItem& item, bool first) {
                             add("loadFolderContent " + name(item) + (first ? " first" : ""));
                         });
        QObject::connect(&gs, &GlobalStateViewModel::searchParametersSubject,
                         [=](const OptionalSearchParameters& p) { add("search " + (p ? p->searchText : "none")); });
        QObject::connect(&gs, &GlobalStateViewModel::cancelSearchSubject, [=] { add("cancelSearch"); });
        QObject::connect(&gs, &GlobalStateViewModel::resetTranscriptSubject, [=] { add("resetTranscript"); });
        QObject::connect(&gs, &GlobalStateViewModel::selectListItemSubject,
                         [=](const OptionalPimItem& item) { add("selectListItem " + name(item)); });
        QObject::connect(&gs, &GlobalStateViewModel::selectSearchListItemSubject,
                         [=](const OptionalPimItem& item) { add("selectSearchListItem " + name(item)); });
        QObject::connect(&gs, &GlobalStateViewModel::resetListViewModelDelegateSubject,
                         [=] { add("resetListViewModelDelegate"); });
        QObject::connect(&gs, &GlobalStateViewModel::selectDetailsItemSubject,
                         [=](const OptionalPimItem& item, const OptionalSearchParameters& p) {
                             add("selectDetailsItem " + name(item) + (p ? " with search" : ""));
                         });
    }

    /// The lines that begin with `prefix`, without their times.
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& [at, line] : lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    /// The times of the lines that begin with `prefix`.
    std::vector<double> times(const std::string& prefix) const {
        std::vector<double> found;
        for (const auto& [at, line] : lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(at);
        return found;
    }
    void clear() { lines.clear(); }

    std::vector<std::pair<double, std::string>> lines;
};

} // namespace trovix::state::testing
