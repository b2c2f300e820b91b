// The global state's sidebar: the pseudo entries, editing and removing
// entries (removal only after the user confirmed), the start screen flag, and
// adding root folders through the registry and a real engine start.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "Platform/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::state;
using namespace trovix::state::testing;
using models::sidebar::SidebarItem;
using models::sidebar::SidebarItemTypes;

namespace {

// Reduces a list to its kinds in list order, so one comparison checks number, order and kind
// together and ignores ids, paths and titles.
std::vector<SidebarItemTypes> kinds(const models::sidebar::SidebarItemList& items) {
    std::vector<SidebarItemTypes> result;
    for (const auto& item : items) result.push_back(item.sidebarItemType);
    return result;
}

/// Kind and path or title of each entry: what survives the stored form (the
/// ids are new after loading).
std::vector<std::pair<SidebarItemTypes, std::string>> shown(const models::sidebar::SidebarItemList& items) {
    std::vector<std::pair<SidebarItemTypes, std::string>> result;
    // An entry with a pimItem is represented by its path even if it also has a title. One with
    // neither gives an empty string, so two such entries of the same kind compare as equal.
    for (const auto& item : items)
        result.emplace_back(item.sidebarItemType, item.pimItem ? item.pimItem->urlString() : item.groupTitle.value_or(""));
    return result;
}

// Adds builders for entries to the shared fixture. They return values and do not put anything into
// the sidebar; a test does that itself with appendSidebarItem.
class GlobalStateSidebarTest : public GlobalStateTest {
protected:
    // Every call draws a new id, so two headers with the same title are still different entries. A
    // test that wants the same header twice has to reuse the returned value.
    SidebarItem header(const std::string& title) {
        return {ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, title, false};
    }
    // Needs a started state, because the entry is made by the sidebar manager of gs. The directory
    // is created first, so the entry names a folder that really exists.
    SidebarItem folderEntry(const std::string& name) {
        fs::create_directories(home.scratch() / name);
        return gs->sidebarManager().makeFolderItem((home.scratch() / name).string());
    }
    /// The list as the next run loads it from the settings with these
    /// registered folders.
    models::sidebar::SidebarItemList storedList(const std::vector<std::string>& registered) const {
        // A fresh manager over the same settings reads back what was written, not the live list,
        // so comparing the two shows that a change was stored.
        return models::sidebar::SidebarManager(settings()).loadSidebarItems(registered);
    }
};

} // namespace

