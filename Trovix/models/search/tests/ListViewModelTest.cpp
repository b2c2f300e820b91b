// The folder list model over two real registered folders: browsing with the
// back row, the folder history and the focus hand-over, the sort order,
// superseded and unchanged loads, the recent scans, and rows kept current in
// place from the data manager's own reports of created, processed and
// removed files.
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/search/FolderContent.hpp"

#include "MainThread.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/MainThreadBlock.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/FolderEvents.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using namespace trovix;
using namespace trovix::models::search;
using namespace searchtest;

namespace {

using State = PimItemProcessingStates;

/// The global state's side, as the folder list sees it.
struct FakeFolderListHost : FolderListHost {
    UserinterfaceStates state = UserinterfaceStates::folder;
    FocusedField focus = FocusedField::sidebarView;
    std::optional<PimItem> content;
    std::vector<fs::path> sidebarRoots;
    bool sidebarSelectionHasDocument = true;
    bool busy = false;
    int busyStarts = 0;
    std::vector<OptionalPimItem> detailItems;
    std::vector<PimItem> replacedDetails;
    std::vector<PimItem> loadedDetails;
    int reloadRequests = 0;
    std::vector<PimItem> scans;
    std::vector<std::string> readScans;
    std::map<std::string, int> counters;

    UserinterfaceStates userinterfaceState() const override { return state; }
    FocusedField focusedField() const override { return focus; }
    void setFocusedField(FocusedField field) override { focus = field; }
    void setListViewBusy(bool value) override {
        busyStarts += value && !busy;
        busy = value;
    }
    void selectDetailsItem(const std::optional<PimItem>& item) override { detailItems.push_back(item); }
    std::optional<PimItem> contentListItem() const override { return content; }
    std::vector<fs::path> sidebarRootFolderUrls() const override { return sidebarRoots; }
    bool selectedSidebarItemHasDocument() const override { return sidebarSelectionHasDocument; }
    void requestListReload() override { ++reloadRequests; }
    void replaceDetailsItem(const PimItem& item) override { replacedDetails.push_back(item); }
    void loadDetails(const PimItem& item) override { loadedDetails.push_back(item); }
    std::vector<PimItem> recentScanRows() override { return scans; }
    void markScanAsRead(const std::string& urlString) override { readScans.push_back(urlString); }
    void incrementDiagnosticsCounter(std::string_view name) override { ++counters[std::string(name)]; }
    void recordNavigationTiming(std::string_view) override {}
};

PimItem withState(const PimItem& item, State state, WallTime modified) {
    return PimItem(item.id(), item.urlString(), item.fileName(), item.combinedHash() + 1, 0, item.totalPageCount(),
                   modified, item.fileCreatedDate(), item.fileContentCreatedDate(), PimItemTypes::file,
                   item.searchResultType(), state, item.rootFolderUrl(), std::nullopt, item.indexedDate());
}

class ListViewModelTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    IndexedFolders folders;
    fs::path root = home.scratch() / "Ablage";
    fs::path sub = root / "Sub";
    fs::path other = home.scratch() / "Sammlung";
    FakeFolderListHost host;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    std::unique_ptr<ListViewModel> model;
    int itemsChanges = 0;
    std::vector<int> inserted;
    std::vector<int> removed;

    ListViewModelTest() {
        addBrowsedFolder(folders, root);
        folders.add(other);
        fs::create_directories(other / "B");
        host.sidebarRoots = {root, other};
        time.advance(storage::ThrottledPimItemRefreshUpdater::debounceDelaySeconds); // reports of the set-up go out
        create();
    }

    ~ListViewModelTest() override { destroy(); }

    void create() {
        onMain([&] { model = std::make_unique<ListViewModel>(folders.coreManagerData(), host, settings); });
        QObject::connect(model.get(), &ListViewModel::itemsChanged, [&] { ++itemsChanges; });
        QObject::connect(model.get(), &ListViewModel::itemInserted, [&](int index) { inserted.push_back(index); });
        QObject::connect(model.get(), &ListViewModel::itemRemoved, [&](int index) { removed.push_back(index); });
        settle();
    }

    void destroy() {
        model->waitForLoads();
        onMain([&] { model.reset(); });
    }

