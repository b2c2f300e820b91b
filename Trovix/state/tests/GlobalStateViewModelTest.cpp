// The global state's settings and observed properties, sheets and the quit,
// the busy indicators, the transcript's text blocks and external links.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "OrvUpdateKit/BundleVersion.hpp"
#include "Trovix/state/tests/GlobalStateFixture.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::state;
using namespace trovix::state::testing;

namespace {

// The subclass is empty and only gives these tests a suite name of their own. What they call
// without a qualifier, such as start(), create(), advance() and pump(), comes with the fixture
// header.
class GlobalStateViewModelTest : public GlobalStateTest {};

} // namespace

// The first half checks a state made before anything is stored. The second half writes to the
// settings and makes a new state each time, since stored values are expected to be there from its
// start.
TEST_F(GlobalStateViewModelTest, AFreshStateReadsTheDefaultsAndTheStoredSearchOrder) {
    auto& state = start();
    EXPECT_EQ(state.startSearchCharacterCount(), 3);
    EXPECT_EQ(state.selectedSidebarUrlPath(), std::nullopt);
    EXPECT_TRUE(state.showBusySheet());
    EXPECT_EQ(state.transcriptOcrItemGlobalCount(), 0);
    EXPECT_TRUE(state.showRecentScanItems());
    EXPECT_FALSE(state.mailSourceEnabled());
    EXPECT_FALSE(state.checkBoxFuerBearbeitetEinblenden());
    EXPECT_EQ(state.transcriptVisibleType(), TranscriptVisibleTypes::split);
    EXPECT_EQ(state.focusedField(), models::search::FocusedField::noFocus);
    EXPECT_EQ(state.userinterfaceState(), models::search::UserinterfaceStates::folder);
    EXPECT_TRUE(state.currentSearchParameters().rootFolderUrlStrings.empty());
    EXPECT_EQ(state.currentSearchParameters().sortOrder, SortOrders::new2Old);
    EXPECT_TRUE(state.showTemplates());

    // The stored string has to match exactly, case included. "Relevance" and the unknown "oldest"
    // both end at new2Old, the same order a state has when nothing is stored.
    const std::vector<std::pair<std::string, SortOrders>> orders = {
        {"relevance", SortOrders::relevance},
        {"recentlyAdded", SortOrders::recentlyAdded},
        {"Relevance", SortOrders::new2Old},
        {"oldest", SortOrders::new2Old},
    };
    for (const auto& [stored, order] : orders) {
        settings().set(SettingsKeys::sortOrderKey, stored);
        // Written as a list and read back as a set, so the order of the folders doesn't count in
        // the comparison below.
        settings().set(SettingsKeys::searchFolderUrlStringsKey, std::vector<std::string>{"/a", "/b"});
        settings().set(SettingsKeys::checkBoxFuerBearbeitetEinblenden, true);
        auto& again = create();
        EXPECT_EQ(again.currentSearchParameters().sortOrder, order) << stored;
        EXPECT_EQ(again.currentSearchParameters().rootFolderUrlStrings, (std::set<std::string>{"/a", "/b"}));
        EXPECT_TRUE(again.checkBoxFuerBearbeitetEinblenden());
    }
}

// The steps add up to the quarter second: 0.01 + 0.239 = 0.249 s, still without a termination, and
// the last 0.001 s completes 0.25 s.
TEST_F(GlobalStateViewModelTest, QuitClosesTheSheetAtOnceAndAsksForTerminationAQuarterSecondLater) {
    auto& gs = start();
    int terminations = 0;
    int dismissals = 0;
    QObject::connect(&gs, &GlobalStateViewModel::terminationRequested, [&] { ++terminations; });
    QObject::connect(&gs, &GlobalStateViewModel::sheetDismissRequested, [&] { ++dismissals; });
    gs.setShowingModalSheet(true);

    gs.quitApplication();
    // The second call must have no effect: one dismissal and one termination are expected for both
    // calls together.
    gs.quitApplication();
    EXPECT_TRUE(gs.isQuitting());
    advance(0.01);
    EXPECT_FALSE(gs.showingModalSheet());
    EXPECT_EQ(dismissals, 1);
    advance(0.239);
    EXPECT_EQ(terminations, 0);
    time.advance(0.001);
    ASSERT_TRUE(pumpUntil([&] { return terminations > 0; }));
    // One more turn after the first termination gives a second one the chance to arrive. Without
    // it the count of 1 could be checked too early.
    pump();
    EXPECT_EQ(terminations, 1);
}