TEST_F(GlobalStateSidebarTest, ThePseudoEntriesComeAndGoWithTheirSettingsAndTheStoredList) {
    auto& gs = start();
    int mailStarts = 0;
    int mailStops = 0;
    // Counting callbacks stand in for the mail indexer. They have to be in place before the mail
    // source is switched on below, or the first start would go uncounted.
    gs.setMailIndexer([&] { ++mailStarts; }, [&] { ++mailStops; });
    const auto archive = folderEntry("Archiv");
    gs.appendSidebarItem(archive);
    gs.setSelectedSidebarItem(archive);

    gs.setScannedFilesItemVisible(true);
    // The scans entry is added behind the folder that was already there. ASSERT is used because
    // the next line reads index 1.
    ASSERT_EQ(kinds(gs.sidebarItems()),
              (std::vector{SidebarItemTypes::searchableFolderPimItem, SidebarItemTypes::scannedFiles}));
    // Switching the entry on also moves the selection, which was on the folder until now.
    EXPECT_EQ(gs.selectedSidebarItem(), gs.sidebarItems()[1]);
    EXPECT_EQ(shown(storedList({archive.pimItem->urlString()})), shown(gs.sidebarItems()));

    // Twice on: one mail entry, selected, and the indexer started each time.
    gs.applyAppleMailSourceEnabled(true);
    // Puts the selection back on the folder, so that the second switching on has to select the
    // mail entry again.
    gs.setSelectedSidebarItem(archive);
    gs.applyAppleMailSourceEnabled(true);
    EXPECT_EQ(std::count_if(gs.sidebarItems().begin(), gs.sidebarItems().end(),
                            [](const auto& item) { return item.sidebarItemType == SidebarItemTypes::appleMailSource; }),
              1);
    EXPECT_EQ(gs.selectedSidebarItem()->sidebarItemType, SidebarItemTypes::appleMailSource);
    EXPECT_EQ(mailStarts, 2);
    EXPECT_TRUE(gs.mailSourceEnabled());
    // The sidebar now has three entries, the folder, the scans and the mail source, but one of
    // them is left out of the list for the search.
    EXPECT_EQ(gs.sidebarItemsSearch().size(), 2u);

    gs.removeSidebarItem(gs.sidebarItems()[2]); // the mail source: no question asked
    // Removing the entry does the whole switching off: the indexer is stopped once, the setting
    // goes off and the selection, which was on this entry, is cleared.
    EXPECT_EQ(mailStops, 1);
    EXPECT_FALSE(gs.mailSourceEnabled());
    EXPECT_EQ(gs.selectedSidebarItem(), std::nullopt);

    // Off clears the selection whatever it was.
    gs.setSelectedSidebarItem(archive);
    gs.setScannedFilesItemVisible(false);
    EXPECT_EQ(gs.selectedSidebarItem(), std::nullopt);
    EXPECT_FALSE(gs.showRecentScanItems());
    EXPECT_EQ(shown(storedList({archive.pimItem->urlString()})), shown({archive}));
    EXPECT_TRUE(views.alerts.empty());

    // A new scan with the setting off only reloads the folder shown.
    SignalLog log(gs, *this);
    // The log was connected just before this call, so the signals of the earlier steps are not in
    // it.
    gs.handleNewRecentScan();
    EXPECT_EQ(kinds(gs.sidebarItems()), std::vector{SidebarItemTypes::searchableFolderPimItem});
    // The signal carries "none" because switching the scans entry off has cleared the selection.
    EXPECT_EQ(log.matching("loadFolderContent"), std::vector<std::string>{"loadFolderContent none"});
}

TEST_F(GlobalStateSidebarTest, HeadersAreEditedAtOnceAndTheStartScreenShowsWhileNoSourceIsListed) {
    auto& gs = start();
    EXPECT_TRUE(gs.showTemplates());
    const auto projects = header("Projekte");
    const auto archive = folderEntry("Archiv");
    gs.appendSidebarItem(projects);
    EXPECT_TRUE(gs.showTemplates()); // only a header
    gs.appendSidebarItem(archive);
    EXPECT_FALSE(gs.showTemplates());
    // Appending does not filter duplicates: the list is now header, folder, header, with the same
    // id at 0 and 2.
    gs.appendSidebarItem(projects); // the same header twice

    // The copy keeps the id and changes the title alone. The removal by id further down depends on
    // this.
    auto renamed = projects;
    renamed.groupTitle = "Kunden";
    gs.replaceSidebarItem(renamed, projects); // not in the list: nothing
    // The old entry comes first, the new one second. With two equal entries just the first is
    // replaced, so index 0 becomes "Kunden" and index 2 keeps "Projekte".
    gs.replaceSidebarItem(projects, renamed);
    ASSERT_EQ(gs.sidebarItems().size(), 3u);
    EXPECT_EQ(gs.sidebarItems()[0].groupTitle, "Kunden");
    EXPECT_EQ(gs.sidebarItems()[2].groupTitle, "Projekte");

    // Takes the header away from index 0, so the folder that was at index 1 moves up to the front.
    gs.moveSidebarItems({0}, 2);
    EXPECT_EQ(gs.sidebarItems()[0], archive);
    gs.moveSidebarItems({7}, 0); // outside the list
    EXPECT_EQ(gs.sidebarItems()[0], archive);

    // The value passed still has the title "Projekte", yet the entry renamed to "Kunden" goes too,
    // because removal compares ids. Of three entries the folder remains.
    gs.removeSidebarItem(projects); // both entries with its id, no question
    EXPECT_EQ(gs.sidebarItems(), models::sidebar::SidebarItemList{archive});
    EXPECT_TRUE(views.alerts.empty());
    EXPECT_EQ(shown(storedList({archive.pimItem->urlString()})), shown({archive}));

    // An empty list would bring the start screen back, as at the beginning of the test; this
    // setting has to win over it.
    settings().set(SettingsKeys::dontShowIntroductionAgain, true);
    gs.setSidebarItems({});
    EXPECT_FALSE(gs.showTemplates());
}

