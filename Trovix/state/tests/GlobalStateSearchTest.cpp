// Search mode on the manual clock: entering it, the timed steps of leaving it
// and the focus they hand back; the searched folders and their line of text;
// what the detail pane is sent; the debounced list reload and the sharing
// refresh.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::state;
using namespace trovix::state::testing;
using models::search::FocusedField;
using models::search::UserinterfaceStates;
using models::sidebar::SidebarItemTypes;

namespace {

class GlobalStateSearchTest : public GlobalStateTest {
protected:
    /// A sidebar of folder entries for the named folders (made, not registered).
    models::sidebar::SidebarItemList folderEntries(const std::vector<std::string>& names) {
        models::sidebar::SidebarItemList items;
        for (const auto& name : names) {
            fs::create_directories(home.scratch() / name);
            items.push_back(gs->sidebarManager().makeFolderItem((home.scratch() / name).string()));
        }
        return items;
    }
    std::string path(const std::string& name) const { return (home.scratch() / name).string(); }
    static std::set<std::string> storedSearchFolders() {
        const auto stored = settings().stringList(SettingsKeys::searchFolderUrlStringsKey);
        return {stored.begin(), stored.end()};
    }
};

PimItem document(const std::string& path, PimItemProcessingStates state) {
    const fs::path url(path);
    return PimItem(stableUuid(path), path, url.filename().string(), 1, 0, 1, {}, {}, {}, PimItemTypes::file,
                   SearchResultTypes::normal, state, url.parent_path(), std::nullopt, std::nullopt);
}

std::int64_t reloadRequests() {
    const auto counters = api::DiagnosticsCollector::shared().counterValues();
    const auto found = counters.find("list.reload.requested");
    return found == counters.end() ? 0 : found->second;
}

} // namespace

TEST_F(GlobalStateSearchTest, CancellingASearchLeavesSearchModeInTimedStepsAndGivesTheFocusBack) {
    struct Case {
        const char* name;
        FocusedField beforeSearch;
        std::optional<FocusedField> atCancel; // moved there while the search runs
        FocusedField restored;
        int tableFocused;
    };
    const std::vector<Case> cases = {
        {"from the list", FocusedField::listView, std::nullopt, FocusedField::listView, 1},
        {"from the sidebar", FocusedField::sidebarView, std::nullopt, FocusedField::sidebarView, 0},
        {"no remembered focus", FocusedField::noFocus, std::nullopt, FocusedField::sidebarView, 0},
        {"sidebar focused while cancelling", FocusedField::listView, FocusedField::sidebarView,
         FocusedField::sidebarView, 0},
    };
    for (const auto& c : cases) {
        auto& gs = start();
        views.tableFocused = 0;
        gs.setFocusedField(c.beforeSearch);
        auto parameters = gs.currentSearchParameters();
        parameters.searchText = "Rechnung";
        gs.setSearchParameters(parameters);
        SignalLog log(gs, *this);
        std::vector<std::pair<double, FocusedField>> focus;
        QObject::connect(&gs, &GlobalStateViewModel::focusedFieldChanged,
                         [&] { focus.emplace_back(now(), gs.focusedField()); });
        int parameterChanges = 0;
        QObject::connect(&gs, &GlobalStateViewModel::searchParametersChanged, [&] { ++parameterChanges; });

        gs.activateSearch();
        EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::search) << c.name;
        EXPECT_EQ(gs.focusedField(), FocusedField::searchFieldView) << c.name;
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{"search Rechnung"}) << c.name;
        advance(1);
        if (c.atCancel) gs.setFocusedField(*c.atCancel);
        log.clear();
        focus.clear();
        const double cancelled = now();
        gs.cancelSearch();
        EXPECT_EQ(log.matching(""), (std::vector<std::string>{"cancelSearch", "resetTranscript"})) << c.name;

        advance(0.09);
        EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::search) << c.name;
        EXPECT_EQ(gs.currentSearchParameters().searchText, "Rechnung") << c.name;
        parameterChanges = 0;
        advance(0.01); // 0.1 s: the query goes, folder mode, no focus
        EXPECT_EQ(gs.currentSearchParameters().searchText, "") << c.name;
        EXPECT_EQ(parameterChanges, 1) << c.name;
        EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder) << c.name;
        EXPECT_EQ(gs.focusedField(), FocusedField::noFocus) << c.name;
        advance(0.04);
        EXPECT_EQ(gs.focusedField(), FocusedField::noFocus) << c.name;
        advance(0.01); // 0.05 s later: the focus comes back
        EXPECT_EQ(gs.focusedField(), c.restored) << c.name;
        EXPECT_EQ(views.tableFocused, c.tableFocused) << c.name;
        ASSERT_EQ(focus.size(), 2u) << c.name;
        EXPECT_NEAR(focus[0].first - cancelled, 0.1, 1e-6) << c.name;
        EXPECT_NEAR(focus[1].first - cancelled, 0.15, 1e-6) << c.name;
    }
}

