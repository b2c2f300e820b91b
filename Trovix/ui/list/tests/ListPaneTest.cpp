// The list pane offscreen over a real indexed folder: hits of a real search
// fill the table, the keyboard and the pointer move the selection and the
// detail pane follows, every sort order shows the model's order, a file
// removed while its folder is shown leaves its row in place, the empty faces
// and the pages of the other states, the rules buttons, the path menu and the
// focus holder. Pictures of the pane are checked and, with
// TROVIX_SCREENSHOT_DIR set, saved for a person to look at.
#include "ListPaneFixture.hpp"

#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"
#include "Trovix/ui/list/ListViewHeaderMenu.hpp"
#include "Trovix/ui/list/ListViewRules.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace listtest {
namespace {

using models::search::UserinterfaceStates;
using ui::list::ListFace;

// Each test makes its own pane with `makePane`, then fills it with `runSearch` for hits or
// `showFolder` for the files of a folder. `clickRow` and the keyboard go through the real table,
// and `detailFollows` carries a selection on to the detail pane's model. Time moves only when a
// test advances the manual clock.
class ListPaneTest : public ListPaneFixture {
protected:
    ListPaneTest() {
        // Three hits of "rechnung" (1, 3 and 2 matches) and one document without it.
        folders.addDocument(root / "alpha.txt", {"Rechnung Strom"}, searchtest::day(5));
        // The capital B tests that sorting by name ignores case. Names, days and match counts are
        // chosen so that each order gives a different sequence: by name alpha, Beta, gamma; newest
        // first Beta, alpha, gamma; by matches Beta, gamma, alpha.
        folders.addDocument(root / "Beta.txt", {"Rechnung Rechnung Rechnung Wasser"}, searchtest::day(9));
        folders.addDocument(root / "gamma.txt", {"Rechnung Gas Rechnung"}, searchtest::day(1));
        folders.addDocument(root / "delta.txt", {"Angebot"}, searchtest::day(7));
        deliverReports();
    }

    // `visualRect` answers in the viewport's coordinates, so the click must go to the viewport and
    // not to the table. The row has to be scrolled into view.
    void clickRow(int row) {
        const QRect rect = table().visualRect(table().resultModel().index(row, 0));
        QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, rect.center());
    }

    /// Lets the detail pane's selection debounce pass.
    void detailFollows() {
        // The three steps depend on each other: the clock ends the debounce and starts the
        // loading, the wait lets the background work finish, and the main queue then delivers its
        // result.
        time.advance(models::detail::DetailsViewModel::selectionDebounceSeconds);
        details->waitForBackgroundWork();
        testsupport::pumpMainQueue();
    }

    // Empty while the detail pane shows nothing, which makes a missing item differ from any
    // address in a comparison.
    std::optional<std::string> detailUrl() { return details->item() ? std::optional(details->item()->urlString()) : std::nullopt; }

    // `rootFolder` is the searchable folder that `folderUrl` belongs to, by default `root`. A
    // folder outside `root` must name its own.
    void showFolder(const fs::path& folderUrl, std::optional<fs::path> rootFolder = std::nullopt) {
        gs->loadFolderContent(indexing::pimItemForFileSystemUrl(folderUrl, rootFolder.value_or(root), true), true);
        settle();
        time.advance(0.3); // the folder model's focus hand-over
        settle();
    }

    /// Saves a picture of the pane under TROVIX_SCREENSHOT_DIR, when set.
    QImage picture(const std::string& name) {
        // Runs pending updates first so that the picture shows the present state. The image is
        // returned whether or not it is saved, because some tests check its pixels.
        testsupport::pumpMainQueue();
        const QImage image = pane->grab().toImage();
        if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
            image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
        return image;
    }
};

