// The real main window with its real panes, offscreen: a new user adds a
// folder of documents through the start screen's folder chooser, the sidebar
// lists it, a word typed into the toolbar's search field fills the result
// table, and the row chosen there shows in the detail pane; the sidebar
// collapses and expands with the toolbar's order following and the layout
// stored; a pane's view takes its slot. As a person uses it: no search field
// on the start screen and a folder added during a search listed; the focus
// record following clicks and a focused view's own keys winning; removal
// asked with Cancel as default; Preferences closed by key; the panes' widths;
// file names with "&" shown as they are; layout-independent keys in the tool
// tips; the menu's keys working unopened; a new look redrawing the toolbar
// and the menus; Space on a mail showing its text in the preview window; the
// Auto look following the desktop's colour scheme.
#include "Trovix/app/window/MainMenu.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/app/window/tests/MainWindowFixture.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FeedbackStoreOnStandIn.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/StandInPortal.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/ui/chrome/BottomPathBarView.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/list/ListColumnContainerView.hpp"
#include "Trovix/ui/list/QuickLookPanel.hpp"
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"
#include "Trovix/ui/sidebar/SidebarListView.hpp"
#include "Trovix/ui/sidebar/SidebarView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViewModels/OpenWithApplications.hpp"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using namespace trovix;

using namespace trovix::style;
using namespace trovix::app;
using namespace trovix::models::sheets;
using namespace trovix::state;
using namespace trovix::app::window;
using windowtest::pumpUntil;
namespace fs = std::filesystem;

