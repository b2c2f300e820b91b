// The real main window used as a person uses it, by keys, clicks and drops
// on its widgets.
#include "Trovix/app/window/tests/MainWindowFixture.hpp"

#include "TestSupport/DesktopStandIns.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"
#include "Trovix/ui/chrome/PageStripPopup.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/list/ListColumnContainerView.hpp"
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"
#include "Trovix/ui/sidebar/SidebarListView.hpp"
#include "Trovix/ui/sidebar/SidebarView.hpp"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <set>

namespace {

using namespace trovix;
using namespace trovix::app;
using namespace trovix::models::sheets;
using namespace trovix::app::window;
using windowtest::pumpUntil;
namespace fs = std::filesystem;

// Drives a real main window with synthetic keys, clicks and drag events, then reads the outcome
// from the global state `gs`, the pane models in `views` and the widgets themselves. A typical
// test puts documents on disk, opens the window, selects the first folder and waits for the result
// table to fill before it acts on a row. Listing, searching and showing a document finish later
// than the event that starts them, so the steps are joined by `pumpUntil`, which waits for the
// condition the next step relies on. That order matters because many keys are sent to whichever
// widget has the focus at that moment.
class MainWindowUseTest : public windowtest::MainWindowFixture {
protected:
    // Reaches the table through the container in the list pane. Tests take the reference right
    // after opening the window, before there are results, and then wait on its model, so the same
    // table has to serve folder listings and search hits alike.
    ui::list::NativeListTableView& resultTable(MainWindow& window) {
        return qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list))->listView().table();
    }

    void clickRow(ui::list::NativeListTableView& table, const std::string& fileName) {
        // The row is looked up by name at the time of the click, so tests don't depend on sort
        // order. A negative row means the file isn't listed. The fatal assertion then ends this
        // helper only, and the calling test carries on, which is why callers wait for the row
        // first.
        const int row = table.resultModel().rowOfFileName(fileName);
        ASSERT_GE(row, 0) << fileName;
        // `visualRect` is in viewport coordinates and an item view takes its mouse events there,
        // so the click goes to the viewport and not to the table.
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(table.resultModel().index(row, 0)).center());
    }

    /// Waits until the folder's engine finds `word` in `count` documents.
    void waitUntilIndexed(const fs::path& folder, const std::string& word, std::size_t count) {
        // The probe is a copy, so asking the engine neither changes the query held by the state
        // nor publishes a search in the window.
        SearchParameters probe = gs->currentSearchParameters();
        probe.searchText = word;
        probe.rootFolderUrlStrings = {folder.string()};
        // The count has to match exactly: with 2 expected, a single indexed document keeps the
        // wait going, and so would a third.
        ASSERT_TRUE(pumpUntil([&] { return search::searchFolders(*registry, probe, 1, 10, {}).items.size() == count; }));
    }
};

TEST_F(MainWindowUseTest, CtrlFSelectsTheQuerySoTheNextOneReplacesIt) {
    registeredFolder();
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto* field = window.searchField();
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, "Rechnung");
    auto& table = resultTable(window);
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowCount() == 1; }));

    // A hit clicked, then the search command: the old query is selected.
    clickRow(table, "note.txt");
    // The next key goes to whatever widget has the focus. Without this wait it could still land in
    // the search field and test the second case below instead of the way back from the list.
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::listView; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field; }));
    EXPECT_EQ(field->selectedText(), "Rechnung");
    QTest::keyClicks(field, "Nummer");
    EXPECT_EQ(field->text(), "Nummer") << "not \"RechnungNummer\"";
    // Read without pumping: the state has to take over the typed text with the edit itself, not
    // with the delayed search.
    EXPECT_EQ(gs->currentSearchParameters().searchText, "Nummer");

    // The command typed in the field itself selects the query too.
    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    // Typing moved the cursor to the end and left nothing selected, so this selection can come
    // from the shortcut alone.
    EXPECT_EQ(field->selectedText(), "Nummer");
    QTest::keyClicks(field, "4711");
    EXPECT_EQ(field->text(), "4711");
}