TEST_F(ListPaneTest, HitsOfARealSearchFillTheTableAndTheSelectionReachesTheDetailPane) {
    makePane();
    runSearch("rechnung");
    ASSERT_EQ(search->items().size(), 3u);
    EXPECT_EQ(pane->listView().face(), ListFace::table);
    EXPECT_EQ(tableNames(), searchtest::names(search->items()));
    EXPECT_EQ(tableNames(), (std::vector<std::string>{"Beta.txt", "alpha.txt", "gamma.txt"})) << "newest first";
    // A copy, so the expected hits stay the same whatever the model does later.
    const auto hits = search->items();

    // Pointer: the clicked hit is the search model's selection, then the detail pane's.
    int modelSelections = 0;
    // Connected after the search has filled the list, so changes made by the search itself are not
    // counted.
    QObject::connect(search.get(), &models::search::ListSearchViewModel::selectedItemChanged, [&] { ++modelSelections; });
    clickRow(0);
    EXPECT_EQ(search->selectedItem(), hits[0]);
    // The global state takes the selection at once; the detail pane's model follows after its
    // debounce, which is why `detailFollows` comes between the two checks.
    EXPECT_EQ(gs->selectDetailsItemOld(), hits[0]);
    detailFollows();
    EXPECT_EQ(detailUrl(), hits[0].urlString());

    // Keyboard: down and up move the selection one row; the detail pane follows each.
    table().setFocus();
    QTest::keyClick(&table(), Qt::Key_Down);
    EXPECT_EQ(table().selectedRow(), 1);
    EXPECT_EQ(search->selectedItem(), hits[1]);
    detailFollows();
    EXPECT_EQ(detailUrl(), hits[1].urlString());
    // From row 1 down to row 2 and up again, without waiting in between.
    QTest::keyClick(&table(), Qt::Key_Down);
    QTest::keyClick(&table(), Qt::Key_Up);
    EXPECT_EQ(search->selectedItem(), hits[1]);
    // The four are the click, the first Down, the second Down and the Up. A table that wrote its
    // selection twice would raise the number.
    EXPECT_EQ(modelSelections, 4) << "each move writes the model once";

    // Return opens the selected hit in its default application.
    QTest::keyClick(&table(), Qt::Key_Return);
    // `makePane` replaced the opener with one that records the address, so no application is
    // started.
    EXPECT_EQ(opened, (std::vector<std::string>{hits[1].urlString()}));

    // A selection made in the model moves the table's, without an echo into the model.
    modelSelections = 0;
    // The one change counted is this call itself; a second would mean that the table had written
    // the selection back.
    search->setSelectedItem(hits[2]);
    EXPECT_EQ(table().selectedRow(), 2);
    EXPECT_EQ(modelSelections, 1);
    // Clearing the model's selection must leave the table with no row, shown as -1, and the view
    // with no selected id.
    search->setSelectedItem(std::nullopt);
    EXPECT_EQ(table().selectedRow(), -1);
    EXPECT_FALSE(pane->listView().selectedItemId());
}

TEST_F(ListPaneTest, EverySortOrderShowsTheOrderOfTheViewModel) {
    makePane();
    // An empty list stands for an order not spelled out here: for `recentlyAdded` the table is
    // compared with the model alone. The days behind the date orders are 9 for Beta, 5 for alpha
    // and 1 for gamma.
    const std::vector<std::pair<SortOrders, std::vector<std::string>>> cases = {
        {SortOrders::a2z, {"alpha.txt", "Beta.txt", "gamma.txt"}},
        {SortOrders::z2a, {"gamma.txt", "Beta.txt", "alpha.txt"}},
        {SortOrders::new2Old, {"Beta.txt", "alpha.txt", "gamma.txt"}},
        {SortOrders::old2New, {"gamma.txt", "alpha.txt", "Beta.txt"}},
        {SortOrders::relevance, {"Beta.txt", "gamma.txt", "alpha.txt"}},
        {SortOrders::recentlyAdded, {}},
    };
    for (const auto& [order, expected] : cases) {
        SCOPED_TRACE(std::string(rawValue(order)));
        runSearch("rechnung", order);
        ASSERT_EQ(search->items().size(), 3u);
        EXPECT_EQ(tableNames(), searchtest::names(search->items()));
        if (!expected.empty()) {
            EXPECT_EQ(tableNames(), expected);
        }
        // The date of adding is shown in this one order; the switch must also go back off when
        // another order follows.
        EXPECT_EQ(table().resultModel().inputs().showsAddedDate, order == SortOrders::recentlyAdded);
        // Beta holds the word three times and comes first, so the count is read from row 0.
        if (order == SortOrders::relevance) {
            EXPECT_EQ(table().resultModel().relevanceCount(search->items()[0]), 3) << "the rows show the match counts";
        }
    }
}