TEST_F(GlobalStateSidebarTest, AFolderIsRemovedOnlyAfterTheUserConfirms) {
    // Both folders are bookmarked before start(), so the start-up registers them. The second is
    // there to show that removing the first leaves it alone.
    const auto archive = bookmarkedFolder("Archiv");
    const auto invoices = bookmarkedFolder("Rechnungen");
    // The stored path makes the start-up select this folder. Without it the selection dereferenced
    // below could be empty.
    settings().set(SettingsKeys::selectedSidebarUrlPath, archive.string());
    auto& gs = start();
    // A copy, not a reference: it is passed to the second removal and compared after the selection
    // may have changed.
    const auto entry = *gs.selectedSidebarItem();
    SignalLog log(gs, *this);

    // Answers are indexes into the alert's buttons, here 1 of "Remove Folder" and "Cancel". They
    // are set before pump(), which shows the alert and consumes the answer.
    views.answers = {1}; // "Cancel"
    gs.removeSidebarItem(entry);
    EXPECT_TRUE(views.alerts.empty()); // asked on the next turn
    pump();
    ASSERT_EQ(views.alerts.size(), 1u);
    EXPECT_EQ(views.alerts[0].buttons, (std::vector<std::string>{"Remove Folder", "Cancel"}));
    EXPECT_EQ(gs.sidebarItems().size(), 2u);
    EXPECT_EQ(gs.selectedSidebarItem(), entry);
    // A cancelled question must not disturb a running search; the signal is expected after the
    // confirmed removal.
    EXPECT_TRUE(log.matching("cancelSearch").empty());

    views.answers = {0}; // "Remove Folder"
    gs.removeSidebarItem(entry);
    pump();
    EXPECT_FALSE(log.matching("cancelSearch").empty());
    EXPECT_EQ(gs.selectedSidebarItem(), std::nullopt);
    ASSERT_EQ(gs.sidebarItems().size(), 1u);
    EXPECT_EQ(gs.sidebarItems()[0].pimItem->urlString(), invoices.string());
    EXPECT_EQ(shown(storedList({invoices.string()})), shown(gs.sidebarItems()));
    // The list is already correct after one pump, but the engine and the bookmark go later, so
    // this waits for both.
    EXPECT_TRUE(pumpUntil([&] { return registry->manager(archive) == nullptr && !gs.hasSecurityBookmark(archive.string()); }));
    EXPECT_NE(registry->manager(invoices), nullptr);
    EXPECT_TRUE(fs::exists(archive / "note.txt")); // the user's files stay
}