    PimItem folderItem(const fs::path& folder) {
        const fs::path rootFolder = folder.string().starts_with(other.string()) ? other : root;
        return indexing::pimItemForFileSystemUrl(folder, rootFolder, true);
    }

    /// A content request as the global state sends it, applied.
    void open(const fs::path& folder, bool selectFirstItem = true) {
        host.content = folderItem(folder);
        model->loadFolderContentRequested(host.content, selectFirstItem);
        settle();
    }

    void settle() {
        platform::drainMainExecutor();
        model->waitForLoads();
        platform::drainMainExecutor();
    }

    /// Runs `work` while the main queue is held, then lets the queue go on
    /// (what `work` posted to it runs afterwards, in order).
    static void whileMainIsHeld(const std::function<void()>& work) {
        testsupport::MainThreadBlock block;
        work();
    }

    /// Lets the data manager's throttled reports go out and reach the model.
    void deliverReports() {
        time.advance(storage::ThrottledPimItemRefreshUpdater::debounceDelaySeconds);
        platform::drainMainExecutor();
    }

    std::shared_ptr<indexing::BalancedDataManager> manager() { return folders.coreManagerData().manager(root); }

    std::vector<std::string> shown() {
        return readOnMain<std::vector<std::string>>([&] { return names(model->items()); });
    }
    OptionalPimItem selected() {
        return readOnMain<OptionalPimItem>([&] { return model->selectedItem(); });
    }
    PimItem row(std::size_t index) {
        return readOnMain<PimItem>([&] { return model->items().at(index); });
    }
};

TEST_F(ListViewModelTest, BrowsingKeepsTheBackRowTheHistoryAndTheFocus) {
    open(root); // focus was in the sidebar: taken at once
    EXPECT_EQ(shown(), (std::vector<std::string>{"Sub", "top.txt"})) << "a searchable folder has no back row";
    EXPECT_EQ(selected()->fileName(), "Sub");
    EXPECT_EQ(host.focus, FocusedField::listView);
    EXPECT_EQ(host.detailItems.back(), selected());

    open(sub); // the list has focus: it gives it up while its rows change
    EXPECT_EQ(host.focus, FocusedField::noFocus);
    EXPECT_EQ(selected()->fileName(), "Sub") << "selected only once focus is back";
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(host.focus, FocusedField::listView);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "a.pdf", "b", "c.pdf", "page.html"}));
    EXPECT_EQ(selected()->type(), PimItemTypes::folderBackNavigationItem);
    EXPECT_EQ(readOnMain<PathList>([&] { return model->folderHistory(); }), (PathList{root, sub}));

    // Up again: the folder one came from is selected and scrolled to.
    open(root);
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(selected()->url(), sub);
    EXPECT_EQ(readOnMain<std::string>([&] { return model->scrollToId(); }), "Sub");
    EXPECT_EQ(readOnMain<PathList>([&] { return model->folderHistory(); }), (PathList{root}));

    // A reload (no flag) leaves the place alone.
    open(root, false);
    EXPECT_EQ(selected()->url(), sub);
    EXPECT_EQ(readOnMain<PathList>([&] { return model->folderHistory(); }), (PathList{root}));

    // A jump to another root clears the history without recording it.
    host.focus = FocusedField::sidebarView;
    open(other);
    EXPECT_TRUE(readOnMain<PathList>([&] { return model->folderHistory(); }).empty());
    open(other / "B");
    open(other);
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(selected()->url(), other / "B");
}

TEST_F(ListViewModelTest, AReloadDoesNotTakeBackFocusPutElsewhereMeanwhile) {
    open(root);
    ASSERT_EQ(host.focus, FocusedField::listView);

    // The sidebar takes the focus while the reload reads the folder.
    host.content = folderItem(root);
    model->loadFolderContentRequested(host.content, false);
    platform::drainMainExecutor();
    host.focus = FocusedField::sidebarView;
    settle();
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(host.focus, FocusedField::sidebarView);

    // The sidebar takes it in the moment the list is without focus after its
    // rows changed.
    host.focus = FocusedField::listView;
    open(root, false);
    ASSERT_EQ(host.focus, FocusedField::noFocus);
    host.focus = FocusedField::sidebarView;
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(host.focus, FocusedField::sidebarView);

    // Left alone, the list takes its focus back.
    host.focus = FocusedField::listView;
    open(root, false);
    time.advance(0.1);
    platform::drainMainExecutor();
    EXPECT_EQ(host.focus, FocusedField::listView);
}