TEST_F(GlobalStateSearchTest, ActivatingInTheFocusedSearchFieldGoesThroughNoFocusAndSearchesAfterAMoment) {
    auto& gs = start();
    gs.setFocusedField(FocusedField::searchFieldView);
    SignalLog log(gs, *this);
    gs.activateSearch();
    EXPECT_EQ(gs.focusedField(), FocusedField::noFocus);
    EXPECT_TRUE(log.matching("search").empty());
    advance(0.04);
    EXPECT_TRUE(log.matching("search").empty());
    advance(0.01);
    EXPECT_EQ(gs.focusedField(), FocusedField::searchFieldView);
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{"search "});

    // Neither focus overwrote the one remembered before: the sidebar comes back.
    gs.cancelSearch();
    advance(0.1);
    advance(0.05);
    EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
}

TEST_F(GlobalStateSearchTest, TheSearchedFoldersFollowTheSidebarAndAreStored) {
    auto& gs = start();
    auto items = folderEntries({"Archiv", "Rechnungen", "Steuer", "Verträge"});
    items.insert(items.begin() + 1, {ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, "Ablage", false});
    const auto mail = gs.sidebarManager().makeAppleMailSourceItem();
    items.push_back(mail);
    gs.setSidebarItems(items);
    EXPECT_EQ(gs.searchFoldersDisplayText(), "\u2013");

    // Nothing searched: every folder, not the mail source.
    gs.ensureSearchFoldersSelected();
    const std::set<std::string> allFolders = {path("Archiv"), path("Rechnungen"), path("Steuer"), path("Verträge")};
    EXPECT_EQ(gs.currentSearchParameters().rootFolderUrlStrings, allFolders);
    EXPECT_EQ(storedSearchFolders(), allFolders);
    EXPECT_EQ(gs.searchFoldersDisplayText(), "Archiv, Rechnungen, Steuer, \u2026");

    // Only the mail source searched counts as something searched.
    const std::string mailPath = mail.pimItem->urlString();
    gs.setSearchParameters([&] {
        auto p = gs.currentSearchParameters();
        p.rootFolderUrlStrings = {mailPath};
        return p;
    }());
    gs.ensureSearchFoldersSelected();
    EXPECT_EQ(gs.currentSearchParameters().rootFolderUrlStrings, std::set<std::string>{mailPath});

    // A search drops folders that are neither in the sidebar nor bookmarked and
    // adds the selected folder.
    const auto kept = bookmarkedFolder("Alt");
    gs.setSearchParameters([&] {
        auto p = gs.currentSearchParameters();
        p.rootFolderUrlStrings = {path("Archiv"), path("Gelöscht"), kept.string()};
        return p;
    }());
    gs.setSelectedSidebarItem(items[2]); // Rechnungen
    gs.activateSearch();
    const std::set<std::string> searched = {path("Archiv"), path("Rechnungen"), kept.string()};
    EXPECT_EQ(gs.currentSearchParameters().rootFolderUrlStrings, searched);
    EXPECT_EQ(storedSearchFolders(), searched);
    EXPECT_EQ(gs.searchFoldersDisplayText(), "Archiv, Rechnungen");
}

TEST_F(GlobalStateSearchTest, TheDetailPaneIsSentADocumentOnlyWhenItOrItsStateOrTheQuotingChanged) {
    auto& gs = start();
    SignalLog log(gs, *this);
    const auto pending = document("/ablage/brief.pdf", PimItemProcessingStates::notProcessed);
    const auto complete = document("/ablage/brief.pdf", PimItemProcessingStates::complete);
    const auto other = document("/ablage/rechnung.pdf", PimItemProcessingStates::complete);
    struct Step {
        const char* name;
        OptionalPimItem item;
        std::optional<bool> searchQuoted; // search mode with this quoting; none: folder mode
        std::optional<std::string> sent;
    };
    const std::vector<Step> steps = {
        {"the first call always sends", std::nullopt, std::nullopt, "selectDetailsItem none"},
        {"none after none", std::nullopt, std::nullopt, std::nullopt},
        {"a document", pending, std::nullopt, "selectDetailsItem /ablage/brief.pdf"},
        {"the same document", pending, std::nullopt, std::nullopt},
        {"its processing state changed", complete, std::nullopt, "selectDetailsItem /ablage/brief.pdf"},
        {"another document", other, std::nullopt, "selectDetailsItem /ablage/rechnung.pdf"},
        {"the same in an unquoted search", other, false, std::nullopt},
        {"the search now quoted", other, true, "selectDetailsItem /ablage/rechnung.pdf with search"},
    };
    for (const auto& step : steps) {
        if (step.searchQuoted) {
            auto p = gs.currentSearchParameters();
            p.searchWithQuotes = *step.searchQuoted;
            gs.setSearchParameters(p);
            gs.setUserinterfaceState(UserinterfaceStates::search);
        } else {
            gs.setUserinterfaceState(UserinterfaceStates::folder);
        }
        log.clear();
        gs.selectDetailsItem(step.item);
        const auto sent = log.matching("selectDetailsItem");
        EXPECT_EQ(sent, step.sent ? std::vector<std::string>{*step.sent} : std::vector<std::string>{}) << step.name;
    }
}

