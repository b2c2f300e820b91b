#pragma once
// What the setup pages' tests share: a fresh home with the style, manual time
// on Qt's event loop, the global state started over its own registry with
// scripted folder panels and registry alerts, the application's alerts
// recorded, a sheet host that records what the pages ask for, and the page
// under test.

#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"
#include "UlaTools/Alerts.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace trovix::ui::testing {

namespace fs = std::filesystem;

/// The application's alerts, recorded; every alert is answered "closed".
class SetupAlerts : public ula::AlertPresenter {
public:
    void present(const ula::Alert& alert, std::function<void(int)> answered) override { answered(runModal(alert)); }
    int runModal(const ula::Alert& alert) override {
        shown.push_back(alert);
        return -1;
    }
    std::vector<ula::Alert> shown;
};

/// The sheets' host: records closing and showing, with the manual time.
class SetupSheetHost : public models::sheets::SheetHost {
public:
    explicit SetupSheetHost(std::function<double()> now) : now(std::move(now)) {}
    void closeSheet() override { record("close"); }
    void quitApplication() override { record("quit"); }
    void showModalSheet(models::sheets::ModalSheetViewStates state) override {
        record("show " + std::string(models::sheets::name(state)));
    }
    bool processingBusy() const override { return false; }
    void addSearchableFolder(const std::filesystem::path&) override {}
    void cancelSearch() override { record("cancelSearch"); }
    void startAiFolderSetup(const std::optional<std::filesystem::path>&) override {}
    void setUserinterfaceState(models::search::UserinterfaceStates) override {}
    void enableAppleMailSource() override {}

    /// What came since the last call, each with its time.
    std::vector<std::pair<double, std::string>> take() { return std::exchange(calls, {}); }

    std::function<double()> now;
    std::vector<std::pair<double, std::string>> calls;

private:
    void record(std::string call) { calls.emplace_back(now(), std::move(call)); }
};

class AiFolderSetupTest : public ::testing::Test {
protected:
    void SetUp() override { ula::setAlertPresenter(&alerts); }
    void TearDown() override {
        page.reset();
        pump();
        gs.reset();
        ula::setAlertPresenter(nullptr);
    }

    static bool pumpUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            testsupport::pumpMainQueue();
        }
        return true;
    }
    static void pump() {
        for (int i = 0; i < 3; ++i) {
            testsupport::pumpMainQueue();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void advance(double seconds) {
        elapsed += seconds;
        time.advance(seconds);
        pump();
    }

    state::GlobalStateViewModel& start() {
        gs = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        gs->setViews(&views);
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        pump();
        return *gs;
    }
    models::aifolders::AiFolderSetupViewModel& model() { return gs->aiFolderSetupViewModel(); }

    /// Shows the page for `state` as the router builds it.
    QWidget& show(models::sheets::ModalSheetViewStates state) {
        page.reset();
        pump();
        page.reset(makeAiFolderSetupPage(models::sheets::sheetContent(state),
                                         {theme.style, host, *gs, [this] { return sample; }}));
        page->show();
        pump();
        return *page;
    }
    template <class T = QWidget> T* find(const char* name) const { return page->findChild<T*>(name); }
    /// Visible to the user (the widget and all its parents shown).
    static bool shown(const QWidget* widget) {
        return widget && widget->isVisibleTo(widget->window()) && widget->window()->isVisible();
    }
    static void click(QWidget* widget, QPoint at = {}) {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
    }

    fs::path folder(const std::string& name) {
        const fs::path path = theme.home.scratch() / name;
        fs::create_directories(path);
        return path;
    }

    testsupport::StyleInTempHome theme;
    testsupport::QtManualTime<QApplication> time;
    double elapsed = 0;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    SetupAlerts alerts;
    state::testing::ScriptedViews views;
    SetupSheetHost host{[this] { return elapsed; }};
    std::optional<fs::path> sample;
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<QWidget> page; // first to go
};

} // namespace trovix::ui::testing