/// A button's or menu entry's label as Qt shows it: "&&" is one "&", a
/// single "&" marks the next letter as the keyboard shortcut and is hidden.
QString shownLabel(const QString& text) {
    // Walks the text once: at an "&" with a letter after it the index steps over the "&" and the
    // next character is taken as it is. So "A && B" becomes "A & B" and "&File" becomes "File". An
    // "&" at the very end has no follower and stays.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

/// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // Only the pointer to the name is kept, so the name has to outlive the object, as a string
    // literal does. The old value is copied into a string before setenv runs, because setenv may
    // invalidate what getenv returned.
    ScopedEnvironment(const char* name, const fs::path& value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again, not set to an empty text. One that was
    // set but empty has an engaged `previous` and gets its empty value back.
    ~ScopedEnvironment() { previous ? ::setenv(name, previous->c_str(), 1) : ::unsetenv(name); }

private:
    const char* name;
    // Disengaged means the variable did not exist when the object was made.
    std::optional<std::string> previous;
};

using MainWindowTest = windowtest::MainWindowFixture;

// Goes through the layers in their own order: folder registered, folder indexed, search finished,
// table filled, detail pane shown. Each step has its own wait, because each follows the one before
// only after some turns of the event loop.
TEST_F(MainWindowTest, AddAFolderTypeAWordAndTheResultListFills) {
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    // Both documents hold "Zahnarzt", one as a PDF and one as plain text, so a search for
    // "zahnarzt" has exactly two hits to find, whatever the case of the first letter.
    testsupport::writeTextPdf(folder / "rechnung.pdf", {"Rechnung Zahnarzt Doktor Berg", "Seite zwei"});
    std::ofstream(folder / "notiz.txt") << "Termin beim Zahnarzt am Montag";

    // No folder is registered yet, which is what brings up the start screen. The files already lie
    // on the disk, so the engine finds them when the folder is added.
    MainWindow& window = openWindow();
    auto* content = window.findChild<QWidget*>("ContentView");
    auto* start = window.startPicker();
    ASSERT_TRUE(content && start);
    EXPECT_TRUE(start->isVisible()) << "a new user sees the start screen";
    EXPECT_FALSE(window.mainToolbar()->findChild<QWidget*>("SidebarToggleButton")->isVisible());

    // The polling timer has to run before the click: the chooser blocks in its own event loop
    // until answered, so a line after the click would come too late to answer it.
    chooseFolderWhenAsked(folder);
    QTest::mouseClick(start->tile(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !gs->showTemplates(); }));
    // The sidebar lists the folder at once; its selection, which ends any
    // search, follows when the folder's engine has started. A word typed
    // before it would be cleared by it.
    ASSERT_TRUE(pumpUntil([&] { return !gs->isAddingFolder() && gs->selectedSidebarItem(); }));
    // An assertion that ends the test, since front() on an empty list below would be undefined.
    ASSERT_EQ(gs->sidebarItems().size(), 1u);
    EXPECT_EQ(gs->sidebarItems().front().pimItem->url(), folder);
    EXPECT_TRUE(window.splitView()->isVisible());
    EXPECT_TRUE(window.mainToolbar()->findChild<QWidget*>("SidebarToggleButton")->isVisible());

    // The documents are indexed by the folder's engine.
    SearchParameters probe = gs->currentSearchParameters();
    // The probe asks the index through the registry and leaves the window out of it. Without this
    // wait the typed word could be searched while only one of the two documents is indexed, and
    // the hits expected below would be missing.
    probe.searchText = "zahnarzt";
    probe.rootFolderUrlStrings = {folder.string()};
    ASSERT_TRUE(pumpUntil([&] { return search::searchFolders(*registry, probe, 1, 10, {}).items.size() == 2; }));

    auto* field = window.searchField();
    ASSERT_TRUE(field);
    field->setFocus();
    // Each of the eight letters arrives as its own key press, so the search text grows letter by
    // letter up to "zahnarzt".
    QTest::keyClicks(field, "zahnarzt");
    // Checked without pumping: the mode and the search text must already have changed while the
    // keys are handled. Only the hits may come later.
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::search);
    EXPECT_EQ(gs->currentSearchParameters().searchText, "zahnarzt");
    // The typed word's own search, 0.5 s after the last key: the search that
    // entering search mode starts may have listed the same two hits before it.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& ran = searchList->searchParametersOld();
        // All three are needed: the finished search was for the whole word, no further one is
        // under way, and its two hits have arrived. `ran` is tested first so that an empty value
        // is not dereferenced.
        return ran && ran->searchText == "zahnarzt" && !searchList->isSearchRunning() &&
               searchList->items().size() == 2;
    }));
    // A set, because the order of the hits is not the point here. It would hide a duplicate, but
    // two hits were counted above and two different paths are expected, so a doubled hit still
    // fails.
    std::set<fs::path> found;
    for (const auto& hit : searchList->items()) found.insert(hit.url());
    EXPECT_EQ(found, (std::set<fs::path>{folder / "notiz.txt", folder / "rechnung.pdf"}));

    // The sidebar lists the folder.
    auto* sidebar = qobject_cast<ui::SidebarView*>(window.paneWidget(Pane::sidebar));
    ASSERT_TRUE(sidebar);
    const auto& places = sidebar->listView().listModel();
    std::vector<fs::path> listed;
    // Rows without an item of their own stand for no folder and are passed over. The comparison
    // below then demands this one folder and no second one.
    for (int row = 0; row < places.rowCount(); ++row)
        if (places.item(row).pimItem) listed.push_back(places.item(row).pimItem->url());
    EXPECT_EQ(listed, std::vector<fs::path>{folder});

    // The result table shows both hits; the row chosen there is the detail pane's document.
    auto* list = qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list));
    ASSERT_TRUE(list);
    auto& table = list->listView().table();
    // The table's model is filled separately from the search list's hits, so it gets its own wait.
    // The table must also be visible, or the row would have no rectangle to click on.
    ASSERT_TRUE(pumpUntil([&] { return table.isVisible() && table.resultModel().rowCount() == 2; }));
    // The row is looked up by file name, so the test does not depend on how the table sorts. A
    // negative row must stop the test, because its index would be invalid and the click would land
    // nowhere useful.
    const int pdfRow = table.resultModel().rowOfFileName("rechnung.pdf");
    ASSERT_GE(pdfRow, 0);
    // The click goes to the viewport, since that is the widget in which an item view receives the
    // mouse and in whose coordinates visualRect answers.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                      table.visualRect(table.resultModel().index(pdfRow, 0)).center());
    auto* detail = window.paneWidget(Pane::detail)->findChild<ui::detail::DetailPanelView*>();
    ASSERT_TRUE(detail);
    // Waits for the model as well as for the view: the chosen item can be set before its document
    // view exists, hence the null test ahead of isVisible().
    ASSERT_TRUE(pumpUntil([&] {
        const auto& shown = views->paneModels()->details.item();
        return shown && shown->url() == folder / "rechnung.pdf" && detail->documentView() &&
               detail->documentView()->isVisible();
    }));

    // Escape leaves search mode and empties the field.
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return gs->userinterfaceState() == models::search::UserinterfaceStates::folder; }));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return searchList->items().empty(); })) << "the hits are dropped";
}

