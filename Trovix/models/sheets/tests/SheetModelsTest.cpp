/*
 * Runs the sheet logic on a manual clock and against a host that records each request, so delays
 * can be checked to a fraction of a second without waiting. The code under test gets its readings
 * through lambdas over a test's local variables: a test changes the variable, advances the time,
 * and the next poll sees the new value. Expectations then compare the recorded calls, often just
 * before and exactly at a deadline. Real folders in a scratch area serve the cases where the
 * answer depends on the disk.
 */
#include "Trovix/models/sheets/DiskSpace.hpp"
#include "Trovix/models/sheets/FolderDropSelection.hpp"
#include "Trovix/models/sheets/ProcessingProgressModel.hpp"
#include "Trovix/models/sheets/SheetRouter.hpp"
#include "Trovix/models/sheets/tests/RecordingSheetHost.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace trovix::models::sheets;
using trovix::indexing::ProgressItem;
using trovix::models::sheets::ModalSheetViewStates;
namespace fs = std::filesystem;

// The fixture outlives the models a test body creates, so the host and the clock they refer to are
// still there when they are destroyed.
class SheetModelsTest : public ::testing::Test {
protected:
    /// A folder of the scratch area, with a document unless `empty`.
    fs::path folder(const std::string& name, bool empty = false) {
        const fs::path path = home.scratch() / name;
        fs::create_directories(path);
        // The temporary stream closes at the end of this statement, so the document is on disk
        // before a model looks at the folder.
        if (!empty) std::ofstream(path / "invoice.txt") << "Rechnung";
        return path;
    }

    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    trovix::models::sheets::testing::RecordingSheetHost host;
};

TEST_F(SheetModelsTest, EveryIdentifierSelectsItsSheet) {
    using S = ModalSheetViewStates;
    using C = SheetContent;
    const std::pair<S, std::string_view> table[] = {
        {S::invalid, "ProgressView"},
        {S::workFolderProcessing, "ModalSheetViewBusyWithProgress_v2"},
        {S::forceShowWorkFolderProcessing, "ModalSheetViewBusyWithProgress_v2"},
        {S::supportTicket, "FeedbackSheet"},
        {S::directContact, "DirectContactSheet"},
        {S::noSpaceLeftOnDisk, "ModalSheetViewNoSpaceLeftOnDisk"},
        {S::modalSheetServerConnectionLost, "ModalSheetServerConnectionLost"},
        {S::connectFolderToMobileApp, "EmptySheet"},
        {S::keyboardShortcuts, "ModalSheetKeyboardShortcuts"},
        {S::exludePathExtensionsFromIndex, "ModalSheetExcludeFileExtensionsFromIndexView"},
        {S::aiFolderSetup, "ModalSheetAiFolderSetup"},
        {S::aiFolderSetupPage2, "ModalSheetAiFolderSetupPage2"},
        {S::aiFolderSetupPage3, "ModalSheetAiFolderSetupPage3"},
        {S::aiFolderSetupPage4, "ModalSheetAiFolderSetupPage4"},
        {S::aiFolderSetupPageFinal, "ModalSheetAiFolderSetupFinalPage"},
        {S::modalSheetFolderDropActionSelection, "ModalSheetFolderDropActionSelection"},
        {S::mailOnboarding, "MailOnboardingSheet"},
    };
    // Holds as a completeness check while mailOnboarding is the last identifier and the values run
    // from 0 without gaps: 16 + 1 equals the 17 rows.
    ASSERT_EQ(std::size(table), static_cast<std::size_t>(S::mailOnboarding) + 1); // every identifier is listed
    for (const auto& [state, view] : table) EXPECT_EQ(sheetViewName(sheetContent(state)), view) << name(state);
    EXPECT_EQ(sheetContent(S::workFolderProcessing), C::processingProgress);
    EXPECT_EQ(sheetContent(S::connectFolderToMobileApp), C::empty);
}