TEST_F(GlobalStateSidebarTest, AnAddedFolderShowsAtOnceAndIsSelectedOnceItsEngineRuns) {
    auto& gs = start();
    std::vector<models::sheets::ModalSheetViewStates> sheets;
    QObject::connect(&gs, &GlobalStateViewModel::presentModalSheetRequested,
                     [&](models::sheets::ModalSheetViewStates state, const auto&) { sheets.push_back(state); });
    // Recording both values inside the signal shows their order, which looking at the state
    // afterwards could not.
    std::vector<std::pair<bool, bool>> busy; // (isAddingFolder, a selection) at each change
    QObject::connect(&gs, &GlobalStateViewModel::isBusyChanged,
                     [&] { busy.emplace_back(gs.isAddingFolder(), gs.selectedSidebarItem().has_value()); });

    // Cancelled panel: nothing happens.
    gs.addFolder();
    // No folder has been chosen in the fixture yet, which stands for the cancelled panel. The
    // panel was still opened once.
    EXPECT_EQ(views.panels, 1);
    EXPECT_FALSE(gs.isAddingFolder());

    const fs::path archive = home.scratch() / "Archiv";
    fs::create_directories(archive);
    // The file makes the folder non-empty, and that is what brings up the progress sheet; compare
    // the empty folder below.
    std::ofstream(archive / "note.txt") << "Rechnung Nummer 4711";
    views.chosen = archive;
    gs.addFolder();
    // Checked without pumping: the busy state begins inside the call, before the engine has run.
    EXPECT_TRUE(gs.isBusy());
    EXPECT_TRUE(pumpUntil([&] { return gs.sidebarItems().size() == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return !gs.isAddingFolder(); }));
    pump();
    // Exactly two changes: adding begins with nothing selected, and when it ends the folder is
    // already selected. The pump before this gives a surplus third change the chance to show up.
    EXPECT_EQ(busy, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    EXPECT_EQ(gs.selectedSidebarItem()->pimItem->urlString(), archive.string());
    EXPECT_EQ(gs.sidebarItems()[0].sidebarItemType, SidebarItemTypes::searchableFolderPimItem);
    EXPECT_NE(registry->manager(archive), nullptr);
    EXPECT_EQ(sheets, std::vector{models::sheets::ModalSheetViewStates::workFolderProcessing});
    EXPECT_FALSE(gs.showTemplates());

    // An empty folder opens no progress sheet.
    const fs::path empty = home.scratch() / "Leer";
    fs::create_directories(empty);
    views.chosen = empty;
    gs.addFolder();
    EXPECT_TRUE(pumpUntil([&] { return !gs.isAddingFolder() && gs.sidebarItems().size() == 2; }));
    pump();
    // The one sheet is still that of the first folder.
    EXPECT_EQ(sheets.size(), 1u);

    // The same folder again, its name decomposed: only selected.
    const fs::path composed = home.scratch() / "Ablage M\u00fcller";
    // The name on disk has the single character U+00FC. The second call spells it as u followed by
    // U+0308, which is a different byte sequence, so a plain comparison of paths would take it for
    // a new folder.
    fs::create_directories(composed);
    gs.addRootFolder(true, composed, indexing::RootFolderTypes::searchableFolder);
    EXPECT_TRUE(pumpUntil([&] { return !gs.isAddingFolder() && gs.sidebarItems().size() == 3; }));
    pump();
    // Cleared so that the selection checked below can come from the second call alone.
    gs.setSelectedSidebarItem(std::nullopt);
    gs.addRootFolder(true, home.scratch() / "Ablage Mu\u0308ller", indexing::RootFolderTypes::searchableFolder);
    // No pump is needed here: a folder already listed is selected within the call, without another
    // engine start.
    EXPECT_EQ(gs.sidebarItems().size(), 3u);
    ASSERT_TRUE(gs.selectedSidebarItem());
    EXPECT_EQ(gs.selectedSidebarItem()->pimItem->urlString(), composed.string());

    // A refused folder only ends the adding.
    gs.setAddingFolder(true);
    gs.addRootFolder(false, home.scratch() / "Abgelehnt", indexing::RootFolderTypes::searchableFolder);
    EXPECT_FALSE(gs.isAddingFolder());
    EXPECT_EQ(gs.sidebarItems().size(), 3u);
}

TEST_F(GlobalStateSidebarTest, TheAiFolderSetupChecksFoldersAgainstTheSidebarWithTheWindowsAlerts) {
    const auto archive = bookmarkedFolder("Archiv");
    auto& gs = start();
    auto& setup = gs.aiFolderSetupViewModel();
    EXPECT_EQ(&setup, &gs.aiFolderSetupViewModel()); // one for every page

    // A folder already in the sidebar is turned down with one alert, and the item's path stays
    // empty.
    setup.setFolder(setup.item().id, archive); // listed in the sidebar
    ASSERT_EQ(views.alerts.size(), 1u);
    EXPECT_EQ(views.alerts[0].text.key, "aiFolderAlreadySelected");
    EXPECT_TRUE(setup.item().urlString.empty());

    const fs::path belege = home.scratch() / "Belege";
    // The subfolder serves twice: it makes the folder non-empty, which triggers the warning, and
    // it is the sub item added at the end.
    fs::create_directories(belege / "2024");
    // Set before setFolder because the alert is answered during that call; the path is checked
    // right after it without a pump.
    views.answers = {0}; // not empty: "Continue"
    setup.setFolder(setup.item().id, belege);
    EXPECT_EQ(setup.item().urlString, belege.string());
    ASSERT_EQ(views.alerts.size(), 2u);
    EXPECT_EQ(views.alerts[1].text.key, "aiFolderNotEmptyWarning");
    setup.addSubItem(belege / "2024");
    // Adding the sub item also stores a bookmark for that subfolder itself.
    EXPECT_TRUE(gs.hasSecurityBookmark((belege / "2024").string()));
}

TEST_F(GlobalStateSidebarTest, RecentScansReachTheSidebarTheirCountAndTheFolderEvents) {
    auto& gs = start();
    int countChanges = 0;
    QObject::connect(&gs, &GlobalStateViewModel::unreadScanCountChanged, [&] { ++countChanges; });
    const fs::path folder = home.scratch() / "Telefon";
    fs::create_directories(folder / "Scan");
    std::ofstream(folder / "Scan" / "a.pdf") << "scan";
    std::ofstream(folder / "b.pdf") << "scan";

    // A new scan shows the scans entry (the setting is on by default) and counts.
    const auto scans = mobile::ScannerItemsManager::shared();
    scans->addScanItem(folder / "Scan" / "a.pdf", folder);
    scans->addScanItem(folder / "b.pdf", folder);
    // Two scans share one sidebar entry, and list and count are up to date without pumping.
    EXPECT_EQ(kinds(gs.sidebarItems()), std::vector{SidebarItemTypes::scannedFiles});
    EXPECT_EQ(gs.unreadScanCount(), 2);
    EXPECT_EQ(countChanges, 2);

    // The engine's reports arrive through the registry on the main executor.
    fs::remove_all(folder / "Scan");
    // The disk is changed before the reports are sent, so the files are already in their new state
    // when the reports are handled.
    fs::rename(folder / "b.pdf", folder / "c.pdf");
    // The report names the folder, not the file in it: a.pdf has to go because it lies below the
    // missing path.
    registry->reportScanItemMissing(folder / "Scan");
    registry->reportScanItemMoved(folder / "b.pdf", folder / "c.pdf");
    pump();
    EXPECT_EQ(gs.unreadScanCount(), 1);
    // The moved scan is the one left. It follows to its new path and stays unread, so the count
    // falls from 2 to 1.
    EXPECT_EQ(scans->items()[0].urlString(), (folder / "c.pdf").string());
    // The two reports add two signals to the earlier two, although the count itself dropped by
    // just one.
    EXPECT_EQ(countChanges, 4);

    // Reading a scan queues the sharing refresh to the main executor; one
    // still queued when the state goes never reaches it.
    advance(GlobalStateViewModel::sharingRefreshDelaySeconds);
    const auto refreshes = gs.sharingEnabledRefreshHack();
    scans->markAsRead((folder / "c.pdf").string());
    pump(); // the request arrives and starts the refresh's delay
    advance(GlobalStateViewModel::sharingRefreshDelaySeconds);
    EXPECT_EQ(gs.sharingEnabledRefreshHack(), refreshes + 1);
    std::ofstream(folder / "d.pdf") << "scan";
    scans->addScanItem(folder / "d.pdf", folder);
    scans->markAsRead((folder / "d.pdf").string());
    // The local reference gs hides the fixture's member, hence this->. The reference dangles from
    // here on and must not be used again.
    this->gs.reset();
    // Runs the request queued by markAsRead after its receiver is gone; the test passes if nothing
    // touches the destroyed state.
    pump();
}

TEST_F(GlobalStateSidebarTest, TheChosenFolderUnderANewDeviceNumberIsStillRead) {
    // A remount gives the same folder (the same inode) another device number.
    const fs::path folder = bookmarkedFolder("Belege");
    // The bookmark is a JSON file that can be edited directly. This has to happen before start(),
    // which reads it.
    const fs::path record = SecurityBookmarks().bookmarkFileUrl(folder);
    std::string text;
    ASSERT_TRUE(platform::readWholeFile(record, text));
    auto json = nlohmann::json::parse(text);
    // Adding one is certain to give a different number while the inode in the record stays as it
    // was.
    json["device"] = json["device"].get<std::uint64_t>() + 1;
    platform::writeFileAtomically(record, json.dump());

    start();
    const auto engine = registry->manager(folder);
    ASSERT_NE(engine, nullptr);
    // The differing device number alone must not make the folder count as replaced, and no alert
    // may ask for it to be chosen again.
    EXPECT_EQ(engine->rootFolderState(), indexing::BalancedDataManager::RootFolderState::chosen);
    EXPECT_TRUE(engine->openRootFolder());
    pump();
    EXPECT_TRUE(views.alerts.empty());
}

TEST_F(GlobalStateSidebarTest, AFolderReplacedWhileRegisteredIsOfferedToBeChosenAgainOrRemoved) {
    const fs::path folder = bookmarkedFolder("Belege");
    auto& gs = start();
    // Kept for comparison: choosing the folder again has to put a different engine into the
    // registry.
    const auto chosenOne = registry->manager(folder);
    ASSERT_NE(chosenOne, nullptr);

    // Another folder takes its place; the engine notices at its next look.
    fs::rename(folder, home.scratch() / "Belege.alt");
    // The old folder still exists under its new name, so the new directory at the same path cannot
    // have been given its inode.
    fs::create_directories(folder);
    ASSERT_EQ(chosenOne->rootFolderState(), indexing::BalancedDataManager::RootFolderState::replaced);
    // The action's value is used as the index of the button. Answer and panel choice are set
    // before the wait, since the alert can come up in any turn of it.
    views.answers = {static_cast<int>(indexing::RestoreAccessAction::chooseFolder)};
    views.chosen = folder;
    EXPECT_TRUE(pumpUntil([&] { return !views.alerts.empty(); }));
    ASSERT_EQ(views.alerts.size(), 1u);
    EXPECT_EQ(views.alerts[0].title.resolved(), "No access to folder 'Belege'");
    // rfind with position 0 tests for a prefix, so the rest of the message may change.
    EXPECT_EQ(views.alerts[0].text.key.rfind("Another folder or a link has taken the place of this folder:", 0), 0u);
    EXPECT_EQ(views.alerts[0].text.placeholder, folder.string());

    // Chosen again, the folder now there is the one its engine reads.
    EXPECT_TRUE(pumpUntil([&] { return registry->manager(folder) != chosenOne && !gs.isAddingFolder(); }));
    // The wait above would also accept a registry with no engine for the folder, so the null check
    // that follows is needed.
    const auto renewed = registry->manager(folder);
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->rootFolderState(), indexing::BalancedDataManager::RootFolderState::chosen);
    // Looks at the list anew each time it is called. It is used after the renewed choice,
    // expecting 1, and after the removal, expecting 0.
    const auto entriesOf = [&] {
        return std::count_if(gs.sidebarItems().begin(), gs.sidebarItems().end(),
                             [&](const SidebarItem& item) { return item.pimItem && item.pimItem->url() == folder; });
    };
    EXPECT_EQ(entriesOf(), 1);

    // Replaced once more, and removed: its entry and its engine go.
    fs::remove_all(folder);
    // This time a link takes the folder's place, and it leads to the folder moved aside. A removal
    // that followed it would reach the user's note.txt, which the last line checks.
    fs::create_directory_symlink(home.scratch() / "Belege.alt", folder);
    views.alerts.clear();
    // Two alerts follow one another: the first answer picks removal in the offer, the 0 confirms
    // it with "Remove Folder".
    views.answers = {static_cast<int>(indexing::RestoreAccessAction::removeFolder), 0};
    ASSERT_EQ(renewed->rootFolderState(), indexing::BalancedDataManager::RootFolderState::replaced);
    EXPECT_TRUE(pumpUntil([&] { return registry->manager(folder) == nullptr; }));
    EXPECT_EQ(views.alerts.size(), 2u) << "the offer and the confirmation";
    EXPECT_EQ(entriesOf(), 0);
    EXPECT_TRUE(fs::exists(home.scratch() / "Belege.alt" / "note.txt")) << "no file of the user's is touched";
}