TEST_F(MainWindowTest, SidebarCollapsesAndExpandsWithTheToolbarFollowing) {
    // Has to be stored before the window is made, because the layout is expected back as soon as
    // it is open. The three widths add up to 1400, the fixture's default window width.
    platform::SettingsStore::standard().set(MainWindow::splitViewAutosaveName, nlohmann::json::array({260, 380, 760}));
    // Without a folder the start screen would stand in place of the split view.
    registeredFolder();
    MainWindow& window = openWindow();
    ASSERT_TRUE(window.splitView()->isVisible());
    using enum ui::MainToolbarItem;
    EXPECT_EQ(window.splitView()->sizes().value(0), 260) << "the stored layout comes back";
    EXPECT_EQ(window.toolbarItems().front(), flexibleSpace);
    ASSERT_TRUE(window.mainToolbar()->findChild<QWidget*>("SearchField"));

    // The key goes to the window and not to a pane, and the result is read at once, so collapsing
    // has to be finished when the key press returns.
    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window.isSidebarCollapsed());
    // The second argument follows the collapsed state: true here, false again after the sidebar
    // has been reopened.
    EXPECT_EQ(window.toolbarItems(), ui::toolbarOrder(true, true));
    // A collapsed sidebar is stored with width 0. The 260 checked after reopening therefore cannot
    // come from this entry's first value; the width has to be remembered apart from it.
    EXPECT_EQ(platform::SettingsStore::standard().value(MainWindow::splitViewAutosaveName)->at(0), 0);

    window.toggleSidebar();
    EXPECT_FALSE(window.isSidebarCollapsed());
    EXPECT_EQ(window.splitView()->sizes().value(0), 260) << "opens at its last width";
    EXPECT_EQ(window.toolbarItems(), ui::toolbarOrder(true, false));
    // Counts the fields below the toolbar. An old field still hanging there after the rebuild
    // would make it two, and a lookup by type could then return the wrong one.
    EXPECT_EQ(window.mainToolbar()->findChildren<ui::PimSearchField*>().size(), 1)
        << "the rebuilt toolbar holds one search field";

    // A new list font size gives new toolbar items.
    QPointer<ui::PimSearchField> before = window.searchField();
    // The QPointer turns null when the old field is destroyed. Asking for a search field alone
    // would not do, since the old one would satisfy that before the rebuild.
    platform::SettingsStore::standard().set(SettingsKeys::listFontSizeKey, 16.0);
    EXPECT_TRUE(pumpUntil([&] { return before.isNull() && window.searchField(); }));
}

TEST_F(MainWindowTest, ReturnInTheSearchFieldSearchesWhileTheWindowsKeysAreOn) {
    registeredFolder(); // the search field stands beside the split view
    MainWindow& window = openWindow();
    auto* field = window.searchField();
    field->setFocus();
    QTest::keyClicks(field, "Rechnung");
    // The focus place moved on (to the list) while the field kept the keyboard:
    // the window's Return (reveal) is on, and must not take the field's Return.
    gs->setFocusedField(models::search::FocusedField::listView);
    // Moving the focus place may take the keyboard along, so the field gets it back. That produces
    // the case wanted here: the record says list, the keyboard is in the field.
    field->setFocus();
    int searches = 0;
    // Connected after the word was typed, so the searches caused by typing are not counted.
    // Exactly one must follow Return: zero would mean the key never reached the field's search,
    // two that it was searched twice.
    QObject::connect(gs.get(), &GlobalStateViewModel::searchParametersSubject, [&] { ++searches; });
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(searches, 1);
}