TEST_F(GlobalStateSearchTest, FolderLoadingAndTheListFocusFollowTheMode) {
    auto& gs = start();
    SignalLog log(gs, *this);
    int firstFolderRow = 0;
    int firstSearchRow = 0;
    QObject::connect(&gs, &GlobalStateViewModel::selectFirstListItemSubject, [&] { ++firstFolderRow; });
    QObject::connect(&gs, &GlobalStateViewModel::selectFirstSearchListItemSubject, [&] { ++firstSearchRow; });
    const auto folder = document("/ablage", PimItemProcessingStates::complete);

    gs.setUserinterfaceState(UserinterfaceStates::rules);
    gs.loadFolderContent(folder, true);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(gs.contentListItem(), folder);
    EXPECT_EQ(log.matching(""), (std::vector<std::string>{"resetTranscript", "loadFolderContent /ablage first"}));
    gs.focusList();
    EXPECT_EQ(gs.focusedField(), FocusedField::listView);

    gs.runSearch();
    log.clear();
    gs.loadFolderContent(std::nullopt, false);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(gs.contentListItem(), folder);
    gs.focusList();
    EXPECT_EQ(firstFolderRow, 1);
    EXPECT_EQ(firstSearchRow, 1);
}

TEST_F(GlobalStateSearchTest, AFolderSelectedDuringASearchIsLoadedOnceTheSearchHasEnded) {
    // A folder added while the start screen's search runs, selected when its
    // engine has started: the search ends and the folder list shows it.
    auto& gs = start();
    const auto folders = folderEntries({"Belege", "Archiv"});
    gs.setSidebarItems(folders);
    gs.activateSearch();
    advance(0.2);
    SignalLog log(gs, *this);
    gs.setSelectedSidebarItem(folders[0]);
    EXPECT_TRUE(log.matching("loadFolderContent").empty()) << "not in search mode";
    gs.setSelectedSidebarItem(folders[1]); // the last selection counts
    advance(0.1);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(log.matching("loadFolderContent"), std::vector<std::string>{"loadFolderContent " + path("Archiv")});
    ASSERT_TRUE(gs.contentListItem());
    EXPECT_EQ(gs.contentListItem()->urlString(), path("Archiv"));

    // Once is enough: a later search and its end leave the list alone.
    log.clear();
    gs.activateSearch();
    gs.cancelSearch();
    advance(0.2);
    EXPECT_TRUE(log.matching("loadFolderContent").empty());
}

TEST_F(GlobalStateSearchTest, ASearchBegunRightAfterASidebarClickKeepsWhatWasTyped) {
    // The click cancels a search (none runs) and leaves search mode 0.1 s
    // later; the user types within that time.
    auto& gs = start();
    const auto folders = folderEntries({"Belege"});
    gs.setSidebarItems(folders);
    gs.setSelectedSidebarItem(folders[0]);
    gs.activateSearch();
    auto parameters = gs.currentSearchParameters();
    parameters.searchText = "zahnarzt";
    gs.setSearchParameters(parameters);
    advance(0.3);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::search);
    EXPECT_EQ(gs.currentSearchParameters().searchText, "zahnarzt");

    // A cancel with nothing begun after it still ends the search.
    gs.cancelSearch();
    advance(0.3);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(gs.currentSearchParameters().searchText, "");
}

TEST_F(GlobalStateSearchTest, FocusPutSomewhereWhileASearchEndsIsNotTakenBack) {
    // The cancel takes the focus away after 0.1 s and gives the old one back
    // 0.05 s later; a move in between (an arrow key in the list) is kept.
    auto& gs = start();
    gs.setFocusedField(FocusedField::sidebarView);
    gs.cancelSearch();
    advance(0.12);
    EXPECT_EQ(gs.focusedField(), FocusedField::noFocus);
    gs.setFocusedField(FocusedField::listView);
    advance(0.2);
    EXPECT_EQ(gs.focusedField(), FocusedField::listView);

    // Untouched, the focus comes back.
    gs.cancelSearch();
    advance(0.12);
    EXPECT_EQ(gs.focusedField(), FocusedField::noFocus);
    advance(0.1);
    EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
}

