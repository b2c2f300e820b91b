#pragma once
// The list pane over a real indexed folder: the global state, the search
// model and the folder-list model as the application wires them, the detail
// pane's model following the selection, the Qt event loop as the main
// executor and the manual clock for every delay. Documents are real files
// whose text the folder's data manager saved as processing saves it.

#include "Trovix/ui/list/GlobalFolderHost.hpp"
#include "Trovix/ui/list/ListColumnContainerView.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/FolderEvents.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace listtest {

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::style;

/// Runs the event loop until `condition` holds (30 s at most).
inline bool pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ListPaneFixture : public ::testing::Test {
protected:
    ListPaneFixture() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        style.applyStyle(ula::viewmodels::StyleTypes::light);
        folders.add(root);
        gs = std::make_unique<state::GlobalStateViewModel>(state::GlobalStateViewModel::Services{
            .registry = &folders.coreManagerData(), .bookmarks = {}, .watchFolders = false});
        EXPECT_TRUE(pumpUntil([&] { return gs->asyncInitCompleted(); }));
        listInSidebar(root);
        search = std::make_unique<models::search::ListSearchViewModel>(folders.coreManagerData(), *gs, settings);
        gs->attachSearchList(*search);
        details = std::make_unique<models::detail::DetailsViewModel>(folders.coreManagerData(), settings, cache, renderer);
        folderHost = std::make_unique<ui::list::GlobalFolderHost>(*gs, details.get());
        folder = std::make_unique<models::search::ListViewModel>(folders.coreManagerData(), *folderHost, settings);
        QObject::connect(gs.get(), &state::GlobalStateViewModel::loadFolderContentSubject, folder.get(),
                         &models::search::ListViewModel::loadFolderContentRequested);
        QObject::connect(gs.get(), &state::GlobalStateViewModel::selectDetailsItemSubject, details.get(),
                         &models::detail::DetailsViewModel::detailsItemSelected);
    }

    ~ListPaneFixture() override {
        pane.reset();
        details->waitForBackgroundWork();
        search->waitForSearchThreads();
        folder->waitForLoads();
        folder.reset();
        details.reset();
        search.reset();
        gs.reset();
    }

    ui::list::ListColumnContainerView& makePane() {
        pane = std::make_unique<ui::list::ListColumnContainerView>(
            ui::list::ListColumnContainerView::Models{*gs, *search, *folder, style, settings});
        pane->resize(420, 360);
        pane->show();
        opened.clear();
        pane->listView().setOpeners({.openWithDefaultApplication =
                                         [this](const std::string& target) { opened.push_back(target); },
                                     .openMail = {},
                                     .revealMail = {}});
        return *pane;
    }

    /// Adds a sidebar entry for the searchable folder `folderUrl`.
    void listInSidebar(const fs::path& folderUrl) {
        auto items = gs->sidebarItems();
        items.push_back({.id = ula::Uuid::random(),
                         .sidebarItemType = models::sidebar::SidebarItemTypes::searchableFolderPimItem,
                         .pimItem = indexing::pimItemForFileSystemUrl(folderUrl, folderUrl, true),
                         .groupTitle = std::nullopt});
        gs->setSidebarItems(items);
    }

    /// Searches `text` in `order` as the search field does and waits for the hits.
    void runSearch(const std::string& text, SortOrders order = SortOrders::new2Old) {
        gs->setSearchParameters(searchtest::query({root}, text, order));
        gs->runSearch();
        settle();
        time.advance(1); // the busy flag drops a moment after the hits are shown
    }

    /// Waits until searches and folder loads have ended and their results are applied.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            testsupport::pumpMainQueue();
            search->waitForSearchThreads();
            folder->waitForLoads();
            testsupport::pumpMainQueue();
        }
    }

    /// Lets the data manager's throttled reports go out and reach the models.
    void deliverReports() {
        time.advance(storage::ThrottledPimItemRefreshUpdater::debounceDelaySeconds);
        testsupport::pumpMainQueue();
    }

    ui::list::NativeListTableView& table() { return pane->listView().table(); }
    std::vector<std::string> tableNames() { return searchtest::names(table().resultModel().items()); }

    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    searchtest::IndexedFolders folders;
    fs::path root = home.scratch() / "Belege";
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    std::unique_ptr<state::GlobalStateViewModel> gs;
    std::unique_ptr<models::search::ListSearchViewModel> search;
    std::unique_ptr<models::detail::DetailsViewModel> details;
    std::unique_ptr<ui::list::GlobalFolderHost> folderHost;
    std::unique_ptr<models::search::ListViewModel> folder;
    std::unique_ptr<ui::list::ListColumnContainerView> pane;
    std::vector<std::string> opened;
};

} // namespace listtest