TEST_F(SheetModelsTest, ProcessingSheetPollsEverySecondAndClosesAtTheFirstRefreshAfterTheWork) {
    const fs::path invoices = folder("Invoices");
    // Just added: nothing counted in yet, nothing running.
    ProcessingProgressModel::Snapshot engine{{{invoices, 0, 0, 0, 0.0}}, false};
    int requests = 0;
    ProcessingProgressModel model(host, [&] {
        ++requests;
        return engine;
    });
    model.start();
    EXPECT_EQ(requests, 1); // the first request as soon as the sheet shows
    EXPECT_EQ(model.displayValues(), engine.items);
    time.advance(0.9);
    EXPECT_EQ(requests, 1);
    time.advance(0.1);
    EXPECT_EQ(requests, 2);
    // The folder is unfinished, yet no job is pending and the busy flag is off, so nothing has
    // armed the closing. Armed too early, the sheet could go before the work begins.
    EXPECT_FALSE(model.closeOnProcessingComplete());

    // The pending job is what arms the sheet here; the busy flag is still off.
    engine = {{{invoices, 10, 0, 4, 0.4}}, true};
    time.advance(1);
    EXPECT_TRUE(model.closeOnProcessingComplete());
    // Every counted file is done, but a job still runs (a write, a page).
    engine = {{{invoices, 10, 3, 10, 0.99}}, true};
    time.advance(1);
    EXPECT_TRUE(host.calls.empty());

    // The work is done: the sheet goes at this refresh, while the busy flag
    // is still on and the folder's progress settles to 1 only seconds later.
    host.busy = true;
    // With 10 of 10 files done and no job pending, the next refresh closes the sheet. Neither the
    // progress of 0.99 nor the busy flag may hold it back.
    engine.documentJobsPending = false;
    time.advance(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
    EXPECT_FALSE(model.isPolling());
    const int requestsAtClose = requests;
    // A model still polling would make five more requests in this time and could ask to close
    // again.
    time.advance(5);
    EXPECT_EQ(requests, requestsAtClose);
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(SheetModelsTest, ProcessingSheetOpenedWhileNothingRunsStaysUntilWorkWasSeen) {
    const fs::path letters = folder("Letters");
    // No document job is pending in this whole test, so only the busy flag can show that work ran.
    // Until it does, refreshes over a finished folder leave the sheet open.
    ProcessingProgressModel::Snapshot engine{{{letters, 10, 0, 10, 1.0}}, false};
    ProcessingProgressModel model(host, [&] { return engine; });
    model.start();
    time.advance(5);
    EXPECT_FALSE(model.closeOnProcessingComplete());
    EXPECT_TRUE(host.calls.empty());

    // The busy flag alone arms it; an unfinished folder keeps it open.
    host.busy = true;
    engine.items = {{letters, 12, 1, 10, 0.8}};
    time.advance(1);
    EXPECT_TRUE(model.closeOnProcessingComplete());
    // The sheet is armed and the busy flag is off, but 10 of 12 files leave the folder unfinished.
    // At 12 of 12 it closes, although the progress is only 0.99.
    host.busy = false;
    time.advance(1);
    EXPECT_TRUE(host.calls.empty());
    engine.items = {{letters, 12, 1, 12, 0.99}};
    time.advance(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
}

TEST_F(SheetModelsTest, ProcessingRowsActiveAndUnfinished) {
    const fs::path withFiles = folder("Contracts");
    const fs::path empty = folder("Empty", true);
    const fs::path gone = home.scratch() / "Unplugged";
    struct Case {
        ProgressItem item;
        bool active;
        bool unfinished;
    };
    // The first row and the last two share the same numbers, 4 of 10 at 0.4; only the folder on
    // disk differs, so an empty or absent folder overrides the counts. Elsewhere either sign of
    // completion is enough: 10 of 10 at 0.9, or 1.0 at 4 of 10.
    const Case cases[] = {
        {{withFiles, 10, 0, 4, 0.4}, true, true},
        {{withFiles, 10, 0, 10, 0.9}, false, false}, // all counted files done, progress not settled yet
        {{withFiles, 0, 0, 0, 0.0}, false, true},   // nothing counted yet
        {{withFiles, 10, 3, 4, 1.0}, false, false},
        {{empty, 10, 0, 4, 0.4}, false, false},
        {{gone, 10, 0, 4, 0.4}, false, false}, // a folder that is gone counts as finished
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessingProgressModel::isActive(c.item), c.active) << c.item.searchableFolder;
        EXPECT_EQ(ProcessingProgressModel::hasUnfinishedFolder({c.item}), c.unfinished) << c.item.searchableFolder;
    }
    EXPECT_FALSE(ProcessingProgressModel::hasUnfinishedFolder({}));
}

TEST_F(SheetModelsTest, ProcessingSheetSignalsOnlyChangedRows) {
    std::vector<ProgressItem> items;
    ProcessingProgressModel model(host, [&] { return ProcessingProgressModel::Snapshot{items, false}; });
    int changes = 0;
    // Connected before start(), so a signal from the very first refresh would be counted too.
    QObject::connect(&model, &ProcessingProgressModel::displayValuesChanged, [&] { ++changes; });
    model.start();
    time.advance(1);
    EXPECT_EQ(changes, 0);
    // The first refresh after this finds a new row and signals; the second gets equal values and
    // stays silent.
    items = {{folder("A"), 3, 0, 1, 0.3}};
    time.advance(1);
    time.advance(1);
    EXPECT_EQ(changes, 1);
}

TEST_F(SheetModelsTest, DiskFullSheetAppearsWhenFreeSpaceFallsUnderTheLimit) {
    double freeGiB = 5.0;
    std::vector<bool> forced;
    DiskSpaceWatcher watcher(host, [&](bool force) {
        forced.push_back(force);
        return freeGiB;
    });
    watcher.start();
    EXPECT_TRUE(host.calls.empty());
    // The fall is noticed at a check, not when it happens, so nothing is recorded until the full
    // interval has passed.
    freeGiB = 1.5;
    time.advance(DiskSpaceWatcher::checkIntervalSeconds - 1);
    EXPECT_TRUE(host.calls.empty());
    time.advance(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"showModalSheet noSpaceLeftOnDisk"});
    time.advance(DiskSpaceWatcher::checkIntervalSeconds * 3); // still too little: no second request
    EXPECT_EQ(host.calls.size(), 1u);
    // 2.0 is not under the limit, so this check rearms the watcher, and the fall to 0.0 at the
    // next one brings the second request.
    freeGiB = 2.0;
    time.advance(DiskSpaceWatcher::checkIntervalSeconds);
    freeGiB = 0.0; // unreadable counts as none
    time.advance(DiskSpaceWatcher::checkIntervalSeconds);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_TRUE(std::all_of(forced.begin(), forced.end(), [](bool f) { return f; }));

    watcher.stop();
    // Repeats a recovery and a fall. With the low reading alone, a watcher still running would
    // stay quiet as well, and the unchanged count would prove nothing.
    freeGiB = 5.0;
    time.advance(DiskSpaceWatcher::checkIntervalSeconds);
    freeGiB = 1.0;
    time.advance(DiskSpaceWatcher::checkIntervalSeconds);
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(SheetModelsTest, RetryAfterDiskFullChecksAgainHalfASecondLater) {
    // 1.9 and 2.0 lie on either side of the limit: 2.0 is already enough and leads back to the
    // processing sheet.
    const std::pair<double, std::string> cases[] = {
        {1.9, "showModalSheet noSpaceLeftOnDisk"},
        {2.0, "showModalSheet workFolderProcessing"},
        {0.0, "showModalSheet noSpaceLeftOnDisk"},
    };
    for (const auto& [freeGiB, next] : cases) {
        host.calls.clear();
        std::vector<bool> forced;
        // The reading is taken after this call has returned. `forced` is held by reference and
        // must live until then, which the two advances below ensure within the same pass.
        retryAfterDiskFull(host, [&, freeGiB = freeGiB](bool force) {
            forced.push_back(force);
            return freeGiB;
        });
        EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
        time.advance(0.4);
        EXPECT_EQ(host.calls.size(), 1u);
        time.advance(0.1);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"closeSheet", next})) << freeGiB;
        EXPECT_EQ(forced, std::vector<bool>{true}); // the cache is bypassed
    }
}