// Two rules are tested. With the busy sheet switched off, workFolderProcessing is dropped while
// the forced variant still gets through. With a sheet showing, the same sheet isn't asked for
// again, but a different one is.
TEST_F(GlobalStateViewModelTest, ASheetIsAskedForUnlessItShowsAlreadyOrTheBusySheetIsSwitchedOff) {
    auto& gs = start();
    std::vector<models::sheets::ModalSheetViewStates> requested;
    QObject::connect(&gs, &GlobalStateViewModel::presentModalSheetRequested,
                     [&](models::sheets::ModalSheetViewStates state, const auto&) { requested.push_back(state); });

    settings().set(SettingsKeys::showBusySheetKey, false);
    gs.showModalSheet(models::sheets::ModalSheetViewStates::workFolderProcessing);
    gs.showModalSheet(models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing);
    // Requests from the first two calls have to arrive before the showing flag is set, so that
    // they are judged with no sheet on screen.
    pump();
    gs.setShowingModalSheet(true);
    gs.showModalSheet(models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing);
    gs.showModalSheet(models::sheets::ModalSheetViewStates::keyboardShortcuts);
    pump();
    EXPECT_EQ(requested, (std::vector<models::sheets::ModalSheetViewStates>{
                             models::sheets::ModalSheetViewStates::forceShowWorkFolderProcessing,
                             models::sheets::ModalSheetViewStates::keyboardShortcuts}));
}

TEST_F(GlobalStateViewModelTest, TheProcessingFlagStaysOnUntilSevenSecondsAfterTheLastActivity) {
    auto& gs = start();
    detachFromRegistry();
    // The calls come at 0, 2, 4, 6 and 8 s. If a call didn't restart the seven seconds, the flag
    // would drop at 7 s and the check at 8 s, for call 3, would fail.
    for (int call = 0; call < 5; ++call) {
        gs.startBusyTimer();
        advance(2);
        EXPECT_TRUE(gs.processingBusy()) << call;
    }
    advance(4.9); // 6.9 s after the fifth call
    EXPECT_TRUE(gs.processingBusy());
    // 2 + 4.9 + 0.1 makes exactly 7 s since the last call, and at that moment the flag must
    // already be off.
    advance(0.1);
    EXPECT_FALSE(gs.processingBusy());

    // A stop works at once, without the clock moving. A start after it must run normally again and
    // end by itself after seven seconds.
    gs.startBusyTimer();
    gs.stopBusyTimer();
    EXPECT_FALSE(gs.processingBusy());
    gs.startBusyTimer();
    advance(7);
    EXPECT_FALSE(gs.processingBusy());
}

