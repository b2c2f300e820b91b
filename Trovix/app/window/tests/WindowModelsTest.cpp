// The main window's logic without a window, on the manual clock: the search
// field's timing, the File menu's entries and validation, the menu's Apple
// Mail and folder commands, and the keyboard shortcut handlers (also beside a
// focused text field).
#include "Trovix/app/window/MainMenu.hpp"
#include "Trovix/app/window/tests/WindowTestSupport.hpp"
#include "Trovix/ui/chrome/KeyboardShortcutsHelper.hpp"
#include "Trovix/ui/chrome/SearchFieldModel.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QLineEdit>
#include <QTest>

#include <fstream>

namespace {

using namespace trovix;
using namespace trovix::app;
using namespace trovix::models::sheets;
using namespace trovix::state;
using namespace trovix::app::window;
using models::search::FocusedField;
using models::search::UserinterfaceStates;
namespace fs = std::filesystem;

// Checks the window's logic by calling its models and menu functions directly on a global state,
// mostly without any widget. `record` and `entry` build the documents and sidebar entries the
// tests feed in. The fixture holds a manual clock that moves when a test calls `advance`, which
// then pumps the main queue, and `recordSearches` notes when each search is published and with
// what text. A test has to start its state before it records, because the recorder connects to
// that state. The File menu tests need no state at all, and one test shows a small real window so
// that key events pass through a focused text field.
PimItem record(const std::string& path, const std::string& root, PimItemTypes type) {
    return PimItem(stableUuid(path), path, fs::path(path).filename().string(), 0, 0, 0, {}, {}, {}, type,
                   SearchResultTypes::normal, PimItemProcessingStates::complete, root, std::nullopt, std::nullopt);
}

// An empty name gives an entry without a document, which is how headers, the scans entry and a
// shortcut without a target are made. The id is random, so two calls with the same arguments give
// different entries, and a test that compares entries must keep the one it passed in.
models::sidebar::SidebarItem entry(models::sidebar::SidebarItemTypes type, const std::string& name,
                                   std::optional<std::string> groupTitle = {}) {
    std::optional<PimItem> item;
    if (!name.empty()) item = record("/f/" + name, "/f/" + name, PimItemTypes::folder);
    return models::sidebar::SidebarItem{ula::Uuid::random(), type, item, std::move(groupTitle), false};
}

class WindowModelsTest : public windowtest::WindowTestBase {
protected:
    /// Seconds on the manual clock since the test began.
    double now() const { return platform::toSeconds(time.clock.now() - begin); }
    // Moves the clock first and pumps the main queue after, so work that came due and was posted
    // to the queue has run by the time this returns.
    void advance(double seconds) {
        time.advance(seconds);
        testsupport::pumpMainQueue();
    }
    /// Records each published search as (time, text).
    void recordSearches() {
        // Connects to the state held in `gs` now, so a test that starts a new state must call this
        // again. What was published before the call is not recorded, which tests use to leave out
        // the search that entering search mode publishes.
        QObject::connect(gs.get(), &GlobalStateViewModel::searchParametersSubject,
                         [this](const OptionalSearchParameters& p) {
                             searches.emplace_back(now(), p ? p->searchText : std::string("none"));
                             // Filled together with `searches`, so the same index in both lists
                             // means the same search.
                             quoted.push_back(p && p->searchWithQuotes);
                         });
    }
    std::vector<std::string> searchedTexts() const {
        std::vector<std::string> texts;
        for (const auto& [at, text] : searches) texts.push_back(text);
        return texts;
    }