TEST_F(MainWindowTest, OpenWithListsTheFirstTenApplicationsOfTheShownDocument) {
    // Fifteen viewers of PDFs among the user's applications.
    const fs::path applications = home.scratch() / "data" / "applications";
    // On a Linux desktop the user's own application entries are read from "applications" below
    // XDG_DATA_HOME, which is pointed at this scratch tree further down.
    fs::create_directories(applications);
    for (int i = 1; i <= 15; ++i)
        std::ofstream(applications / ("viewer" + std::to_string(i) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Viewer " << i << "\nExec=true %f\nMimeType=application/pdf;\n";
    // Must stand before the first lookup of applications. At the end of the test its destructor
    // restores the old value, also when an ASSERT leaves the test early.
    ScopedEnvironment data("XDG_DATA_HOME", home.scratch() / "data");
    const fs::path pdf = home.scratch() / "rechnung.pdf";
    testsupport::writeTextPdf(pdf, {"Rechnung"});

    auto& state = startState(nullptr);
    // The menu's handler captures this by reference and reads it on each call. Assigning a
    // document later is therefore enough; the MainMenu itself need not be made again.
    std::optional<PimItem> shown;
    MainMenu menu(state, {.showPreferences = {}, .checkForUpdates = {}, .quit = {}, .showMainWindow = {},
                          .shownDocument = [&] { return shown; }, .openUrl = {}, .toggleInfoPanel = {},
                          .pickImageFiles = {}, .showBatchEditor = {}, .feedback = {}});
    QMenu openWith;
    menu.rebuildOpenWithMenu(&openWith);
    // With no document shown the menu is not left empty: it holds one disabled entry that says
    // why.
    ASSERT_EQ(openWith.actions().size(), 1);
    EXPECT_EQ(openWith.actions().front()->text(), "nothing selected");
    EXPECT_FALSE(openWith.actions().front()->isEnabled());

    shown = PimItem(stableUuid(pdf.string()), pdf.string(), "rechnung.pdf", 1, 0, 1, {}, {}, {}, PimItemTypes::file,
                    SearchResultTypes::normal, PimItemProcessingStates::complete, home.scratch(), std::nullopt,
                    std::nullopt);
    // Fills the same QMenu a second time. Finding ten entries and not eleven also shows that the
    // placeholder was cleared away first.
    menu.rebuildOpenWithMenu(&openWith);
    const auto desktop = ula::viewmodels::applicationsForFile(pdf);
    // At least fifteen and not exactly, because the machine running the test may have PDF viewers
    // of its own. With that many the limit of ten really takes effect.
    ASSERT_GE(desktop.size(), 15u);
    ASSERT_EQ(openWith.actions().size(), 10);
    // The menu must keep the order of the lookup, so entry 0 is the first application found. Both
    // sides come from the same lookup, which makes the check independent of what is installed.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(shownLabel(openWith.actions()[i]->text()).toStdString(), desktop[i].name);
}

TEST_F(MainWindowTest, TheBatchEditItemShowsPickedImagesInOneBatchWindow) {
    const fs::path folder = home.scratch() / "Fotos";
    fs::create_directories(folder);
    for (const char* name : {"a.jpg", "b.png"}) testsupport::writePicture(folder / name);
    std::ofstream(folder / "notiz.txt") << "Text";
    auto& state = startState(nullptr);
    trovix::metadata::MetadataPresetStore presets(platform::SettingsStore::standard());
    PimStyle style(platform::SettingsStore::standard(), home.scratch() / "defaultStyle.json");
    // What the replaced file dialog will "return". The handler copies it on each call, so the test
    // sets it anew before each trigger.
    std::vector<fs::path> picked;
    MainMenuHandlers handlers;
    handlers.pickImageFiles = [&] { return picked; };
    handlers.showBatchEditor = [&](const std::vector<fs::path>& files) {
        ui::metadata::ExifBatchEditorWindowController::show(files, {style, platform::SettingsStore::standard(), presets});
    };
    MainMenu menu(state, handlers);
    QMenuBar bar;
    menu.build(&bar);
    const auto entries = menu.fileMenu()->actions();
    // Found by object name, so a changed label does not lose the entry; the label is checked on
    // its own. The iterator is kept to look at the entry's neighbours too.
    const auto item = std::find_if(entries.begin(), entries.end(),
                                   [](QAction* action) { return action->objectName() == "exifMenuBatchEdit"; });
    ASSERT_NE(item, entries.end());
    EXPECT_EQ(shownLabel((*item)->text()), "Edit Metadata of Several Images…");
    EXPECT_TRUE((*(item - 1))->isSeparator());
    EXPECT_EQ(item + 1, entries.end()) << "the last entry of File";

    // Sets the answer, triggers the entry, then delivers the posted events, so that work the entry
    // puts off to the event queue is done when pick returns.
    const auto pick = [&](std::vector<fs::path> files) {
        picked = std::move(files);
        (*item)->trigger();
        QCoreApplication::sendPostedEvents();
    };
    pick({});
    // A file that is no image is dropped, which leaves the same empty batch as picking nothing: no
    // window may open.
    pick({folder / "notiz.txt"});
    EXPECT_FALSE(ui::metadata::ExifBatchEditorWindowController::window()) << "nothing picked, nothing to edit";
    pick({folder / "a.jpg"});
    QPointer<QWidget> window = ui::metadata::ExifBatchEditorWindowController::window();
    ASSERT_TRUE(window);
    pick({folder / "a.jpg", folder / "b.png", folder / "notiz.txt"});
    // The second pick must go into the window already open. Its list replaces the first one, and
    // the text file is left out: three picked, two kept, in the order picked.
    EXPECT_EQ(ui::metadata::ExifBatchEditorWindowController::window(), window.data());
    EXPECT_EQ(ui::metadata::ExifBatchEditorWindowController::files(),
              (std::vector<fs::path>{folder / "a.jpg", folder / "b.png"}));
    // Waits until the window is destroyed and not merely hidden, because it was given `style` and
    // `presets`, which live only as long as this test.
    window->close();
    EXPECT_TRUE(pumpUntil([&] { return window.isNull(); }));
}

TEST_F(MainWindowTest, TheHelpMenuLeadsToFeedbackWithItsUnreadCountAndToDirectContact) {
    auto& state = startState(nullptr);
    // Builds the given menu on the given bar and returns the Help entries. The bar owns the menus,
    // so it must stay alive as long as the returned actions are used.
    const auto items = [](MainMenu& menu, QMenuBar& bar) {
        menu.build(&bar);
        return bar.findChild<QMenu*>("HelpMenu")->actions();
    };
    {
        // Without a feedback store among the handlers neither feedback entry may appear. The inner
        // block takes this menu and its bar away before the second pair is built.
        MainMenu without(state, {});
        QMenuBar bar;
        for (auto* action : items(without, bar)) {
            EXPECT_NE(action->objectName(), "menu-feedback");
            EXPECT_NE(action->objectName(), "menu-direct-contact");
        }
    }

    testsupport::StandInSupportService support;
    const auto store = testsupport::feedbackStoreOnStandIn(support);
    int opened = 0;
    store->openHandler = [&] { ++opened; };
    MainMenuHandlers handlers;
    handlers.feedback = store;
    MainMenu menu(state, handlers);
    QMenuBar bar;
    const auto help = items(menu, bar);
    // Guards the fixed positions 0 to 4 read below.
    ASSERT_GE(help.size(), 5);
    EXPECT_EQ(help[0]->objectName(), "menu-feedback");
    EXPECT_EQ(shownLabel(help[0]->text()), "Feedback & Support…") << "a single & would be read as a mnemonic";
    EXPECT_TRUE(help[1]->isSeparator());
    EXPECT_EQ(shownLabel(help[2]->text()), "Subscribe to News…");
    EXPECT_EQ(help[3]->objectName(), "menu-direct-contact");
    EXPECT_EQ(shownLabel(help[3]->text()), "Talk to Velmar");
    EXPECT_EQ(help[4]->objectName(), "menu-send-crash-report");
    EXPECT_EQ(shownLabel(help[4]->text()), "Send Crash Report…");

    const orv::FeedbackSubmission sent(ula::Uuid::random(), orv::FeedbackCategory::bug, "It broke", std::nullopt,
                                       {"trovix", "Trovix", "1", "1", "linux", "x", "direct", "en"});
    // Files the submission under number 7, and the update below has to carry the same number to be
    // matched to it.
    store->history().recordSent(sent, 7, "token");
    orv::FeedbackTicketUpdate update;
    update.id = 7;
    // Two unread messages, but of one and the same ticket: the label is expected to say "(1)", so
    // it counts tickets and not messages.
    update.agentMessageIDs = {70, 71};
    store->history().apply(update);
    // The action fetched earlier is read again without rebuilding the menu, so the count has to be
    // written into the existing entry.
    EXPECT_EQ(shownLabel(help[0]->text()), "Feedback & Support (1)…");
    help[0]->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(store->focusRequest());
}

TEST_F(MainWindowTest, SpaceOnAMailShowsItsTextInThePreviewWindowAndSpaceAgainClosesIt) {
    const std::string id = "<offer-7@example.org>";
    {
        // The block ends the store's life before the window opens; what was written is found again
        // through the database, not through this object.
        mail::MailFtsSqlite store;
        mail::MailFtsSqlite::UpsertItem stored;
        stored.externalId = id;
        stored.subject = "Angebot Dachsanierung";
        stored.sender = "Dachdecker Berg <berg@example.org>";
        stored.mailbox = "imap://anna@example.org/INBOX";
        stored.dateReceived = platform::WallTime(std::chrono::seconds(1'700'000'000));
        stored.content = "Guten Tag, anbei unser Angebot für die Dachsanierung.";
        // One result per item handed in, so a single true says the mail was accepted. The test
        // stops otherwise, as there would be no text to preview.
        ASSERT_EQ(store.upsertBatch({stored}), std::vector<bool>{true});
    }
    // Space asks for Quick Look while the detail pane is on screen: past the
    // start screen, with a folder shown.
    registeredFolder();
    MainWindow& window = openWindow();
    selectFirstFolder();
    // The row is made by hand and carries the Message-ID where a file would have its path. It has
    // no text of its own, so sender and body in the preview must come from the stored mail with
    // the same ID.
    const PimItem mailRow(stableUuid(id), id, "Angebot Dachsanierung", 0, 0, 1,
                          platform::WallTime(std::chrono::seconds(1'700'000'000)), {}, {}, PimItemTypes::emailMessage,
                          SearchResultTypes::normal, PimItemProcessingStates::complete, {}, std::nullopt, std::nullopt);
    views->paneModels()->details.detailsItemSelected(mailRow, std::nullopt);
    // Both sides count: the model holds the mail, and the view for it has been built in the
    // window. Space pressed earlier could meet the pane of the item before.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& shown = views->paneModels()->details.item();
        return shown && shown->urlString() == id && window.findChild<QWidget*>("mailDetails");
    }));

    auto* preview = window.findChild<ui::list::QuickLookPanel*>();
    ASSERT_TRUE(preview);
    QTest::keyClick(&window, Qt::Key_Space);
    // Visible alone is not enough, since the text may arrive after the window has opened.
    ASSERT_TRUE(pumpUntil([&] { return preview->isVisible() && !preview->shownText().isEmpty(); }));
    EXPECT_EQ(preview->windowTitle(), "Angebot Dachsanierung") << "the subject, not the Message-ID";
    const QString text = preview->shownText();
    EXPECT_TRUE(text.contains("From: Dachdecker Berg <berg@example.org>")) << text.toStdString();
    EXPECT_TRUE(text.contains("anbei unser Angebot")) << text.toStdString();
    // The panel shows either a text or an image; for a mail no picture may be left in it.
    EXPECT_TRUE(preview->shownImage().isNull());
    // Writes a picture only when the variable names a directory. The outcome of the test does not
    // depend on it.
    if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
        preview->grab().save(QString::fromUtf8(dir) + "/quick-look-mail.png");

    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(pumpUntil([&] { return !preview->isVisible(); }));
}

TEST_F(MainWindowTest, APaneViewTakesItsSlot) {
    MainWindow& window = openWindow();
    ASSERT_TRUE(qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list)));
    // Made without a parent and handed to the window, which puts it into the split view in place
    // of the old pane.
    auto* list = new QWidget;
    list->setObjectName("ResultList");
    window.setPaneWidget(Pane::list, list);
    EXPECT_EQ(window.paneWidget(Pane::list), list);
    // Still three: the new view replaced the old one and was not added beside it.
    EXPECT_EQ(window.splitView()->count(), 3);
    // Pumped and not checked at once, because a widget may be deleted only on a later turn of the
    // event loop.
    EXPECT_TRUE(pumpUntil([&] { return !window.findChild<ui::list::ListColumnContainerView*>(); }))
        << "the view before is gone";
}

TEST_F(MainWindowTest, TheStartScreenHasNoSearchFieldAndAFolderAddedDuringASearchIsListed) {
    MainWindow& window = openWindow();
    ASSERT_TRUE(window.startPicker()->isVisible());
    EXPECT_FALSE(window.mainToolbar()->isVisible()) << "nothing to search on the start screen";
    EXPECT_FALSE(window.splitViewShown());

    // A search begun anyway (the API, a key), then a folder added.
    gs->activateSearch();
    // Only creates the folder and its bookmark. The global state is already running and learns of
    // it through registerRootFolder below.
    const fs::path folder = registeredFolder();
    gs->registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
    // Leaving search mode and filling the list are two steps, so both are awaited together; the
    // note's name proves that the content belongs to the new folder.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& items = views->paneModels()->folderList.items();
        return gs->userinterfaceState() == models::search::UserinterfaceStates::folder &&
               std::any_of(items.begin(), items.end(), [](const PimItem& item) { return item.fileName() == "note.txt"; });
    })) << "the new folder is listed, not \"No content\"";
    EXPECT_TRUE(window.mainToolbar()->isVisible());
    ASSERT_TRUE(window.searchField());
    EXPECT_TRUE(window.searchField()->isVisible());
    EXPECT_EQ(window.toolbarItems(), ui::toolbarOrder(true, false));
}