TEST_F(ListViewModelTest, SortOrderResortsTheFolderListAndIsPersisted) {
    open(sub);
    const auto writes = itemsChanges;
    onMain([&] { model->setFolderSortOrder(SortOrders::a2z); }); // the value it has: nothing happens
    EXPECT_FALSE(settings.stringValue(SettingsKeys::folderSortOrderKey));
    EXPECT_EQ(itemsChanges, writes);

    onMain([&] { model->setFolderSortOrder(SortOrders::new2Old); });
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "b", "c.pdf", "a.pdf", "page.html"}));
    EXPECT_EQ(settings.stringValue(SettingsKeys::folderSortOrderKey), "new2Old");

    // The recent scans keep their order; the choice is still persisted.
    host.scans = {folderItem(sub / "b"), folderItem(root / "top.txt")};
    host.content =
        PimItem(stableUuid("scans"), "", "Scans", 0, 0, 0, day(0), day(0), day(0), PimItemTypes::sidebarScannerItem,
                SearchResultTypes::normal, State::complete, root, std::nullopt, std::nullopt);
    model->loadFolderContentRequested(host.content, false);
    settle();
    time.advance(0.25);
    platform::drainMainExecutor();
    onMain([&] { model->setFolderSortOrder(SortOrders::z2a); });
    EXPECT_EQ(shown(), (std::vector<std::string>{"b", "top.txt"}));
    EXPECT_EQ(settings.stringValue(SettingsKeys::folderSortOrderKey), "z2a");

    // A new model reads it back; an unknown text reads as a2z.
    destroy();
    create();
    EXPECT_EQ(readOnMain<SortOrders>([&] { return model->folderSortOrder(); }), SortOrders::z2a);
    settings.set(SettingsKeys::folderSortOrderKey, "Z2A");
    destroy();
    create();
    EXPECT_EQ(readOnMain<SortOrders>([&] { return model->folderSortOrder(); }), SortOrders::a2z);
}

TEST_F(ListViewModelTest, OnlyTheNewestContentIsPublishedAndAnUnchangedReloadIsSkipped) {
    onMain([&] { // the second request arrives while the first is loading
        model->loadListContent(folderItem(root), false);
        model->loadListContent(folderItem(sub), false);
    });
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "a.pdf", "b", "c.pdf", "page.html"}));
    EXPECT_FALSE(host.busy);

    const auto changes = itemsChanges;
    open(sub, false);
    EXPECT_EQ(itemsChanges, changes);
    EXPECT_EQ(host.counters["list.reload.unchanged_skip"], 1);

    // Ignored in search mode, taken again in folder mode.
    host.state = UserinterfaceStates::search;
    open(root);
    EXPECT_EQ(shown().front(), "Ablage");
    host.state = UserinterfaceStates::folder;

    // The recent scans: 0.25 s after the last of a burst of requests.
    host.scans = {folderItem(root / "top.txt")};
    const PimItem scans(stableUuid("scans"), "", "Scans", 0, 0, 0, day(0), day(0), day(0),
                        PimItemTypes::sidebarScannerItem, SearchResultTypes::normal, State::complete, root,
                        std::nullopt, std::nullopt);
    model->loadFolderContentRequested(scans, false);
    settle();
    time.advance(0.2);
    model->loadFolderContentRequested(scans, false);
    settle();
    time.advance(0.2);
    platform::drainMainExecutor();
    EXPECT_EQ(shown().front(), "Ablage") << "not yet";
    EXPECT_TRUE(host.busy);
    time.advance(0.05);
    platform::drainMainExecutor();
    EXPECT_EQ(shown(), (std::vector<std::string>{"top.txt"}));
    EXPECT_FALSE(host.busy);

    // No folder: an empty list.
    host.content.reset();
    model->loadFolderContentRequested(std::nullopt, false);
    settle();
    EXPECT_TRUE(shown().empty());
}