TEST_F(GlobalStateViewModelTest, TheAiProcessingFlagShowsForEightSecondsOnlyForAFolderThatBeganRecently) {
    const auto invoices = bookmarkedFolder("Rechnungen", true);
    const auto recent = bookmarkedFolder("Neu", true);
    auto& gs = start();
    SignalLog log(gs, *this);
    std::vector<bool> busy;
    QObject::connect(&gs, &GlobalStateViewModel::isBusyChanged, [&] { busy.push_back(gs.isBusy()); });

    // The clock counts from here: the first folder begins at 0 s, the second at 9 s. At 9 s the
    // first lies outside the eight seconds, so asking for it leaves the flag off.
    gs.aiProcessingDidStart(invoices);
    advance(9);
    gs.aiProcessingDidStart(recent);
    gs.updateAiProcessingBusy(invoices); // began 9 s ago
    EXPECT_FALSE(gs.aiProcessingBusy());

    gs.updateAiProcessingBusy(recent);
    EXPECT_TRUE(gs.aiProcessingBusy());
    EXPECT_TRUE(gs.isBusy());
    advance(4);
    // This is at 13 s. The update at 9 s alone would end at 17 s, so a flag still on at 20.9 s
    // proves the extension, and 21 s is the new end.
    gs.updateAiProcessingBusy(recent); // again within the window: another 8 s from now
    advance(7.9);
    EXPECT_TRUE(gs.aiProcessingBusy());
    // Cleared just before the flag runs out, so the loadFolderContent entry found below belongs to
    // that last tenth of a second.
    log.clear();
    advance(0.1);
    EXPECT_FALSE(gs.aiProcessingBusy());
    // Each entry is the value read at the moment of the signal. They must alternate, because a
    // signal without a real change would repeat a value, and they must end with false.
    EXPECT_EQ(busy, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(log.matching("loadFolderContent"), std::vector<std::string>{"loadFolderContent " + recent.string()});

    // No folder is a valid argument and leaves the flag off.
    gs.updateAiProcessingBusy(std::nullopt);
    EXPECT_FALSE(gs.aiProcessingBusy());
}

TEST_F(GlobalStateViewModelTest, TranscriptBlocksAreNumberedAcrossRunsAndTheModeIsStored) {
    // The stored number is the last one given out. With 41 stored the next blocks get 42 and 43,
    // and 43 is written back so that a later run goes on from there.
    settings().set(SettingsKeys::transcriptOcrItemGlobalCount, 41);
    auto& gs = start();
    std::vector<models::transcript::TranscriptOcrItem> blocks;
    QObject::connect(&gs, &GlobalStateViewModel::addTranscriptOcrItemSearchSubject,
                     [&](const models::transcript::TranscriptOcrItem& item) { blocks.push_back(item); });
    gs.addTranscriptOcrItemSearch("Rechnung 4711");
    gs.addTranscriptOcrItemSearch("Summe");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].index, 42);
    EXPECT_EQ(blocks[1].index, 43);
    EXPECT_EQ(blocks[1].stringContent, "Summe");
    EXPECT_NE(blocks[0].id, blocks[1].id);
    EXPECT_EQ(settings().intValue(SettingsKeys::transcriptOcrItemGlobalCount, 0), 43);

    int changes = 0;
    QObject::connect(&gs, &GlobalStateViewModel::transcriptVisibleTypeChanged, [&] { ++changes; });
    gs.setTranscriptVisibleType(TranscriptVisibleTypes::searchResultsFocus);
    // Setting the same mode again must not signal, hence one change for two calls.
    gs.setTranscriptVisibleType(TranscriptVisibleTypes::searchResultsFocus);
    EXPECT_EQ(changes, 1);
    // The mode is stored as its raw number. The default of -1 is no mode, so a value that was not
    // written can't pass for one.
    EXPECT_EQ(settings().intValue(SettingsKeys::isTranscriptViewVisible2, -1), 2);
}

// An episode lasts from the first folder that fails until the last one has recovered. Further
// failures in between bring no second alert.
TEST_F(GlobalStateViewModelTest, AnIndexThatCantBeWrittenIsToldOncePerEpisodeAndClearsWhenItWorksAgain) {
    auto& gs = start();
    int changes = 0;
    QObject::connect(&gs, &GlobalStateViewModel::dataFolderWritableChanged, [&] { ++changes; });
    const fs::path first = home.scratch() / "Belege";
    const fs::path second = home.scratch() / "Scans";

    registry->noteFolderWritable(first, false);
    registry->noteFolderWritable(second, false); // the same episode
    pump();
    EXPECT_FALSE(gs.dataFolderWritable());
    ASSERT_EQ(views.alerts.size(), 1u);
    EXPECT_EQ(views.alerts[0].title.key, "Trovix can't save its index");
    EXPECT_EQ(views.alerts[0].buttons, std::vector<std::string>{"OK"});

    registry->noteFolderWritable(first, true);
    pump();
    EXPECT_FALSE(gs.dataFolderWritable()) << "the other folder still can't be written";
    registry->noteFolderWritable(second, true);
    pump();
    EXPECT_TRUE(gs.dataFolderWritable());
    // One change when the first folder failed and one when the second recovered. The recovery of
    // the first alone changes nothing, as the flag covers both folders.
    EXPECT_EQ(changes, 2);

    // A later episode is told again; one before the windows exist, once they do.
    gs.setViews(nullptr);
    // With no views set the alert can't be shown, so the count stays at 1. It is kept and appears
    // as soon as setViews() gets the views, without another pump().
    registry->noteFolderWritable(first, false);
    pump();
    EXPECT_EQ(views.alerts.size(), 1u);
    gs.setViews(&views);
    EXPECT_EQ(views.alerts.size(), 2u);
}