TEST_F(MainWindowTest, FocusFollowsTheUserAndAFocusedViewKeepsItsOwnKeys) {
    const fs::path folder = registeredFolder();
    std::ofstream(folder / "zweite.txt") << "Zweite Notiz";
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& list = qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list))->listView().table();
    auto& sidebar = qobject_cast<ui::SidebarView*>(window.paneWidget(Pane::sidebar))->listView();
    ASSERT_TRUE(pumpUntil([&] { return list.isVisible() && list.resultModel().rowCount() == 2; }));
    // The starting point: the sidebar has the focus after the selection, so the change to the list
    // below can only come from the click.
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::sidebarView);

    // A click on the second row: the list has the focus, and Right there
    // leaves the row alone (it used to open the sidebar's first row).
    const int second = list.resultModel().rowOfFileName("zweite.txt");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.resultModel().index(second, 0)).center());
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::listView; }));
    auto& shown = views->paneModels()->details;
    ASSERT_TRUE(pumpUntil([&] { return shown.item() && shown.item()->fileName() == "zweite.txt"; }));
    QTest::keyClick(&list, Qt::Key_Right);
    // The condition is never true, so this just runs the event loop for a second. There is no
    // event to wait for when nothing should happen; a wrong jump to another row gets the time to
    // show itself.
    pumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(shown.item()->fileName(), "zweite.txt");

    // Return on a group header renames it instead of revealing the folder.
    models::sidebar::SidebarItem header{ula::Uuid::random(), models::sidebar::SidebarItemTypes::groupHeader,
                                        std::nullopt, "Ablage", false};
    // Appended first and then selected, so that the selection refers to an item the sidebar lists.
    gs->appendSidebarItem(header);
    gs->setSelectedSidebarItem(header);
    sidebar.setFocus();
    // The key is sent only when the global state has recorded the sidebar as focused, as the
    // record may lag behind the widget's own focus.
    ASSERT_TRUE(pumpUntil([&] { return gs->focusedField() == models::search::FocusedField::sidebarView; }));
    QTest::keyClick(&sidebar, Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return gs->isEditingSidebarGroup(); }));
}