    testsupport::ManualTime time;
    // Initialised from `time`, so it has to stay declared after it.
    const platform::Instant begin = time.clock.now();
    std::vector<std::pair<double, std::string>> searches;
    std::vector<bool> quoted;
};

TEST_F(WindowModelsTest, SearchRunsHalfASecondAfterTheLastEdit) {
    auto& state = startState(nullptr);
    ui::SearchFieldModel field(state, platform::SettingsStore::standard());
    recordSearches();
    // Listens to a different signal than `recordSearches`: this one shows the parameters changing
    // with each edit, the other the searches that are published. The test needs both to show that
    // typing is stored at once but searched later.
    std::vector<std::string> stored;
    QObject::connect(&state, &GlobalStateViewModel::searchParametersChanged,
                     [&] { stored.push_back(state.currentSearchParameters().searchText); });

    // The first keystroke enters search mode, publishing the query held so far.
    field.beginEditing();
    EXPECT_EQ(state.userinterfaceState(), UserinterfaceStates::search);
    // Recording began before search mode was entered, so searches may already be listed. Later
    // counts are taken relative to this one.
    const auto afterActivation = searches.size();
    // The edits fall at 0, 0.2 and 0.4 seconds, and the clock stands at 0.6 after the loop. Each
    // gap is shorter than the half second, so each edit has to put the search off again.
    for (const char* text : {"R", "Re", "Rec"}) {
        field.beginEditing();
        field.textEdited(text);
        advance(0.2);
    }
    // Compares the last three entries, as entering search mode may have stored something before
    // them.
    EXPECT_EQ(std::vector<std::string>(stored.end() - 3, stored.end()), (std::vector<std::string>{"R", "Re", "Rec"}));
    EXPECT_EQ(searches.size(), afterActivation) << "no search while typing";
    // Brings the clock to 0.89, just short of 0.9, which is half a second after the last edit at
    // 0.4. The next step of 0.02 goes to 0.91 and past it.
    advance(0.29);
    EXPECT_EQ(searches.size(), afterActivation);
    advance(0.02);
    ASSERT_EQ(searches.size(), afterActivation + 1);
    EXPECT_EQ(searches.back().second, "Rec");
    // The time is read when the signal arrives, which can be as late as the end of the 0.02 step,
    // so the tolerance is that large.
    EXPECT_NEAR(searches.back().first, 0.4 + 0.5, 0.02);
    advance(5);
    EXPECT_EQ(searches.size(), afterActivation + 1) << "exactly one search";
}

TEST_F(WindowModelsTest, ReturnSearchesAtOnceAndThenFocusesTheList) {
    auto& state = startState(nullptr);
    ui::SearchFieldModel field(state, platform::SettingsStore::standard());
    // The switch of the transcript from hidden to split, checked below, depends on this setting,
    // so it is turned on before the query is submitted.
    platform::SettingsStore::standard().set(SettingsKeys::autoToggleTranscriptKey, true);
    state.setTranscriptVisibleType(TranscriptVisibleTypes::hidden);
    field.beginEditing();
    // Recording starts after search mode was entered, so the submitted query is the one search
    // expected in the list.
    recordSearches();
    field.textEdited("\"Rechnung 4711\"");
    advance(0.2);
    EXPECT_TRUE(field.submit("\"Rechnung 4711\""));
    // The clock hasn't moved since the submit, so this search can't be the delayed one, which
    // would be due 0.5 seconds after the edit and thus 0.3 seconds from now.
    ASSERT_EQ(searchedTexts(), std::vector<std::string>{"\"Rechnung 4711\""});
    // The quotes set the flag and also stay in the published text.
    EXPECT_TRUE(quoted.back());
    EXPECT_FALSE(field.searchPending());
    // The focus is checked after a small step of the clock, as it may move just after the search
    // and not within `submit`.
    advance(0.01);
    EXPECT_EQ(state.focusedField(), FocusedField::listView);
    EXPECT_EQ(state.transcriptVisibleType(), TranscriptVisibleTypes::split);
    advance(1);
    EXPECT_EQ(searches.size(), 1u) << "the delayed search was dropped";
}

TEST_F(WindowModelsTest, ReturnOutsideSearchModeIsSwallowed) {
    auto& state = startState(nullptr);
    ui::SearchFieldModel field(state, platform::SettingsStore::standard());
    recordSearches();
    // True means the key was taken, although nothing is searched: without `beginEditing` the state
    // is still in folder mode, and it stays there.
    EXPECT_TRUE(field.submit("Rechnung"));
    advance(1);
    EXPECT_TRUE(searches.empty());
    EXPECT_EQ(state.userinterfaceState(), UserinterfaceStates::folder);
}

TEST_F(WindowModelsTest, EscapeAndClearLeaveSearchModeOnlyClearDropsTheDueSearch) {
    for (const bool clearButton : {false, true}) {
        // Each round starts a state of its own, so what Escape leaves behind can't reach the round
        // for the clear button. `searches` belongs to the fixture and has to be emptied by hand.
        auto& state = startState(nullptr);
        ui::SearchFieldModel field(state, platform::SettingsStore::standard());
        searches.clear();
        int cancels = 0;
        QObject::connect(&state, &GlobalStateViewModel::cancelSearchSubject, [&] { ++cancels; });
        field.beginEditing();
        recordSearches();
        field.textEdited("Rechnung");
        clearButton ? field.clear() : field.cancel();
        EXPECT_EQ(cancels, 1);
        // Here the two ways differ: after Escape the delayed search is still waiting, after the
        // clear button it is gone.
        EXPECT_EQ(field.searchPending(), !clearButton);
        // One second goes past the half-second delay, so a search that was still pending has had
        // its turn before the list is checked.
        advance(1);
        // The due search of Escape comes after the state left search mode, so it searches nothing.
        EXPECT_TRUE(searches.empty()) << clearButton;
        EXPECT_EQ(state.userinterfaceState(), UserinterfaceStates::folder);
        EXPECT_EQ(state.currentSearchParameters().searchText, "");
        gs.reset();
    }
}

TEST(FileMenu, MirrorsTheSidebarWithNumberedFolders) {
    using T = models::sidebar::SidebarItemTypes;
    // Three kinds of header: one with a title, one whose title "-" turns into a separator, and one
    // without a title, which stays a header with empty text.
    models::sidebar::SidebarItemList items{entry(T::groupHeader, "", "Ordner"), entry(T::groupHeader, "", "-"),
                                           entry(T::groupHeader, "")};
    for (int i = 1; i <= 10; ++i) items.push_back(entry(i == 4 ? T::aiFolderPimItem : T::searchableFolderPimItem,
                                                        "F" + std::to_string(i)));
    // Index 5 comes after the three headers, F1 and F2, so the shortcut stands between F2 and F3.
    // F3 still gets digit 3, which shows that a shortcut uses up no number.
    items.insert(items.begin() + 5, entry(T::shortcut, ""));
    items.push_back(entry(T::scannedFiles, ""));
    items.push_back(entry(T::appleMailSource, "Apple Mail"));
    // A folder placed after the scans and the mail source. The digits have run out by then, so it
    // must come without one.
    items.push_back(entry(T::searchableFolderPimItem, "F11"));

    const auto entries = fileMenuEntries(items, true);
    struct Expected {
        FileMenuEntry::Kind kind;
        std::string title;
        std::optional<int> digit;
        MenuAction action;
    };
    using K = FileMenuEntry::Kind;
    using A = MenuAction;
    std::vector<Expected> expected{
        {K::header, "Ordner", {}, A::none},
        {K::separator, "", {}, A::none},
        {K::header, "", {}, A::none},
        {K::item, "F1", 1, A::selectSidebarItemAsFolder},
        {K::item, "F2", 2, A::selectSidebarItemAsFolder},
        {K::item, "", {}, A::selectSidebarItem}, // a shortcut without a document
        {K::item, "F3", 3, A::selectSidebarItemAsFolder},
        {K::item, "F4", 4, A::selectSidebarItemAsFolder}, // an AI folder shares the count
    };
    // The digits end at 9: F9 is the last folder to get one, and F10 has none.
    for (int i = 5; i <= 9; ++i) expected.push_back({K::item, "F" + std::to_string(i), i, A::selectSidebarItemAsFolder});
    expected.push_back({K::item, "F10", {}, A::selectSidebarItemAsFolder});
    expected.push_back({K::item, "Scans", {}, A::selectSidebarItem});
    expected.push_back({K::item, "Apple Mail", {}, A::selectSidebarItemAsFolder});
    expected.push_back({K::item, "F11", {}, A::selectSidebarItemAsFolder});
    // From here on come the commands that follow the sidebar's entries. Their mail title depends
    // on the flag passed in: true reads "Disable Apple Mail", false "Enable Apple Mail".
    expected.push_back({K::separator, "", {}, A::none});
    expected.push_back({K::item, "Search", {}, A::handleSearch});
    expected.push_back({K::item, "Open Document", {}, A::openCurrentDocument});
    expected.push_back({K::item, "Open With", {}, A::openWith});
    expected.push_back({K::item, "Info", {}, A::showDocumentInfo});
    expected.push_back({K::separator, "", {}, A::none});
    expected.push_back({K::item, "Add Folder", {}, A::handleAddFolder});
    expected.push_back({K::item, "Disable Apple Mail", {}, A::handleToggleAppleMail});
    expected.push_back({K::separator, "", {}, A::none});
    expected.push_back({K::item, "exifMenuBatchEdit", {}, A::handleExifBatchEdit});
    // Fatal, because the loop uses the same index in both lists.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
        EXPECT_EQ(entries[i].title, expected[i].title) << i;
        EXPECT_EQ(entries[i].digit, expected[i].digit) << i;
        EXPECT_EQ(entries[i].action, expected[i].action) << i;
    }
    EXPECT_FALSE(entries[0].sidebarItem) << "headers carry no entry";
    // Index 3 is F1 in both lists, as each of the three headers makes one menu entry. The menu
    // entry has to carry the very sidebar entry it was made from, id included.
    EXPECT_EQ(entries[3].sidebarItem, items[3]);
    // Counted from the end: 0 is the batch edit entry, 1 the separator before it and 2 the mail
    // command.
    EXPECT_EQ(fileMenuEntries({}, false).rbegin()[2].title, "Enable Apple Mail");
    // With an empty sidebar the separator in front of the commands is still made, so it comes
    // first.
    EXPECT_EQ(fileMenuEntries({}, false).front().kind, K::separator);
}