TEST_F(MainWindowUseTest, ReturnAndEnterInTheListDoTheRowsActionAndReturnElsewhereStillReveals) {
    // The subfolder and its file are written before the window opens, so the first listing already
    // has its two rows, "Belege" and "note.txt".
    const fs::path folder = registeredFolder();
    fs::create_directories(folder / "Belege");
    std::ofstream(folder / "Belege" / "quittung.txt") << "Quittung";
    // The desktop's opener records what it is given; no file manager answers
    // over D-Bus, so a reveal opens the folder that holds the item.
    testsupport::DesktopStandIns desktop(home.scratch() / "desktop");
    std::ofstream(home.scratch() / "desktop" / "dbus-send") << "#!/bin/sh\nexit 1\n";
    // A file made by `ofstream` has no execute bit, and without one the script could not be run in
    // place of the real command.
    fs::permissions(home.scratch() / "desktop" / "dbus-send", fs::perms::owner_all);
    // Counts the runs whose whole argument list is this one path. Opening "note.txt" therefore
    // doesn't count for its folder, which is how the test tells opening a document from revealing
    // it.
    const auto opened = [&](const fs::path& target) {
        const auto runs = desktop.openerRuns();
        return std::count(runs.begin(), runs.end(), std::vector<std::string>{target.string()});
    };

    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& table = resultTable(window);
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowCount() == 2; }));

    // Return on a folder row enters the folder.
    clickRow(table, "Belege");
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::listView; }));
    QTest::keyClick(&table, Qt::Key_Return);
    // The state's folder and the table's rows are both awaited, as one may change before the
    // other. Going on after the first alone could send the next key to a list that still shows the
    // parent folder.
    ASSERT_TRUE(pumpUntil([&] {
        return gs->contentListItem() && gs->contentListItem()->url() == folder / "Belege" &&
               table.resultModel().rowOfFileName("quittung.txt") >= 0;
    }));

    // Back up; Enter on the keypad and Return on a document row open it.
    // The focus comes back to the list once the folder is shown.
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::listView; }));
    // Up again, the folder come from is selected.
    QTest::keyClick(&table, Qt::Key_Left);
    auto& details = views->paneModels()->details;
    // Waits for the parent's rows and for the detail model to hold "Belege". The click below needs
    // the first, and the second shows that going up selected the folder just left.
    ASSERT_TRUE(pumpUntil([&] {
        return table.resultModel().rowOfFileName("note.txt") >= 0 && details.item() &&
               details.item()->fileName() == "Belege";
    }));
    clickRow(table, "note.txt");
    ASSERT_TRUE(pumpUntil([&] { return details.item() && details.item()->fileName() == "note.txt"; }));
    // The keypad's Enter has a key code of its own, `Key_Enter`, apart from `Key_Return`, so each
    // of the two is pressed once.
    QTest::keyClick(&table, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(pumpUntil([&] { return opened(folder / "note.txt") == 1; }));
    QTest::keyClick(&table, Qt::Key_Return);
    // The count must go from 1 to 2, so the second key is shown to open the document by itself and
    // not to be covered by the first run.
    ASSERT_TRUE(pumpUntil([&] { return opened(folder / "note.txt") == 2; }));
    // A reveal of "note.txt" would hand the opener its parent folder, so a count of 0 here rules
    // that out. The same count must reach 1 once the sidebar has the focus.
    EXPECT_EQ(opened(folder), 0) << "Return in the list does not reveal";

    // With the sidebar focused, Return reveals the shown document.
    auto& sidebar = qobject_cast<ui::SidebarView*>(window.paneWidget(Pane::sidebar))->listView();
    sidebar.setFocus();
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::sidebarView; }));
    QTest::keyClick(&sidebar, Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return opened(folder) == 1; }));
}