TEST_F(ListViewModelTest, AReloadOfTheRecentScansDropsASelectedScanNoLongerListed) {
    const PimItem scans(stableUuid("scans"), "", "Scans", 0, 0, 0, day(0), day(0), day(0),
                        PimItemTypes::sidebarScannerItem, SearchResultTypes::normal, State::complete, root,
                        std::nullopt, std::nullopt);
    const auto showScans = [&] {
        host.content = scans;
        model->loadFolderContentRequested(scans, false);
        settle();
        time.advance(0.25); // the recent scans show after a pause
        platform::drainMainExecutor();
    };
    const PimItem kept = folderItem(sub / "b");
    const PimItem cleared = folderItem(root / "top.txt");
    host.scans = {kept, cleared};
    showScans();
    ASSERT_EQ(shown(), (std::vector<std::string>{"b", "top.txt"}));

    // Marked read: the selected scan is still listed and stays selected.
    onMain([&] { model->setSelectedItem(cleared); });
    showScans();
    EXPECT_EQ(selected(), cleared);
    EXPECT_EQ(host.detailItems.back(), cleared);

    // Cleared: the selection goes, and the detail pane is emptied.
    host.scans = {kept};
    showScans();
    EXPECT_EQ(shown(), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(selected());
    EXPECT_EQ(host.detailItems.back(), std::nullopt);
}

TEST_F(ListViewModelTest, CreatedProcessedAndRemovedFilesChangeTheirRowsInPlace) {
    onMain([&] { model->setFolderSortOrder(SortOrders::z2a); });
    writeFile(sub / "w.txt", day(7));
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    ASSERT_EQ(shown(), (std::vector<std::string>{"Ablage", "w.txt", "page.html", "c.pdf", "b", "a.pdf"}));
    const auto token = readOnMain<std::int64_t>([&] { return model->listLoadToken(); });
    const auto busyStarts = host.busyStarts;
    inserted.clear();
    removed.clear();

    // Created: the folder's data manager reports the new file; it goes to its sorted place.
    writeFile(sub / "notes.html", day(2));
    writeFile(sub / "b" / "deeper.html", day(2));
    manager()->folderEvents().handleFileEvent(sub / "notes.html");
    manager()->folderEvents().handleFileEvent(sub / "b" / "deeper.html");
    deliverReports();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "w.txt", "page.html", "notes.html", "c.pdf", "b", "a.pdf"}))
        << "a file below a sub-folder is not inserted";
    EXPECT_EQ(inserted, (std::vector<int>{3}));
    EXPECT_EQ(row(3).processingState(), State::notSupported);

    // Processed: the selected new file's state changes; it keeps its place and the detail pane follows.
    onMain([&] { model->setSelectedItem(model->items()[1]); });
    int selectionChanges = 0;
    QObject::connect(model.get(), &ListViewModel::selectedItemChanged, [&] { ++selectionChanges; });
    folders.addDocument(sub / "w.txt", {"Notiz"}, day(7));
    deliverReports();
    EXPECT_EQ(shown()[1], "w.txt");
    EXPECT_EQ(row(1).processingState(), State::complete);
    EXPECT_EQ(readOnMain<std::int64_t>([&] { return model->itemsRefreshToken(); }), 1);
    EXPECT_EQ(selected()->processingState(), State::complete) << "the newer version replaces the selection";
    EXPECT_EQ(selectionChanges, 0) << "silently";
    ASSERT_EQ(host.loadedDetails.size(), 1u);
    EXPECT_EQ(host.loadedDetails.back().urlString(), (sub / "w.txt").string());
    EXPECT_EQ(host.replacedDetails.size(), 1u);

    // Removed: the selected file's row goes, and the selection with it; no reload.
    removed.clear();
    fs::remove(sub / "w.txt");
    manager()->folderEvents().handleEvent(sub / "w.txt", indexing::PimFilePresenter_v3::FileChangeType::removed);
    deliverReports();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "page.html", "notes.html", "c.pdf", "b", "a.pdf"}));
    EXPECT_EQ(removed, (std::vector<int>{1}));
    EXPECT_FALSE(selected());
    EXPECT_EQ(host.reloadRequests, 0);

    // Removal reports while the sidebar selection carries no document remove nothing.
    host.sidebarSelectionHasDocument = false;
    fs::remove(sub / "notes.html");
    manager()->folderEvents().handleEvent(sub / "notes.html", indexing::PimFilePresenter_v3::FileChangeType::removed);
    deliverReports();
    EXPECT_EQ(shown().size(), 6u);

    // All of it without loading the folder again.
    EXPECT_EQ(readOnMain<std::int64_t>([&] { return model->listLoadToken(); }), token);
    EXPECT_EQ(host.busyStarts, busyStarts);
}