TEST_F(SheetModelsTest, DropSelectionActsOnTheDroppedFolderAfterADelay) {
    const fs::path dropped = folder("Dropped");
    using M = MainCategorySelectionTypes;
    struct Case {
        M category;
        std::optional<fs::path> folder;
        std::vector<std::string> calls;
    };
    // The two folder categories ask nothing of the host when no folder was dropped, while
    // workFlows and autoReplyEmails act without one. The number after setUserinterfaceState is the
    // enum's integer value as the recording host writes it, so renumbering that enum changes these
    // strings.
    const Case cases[] = {
        {M::searchableFolder, dropped, {"addSearchableFolder " + dropped.string()}},
        {M::searchableFolder, std::nullopt, {}},
        {M::aiFolder, dropped, {"startAiFolderSetup " + dropped.string()}},
        {M::aiFolder, std::nullopt, {}},
        {M::workFlows, std::nullopt, {"setUserinterfaceState 3"}},
        {M::saveEmailAttachments, dropped, {"setUserinterfaceState 4"}},
        {M::autoReplyEmails, std::nullopt, {"setUserinterfaceState 5"}},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        // Set before the call, because the folder is not an argument of the selection but comes
        // from this shared place.
        droppedFolderUrl() = c.folder;
        handleDropSelection(host, c.category);
        time.advance(0.29);
        EXPECT_TRUE(host.calls.empty());
        time.advance(0.01);
        EXPECT_EQ(host.calls, c.calls) << static_cast<int>(c.category);
    }
    // The shared folder outlives the fixture and would otherwise be seen by later tests in the
    // same process.
    droppedFolderUrl().reset();
}

TEST_F(SheetModelsTest, OnlyPlainFoldersOfADropAreAdded) {
    const fs::path first = folder("First");
    const fs::path second = folder("Second", true);
    const fs::path document = home.scratch() / "scan.pdf";
    std::ofstream(document) << "%PDF-1.4";
    // A real directory with contents, so its absence from the result can't be put down to a
    // missing path.
    fs::create_directories(home.scratch() / "Viewer.app" / "Contents");
    EXPECT_EQ(droppedFoldersToAdd({document, first, home.scratch() / "Viewer.app", home.scratch() / "gone", second}),
              (std::vector<fs::path>{first, second}));
}

} // namespace