// Tab was the result list's own (every press selected the next row and never
// left it): now it goes from control to control in reading order, and the
// arrows move in the list.
TEST_F(MainWindowUseTest, TabGoesThroughTheWindowInReadingOrderAndTheArrowsMoveInTheList) {
    const fs::path folder = registeredFolder();
    // Gives the list a second row. The test relies on "bericht.pdf" standing directly above
    // "note.txt", since one press of Down has to lead from the first to the second.
    testsupport::writeTextPdf(folder / "bericht.pdf", {"Bericht eins", "Bericht zwei"});
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& table = resultTable(window);
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowCount() == 2; }));
    clickRow(table, "bericht.pdf");
    auto& details = views->paneModels()->details;
    ASSERT_TRUE(pumpUntil([&] { return details.item() && details.item()->fileName() == "bericht.pdf"; }));
    // Down and Tab are sent to the table directly, but the checks after them compare the
    // application's focus widget, so the click's focus change must be through first.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &table; }));

    // Down selects the next row, and the list keeps the focus.
    QTest::keyClick(&table, Qt::Key_Down);
    ASSERT_TRUE(pumpUntil([&] { return details.item() && details.item()->fileName() == "note.txt"; }));
    EXPECT_EQ(QApplication::focusWidget(), &table);

    // Tab leaves the list for the detail pane; the row stays selected.
    QTest::keyClick(&table, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, &table);
    // The next stop may be in the detail pane or in the bottom bar, and the test accepts either.
    // It pins that Tab leaves the list, not which control comes next.
    EXPECT_TRUE(window.paneWidget(Pane::detail)->isAncestorOf(next) ||
                window.findChild<QWidget*>("BottomBar")->isAncestorOf(next))
        << next->metaObject()->className();
    EXPECT_EQ(details.item()->fileName(), "note.txt");

    // Round the whole window: every stop once, the toolbar's items first,
    // from the sidebar toggle to the search field, then the panes.
    const auto order = window.tabOrder();
    // Fatal, since `front()` on an empty order would be undefined.
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order.front()->objectName(), "SidebarToggleButton");
    // Gives a widget's position in the order. One that is no stop yields `order.size()`, so it
    // compares as later than all real stops.
    const auto at = [&](const QWidget* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_LT(at(window.searchField()), at(window.findChild<QWidget*>("SidebarListView")));
    EXPECT_LT(at(window.findChild<QWidget*>("SidebarListView")), at(&table));
    // Begins with the present stop and adds one entry for each press, so the list ends up one
    // longer than the order. With 5 stops, 5 presses give 6 entries, of which the first and the
    // last must be the same widget.
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (std::size_t press = 0; press < order.size(); ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited.front(), visited.back()) << "back where it started after one round";
    // The first and last entries are equal, so at most `order.size()` widgets can differ. Reaching
    // that number means no stop was skipped or visited twice in the round.
    EXPECT_EQ(std::set<QWidget*>(visited.begin(), visited.end()).size(), order.size());
    // Shift+Tab goes back the same way.
    for (std::size_t i = visited.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        // The focus starts on the last entry, so each press has to land one entry earlier. With 6
        // entries, the first press goes from index 5 to index 4 and the last one reaches index 0.
        EXPECT_EQ(QApplication::focusWidget(), visited[i - 1]) << i;
    }

    // A collapsed sidebar is no stop.
    window.toggleSidebar();
    // The order is asked for again because `order` is a copy from before the toggle. Nothing is
    // pumped in between, so the collapse has to count at once.
    const auto narrowed = window.tabOrder();
    EXPECT_EQ(std::find(narrowed.begin(), narrowed.end(), window.findChild<QWidget*>("SidebarListView")),
              narrowed.end());
}