TEST_F(GlobalStateSearchTest, TheStepsOfEndingASearchCanBeRunAtOnceOrLeaveAMovedFocusAlone) {
    auto& gs = start();
    const auto enterSearch = [&] {
        gs.setFocusedField(FocusedField::listView);
        gs.activateSearch();
        auto parameters = gs.currentSearchParameters();
        parameters.searchText = "zahnarzt";
        gs.setSearchParameters(parameters);
    };

    // Run at once, before the first of them was due, and after it.
    for (const double elapsed : {0.0, 0.12}) {
        SCOPED_TRACE(elapsed);
        enterSearch();
        gs.cancelSearch();
        EXPECT_TRUE(gs.isLeavingSearch());
        advance(elapsed);
        gs.finishLeavingSearch();
        EXPECT_FALSE(gs.isLeavingSearch());
        EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
        EXPECT_EQ(gs.currentSearchParameters().searchText, "");
        EXPECT_EQ(gs.focusedField(), FocusedField::listView) << "the focus from before the search";
        // What follows is not undone by the timers of the steps run.
        gs.setFocusedField(FocusedField::sidebarView);
        advance(0.3);
        EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
    }

    // The user moves the focus before the search is left: it stays there.
    enterSearch();
    gs.cancelSearch();
    gs.keepFocusWhileLeavingSearch();
    gs.setFocusedField(FocusedField::sidebarView);
    advance(0.12);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
    advance(0.1);
    EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
    EXPECT_FALSE(gs.isLeavingSearch());

    // A second cancel before the search is left: one end, at the first's
    // time, with the focus the second chose.
    enterSearch();
    gs.cancelSearch();
    advance(0.05);
    gs.setFocusedField(FocusedField::sidebarView);
    gs.cancelSearch();
    advance(0.06);
    EXPECT_EQ(gs.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(gs.focusedField(), FocusedField::noFocus);
    advance(0.05);
    EXPECT_EQ(gs.focusedField(), FocusedField::sidebarView);
    EXPECT_FALSE(gs.isLeavingSearch());
}

TEST_F(GlobalStateSearchTest, ABurstOfReloadRequestsGivesOneReloadAfterTheLastAndNoneLaterThanOneAndAHalfSeconds) {
    struct Case {
        const char* name;
        int requests; // 0.1 s apart, the first at 0
        std::vector<double> reloads;
    };
    const std::vector<Case> cases = {
        {"one request", 1, {0.3}},
        {"ten requests", 10, {1.2}},
        {"twenty requests", 20, {1.5, 2.2}},
    };
    for (const auto& c : cases) {
        auto& gs = start();
        SignalLog log(gs, *this);
        const double begin = now();
        // Small steps: what comes due runs at the time of the step's end.
        const auto step = [&](double seconds) {
            for (int i = 0; i < static_cast<int>(seconds / 0.05 + 0.5); ++i) advance(0.05);
        };
        for (int i = 0; i < c.requests; ++i) {
            gs.requestListReload();
            step(0.1);
        }
        step(2);
        std::vector<double> reloads;
        for (const double at : log.times("loadFolderContent")) reloads.push_back(at - begin);
        ASSERT_EQ(reloads.size(), c.reloads.size()) << c.name;
        for (std::size_t i = 0; i < reloads.size(); ++i) EXPECT_NEAR(reloads[i], c.reloads[i], 1e-6) << c.name;
        EXPECT_EQ(log.matching("loadFolderContent"),
                  std::vector<std::string>(c.reloads.size(), "loadFolderContent none")) << c.name;
    }

    // In search mode a request is neither counted nor followed by a reload.
    auto& gs = start();
    gs.runSearch();
    SignalLog log(gs, *this);
    const auto counted = reloadRequests();
    gs.requestListReload();
    advance(2);
    EXPECT_EQ(reloadRequests(), counted);
    EXPECT_TRUE(log.matching("loadFolderContent").empty());
}

TEST_F(GlobalStateSearchTest, SharingRefreshRequestsWithinHalfASecondBumpTheCounterOnceHalfASecondAfterTheFirst) {
    auto& gs = start();
    const auto before = gs.sharingEnabledRefreshHack();
    for (int i = 0; i < 5; ++i) {
        gs.requestSharingRefresh();
        advance(0.09);
    }
    EXPECT_EQ(gs.sharingEnabledRefreshHack(), before);
    advance(0.05); // 0.5 s after the first
    EXPECT_EQ(gs.sharingEnabledRefreshHack(), before + 1);
    advance(1);
    EXPECT_EQ(gs.sharingEnabledRefreshHack(), before + 1);
}
