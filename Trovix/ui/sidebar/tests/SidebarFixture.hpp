#pragma once
// What the sidebar's view tests share: a fresh home with the style, manual
// time on Qt's event loop, folders registered as the user would (bookmark,
// optionally an AI folder's configuration), the global state started over
// them, the pane, and scripted alerts.

#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "Trovix/ui/sidebar/SidebarListModel.hpp"
#include "Trovix/ui/sidebar/SidebarView.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "UlaTools/Alerts.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>

namespace trovix::ui::testing {

namespace fs = std::filesystem;

/// The application's alerts: recorded, answered from `answers` (none left: closed).
class RecordingAlerts : public ula::AlertPresenter {
public:
    void present(const ula::Alert& alert, std::function<void(int)> answered) override { answered(runModal(alert)); }
    int runModal(const ula::Alert& alert) override {
        shown.push_back(alert);
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<ula::Alert> shown;
    std::deque<int> answers;
};

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override { ula::setAlertPresenter(&alerts); }
    void TearDown() override {
        pane.reset();
        gs.reset();
        ula::setAlertPresenter(nullptr);
    }

    /// A folder of the scratch area with a note, bookmarked; an AI folder has
    /// "aifolder": true in its configuration.
    fs::path registeredFolder(const std::string& name, bool aiFolder = false) {
        const fs::path folder = theme.home.scratch() / name;
        fs::create_directories(folder);
        std::ofstream(folder / "note.txt") << "Rechnung";
        EXPECT_TRUE(SecurityBookmarks().saveBookmark(folder));
        if (aiFolder)
            std::ofstream(aifolders::RootFolderConfigManager(rootFolderDataDirectoryUrl(folder)).configFileUrl)
                << R"({"aifolder": true})";
        return folder;
    }

    static bool pumpUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    static void pump() {
        for (int i = 0; i < 3; ++i) {
            testsupport::pumpMainQueue();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // closed editors
        }
    }

    /// The global state over the registered folders, its start-up completed.
    state::GlobalStateViewModel& start() {
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        gs->setViews(&views);
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        pump();
        return *gs;
    }
    SidebarView& showPane(SidebarServices services = {}) {
        pane = std::make_unique<SidebarView>(*gs, theme.style, std::move(services));
        pane->resize(260, 520);
        pane->show();
        pump();
        return *pane;
    }
    /// The program ends and starts again: what the stored settings give.
    void restart() {
        pane.reset();
        gs.reset();
        start();
    }

    SidebarListModel& model() { return pane->listView().listModel(); }
    /// The row whose title is `title`; -1 when there is none.
    int rowTitled(const std::string& title) {
        for (int row = 0; row < model().rowCount(); ++row)
            if (model().index(row).data().toString().toStdString() == title) return row;
        return -1;
    }
    /// Kind and title of each row.
    std::vector<std::pair<models::sidebar::SidebarItemTypes, std::string>> rows() {
        std::vector<std::pair<models::sidebar::SidebarItemTypes, std::string>> result;
        for (int row = 0; row < model().rowCount(); ++row)
            result.emplace_back(model().item(row).sidebarItemType, model().index(row).data().toString().toStdString());
        return result;
    }

    testsupport::StyleInTempHome theme;
    testsupport::QtManualTime<QApplication> time;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    RecordingAlerts alerts;
    state::testing::ScriptedViews views; // no folder chosen, alerts answered from `answers`
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<SidebarView> pane; // first to go
};

} // namespace trovix::ui::testing