TEST_F(MainWindowUseTest, AFolderDroppedOnTheStartScreenIsAdded) {
    const fs::path folder = home.scratch() / "Eingang";
    fs::create_directories(folder);
    std::ofstream(folder / "brief.txt") << "Brief vom Amt";
    const fs::path loose = home.scratch() / "lose.pdf";
    testsupport::writeTextPdf(loose, {"Lose Seite"});

    // No folder has been registered in this test, so the window comes up with the start screen and
    // not with its panes.
    MainWindow& window = openWindow();
    ui::MainCategorySelectionView* picker = window.startPicker();
    ASSERT_TRUE(picker && picker->isVisible());
    EXPECT_TRUE(picker->tile()->isVisible());

    // A file manager's drag of the folder and a loose file onto the start screen.
    QMimeData data;
    // The drop events keep just a pointer to the mime data, so `data` has to live until both have
    // been handled.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                  QUrl::fromLocalFile(QString::fromStdString(loose.string()))});
    const QPoint at = picker->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(picker, &enter);
    // `sendEvent` returns after the widget has handled the event, so acceptance and highlight can
    // be read directly. Enter comes before drop, as in a real drag, where a refused enter means
    // that no drop follows.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(picker->isDropTargeted()) << "the start screen shows it takes the drop";
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(picker, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(picker->isDropTargeted());

    // Adding the folder goes on after the drop has been accepted. Both flags are awaited, so the
    // sidebar is read when the start screen is gone and the adding has ended.
    ASSERT_TRUE(pumpUntil([&] { return !gs->showTemplates() && !gs->isAddingFolder(); }));
    ASSERT_EQ(gs->sidebarItems().size(), 1u) << "the folder, not the loose file";
    EXPECT_EQ(gs->sidebarItems().front().pimItem->url(), folder);
    EXPECT_TRUE(window.splitView()->isVisible());
}

TEST_F(MainWindowUseTest, ThePageStripListsThePagesAndMarksThoseWithHits) {
    const fs::path folder = home.scratch() / "Berichte";
    fs::create_directories(folder);
    // Ten pages, with the searched word on pages 3 and 7, which are the indexes 2 and 6 in the
    // strip's model below.
    std::vector<std::string> pages;
    for (int page = 1; page <= 10; ++page)
        pages.push_back("Bericht Seite " + std::to_string(page) + (page == 3 || page == 7 ? " Hornbach" : ""));
    testsupport::writeTextPdf(folder / "bericht.pdf", pages);
    testsupport::writeTextPdf(folder / "kurz.pdf", {"Kurz eins", "Kurz zwei Hornbach"});
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));
    MainWindow& window = openWindow();
    selectFirstFolder();
    // Both files must be indexed before the query is typed. Otherwise the search could run on half
    // the folder and miss "kurz.pdf", which is clicked at the end.
    waitUntilIndexed(folder, "hornbach", 2);

    auto* field = window.searchField();
    field->setFocus();
    QTest::keyClicks(field, "hornbach");
    QTest::keyClick(field, Qt::Key_Return);
    auto& table = resultTable(window);
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowOfFileName("bericht.pdf") >= 0; }));
    clickRow(table, "bericht.pdf");
    auto& details = views->paneModels()->details;
    auto& hits = views->paneModels()->transcriptResults;
    // The hits carry the address of the document they belong to. Comparing it with the shown item
    // keeps hits of another document from passing, and the 2 stands for the two pages with the
    // word.
    ASSERT_TRUE(pumpUntil([&] {
        return details.item() && details.item()->fileName() == "bericht.pdf" &&
               hits.itemsUrlString() == details.item()->urlString() && hits.items().size() == 2;
    }));

    auto* controls = window.mainToolbar()->findChild<ui::DetailToolbarContentView*>();
    ASSERT_TRUE(controls);
    QAbstractButton* counter = controls->pageCounter();
    ASSERT_TRUE(pumpUntil([&] { return counter->isVisible(); }));
    // The text is the current page, counted from 1, and the number of pages. Page index 6
    // therefore reads "7 : 10" further down.
    EXPECT_EQ(counter->text(), "1 : 10");
    QTest::mouseClick(counter, Qt::LeftButton);
    ui::PageStripPopup* strip = controls->pageStrip();
    ASSERT_TRUE(strip && strip->isVisible());
    auto& model = strip->model();
    ASSERT_EQ(model.rowCount(), 10);
    for (int page = 0; page < 10; ++page)
        EXPECT_EQ(model.hitsOn(page) > 0, page == 2 || page == 6) << "page " << page + 1;
    EXPECT_EQ(model.index(6).data(Qt::DisplayRole).toString(), "7");
    // The thumbnails come from the loader's thread, page by page.
    EXPECT_TRUE(pumpUntil([&] { return model.thumbnail(0) && model.thumbnail(9); }));

    QListView* grid = strip->grid();
    // The grid shows the same model, so its index 6 is the cell labelled "7". The click closes the
    // strip and sets the page index at once, while the counter's text may follow later and is
    // waited for.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(model.index(6)).center());
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(details.pageIndex(), 6);
    EXPECT_TRUE(pumpUntil([&] { return counter->text() == "7 : 10"; }));

    // Another document: the strip follows it and its hits.
    clickRow(table, "kurz.pdf");
    // The new document's hits need to have arrived too, or the strip would be opened with the
    // marks of "bericht.pdf".
    ASSERT_TRUE(pumpUntil([&] {
        return details.item() && details.item()->fileName() == "kurz.pdf" &&
               hits.itemsUrlString() == details.item()->urlString();
    }));
    QTest::mouseClick(counter, Qt::LeftButton);
    // `strip` and `model` are still the ones from the first opening. The popup and its model must
    // be kept and refilled for the new document, not replaced.
    ASSERT_TRUE(strip->isVisible());
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.hitsOn(0), 0);
    EXPECT_GT(model.hitsOn(1), 0);
}