TEST(FileMenu, OnlyTheDocumentCommandsWaitForADocument) {
    struct Case {
        MenuAction action;
        // The expected answer when no document is shown. With a document, all the listed actions
        // have to be enabled.
        bool withoutDocument;
    };
    const Case cases[] = {
        {MenuAction::openCurrentDocument, false}, {MenuAction::showDocumentInfo, false},
        {MenuAction::handleSearch, true},         {MenuAction::openWith, true},
        {MenuAction::handleAddFolder, true},      {MenuAction::selectSidebarItemAsFolder, true},
        {MenuAction::handleToggleAppleMail, true}, {MenuAction::handleExifBatchEdit, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMenuActionEnabled(c.action, false), c.withoutDocument) << static_cast<int>(c.action);
        EXPECT_TRUE(isMenuActionEnabled(c.action, true)) << static_cast<int>(c.action);
    }
}

TEST_F(WindowModelsTest, MenuCommandsOnTheGlobalState) {
    auto& state = startState(nullptr);
    std::vector<ModalSheetViewStates> sheets;
    QObject::connect(&state, &GlobalStateViewModel::presentModalSheetRequested,
                     [&](ModalSheetViewStates s, const auto&) { sheets.push_back(s); });

    // Apple Mail never set up: the onboarding sheet.
    toggleAppleMail(state);
    // The sheet may be requested just after the call returns, so the clock is moved a little
    // before the list is read.
    advance(0.1);
    EXPECT_EQ(sheets, std::vector<ModalSheetViewStates>{ModalSheetViewStates::mailOnboarding});
    // With the source applied as enabled, the same command now switches it off, where the first
    // call asked for the onboarding sheet.
    state.applyAppleMailSourceEnabled(true);
    toggleAppleMail(state);
    EXPECT_FALSE(state.mailSourceEnabled());

    // A folder chosen from the menu in search mode: folder mode, selected, focus in the sidebar.
    state.activateSearch();
    const auto folder = entry(models::sidebar::SidebarItemTypes::searchableFolderPimItem, "Belege");
    // One call has to do three things: leave search mode, select the entry and move the focus. The
    // state was put in search mode first so that the change back to folder mode can be seen.
    selectSidebarItemAsFolder(state, folder);
    EXPECT_EQ(state.userinterfaceState(), UserinterfaceStates::folder);
    EXPECT_EQ(state.selectedSidebarItem(), folder);
    EXPECT_EQ(state.focusedField(), FocusedField::sidebarView);
}