TEST_F(GlobalStateViewModelTest, AFolderWhoseIndexCantBeReadIsNamedAndNeverToldThatSearchWorksAsBefore) {
    auto& gs = start();
    const fs::path first = home.scratch() / "Belege";
    const fs::path second = home.scratch() / "Scans";
    // at() throws when the alert is missing, so a wrong index ends the test instead of reading
    // past the end.
    const auto text = [&](std::size_t i) { return views.alerts.at(i).text.resolved(); };

    // Writes fail first: search still works, and the alert says so.
    registry->noteFolderWritable(first, false);
    pump();
    ASSERT_EQ(views.alerts.size(), 1u);
    EXPECT_NE(text(0).find("Search works as before"), std::string::npos) << text(0);
    // Then a search finds a shard of another folder that can't be read: told once more, naming it.
    registry->noteIndexReadable(second, false);
    // The same report twice must still give one alert.
    registry->noteIndexReadable(second, false);
    pump();
    // The failed writes are still going on, yet a folder that can't be read is told as well: the
    // first alert promised a working search, and that no longer holds.
    ASSERT_EQ(views.alerts.size(), 2u);
    EXPECT_EQ(text(1).find("Search works as before"), std::string::npos) << text(1);
    EXPECT_NE(text(1).find("\u201CScans\u201D"), std::string::npos) << text(1);
    EXPECT_NE(text(1).find("so its searches are incomplete"), std::string::npos) << text(1);

    // The first folder is fine again, but dataFolderWritable() also stays false while a folder
    // can't be read, in spite of its name.
    registry->noteFolderWritable(first, true);
    pump();
    EXPECT_FALSE(gs.dataFolderWritable()) << "a folder still can't be read";
    registry->noteIndexReadable(second, true);
    pump();
    EXPECT_TRUE(gs.dataFolderWritable());
    // Recovery itself brings no alert.
    EXPECT_EQ(views.alerts.size(), 2u);

    // A later episode in which neither folder can be read names both at once.
    registry->noteIndexReadable(first, false);
    // Both reports come before the pump(), so they end up in one alert, with both names and the
    // plural wording.
    registry->noteIndexReadable(second, false);
    pump();
    ASSERT_EQ(views.alerts.size(), 3u);
    EXPECT_NE(text(2).find("\u201CBelege\u201D, \u201CScans\u201D"), std::string::npos) << text(2);
    EXPECT_NE(text(2).find("so their searches are incomplete"), std::string::npos) << text(2);
}

TEST_F(GlobalStateViewModelTest, ALinkOpensOnlyAfterTheUserConfirmsAndOnlyWhenItIsAWebLink) {
    auto& gs = start();
    const std::string store = orv::OrvEndpoints::webStoreProductPage();
    // Each answer is the index of the button pressed, used up in the order of the alerts: 1 is
    // "Cancel", 0 is "Open Link".
    views.answers = {1, 0, 0};
    gs.showOpenLinkAlert("https://example.org/hilfe"); // "Cancel"
    gs.showOpenLinkAlert(store);                       // "Open Link"
    gs.showOpenLinkAlert("kein Link");                 // "Open Link", but nothing to open
    EXPECT_TRUE(views.alerts.empty()); // the alerts come on the next turn
    pump();
    ASSERT_EQ(views.alerts.size(), 3u);
    EXPECT_EQ(views.alerts[0].title.key, "Info");
    EXPECT_EQ(views.alerts[0].text.key, "An external link will be opened in your default browser.");
    EXPECT_EQ(views.alerts[0].buttons, (std::vector<std::string>{"Open Link", "Cancel"}));
    // Three alerts but one opened link: the first was cancelled, and the third was confirmed but
    // its text is no web link.
    ASSERT_EQ(views.opened.size(), 1u);
    EXPECT_EQ(views.opened[0], orv::campaignTaggedURL(store, orv::appShortVersionString()));
    // The line before would also pass if the tagging returned its input unchanged. This one makes
    // sure that the store link really was altered.
    EXPECT_NE(views.opened[0], store);
}