TEST_F(MainWindowTest, RemovingAFolderByKeyAsksAndEscapeOrReturnKeepIt) {
    const fs::path folder = registeredFolder();
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& sidebar = qobject_cast<ui::SidebarView*>(window.paneWidget(Pane::sidebar))->listView();
    ASSERT_TRUE(pumpUntil([&] { return gs->selectedSidebarItem().has_value(); }));
    // Returns the open question box or null, and so serves both waits below, for its coming and
    // for its going. A closed box may stay among the top-level widgets until it is deleted, hence
    // the test for visibility.
    const auto alert = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    // Escape dismisses the box, Return presses its default button; with Cancel as the default both
    // must leave the folder alone. The second round needs the folder that the first one kept.
    for (const auto key : {Qt::Key_Escape, Qt::Key_Return}) {
        sidebar.setFocus();
        // The box is answered from the lines below, so this key press has to return while the
        // question is still open.
        QTest::keyClick(&sidebar, Qt::Key_Delete);
        ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; })) << "Delete asks";
        QMessageBox* box = alert();
        EXPECT_EQ(box->text(), "Remove Folder");
        ASSERT_TRUE(box->defaultButton());
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        QTest::keyClick(box, key);
        ASSERT_TRUE(pumpUntil([&] { return alert() == nullptr; }));
        // Gives a removal started by mistake a second to reach the sidebar before the folder is
        // counted.
        pumpUntil([] { return false; }, std::chrono::seconds(1));
        ASSERT_EQ(gs->sidebarItems().size(), 1u) << key;
        EXPECT_EQ(gs->sidebarItems().front().pimItem->url(), folder);
    }
}