TEST_F(ListViewModelTest, ABurstOfReportsChangesTheListOnce) {
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    const auto before = shown();
    constexpr int files = 40;
    const auto file = [&](int number) { return sub / ("n" + std::to_string(100 + number) + ".txt"); };
    // Runs `report` while the main queue is busy, then lets the queue go on.
    const auto whileMainIsBusy = [&](const std::function<void()>& report) {
        whileMainIsHeld(report);
        platform::drainMainExecutor();
    };

    // Reports that come while the main queue is busy (each its own debounced
    // report) are applied by one job that announces the list once: a folder
    // filling up costs the list one refresh per burst, not one per file.
    itemsChanges = 0;
    inserted.clear();
    whileMainIsBusy([&] {
        for (int number = 0; number < files; ++number) {
            writeFile(file(number), day(3));
            manager()->folderEvents().handleFileEvent(file(number));
            time.advance(storage::ThrottledPimItemRefreshUpdater::debounceDelaySeconds);
        }
    });
    EXPECT_EQ(shown().size(), before.size() + files);
    EXPECT_EQ(inserted.size(), static_cast<std::size_t>(files)) << "each row still changes in place";
    EXPECT_EQ(itemsChanges, 1);

    // Their processing, reported the same way: rows replaced where they stand, one announcement.
    // The first burst's own text processing runs on the processing queue:
    // it finishes, and what is left of its reports goes out, before the count starts.
    processing::ProcessingTasks::shared().waitUntilIdle();
    deliverReports();
    const auto tokenBefore = readOnMain<std::int64_t>([&] { return model->itemsRefreshToken(); });
    itemsChanges = 0;
    inserted.clear();
    removed.clear();
    int replaced = 0;
    QObject::connect(model.get(), &ListViewModel::itemReplaced, [&] { ++replaced; });
    whileMainIsBusy([&] {
        for (int number = 0; number < files; ++number) {
            folders.addDocument(file(number), {"Notiz"}, day(4)); // a new version: its state always changes
            time.advance(storage::ThrottledPimItemRefreshUpdater::debounceDelaySeconds);
        }
    });
    EXPECT_GE(replaced, files) << "a file may be reported twice";
    EXPECT_TRUE(inserted.empty() && removed.empty());
    for (const auto& item : readOnMain<PimItemList>([&] { return model->items(); }))
        if (item.fileName().starts_with("n1")) {
            EXPECT_EQ(item.processingState(), State::complete) << item.fileName();
        }
    EXPECT_EQ(itemsChanges, 1);
    EXPECT_EQ(readOnMain<std::int64_t>([&] { return model->itemsRefreshToken(); }), tokenBefore + 1);
}

TEST_F(ListViewModelTest, AReportAppliedWhileTheFolderLoadsOutlivesTheLoadedRows) {
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    const auto stored = readOnMain<PimItemList>([&] { return model->items(); });
    const auto isC = [](const PimItem& item) { return item.fileName() == "c.pdf"; };
    const auto c = std::find_if(stored.begin(), stored.end(), isC);
    ASSERT_NE(c, stored.end());
    ASSERT_NE(c->processingState(), State::complete);
    const PimItem processed = withState(*c, State::complete, c->fileModifiedDate());

    // The main queue is held while a reload is asked for and then a report
    // comes that its rows (read from the index, which does not have it yet)
    // will not hold: the reload starts, the report is applied, then the
    // loaded rows arrive.
    whileMainIsHeld([&] {
        model->loadFolderContentRequested(host.content, false);
        manager()->throttledModififiedFilesUpdater().add(processed);
        manager()->throttledModififiedFilesUpdater().publish();
    });
    settle();

    const auto rows = readOnMain<PimItemList>([&] { return model->items(); });
    const auto shownC = std::find_if(rows.begin(), rows.end(), isC);
    ASSERT_NE(shownC, rows.end());
    EXPECT_EQ(shownC->processingState(), State::complete) << "not the older state the load read";
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), isC), 1);
}