TEST_F(WindowModelsTest, ArrowKeysClimbToTheRootFolderThenMoveTheFocus) {
    auto& state = startState(nullptr);
    const fs::path root = home.scratch() / "Belege";
    fs::create_directories(root / "2024" / "April");
    auto rootEntry = entry(models::sidebar::SidebarItemTypes::searchableFolderPimItem, "");
    // `entry` would place the folder under "/f/", so the document is set by hand to the directory
    // made above. Its root is its own path, which is where climbing has to stop.
    rootEntry.pimItem = record(root.string(), root.string(), PimItemTypes::folder);
    state.setSelectedSidebarItem(rootEntry);
    state.loadFolderContent(record((root / "2024" / "April").string(), root.string(), PimItemTypes::folder), false);
    state.setFocusedField(FocusedField::listView);
    int cleared = 0;
    std::vector<fs::path> revealed;
    // No detail model is passed, so there is no shown document, and Return has to fall back on the
    // selected folder.
    ui::KeyboardShortcutsHelper keys(state, nullptr,
                                     {.toggleSidebar = {},
                                      .clearListSelection = [&] { ++cleared; },
                                      .reveal = [&](const fs::path& url) { revealed.push_back(url); },
                                      .revealMail = {}});

    // The list starts in "April". The first press shows "2024", the second "Belege", and the
    // third, with no parent left below the root, moves the focus to the sidebar.
    keys.focusLeft();
    EXPECT_EQ(state.contentListItem()->url(), root / "2024");
    EXPECT_EQ(state.focusedField(), FocusedField::listView);
    keys.focusLeft();
    EXPECT_EQ(state.contentListItem()->url(), root);
    keys.focusLeft();
    EXPECT_EQ(state.focusedField(), FocusedField::sidebarView);
    // The one clearing belongs to the move to the sidebar. The two climbs before it must not have
    // called it.
    EXPECT_EQ(cleared, 1);
    keys.focusRight();
    EXPECT_EQ(state.focusedField(), FocusedField::listView);

    // Return reveals the selected folder when no document is shown; the keys
    // stand aside while the search field has the focus.
    keys.revealCurrentDocument();
    EXPECT_EQ(revealed, std::vector<fs::path>{root});
    state.setFocusedField(FocusedField::searchFieldView);
    EXPECT_FALSE(keys.plainKeysActive());
    keys.revealCurrentDocument();
    // The count stays at 1: the call was made with the focus in the search field and did nothing.
    EXPECT_EQ(revealed.size(), 1u);
    // In search mode with the sidebar focused, Up and Down are taken.
    state.activateSearch();
    state.setFocusedField(FocusedField::sidebarView);
    EXPECT_TRUE(keys.upDownConsumed());
}