TEST_F(MainWindowTest, PreferencesCloseWithEscapeAndCtrlW) {
    openWindow();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        // Called in each round, because the key of the round before has closed the window.
        views->showPreferencesWindow();
        QWidget* preferences = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "PreferencesWindow") preferences = widget;
        // The null test comes first: if no window of that name exists, the test stops here and
        // does not send a key to a null widget.
        ASSERT_TRUE(preferences && QTest::qWaitForWindowExposed(preferences));
        QTest::keyClick(preferences, key, modifiers);
        EXPECT_TRUE(pumpUntil([&] { return !preferences->isVisible(); })) << key;
    }
}

TEST_F(MainWindowTest, PanesShareTheWidthAndNamesShowAsTheyAre) {
    // The default widths: the list gets what the detail pane can spare.
    for (const int available : {1196, 1916}) {
        const auto sizes = MainWindow::defaultSplitSizes(available);
        // The three widths must use up the whole space, with nothing lost or added by rounding.
        EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], available);
        EXPECT_GE(sizes[2], MainWindow::detailMinimumWidth);
        // At 1196 the list must get at least 280, at 1916 at least 500: the wider window has to
        // benefit the list and not the detail pane alone.
        EXPECT_GE(sizes[1], available < 1500 ? 280 : 500) << available;
    }

    // Folder and file both have an "&" in their names, since the folder appears in the path bar
    // and the menu, the file in the path bar and the tool tip.
    const fs::path folder = home.scratch() / "Briefe & Rechnungen";
    fs::create_directories(folder);
    std::ofstream(folder / "Sonderzeichen & Klammern (Kopie).txt") << "Rechnung";
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& list = qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list))->listView().table();
    ASSERT_TRUE(pumpUntil([&] { return list.isVisible() && list.resultModel().rowCount() == 1; }));
    EXPECT_GE(window.splitView()->sizes().value(1), 280) << "a 1400 wide window";
    const QModelIndex row = list.resultModel().index(0, 0);
    // Compared without shownLabel: a tool tip has no shortcut letters, so the path must stand in
    // it with its single "&", not doubled.
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString().toStdString(), (folder / "Sonderzeichen & Klammern (Kopie).txt").string());

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(row).center());
    auto* pathBar = window.findChild<ui::BottomPathBarView*>();
    ASSERT_TRUE(pathBar);
    // Two crumbs are expected, the registered folder and the file in it; the directories above the
    // folder are not shown.
    ASSERT_TRUE(pumpUntil([&] { return pathBar->crumbTexts().size() == 2; }));
    QStringList shown;
    // Reads each crumb as a button would show it. Had the "&" not been doubled, "Briefe &
    // Rechnungen" would come out with two spaces and no "&", and the comparison would fail.
    for (const QString& text : pathBar->crumbTexts()) shown << shownLabel(text);
    EXPECT_EQ(shown, (QStringList{"Briefe & Rechnungen", "Sonderzeichen & Klammern (Kopie).txt"}));
    // Rebuilt by hand, since the menu is not opened here; the entries then reflect the folders
    // registered by now.
    views->mainMenu()->rebuildFileMenu();
    QStringList entries;
    for (QAction* action : views->mainMenu()->fileMenu()->actions()) entries << shownLabel(action->text());
    EXPECT_TRUE(entries.contains("Briefe & Rechnungen")) << entries.join('|').toStdString();
}