TEST_F(ListPaneTest, AFileRemovedWhileItsFolderIsShownLeavesItsRowInPlace) {
    gs->setSelectedSidebarItem(gs->sidebarItems().front()); // removals count for a folder chosen in the sidebar
    makePane();
    showFolder(root);
    ASSERT_EQ(tableNames(), searchtest::names(folder->items()));
    // Four and not three: a folder shows all its files, including `delta.txt`, which the searches
    // for "rechnung" leave out.
    ASSERT_EQ(tableNames().size(), 4u);
    const int gammaRow = table().resultModel().rowOfFileName("gamma.txt");
    const int betaRow = table().resultModel().rowOfFileName("Beta.txt");
    // The removed row must lie above the selected one. Otherwise the selection would not have to
    // move, and the check for `gammaRow - 1` below would be wrong.
    ASSERT_LT(betaRow, gammaRow);
    clickRow(gammaRow);
    ASSERT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
    table().verticalScrollBar()->setValue(0);

    // The spies are set up after the folder has been shown, because filling the table may reset
    // the model.
    QSignalSpy resets(&table().resultModel(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(&table().resultModel(), &QAbstractItemModel::rowsRemoved);
    // The file goes first and its event second, as in a real removal. The event is passed by hand
    // because the fixture turns folder watching off.
    fs::remove(root / "Beta.txt");
    folders.coreManagerData().manager(root)->folderEvents().handleEvent(
        root / "Beta.txt", indexing::PimFilePresenter_v3::FileChangeType::removed);
    deliverReports();
    // The removal is worked out partly outside the main thread, so the test waits for the model's
    // count and then runs the queue once more for the table.
    ASSERT_TRUE(pumpUntil([&] { return folder->items().size() == 3; }));
    testsupport::pumpMainQueue();

    EXPECT_EQ(tableNames(), searchtest::names(folder->items()));
    EXPECT_EQ(removals.count(), 1);
    ASSERT_FALSE(removals.isEmpty());
    // The arguments of `rowsRemoved` are the parent, the first row and the last row, so index 1 is
    // the first row removed.
    EXPECT_EQ(removals.front().at(1).toInt(), betaRow);
    EXPECT_EQ(resets.count(), 0) << "the list was not reloaded";
    // Beta's row above it has gone, so the same file is now one row higher.
    EXPECT_EQ(table().selectedRow(), gammaRow - 1) << "the selection stays on its file";
    EXPECT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
}

// Many files appearing at once (a folder filling) change the table in one
// layout change, not a reset: the rows follow the model, the selection stays
// on its file and the view where it was scrolled to.
TEST_F(ListPaneTest, ManyFilesAppearingAtOnceKeepTheSelectionAndTheScrollPosition) {
    makePane();
    showFolder(root);
    ASSERT_EQ(tableNames().size(), 4u);
    clickRow(table().resultModel().rowOfFileName("gamma.txt"));
    ASSERT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
    table().verticalScrollBar()->setValue(0);

    QSignalSpy resets(&table().resultModel(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&table().resultModel(), &QAbstractItemModel::layoutChanged);
    // Three times the limit up to which rows are changed one at a time, so this burst is sure to
    // take the path with a single layout change. Tied to the constant, the test still holds when
    // the limit changes.
    constexpr int files = 3 * static_cast<int>(models::search::rowsChangedOneByOne);
    // The files arrive together, as a folder fills: the main queue runs after them.
    for (int number = 0; number < files; ++number) {
        const auto path = root / ("neu" + std::to_string(100 + number) + ".txt");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before its event is handled.
        std::ofstream(path) << "Neu";
        folders.coreManagerData().manager(root)->folderEvents().handleFileEvent(path);
    }
    deliverReports();
    ASSERT_TRUE(pumpUntil([&] { return folder->items().size() == 4u + files; }));
    testsupport::pumpMainQueue();

    EXPECT_EQ(tableNames(), searchtest::names(folder->items()));
    // At least one and not exactly one, since the reports may reach the model in more than one
    // batch.
    EXPECT_GE(layouts.count(), 1);
    EXPECT_EQ(resets.count(), 0) << "the list was not reloaded";
    EXPECT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
    // The row is looked up again because new files may have been sorted in above it.
    EXPECT_EQ(table().selectedRow(), table().resultModel().rowOfFileName("gamma.txt"));
    EXPECT_EQ(table().verticalScrollBar()->value(), 0);
}

// A burst that moves the selected file (newer, in the newest-first order)
// among many new ones: the table follows the model in place, without a
// reload, and the selection moves with its file.
TEST_F(ListPaneTest, AFileMovedAmongManyNewOnesTakesTheSelectionAlong) {
    makePane();
    // Set before the folder is shown, so the first listing is already newest first.
    folder->setFolderSortOrder(SortOrders::new2Old);
    showFolder(root);
    ASSERT_EQ(tableNames().size(), 4u);
    clickRow(table().resultModel().rowOfFileName("gamma.txt"));
    ASSERT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
    // Day 1 makes `gamma.txt` the oldest of the four. If it were already at the top, the later
    // check for row 0 would prove no move.
    ASSERT_GT(table().resultModel().rowOfFileName("gamma.txt"), 0);

    QSignalSpy resets(&table().resultModel(), &QAbstractItemModel::modelReset);
    auto& events = folders.coreManagerData().manager(root)->folderEvents();
    // Two days ahead of now puts the file before the new ones too, which get the current time as
    // they are written below.
    searchtest::writeFile(root / "gamma.txt", std::chrono::system_clock::now() + std::chrono::hours(48));
    // Reported together with the new files, before `deliverReports`, so the move and the additions
    // arrive as one burst.
    events.handleFileEvent(root / "gamma.txt");
    constexpr int files = 3 * static_cast<int>(models::search::rowsChangedOneByOne);
    for (int number = 0; number < files; ++number) {
        const auto path = root / ("neu" + std::to_string(100 + number) + ".txt");
        std::ofstream(path) << "Neu";
        events.handleFileEvent(path);
    }
    deliverReports();
    // The total grows by the new files alone; `gamma.txt` was changed and must not be listed
    // twice.
    ASSERT_TRUE(pumpUntil([&] { return folder->items().size() == 4u + files; }));
    testsupport::pumpMainQueue();

    EXPECT_EQ(tableNames(), searchtest::names(folder->items()));
    EXPECT_EQ(table().resultModel().rowOfFileName("gamma.txt"), 0) << "the newest file moved to the top";
    EXPECT_EQ(table().selectedRow(), 0);
    EXPECT_EQ(folder->selectedItem()->fileName(), "gamma.txt");
    EXPECT_EQ(resets.count(), 0) << "the list was not reloaded";
}

// A row the table could not follow (the placeholder was shown) reaches it
// with the next update, which then copies the folder's rows.
TEST_F(ListPaneTest, AFileAppearingInAnEmptyFolderReplacesThePlaceholder) {
    makePane();
    const fs::path empty = home.scratch() / "Leer";
    // The folder needs both steps: `folders.add` makes it searchable and `listInSidebar` gives it
    // an entry. It lies outside `root`, so `showFolder` gets it as its own root folder.
    folders.add(empty);
    listInSidebar(empty);
    showFolder(empty, empty);
    // Confirms the starting point: with the placeholder on view the table has no rows of this
    // folder that it could update one by one.
    ASSERT_EQ(pane->listView().face(), ListFace::placeholder);

    std::ofstream(empty / "neu.txt") << "Neu";
    folders.coreManagerData().manager(empty)->folderEvents().handleFileEvent(empty / "neu.txt");
    deliverReports();
    // The model has the file first; the face and the table change when the main queue runs after
    // it.
    ASSERT_TRUE(pumpUntil([&] { return folder->items().size() == 1u; }));
    testsupport::pumpMainQueue();

    EXPECT_EQ(pane->listView().face(), ListFace::table);
    EXPECT_EQ(tableNames(), (std::vector<std::string>{"neu.txt"}));
}

TEST_F(ListPaneTest, FacesAndPagesFollowTheState) {
    makePane();
    struct Case {
        std::string query;
        ListFace face;
    };
    // "re" is too short, and so is "r e", since the blank doesn't add to the two letters. "zzqx"
    // is long enough to be searched for and finds nothing, which gives the placeholder and not the
    // empty area.
    for (const auto& [query, face] : std::vector<Case>{{"re", ListFace::emptyArea},
                                                       {"r e", ListFace::emptyArea},
                                                       {"zzqx", ListFace::placeholder},
                                                       {"rechnung", ListFace::table}}) {
        SCOPED_TRACE(query);
        runSearch(query);
        EXPECT_EQ(pane->listView().face(), face);
    }
    // A short query while hits are still listed keeps the table.
    gs->setSearchParameters(searchtest::query({root}, "r", SortOrders::new2Old));
    testsupport::pumpMainQueue();
    EXPECT_EQ(pane->listView().face(), ListFace::table);
    EXPECT_EQ(picture("list-hits-light").isNull(), false);

    runSearch("zzqx");
    auto* text = pane->findChild<QLabel*>("listPlaceholderText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "No content");
    EXPECT_TRUE(text->isVisible());
    picture("list-no-content");

    // An empty folder shows the placeholder whatever the query text.
    gs->cancelSearch();
    time.advance(0.2);
    const fs::path empty = home.scratch() / "Leer";
    folders.add(empty);
    listInSidebar(empty);
    showFolder(empty, empty);
    EXPECT_EQ(gs->userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(pane->listView().face(), ListFace::placeholder);

    // From here on the whole pane changes its page. `currentPage` names what is on view, while
    // `face` above told the looks of the list within its column.
    gs->setListViewBusy(true);
    EXPECT_EQ(pane->currentPage(), "busy");
    gs->setUserinterfaceState(UserinterfaceStates::rules);
    EXPECT_EQ(pane->currentPage(), "busy") << "busy wins over the rules";
    // The state was changed to the rules while the busy page covered it, so they must appear as
    // soon as the flag drops, without a further call.
    gs->setListViewBusy(false);
    EXPECT_EQ(pane->currentPage(), "rules");
    picture("list-rules");
    gs->setUserinterfaceState(UserinterfaceStates::duplicateScan);
    EXPECT_EQ(pane->currentPage(), "duplicates");
    gs->setUserinterfaceState(UserinterfaceStates::folder);
    EXPECT_EQ(pane->currentPage(), "column");
}

TEST_F(ListPaneTest, EachRulesButtonReturnsToTheFolderState) {
    for (const char* name : {"plus.circle", "minus.circle", "xmark.circle"}) {
        SCOPED_TRACE(name);
        // A new view for each button, and the state is set back to the rules, so that one button's
        // press cannot help the next.
        ui::list::ListViewRules rules(style, *gs);
        gs->setUserinterfaceState(UserinterfaceStates::rules);
        // Created after the change to the rules, which would otherwise be counted as well.
        QSignalSpy changes(gs.get(), &state::GlobalStateViewModel::userinterfaceStateChanged);
        auto* button = rules.findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(gs->userinterfaceState(), UserinterfaceStates::folder);
        // The first press has already led to the folder state, so the count must stay at one.
        button->click();
        EXPECT_EQ(changes.count(), 1) << "in the folder state a press changes nothing";
    }
}

TEST_F(ListPaneTest, ThePathMenuShowsTheChosenFolderOutsideASearch) {
    // The folders must exist on disk, as items are made from their paths and one of them is loaded
    // further down.
    fs::create_directories(root / "Sub" / "Deep");
    ui::list::ListViewHeaderMenu menu(*gs);
    // The path from `root` to the deep folder has three parts: index 0 is the root folder, 1 is
    // "Sub" and 2 is "Deep". `itemSelected` takes the same indexes.
    menu.setPathComponents(ui::list::folderPathComponents(root / "Sub" / "Deep", root), 13);
    ASSERT_EQ(menu.menu()->actions().size(), 3);
    EXPECT_EQ(menu.menu()->actions()[1]->text(), "Sub");

    QSignalSpy loads(gs.get(), &state::GlobalStateViewModel::loadFolderContentSubject);
    // The index is a valid one, so it is the missing sidebar selection that keeps the folder from
    // being loaded.
    menu.itemSelected(1); // no sidebar selection: nothing
    EXPECT_EQ(loads.count(), 0);

    models::sidebar::SidebarItem entry;
    entry.id = ula::Uuid::random();
    entry.sidebarItemType = models::sidebar::SidebarItemTypes::searchableFolderPimItem;
    entry.pimItem = indexing::pimItemForFileSystemUrl(root, root, true);
    // The menu works within the folder selected in the sidebar, so an entry for `root` is selected
    // before the same index is tried again.
    gs->setSelectedSidebarItem(entry);
    time.advance(1); // the selection's follow-up shows the folder
    settle();
    // The path has the indexes 0 to 2, so 7 must be ignored and leave the menu usable for the next
    // call.
    menu.itemSelected(7); // beyond the path: nothing
    menu.itemSelected(1);
    ASSERT_TRUE(gs->contentListItem());
    EXPECT_EQ(gs->contentListItem()->url(), root / "Sub");
    EXPECT_EQ(gs->contentListItem()->type(), PimItemTypes::folder);
    // The subfolder still belongs to the searchable folder `root`; it does not become a root
    // folder of its own.
    EXPECT_EQ(gs->contentListItem()->rootFolderUrl(), root);

    runSearch("rechnung"); // a search ignores the menu
    ASSERT_EQ(gs->userinterfaceState(), UserinterfaceStates::search);
    // Index 0 would load `root` in the folder state. That the content item is still "Sub" shows
    // that the call was ignored during a search.
    menu.itemSelected(0);
    EXPECT_EQ(gs->contentListItem()->url(), root / "Sub");
}

TEST_F(ListPaneTest, TheListTakesFocusWhenTheFocusedFieldBecomesTheList) {
    makePane();
    runSearch("rechnung");
    pane->activateWindow();
    // Moves the focus elsewhere first, so the next line is a real change of the field and not a
    // repeat of the same value.
    gs->setFocusedField(models::search::FocusedField::sidebarView);
    gs->setFocusedField(models::search::FocusedField::listView);
    // The focus may arrive later through the event loop, so the test waits for it. `focusWidget()`
    // of the pane names the widget chosen within the window, even if the window isn't active.
    EXPECT_TRUE(pumpUntil([&] { return pane->focusWidget() == &table(); }));
    EXPECT_EQ(ui::list::ListTableViewRef::shared().tableView(), &table());
    pane.reset();
    // The shared reference must be emptied with the pane, or the focus request below would reach a
    // destroyed table.
    EXPECT_EQ(ui::list::ListTableViewRef::shared().tableView(), nullptr);
    // The same two steps as before, now without a table. The test passes if running the queue
    // causes no crash.
    gs->setFocusedField(models::search::FocusedField::noFocus);
    gs->setFocusedField(models::search::FocusedField::listView); // no table: nothing happens
    testsupport::pumpMainQueue();
}

TEST_F(ListPaneTest, SelectedRowsAreDrawnOnTheTintInBothLooks) {
    for (const auto look : {ula::viewmodels::StyleTypes::light, ula::viewmodels::StyleTypes::dark}) {
        // The style and the application's palette change before the pane is made, so it is built
        // and drawn in the look being tested.
        style.applyStyle(look);
        QApplication::setPalette(ula::views::paletteFor(style));
        makePane();
        runSearch("rechnung");
        // Row 1 is selected through the model; row 2 stays plain and serves for comparison.
        search->setSelectedItem(search->items()[1]);
        const std::string name = look == ula::viewmodels::StyleTypes::light ? "light" : "dark";
        const QImage image = picture("list-selected-" + name);
        const QRect row = table().visualRect(table().resultModel().index(1, 0));
        // Near the right edge, and at the same distance for both rows, so the two points differ by
        // their row alone. They are mapped to the pane because the picture shows the whole pane
        // and not just the table.
        const QPoint inTable = table().viewport()->mapTo(pane.get(), QPoint(row.right() - 40, row.center().y()));
        const QPoint unselected = table().viewport()->mapTo(
            pane.get(), QPoint(row.right() - 40, table().visualRect(table().resultModel().index(2, 0)).center().y()));
        // The picture is in device pixels and the points are not: on a screen with a ratio of 2
        // the point (100, 20) is read at (200, 40).
        const QColor selectedColour = image.pixelColor(inTable * image.devicePixelRatio());
        const QColor plainColour = image.pixelColor(unselected * image.devicePixelRatio());
        EXPECT_NE(selectedColour, plainColour) << "the selected row lies on the tint";
        QColor tint = ula::views::toQColor(style.tint());
        // Compares the hue alone, on a scale from 0 to 1, because the brightness may differ from
        // the pure tint. A grey pixel has the hue -1 in Qt and so would be far off.
        EXPECT_LT(std::abs(selectedColour.hueF() - tint.hueF()), 0.1) << name;
    }
}

TEST_F(ListPaneTest, OnlyImageFilesOfferMetadataEditingInTheirMenu) {
    folders.addDocument(root / "a.jpg", {"Bild"}, searchtest::day(2));
    // The capital letters check that the kind of a file doesn't depend on the case of its
    // extension.
    folders.addDocument(root / "photo.HEIC", {"Bild"}, searchtest::day(3));
    folders.addDocument(root / "notiz.txt", {"Text"}, searchtest::day(4));
    deliverReports();
    makePane();
    showFolder(root);
    // Opens the row's context menu and tells whether it holds the entry for editing metadata,
    // without choosing it.
    const auto menuOffers = [&](const std::string& name) {
        const int row = table().resultModel().rowOfFileName(name);
        EXPECT_GE(row, 0) << name;
        const QRect rect = table().visualRect(table().resultModel().index(row, 0));
        bool offered = false;
        // Queued before the menu opens, because `sendEvent` below does not return while the menu
        // is up. The timer fires inside the menu's own event loop, reads the entries and closes it
        // again.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (const auto* action : menu->actions())
                    offered = offered || action->objectName() == "exifContextMenuEditMetadata";
                menu->close();
            }
        });
        // The event needs the point twice: in the viewport to find the row, and on the screen to
        // place the menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), table().viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(table().viewport(), &event);
        return offered;
    };
    EXPECT_TRUE(menuOffers("photo.HEIC"));
    EXPECT_TRUE(menuOffers("a.jpg"));
    EXPECT_FALSE(menuOffers("notiz.txt"));
}

TEST_F(ListPaneTest, RecentScansShowDayHeadersAndSelectingOrTheMenuChangesThem) {
    const fs::path scans = home.scratch() / "Scans";
    fs::create_directories(scans);
    // Two scans on the 16th (one unread), one unread on the 14th.
    const auto scanEntry = [&](const std::string& name, double created, bool read) {
        std::ofstream(scans / name) << "scan";
        return nlohmann::json{{"creationTimeInterval", created},
                              {"url", ula::fileUrlString(scans / name)},
                              {"rootFolderUrl", ula::fileUrlString(scans)},
                              {"duplicateScanContent", nlohmann::json::array()},
                              {"markedAsRead", read}};
    };
    const auto file = mobile::ScannerItemsManager::defaultFile();
    fs::create_directories(file.parent_path());
    // The list must be on disk before the entry is made visible, which brings its rows into the
    // table. By their times `a.pdf` is 900 seconds newer than `b.pdf` and 173700 seconds, a little
    // over two days, newer than `c.pdf`, so they fall into two day groups.
    std::ofstream(file) << nlohmann::json::array({scanEntry("a.pdf", 1797416100, false),
                                                  scanEntry("b.pdf", 1797415200, true),
                                                  scanEntry("c.pdf", 1797242400, false)})
                               .dump();
    makePane();
    gs->setScannedFilesItemVisible(true); // selects the entry; its rows come a moment later
    settle();
    time.advance(1);
    settle();
    // Puts each row into words: a header becomes "header" and the number held in its page count,
    // which here is the number of scans of that day; a scan becomes its file name.
    const auto shownRows = [&] {
        std::vector<std::string> rows;
        for (const auto& item : table().resultModel().items())
            rows.push_back(item.type() == PimItemTypes::scannerDateHeader ? "header " +
                                                                                std::to_string(item.totalPageCount())
                                                                          : item.fileName());
        return rows;
    };
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"header 2", "a.pdf", "b.pdf", "header 1", "c.pdf"}));
    const auto scansNow = mobile::ScannerItemsManager::shared();
    // `a.pdf` and `c.pdf` were stored as unread and `b.pdf` as read. Filling the table must not
    // change that.
    EXPECT_EQ(scansNow->unreadCount(), 2);

    // Selecting a scan marks it read.
    table().selectRow(table().resultModel().rowOfFileName("a.pdf"));
    settle();
    EXPECT_EQ(scansNow->unreadUrlStrings(), std::set<std::string>{(scans / "c.pdf").string()});

    // The menu of a scan row acts on the row clicked (it becomes the selection).
    const auto runMenuCommand = [&](const std::string& name, const QString& command) {
        const QRect rect = table().visualRect(table().resultModel().index(table().resultModel().rowOfFileName(name), 0));
        bool found = false;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (auto* action : menu->actions())
                    if (action->objectName() == command) {
                        found = true;
                        // Triggered while the menu still exists; closing it ends its event loop
                        // and lets `sendEvent` return.
                        action->trigger();
                    }
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), table().viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(table().viewport(), &event);
        EXPECT_TRUE(found) << command.toStdString();
        // The effects of a command come with a delay on the manual clock, so the rows are compared
        // after time has moved and the queues are empty.
        time.advance(2);
        settle();
    };
    runMenuCommand("c.pdf", "scanContextMenuMarkAllRead");
    EXPECT_EQ(scansNow->unreadCount(), 0);
    runMenuCommand("c.pdf", "scanContextMenuClear");
    // Clearing removes just the scan that was clicked. It was the last one of its day, so its
    // header goes too, while the other day keeps its header and both scans.
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"header 2", "a.pdf", "b.pdf"}));
    EXPECT_EQ(scansNow->scannerItems().size(), 2u);
}

} // namespace
} // namespace listtest