TEST_F(MainWindowUseTest, ANotesPageIsShownAtTheWindowsTextSize) {
    const fs::path folder = registeredFolder();
    // The window is made this large so that the detail pane has more room than the page needs. In
    // a narrow pane the page's size would depend on the pane instead.
    MainWindow& window = openWindow(QRect(0, 0, 1920, 1080));
    selectFirstFolder();
    auto& table = resultTable(window);
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowCount() == 1; }));
    clickRow(table, "note.txt");
    auto* detail = window.paneWidget(Pane::detail)->findChild<ui::detail::DetailPanelView*>();
    // The document view may exist before it is laid out, so the wait also asks for a canvas with a
    // width.
    ASSERT_TRUE(pumpUntil([&] {
        return detail->documentView() && detail->documentView()->isVisible() &&
               detail->documentView()->canvasView()->width() > 0;
    }));
    // The pane is wider than the page: it grows to where its text reads at
    // the window's 13-pixel text, no further.
    auto& details = views->paneModels()->details;
    // The room left for the page once a margin on both sides is taken off. The assertion below
    // makes sure it exceeds the expected width, for otherwise the zoom could match without any
    // limit having been at work.
    const int room = detail->documentView()->scrollView()->width() - 2 * ui::detail::pageMargin;
    ASSERT_GT(room, ui::detail::readableZoom(13) * models::detail::pageWidthAtZoom1);
    EXPECT_DOUBLE_EQ(details.zoomLevel(), ui::detail::readableZoom(13));
    EXPECT_EQ(detail->documentView()->canvasView()->width(),
              qRound(ui::detail::readableZoom(13) * models::detail::pageWidthAtZoom1));
    EXPECT_EQ(folder, details.item()->url().parent_path());
}

// The menus had no letters and F10 did nothing.
TEST_F(MainWindowUseTest, F10AndTheMenusLettersOpenTheMenus) {
    registeredFolder();
    MainWindow& window = openWindow();
    // The menu key works as a window shortcut, and Qt runs those in the active window only.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F10);
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget()->objectName(), "ApplicationMenu");
    QApplication::activePopupWidget()->close();
    // The popup must be gone before the menus are gone through, as an open menu would keep taking
    // the keys and clicks.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }));

    // Each menu of the bar and each entry of a menu has a letter of its own.
    const auto letters = [](const QList<QAction*>& actions) {
        // The set is new on each call, so a letter has to be unique within one menu but may come
        // back in another.
        std::set<QChar> seen;
        for (QAction* action : actions) {
            // Disabled entries are passed over like separators, so the check covers what can be
            // chosen in the menu's present state.
            if (action->isSeparator() || !action->isEnabled()) continue;
            const QString text = action->text();
            // Finds an ampersand followed by some other character, so `text[at + 1]` exists on a
            // match. "&File" matches at 0 and yields "f", which a second entry with "F" in the
            // same menu could not insert again.
            const auto at = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
            EXPECT_GE(at, 0) << text.toStdString();
            // The check above doesn't end the lambda when it fails, so an entry without a letter
            // is kept from indexing the text at -1.
            if (at >= 0) {
                EXPECT_TRUE(seen.insert(text[at + 1].toLower()).second) << text.toStdString();
            }
        }
    };
    letters(window.menuBar()->actions());
    for (QAction* top : window.menuBar()->actions()) {
        Q_EMIT top->menu()->aboutToShow(); // the File menu is filled as it opens
        letters(top->menu()->actions());
    }
}