TEST_F(MainWindowTest, ToolTipsNameKeysEveryLayoutTypesAndTheMenuKeysWorkUnopened) {
    const fs::path folder = registeredFolder();
    MainWindow& window = openWindow();
    selectFirstFolder();
    auto& list = qobject_cast<ui::list::ListColumnContainerView*>(window.paneWidget(Pane::list))->listView().table();
    ASSERT_TRUE(pumpUntil([&] { return list.isVisible() && list.resultModel().rowCount() == 1; }));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.resultModel().index(0, 0)).center());
    auto& details = views->paneModels()->details;
    ASSERT_TRUE(pumpUntil([&] { return details.item().has_value(); }));

    // Looked up afresh on each call and not kept in a pointer, because a rebuilt toolbar has new
    // buttons and the old ones are destroyed.
    const auto fitHeight = [&] { return window.mainToolbar()->findChild<QWidget*>("rectangle.arrowtriangle.2.inward"); };
    ASSERT_TRUE(pumpUntil([&] { return fitHeight() && fitHeight()->isVisible(); })) << "a processed text can be zoomed";
    EXPECT_TRUE(fitHeight()->toolTip().endsWith("(Ctrl+Alt+H)")) << fitHeight()->toolTip().toStdString();
    // Sent to the window while the button is not touched, so the key named in the tool tip is
    // shown to work by itself. The choice must be in the model when the key press returns.
    QTest::keyClick(&window, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(details.ocrViewFitSelection(), models::detail::OcrViewFit::height);

    // Info (Ctrl+I) follows the shown document without the File menu opened.
    QAction* info = nullptr;
    for (QAction* action : views->mainMenu()->fileMenu()->actions())
        if (action->shortcut() == QKeySequence(QStringLiteral("Ctrl+I"))) info = action;
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isEnabled());
}

TEST_F(MainWindowTest, ANewLookRebuildsTheToolbarAndTheMenuBar) {
    registeredFolder();
    MainWindow& window = openWindow();
    ASSERT_TRUE(pumpUntil([&] { return window.searchField() != nullptr; }));
    QPointer<ui::PimSearchField> before = window.searchField();
    // Watches the old File menu in the same way as the search field: null means it was destroyed,
    // so the bar was built anew and not just recoloured.
    QPointer<QMenu> fileBefore = views->mainMenu()->fileMenu();
    // A look chosen elsewhere (the local API stores it).
    platform::SettingsStore::standard().set(selectedStyleTypeKey, std::string("Dark"));
    ASSERT_TRUE(pumpUntil([&] { return views->style().isDarkMode() == true; }));
    // The style changes first and the rebuild follows, so this is a second wait. It asks for both
    // old objects to be gone and for a new search field to be in place.
    EXPECT_TRUE(pumpUntil([&] { return before.isNull() && window.searchField() && fileBefore.isNull(); }))
        << "its symbols are drawn anew in the new text colour";
    EXPECT_EQ(window.mainToolbar()->palette().color(QPalette::Window),
              ula::views::paletteFor(views->style()).color(QPalette::Window));
}

// In the Auto look the window follows the desktop's colour scheme as the
// portal tells it, also when the desktop switches while it shows; a look the
// user chose stays, and the choice is never written by a switch.
TEST_F(MainWindowTest, InTheAutoLookTheWindowFollowsTheDesktopsColourScheme) {
    testsupport::StandInPortal desktop(home.scratch());
    // Started before the window is made, so the dark preference is already there when the window
    // first asks for it.
    auto& portal = desktop.start(1); // prefers dark
    registeredFolder();
    MainWindow& window = openWindow(QRect(0, 0, 1400, 820), desktop.client());
    // Reads the scheme from the window's own palette, so the checks are about what is drawn and
    // not about what the style believes.
    const auto shownScheme = [&] { return ula::views::colorSchemeOf(window.palette()); };
    EXPECT_TRUE(pumpUntil([&] { return shownScheme() == ula::viewmodels::ColorScheme::dark; }));

    portal.announce(2); // prefers light
    EXPECT_TRUE(pumpUntil([&] { return shownScheme() == ula::viewmodels::ColorScheme::light; }));
    portal.announce(1);
    EXPECT_TRUE(pumpUntil([&] { return shownScheme() == ula::viewmodels::ColorScheme::dark; }));
    // Three schemes were followed by now, yet the stored choice is still "Auto". Had a switch
    // written "Dark", the window would stop following the desktop.
    EXPECT_EQ(platform::SettingsStore::standard().stringValue(selectedStyleTypeKey), std::string("Auto"));

    views->style().applyStyle(ula::viewmodels::StyleTypes::light); // the user's choice
    // Light comes first and dark last on purpose: the final scheme has to differ from the chosen
    // light look, or the check at the end would pass even for a window that follows the desktop.
    portal.announce(2);
    // Waits for the announcement to arrive, as it travels over D-Bus. Without this the palette
    // could be checked before the switch was even known, which would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return views->systemColorSchemeNow() == ula::viewmodels::ColorScheme::light; }));
    portal.announce(1);
    ASSERT_TRUE(pumpUntil([&] { return views->systemColorSchemeNow() == ula::viewmodels::ColorScheme::dark; }));
    QCoreApplication::processEvents(); // the palette follows on the next turn of the event loop
    EXPECT_EQ(shownScheme(), ula::viewmodels::ColorScheme::light) << "a chosen look stays";
    EXPECT_EQ(platform::SettingsStore::standard().stringValue(selectedStyleTypeKey), std::string("Light"));
}

} // namespace