TEST_F(ListViewModelTest, ReportsAppliedByTheRulesOfTheOrder) {
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    onMain([&] { model->setFolderSortOrder(SortOrders::new2Old); });
    ASSERT_EQ(shown(), (std::vector<std::string>{"Ablage", "b", "c.pdf", "a.pdf", "page.html"}));
    const PimItem a = row(3);

    // A newer version of a.pdf: under a date order it moves by its date.
    onMain([&] { model->handleModifiedItems({withState(a, State::complete, day(12))}); });
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "b", "a.pdf", "c.pdf", "page.html"}));
    EXPECT_EQ(readOnMain<std::int64_t>([&] { return model->itemsRefreshToken(); }), 1) << "its combined hash changed";

    // A selected search hit of another folder finishes processing.
    const auto elsewhere = indexing::pimItemForFileSystemUrl(other / "x.pdf", other, false);
    onMain([&] {
        model->setSelectedItem(withState(elsewhere, State::readyForProcessing, day(1)));
        model->handleModifiedItems({withState(elsewhere, State::complete, day(1))});
    });
    EXPECT_EQ(selected()->processingState(), State::complete);
    ASSERT_EQ(host.loadedDetails.size(), 1u);
    EXPECT_EQ(host.loadedDetails.back().url(), other / "x.pdf");

    // One path shown twice: one row goes, and the rest is left to a reload.
    auto rows = readOnMain<PimItemList>([&] { return model->items(); });
    rows.push_back(rows[2]);
    onMain([&] {
        model->applyFolderRows(rows, false, folderItem(sub));
        model->handleRemovedItems({rows[2]});
    });
    EXPECT_EQ(shown(), (std::vector<std::string>{"Ablage", "b", "c.pdf", "page.html", "a.pdf"}));
    EXPECT_EQ(host.reloadRequests, 1);
}

// A folder filling: a report with many new files puts them and the rows
// that move in place at once, announced once (rowsRearranged) instead of row
// by row, with what moved: the rows before with that change are the rows
// after. The list stays in its order and the selection on its item.
TEST_F(ListViewModelTest, ManyNewFilesInOneReportArePutInPlaceAtOnce) {
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    onMain([&] { model->setFolderSortOrder(SortOrders::new2Old); });
    ASSERT_EQ(shown(), (std::vector<std::string>{"Ablage", "b", "c.pdf", "a.pdf", "page.html"}));
    const PimItem c = row(2);
    onMain([&] { model->setSelectedItem(c); });
    int rearranged = 0;
    auto followed = readOnMain<PimItemList>([&] { return model->items(); });
    const auto revision = readOnMain<std::int64_t>([&] { return model->rowsRevision(); });
    QObject::connect(model.get(), &ListViewModel::rowsRearranged, [&](const trovix::search::RowRearrangement& change) {
        ++rearranged;
        std::vector<PimItem> arriving;
        for (const std::size_t index : change.inserted) arriving.push_back(model->items().at(index));
        rearrange(followed, change, std::move(arriving));
    });
    itemsChanges = 0;
    inserted.clear();
    removed.clear();

    storage::PimItemSet report{withState(row(3), State::complete, day(12))}; // a.pdf moves up by its date
    constexpr int files = 12;
    static_assert(files > static_cast<int>(rowsChangedOneByOne));
    for (int number = 0; number < files; ++number) {
        const auto path = sub / ("n" + std::to_string(number) + ".txt");
        writeFile(path, day(3 * (number % 4))); // dates between the shown ones and equal to them
        report.insert(indexing::pimItemForFileSystemUrl(path, root, false));
    }
    onMain([&] { model->handleModifiedItems(report); });

    EXPECT_EQ(rearranged, 1);
    EXPECT_TRUE(inserted.empty() && removed.empty());
    EXPECT_EQ(itemsChanges, 1);
    const auto rows = readOnMain<PimItemList>([&] { return model->items(); });
    ASSERT_EQ(rows.size(), 5u + files);
    EXPECT_EQ(names(rows), names(trovix::search::sortedFolderItems(rows, SortOrders::new2Old)));
    EXPECT_EQ(names(followed), names(rows));
    EXPECT_EQ(readOnMain<std::int64_t>([&] { return model->rowsRevision(); }), revision + 1);
    EXPECT_EQ(rows.front().fileName(), "Ablage");
    EXPECT_EQ(selected()->fileName(), "c.pdf");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const PimItem& r) { return r.fileName() == "a.pdf"; }), 1);
}

