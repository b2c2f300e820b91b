#pragma once
// What the window layer's tests share: the offscreen QApplication of the test
// process with Qt's event loop as the main executor, fresh HOME and XDG
// folders, a folder registry of the test's own and the global state on it.
// Tests of timing add a manual clock (testsupport::ManualTime) before they
// create the state; the window tests run on the real clock and wait on
// conditions.

#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace trovix::app::window::windowtest {

/// Runs Qt's event loop until `condition` holds; false after a generous deadline.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class WindowTestBase : public ::testing::Test {
protected:
    WindowTestBase() {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        // Folders are scanned when added, as in the application.
        registry->setFirstScan(indexing::directoryScannerFirstScan(*registry));
    }
    ~WindowTestBase() override { platform::setMainExecutor(nullptr); }

    /// The global state, started, with `views` (may be null) as its windows.
    state::GlobalStateViewModel& startState(state::GlobalStateViews* views) {
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        gs->setViews(views);
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        testsupport::pumpMainQueue();
        return *gs;
    }
    void TearDown() override { gs.reset(); }

    testsupport::TempHome home;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::unique_ptr<state::GlobalStateViewModel> gs; // last: gone before the registry
};

} // namespace trovix::app::window::windowtest