// "About Trovix" was a box too narrow for its title.
TEST_F(MainWindowUseTest, TheAboutBoxIsAsWideAsItsTitle) {
    MainWindow& window = openWindow();
    auto* application = window.menuBar()->findChild<QMenu*>("ApplicationMenu");
    ASSERT_NE(application, nullptr);
    const auto entries = application->actions();
    // The entry's text contains the ampersand that marks its letter. It is removed from the
    // returned copy, so the comparison holds wherever the letter is placed.
    const auto about = std::find_if(entries.begin(), entries.end(),
                                    [](QAction* a) { return a->text().remove('&') == "About Trovix"; });
    ASSERT_NE(about, entries.end());
    (*about)->trigger();
    QMessageBox* box = nullptr;
    // The predicate also stores the box it finds, so `box` is set when the wait succeeds.
    ASSERT_TRUE(pumpUntil([&] { return (box = window.findChild<QMessageBox*>("AboutBox")) && box->isVisible(); }));
    QFont bold = box->font();
    bold.setBold(true);
    // The title is measured in the bold form of the box's font and gets 100 pixels on top: a title
    // 90 pixels wide asks for a box wider than 190.
    EXPECT_GT(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100);
    box->close();
}

TEST_F(MainWindowUseTest, F11TogglesFullScreen) {
    registeredFolder();
    MainWindow& window = openWindow();
    QTest::keyClick(&window, Qt::Key_F11);
    // The window state may change some time after the key. The second press comes after this wait,
    // so it meets a window that is already full screen.
    EXPECT_TRUE(pumpUntil([&] { return window.isFullScreen(); }));
    QTest::keyClick(&window, Qt::Key_F11);
    EXPECT_TRUE(pumpUntil([&] { return !window.isFullScreen(); }));
}

// The AI-folder setup refuses a folder with an alert that says why in words,
// in front of the setup sheet with the keyboard, and Return dismisses it.
TEST_F(MainWindowUseTest, TheAiFolderSetupsRefusalsSayWhyAndReturnDismissesThem) {
    const fs::path shown = registeredFolder();
    openWindow();
    selectFirstFolder();
    const fs::path source = home.scratch() / "Eingang";
    fs::create_directories(source);
    gs->startAiFolderSetup(std::nullopt);
    // The application's delegate shows the sheet the global state asks for.
    views->beginSheet(ModalSheetViewStates::aiFolderSetup, std::nullopt, 13, {});
    ASSERT_TRUE(pumpUntil([&] { return views->sheetWindow() && views->sheetWindow()->isVisible(); }));
    auto& setup = gs->aiFolderSetupViewModel();
    // Looks through the top-level widgets for a visible message box and returns null if there is
    // none. It is asked again for each step, so it serves to wait for an alert both to appear and
    // to go.
    const auto alert = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
        // The cast gives both returns the same type, which a lambda without a declared return type
        // needs.
        return static_cast<QMessageBox*>(nullptr);
    };
    struct Case {
        const char* what;
        std::function<void()> choose;
        const char* words;
    };
    // The choices are stored here and run later in the loop, one at a time, so that each alert is
    // dismissed before the next is caused.
    const Case cases[] = {
        {"a folder the sidebar shows as the AI folder", [&] { setup.setFolder(setup.item().id, shown); },
         "already in the sidebar"},
        {"a source folder a second time", [&] { setup.addSubItem(source); }, "can't be chosen here"},
    };
    // The first, accepted addition of the source. It has to come before the loop, since the second
    // case is refused for being a repeat.
    setup.addSubItem(source);
    for (const auto& c : cases) {
        c.choose();
        ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; })) << c.what;
        QMessageBox* box = alert();
        EXPECT_EQ(box->parentWidget(), views->sheetWindow()) << "over the sheet, in front";
        EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == box; })) << "with the keyboard";
        EXPECT_EQ(box->text(), "Info") << c.what;
        EXPECT_TRUE(box->informativeText().contains(c.words)) << c.what << ": " << box->informativeText().toStdString();
        ASSERT_TRUE(box->defaultButton());
        EXPECT_EQ(box->defaultButton()->text(), "Dismiss");
        QTest::keyClick(box, Qt::Key_Return);
        // The alert must be gone before the next case, or `alert()` would return the old box there
        // and its text would be compared with the wrong words.
        EXPECT_TRUE(pumpUntil([&] { return alert() == nullptr; })) << c.what;
    }
    // The one entry is the source added before the loop. Neither refused choice may have left a
    // second.
    EXPECT_EQ(setup.subItems().size(), 1u) << "nothing was added";
}

} // namespace