TEST_F(ListViewModelTest, SelectionRules) {
    open(sub);
    time.advance(0.1);
    platform::drainMainExecutor();
    int notified = 0;
    QObject::connect(model.get(), &ListViewModel::selectedItemChanged, [&] { ++notified; });
    const PimItem a = row(1);

    // Another row: the detail pane gets it, focus stays in the sidebar, a scan is marked read.
    host.focus = FocusedField::sidebarView;
    onMain([&] { model->setSelectedItem(a); });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(host.focus, FocusedField::sidebarView);
    EXPECT_EQ(host.detailItems.back(), a);
    EXPECT_EQ(host.readScans.back(), a.urlString());

    // A copy of it with another state: stored silently, nothing set off.
    const auto trips = host.detailItems.size();
    onMain([&] { model->setSelectedItem(withState(a, State::error, day(0))); });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(host.detailItems.size(), trips);
    EXPECT_EQ(selected()->processingState(), State::error);

    // From the search field, a new selection takes focus to the list.
    host.focus = FocusedField::searchFieldView;
    const PimItem c = row(3);
    onMain([&] { model->setSelectedItem(c); });
    EXPECT_EQ(host.focus, FocusedField::listView);

    // The first row: nothing in search mode, none on an empty list.
    host.state = UserinterfaceStates::search;
    onMain([&] { model->selectFirstItem(); });
    EXPECT_EQ(selected(), c);
    host.state = UserinterfaceStates::folder;
    onMain([&] {
        model->applyFolderRows({}, false, folderItem(sub));
        model->selectFirstItem();
    });
    EXPECT_FALSE(selected());
}

TEST_F(ListViewModelTest, TheMailSourceListsTheNewestMailsAndFollowsTheIndexer) {
    trovix::mail::MailFtsSqlite index;
    const auto addMail = [&](const std::string& id, const std::string& subject, int received) {
        index.upsertBatch({{id, subject, std::nullopt, "imap://a/INBOX", day(received), day(received), "Text"}});
    };
    addMail("<old@x>", "Alt", 1);
    addMail("<new@x>", "Neu", 3);
    trovix::mail::AppleMailIndexer::Options options;
    options.mailRoot = [this] { return home.scratch() / "Mail"; };
    trovix::mail::AppleMailIndexer indexer(std::move(options));
    onMain([&] { model->followMailIndexer(indexer); });

    host.content = PimItem(ula::Uuid::random(), std::string(appleMailSourceIdentifier), "Apple Mail", 0, 0, 0, day(0),
                           day(0), day(0), PimItemTypes::emailMessage, SearchResultTypes::normal, State::complete,
                           std::string(appleMailSourceIdentifier), std::nullopt, std::nullopt);
    model->loadFolderContentRequested(host.content, true);
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Neu", "Alt"}));
    ASSERT_TRUE(selected());
    EXPECT_EQ(selected()->urlString(), "<new@x>");
    EXPECT_FALSE(host.busy);

    // The indexer adds a mail and reports twice, 1 s apart: the rows follow
    // once it has been quiet for 2 s, and the selected mail stays selected.
    addMail("<newest@x>", "Neuester", 5);
    indexer.refreshCounts();
    platform::drainMainExecutor();
    time.advance(1);
    indexer.refreshCounts();
    platform::drainMainExecutor();
    time.advance(1.9);
    settle();
    EXPECT_EQ(shown().size(), 2u);
    time.advance(0.1);
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Neuester", "Neu", "Alt"}));
    EXPECT_EQ(selected()->urlString(), "<new@x>");

    // After the user left the mail source a change of the index leaves the list alone.
    open(root);
    const auto folderRows = shown();
    addMail("<later@x>", "Sp\u00e4ter", 6);
    indexer.refreshCounts();
    platform::drainMainExecutor();
    time.advance(2);
    settle();
    EXPECT_EQ(shown(), folderRows);
}

} // namespace