TEST_F(WindowModelsTest, ReturnOnAShownMailRevealsItsMessageFileNotItsId) {
    auto& state = startState(nullptr);
    state.setFocusedField(FocusedField::listView);
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    models::detail::DetailsViewModel details(*registry, platform::SettingsStore::standard(), cache, renderer);
    // A mail's record has its message id where a file has its path, and its root is empty. Handing
    // that to `reveal` would name a file that doesn't exist, so the id must go to `revealMail`.
    details.setItem(record("<m1@example.org>", "", PimItemTypes::emailMessage));
    std::vector<fs::path> revealed;
    std::vector<std::string> mails;
    ui::KeyboardShortcutsHelper keys(state, &details,
                                     {.toggleSidebar = {},
                                      .clearListSelection = {},
                                      .reveal = [&](const fs::path& url) { revealed.push_back(url); },
                                      .revealMail = [&](const std::string& id) { mails.push_back(id); }});
    keys.revealCurrentDocument();
    EXPECT_TRUE(revealed.empty()) << "a mail's id names no file";
    EXPECT_EQ(mails, std::vector<std::string>{"<m1@example.org>"});
}

TEST_F(WindowModelsTest, AFocusedTextFieldKeepsItsArrowsAndReturn) {
    auto& state = startState(nullptr);
    state.setFocusedField(FocusedField::listView);
    std::vector<fs::path> revealed;
    QWidget window;
    auto* field = new QLineEdit(&window);
    ui::KeyboardShortcutsHelper keys(state, nullptr,
                                     {.toggleSidebar = {},
                                      .clearListSelection = {},
                                      .reveal = [&](const fs::path& url) { revealed.push_back(url); },
                                      .revealMail = {}});
    // Hooks the helper up to the window, so from here on its keys compete with those of the text
    // field inside.
    keys.install(&window);
    int returned = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++returned; });
    window.show();
    window.activateWindow(); // the window's keys work in the active window only
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClicks(field, "Notiz");
    QTest::keyClick(field, Qt::Key_Left);
    // "Notiz" has five characters and the cursor stood at 5 after typing, so one press of Left
    // puts it at 4.
    EXPECT_EQ(field->cursorPosition(), 4) << "the cursor moved, the focus stayed";
    // If the helper had taken the key, the focus would have gone from the list towards the
    // sidebar.
    EXPECT_EQ(state.focusedField(), FocusedField::listView);
    QTest::keyClick(field, Qt::Key_Return);
    // The field's own signal fired once and nothing was revealed, so Return reached the field and
    // not the window's shortcut.
    EXPECT_EQ(returned, 1);
    EXPECT_TRUE(revealed.empty());

    // A read-only field takes no typing: the window's Return is there.
    auto* label = new QLineEdit(&window);
    label->setReadOnly(true);
    label->setFocus();
    auto root = entry(models::sidebar::SidebarItemTypes::searchableFolderPimItem, "Akten");
    // Without a detail model, Return reveals the selected folder, so an entry has to be selected
    // before the key is pressed. The single reveal then comes from the read-only field, since the
    // list was still empty after the editable one.
    state.setSelectedSidebarItem(root);
    QTest::keyClick(label, Qt::Key_Return);
    EXPECT_EQ(revealed.size(), 1u);
}

} // namespace
