/*
 * Tests the mail pane of the preferences on two levels. The text tests hand counts to free
 * functions and compare the lines that come back. The model tests run the pane's model over SQLite
 * tables in a temporary home, together with a real indexer object, while requests to the workers
 * are merely counted. A test first writes its records, then lets the model load or change them in
 * the background, and has to call settle() before it looks at the results. Timers advance by hand
 * through the fixture's time member.
 */
#include "Trovix/models/preferences/MailPaneModel.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/PreferencesPaneStates.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace {

using trovix::models::preferences::MailPaneModel;
using trovix::models::preferences::MailStatusLine;
namespace mail = trovix::mail;

// A fixed locale keeps the expected grouping independent of the machine's own settings.
const QLocale mailPaneEnglish(QLocale::English, QLocale::UnitedStates);

// The number replaces the placeholder and is grouped by the locale, while the status line further
// down keeps plain digits: 12345 becomes "12,345" here, but 1234 stays "1234" there.
TEST(MailPaneTextsTest, NumbersStatusLineAndAttachmentRows) {
    EXPECT_EQ(
        trovix::models::preferences::mailNumberText("__magic_placeholder__ fully indexed", 12345, mailPaneEnglish),
        "12,345 fully indexed");
    EXPECT_EQ(trovix::models::preferences::mailNumberText("__magic_placeholder__ fully indexed", 12345,
                                                          QLocale(QLocale::German, QLocale::Germany)),
              "12.345 fully indexed")
        << "the locale's grouping also without a translation";

    struct StatusCase {
        bool indexing;
        std::int64_t indexed, attachments;
        bool sourceOn;
        MailStatusLine::State state;
        const char* text;
        const char* counts;
    };
    // Running work comes first, even with the source off, as the fourth case shows. Otherwise
    // indexed mails mean up to date, and with none the switch decides between waiting and no line.
    // The counts stay empty at 0 indexed mails, and the bracket appears only with attachments:
    // 1234 and 56 give "1234 (56 w/ attachments)".
    const StatusCase statusCases[] = {
        {false, 0, 0, false, MailStatusLine::State::none, "", ""},
        {false, 0, 0, true, MailStatusLine::State::waitingForFirstSync, "Waiting for first sync", ""},
        {true, 1234, 56, true, MailStatusLine::State::indexing, "Indexing mail and attachments…",
         "1234 (56 w/ attachments)"},
        {true, 0, 0, false, MailStatusLine::State::indexing, "Indexing mail and attachments…", ""},
        {false, 1234, 0, true, MailStatusLine::State::upToDate, "Mail index up to date", "1234"},
    };
    for (const auto& c : statusCases) {
        trovix::mail::AppleMailIndexerState state;
        state.isIndexing = c.indexing;
        state.indexedCount = c.indexed;
        state.indexedAttachmentTextCount = c.attachments;
        const auto line = trovix::models::preferences::mailStatusLine(state, c.sourceOn);
        EXPECT_EQ(line.state, c.state) << c.indexed << " " << c.sourceOn;
        EXPECT_EQ(line.text, QString::fromUtf8(c.text));
        EXPECT_EQ(line.counts, QString::fromUtf8(c.counts)) << "plain digits, also in English";
    }

    struct AttachmentCase {
        trovix::mail::MailAttachmentCounts counts;
        std::vector<const char*> texts;
    };
    // A count of 0 gives no row. The fourth number, the backlog, has a row when it stands alone,
    // but in the third case the 500 left are not mentioned because other rows are shown.
    const AttachmentCase attachmentCases[] = {
        {{0, 0, 0, 0}, {}},
        {{0, 0, 0, 12}, {"Checking attachments of earlier mails: 12 left"}},
        {{12345, 3, 0, 500}, {"Searchable attachments: 12,345", "Reading attachments: 3"}},
        {{0, 0, 1, 0}, {"Attachments not yet downloaded by Apple Mail: 1"}},
    };
    for (const auto& c : attachmentCases) {
        const auto rows = trovix::models::preferences::mailAttachmentRows(c.counts, mailPaneEnglish);
        // An assertion that stops the test, since the loop below uses the row index on the
        // expected texts too.
        ASSERT_EQ(rows.size(), c.texts.size()) << c.counts.backlog;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].text, QString::fromUtf8(c.texts[i]));
    }
}

TEST(MailPaneTextsTest, OfficeNoticeAndCloudBlock) {
    struct Case {
        bool allowed;
        std::int64_t pendingOffice;
        trovix::mail::MailCloudJobStatusCounts jobs;
        const char* notice; ///< none: no notice box
        std::vector<const char*> cloudRows;
        bool retry;
    };
    // The notice and the cloud rows exclude each other. Without permission the notice shows if
    // attachments or pending jobs wait; failed jobs alone don't bring it up. With permission,
    // pending and uploading are added, so 1 + 2 gives "3 ... in cloud processing", and failed jobs
    // bring the error row and the retry.
    const Case cases[] = {
        {false, 4, {}, "4 Office attachments not searched — conversion on our server is off", {}, false},
        {false, 0, {.pending = 2}, "0 Office attachments not searched — conversion on our server is off", {}, false},
        {false, 0, {.failed = 5}, nullptr, {}, false},
        {true,
         7,
         {.pending = 1, .uploading = 2, .merged = 3},
         nullptr,
         {"3 Office attachments indexed (cloud)", "3 Office attachments in cloud processing"},
         false},
        {true, 0, {.failed = 5}, nullptr, {"5 Office attachments with cloud error — retry running"}, true},
    };
    for (const auto& c : cases) {
        const auto status =
            trovix::models::preferences::mailOfficeStatus(c.allowed, c.pendingOffice, c.jobs, mailPaneEnglish);
        // A null text in the table means that no notice is expected, so the line itself is
        // compared only when there is one.
        EXPECT_EQ(status.notice, c.notice != nullptr) << c.allowed << " " << c.pendingOffice;
        if (c.notice) {
            EXPECT_EQ(status.noticeLine, QString::fromUtf8(c.notice));
        }
        ASSERT_EQ(status.cloudRows.size(), c.cloudRows.size());
        for (std::size_t i = 0; i < c.cloudRows.size(); ++i)
            EXPECT_EQ(status.cloudRows[i].text, QString::fromUtf8(c.cloudRows[i]));
        EXPECT_EQ(status.retryShown, c.retry);
    }
}

/// A fresh home, the global state, a real mail indexer over the home's mail
/// index, and the model with recorded calls to the workers.
class MailPaneModelTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the indexer and the global state go before the
    // registry, the home and the time they work with. Keep that order when adding members.
    testsupport::QtManualTime<> time;
    testsupport::TempHome home;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    // Gets a plain pointer to the registry, so the shared pointer above has to outlive it.
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    // Empty until makeModel() sets it. The model's services reach the indexer through this member.
    std::unique_ptr<trovix::mail::AppleMailIndexer> indexer;
    // Counted by the services from makeModel(). For starts, nudges and cloudPasses the count is
    // all that happens; a refresh also reaches the real indexer.
    int starts = 0, nudges = 0, cloudPasses = 0, refreshes = 0;
    // What the model gets when it draws a number for an idle tick: 0 lets the tick read, the 3
    // used below doesn't.
    int draw = 0;

    void SetUp() override {
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        // The queue is pumped inside the condition, because the start of the global state needs
        // the main queue to finish. If it doesn't finish, the test body is not run.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return gs->asyncInitCompleted();
        }));
    }

    // Call it after the test has written its records and once per test. The indexer is made before
    // the services, which call into it, and its mail root lies in the scratch folder of the
    // temporary home.
    std::unique_ptr<MailPaneModel> makeModel() {
        trovix::mail::AppleMailIndexer::Options options;
        options.mailRoot = [this] { return home.scratch() / "Mail"; };
        options.defaults = &settings;
        indexer = std::make_unique<trovix::mail::AppleMailIndexer>(std::move(options));
        // The services are given by position. The last four take nothing and return nothing, so
        // two of them swapped would still compile and merely count the wrong thing.
        trovix::models::preferences::MailPaneServices services{
            [this] { return indexer->state(); },
            [this](std::function<void()> handler) { return indexer->observe(std::move(handler)); },
            [this] {
                ++refreshes;
                indexer->refreshCounts();
            },
            [this] { ++starts; },
            [this] { ++nudges; },
            [this] { ++cloudPasses; },
        };
        return std::make_unique<MailPaneModel>(trovix::state::mailPaneGlobalState(*gs), settings, std::move(services),
                                               [this] { return draw; });
    }

    /// Until the model's background work is done and its results are in.
    static void settle(MailPaneModel& model) {
        // Call this after each action that works in the background. A timeout is reported as a
        // failure but leaves only this function; the calling test goes on.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return !model.busy();
        }));
    }
};

/// A PDF attachment whose bytes the mail program has not fetched.
trovix::mail::MailAttachmentRef mailPanePdfPart() {
    trovix::mail::MailAttachmentRef part;
    part.partId = "2";
    part.name = "a.pdf";
    part.mimeType = "application/pdf";
    return part;
}

/// Wall time `days` before now.
platform::ManualClock mailPaneDaysAgo(int days) {
    // Counted back from the real clock, so that records written with this clock look old to code
    // that uses the present time. A day is taken as 24 hours.
    return platform::ManualClock(std::chrono::time_point_cast<platform::WallTime::duration>(
        std::chrono::system_clock::now() - std::chrono::hours(24 * days)));
}

// The records lie on both sides of the cleanup's limits. Of the empty mails, 40 days old, the one
// with ten tries goes and the one with nine stays; of the failed ones, 91 days goes and 89 days
// stays.
TEST_F(MailPaneModelTest, RepairsActOnTheMailIndexAndTheConversionJobs) {
    {
        // The block ends the stores used for writing before the model opens the same index.
        trovix::mail::MailFtsSqlite fresh;
        for (const char* id : {"ok-1", "ok-2", "ok-3"}) fresh.markSuccess(id, std::nullopt, std::nullopt, std::nullopt);
        auto fortyDays = mailPaneDaysAgo(40);
        trovix::mail::MailFtsSqlite old40(fortyDays);
        // Marking the same id again counts as another try, not as another mail: the nineteen calls
        // here leave the "2 mails without body" expected below.
        for (int i = 0; i < 10; ++i) old40.markEmpty("empty-10", std::nullopt, std::nullopt, "no body");
        for (int i = 0; i < 9; ++i) old40.markEmpty("empty-9", std::nullopt, std::nullopt, "no body");
        // Gives the mail that will be cleaned up an attachment row, to show that the row is
        // removed with it.
        old40.syncAttachments("empty-10", {mailPanePdfPart()}, 0);
        auto ninetyOne = mailPaneDaysAgo(91);
        trovix::mail::MailFtsSqlite old91(ninetyOne);
        old91.markFailed("failed-91a", std::nullopt, "broken");
        old91.markFailed("failed-91b", std::nullopt, "broken");
        auto eightyNine = mailPaneDaysAgo(89);
        trovix::mail::MailFtsSqlite(eightyNine).markFailed("failed-89", std::nullopt, "broken");
        trovix::mail::MailCloudJobsSqlite jobs;
        // Five jobs for one mail, told apart by file name, each marked as failed at once.
        for (int i = 0; i < 5; ++i)
            jobs.markFailed(*jobs.enqueue("ok-1", "sheet" + std::to_string(i) + ".docx", 100, "/nowhere"), "503");
    }
    auto model = makeModel();
    model->start();
    settle(*model);
    EXPECT_EQ(model->successText(), "3 fully indexed");
    // Two failures from 91 days ago and one from 89 days ago. After the cleanup only the latter is
    // left, hence the 1 further down.
    EXPECT_EQ(model->extractionErrorText(), "3 extraction errors");
    EXPECT_EQ(model->emptyBodyText(), "2 mails without body (retry running in background)");
    EXPECT_EQ(model->cloudJobCounts().failed, 5);

    model->cleanupStale();
    settle(*model);
    {
        // A store of its own reads the index directly, so the check doesn't rely on what the model
        // holds.
        trovix::mail::MailFtsSqlite check;
        const auto meta = check.loadAllMeta();
        ASSERT_TRUE(meta);
        std::set<std::string> ids;
        for (const auto& [id, record] : *meta) ids.insert(id);
        EXPECT_EQ(ids, (std::set<std::string>{"ok-1", "ok-2", "ok-3", "empty-9", "failed-89"}));
        EXPECT_TRUE(check.attachments("empty-10").empty()) << "the attachment rows go with the mail";
    }
    EXPECT_EQ(model->extractionErrorText(), "1 extraction errors");

    ASSERT_TRUE(model->retryEmptyBodiesEnabled());
    model->retryEmptyBodies();
    settle(*model);
    EXPECT_EQ(starts, 1) << "the indexer is asked to run";
    // The retry takes back the failed mail as well as the empty one. Neither is counted under any
    // of the three states now, and the successful ones are untouched.
    const auto statuses = trovix::mail::MailFtsSqlite().statusCounts();
    EXPECT_EQ(statuses.success, 3);
    EXPECT_EQ(statuses.empty + statuses.failed, 0);
    EXPECT_EQ(model->extractionErrorText(), "");
    EXPECT_FALSE(model->retryEmptyBodiesEnabled());

    // Consent withdrawn: the jobs are reset but nothing is sent.
    trovix::OfficeConversionConsent::revoke(settings);
    model->retryCloudJobs();
    settle(*model);
    // The reset and the sending are separate steps: the five failed jobs become pending again, but
    // without consent no cloud pass is requested.
    EXPECT_EQ(cloudPasses, 0);
    const auto counts = trovix::mail::MailCloudJobsSqlite().statusCounts();
    EXPECT_EQ(counts.pending, 5);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(model->cloudJobCounts().pending, 5) << "the counts are read again";
}

// Clearing has to work as a whole or not at all. The first attempt is made to fail halfway, the
// second runs without the obstacle, and index and cursor are compared after both.
TEST_F(MailPaneModelTest, AFailedClearingKeepsIndexAndCursorAndIsReported) {
    std::string databaseFile;
    {
        trovix::mail::MailFtsSqlite fts;
        fts.markSuccess("ok-1", std::nullopt, std::nullopt, std::nullopt);
        // The attachment row is needed for the failure: an SQLite trigger runs per deleted row, so
        // with an empty table the refusal would never come.
        fts.syncAttachments("ok-1", {mailPanePdfPart()}, 0);
        databaseFile = fts.fileUrl().string();
    }
    // A cursor other than 0, so that a reset can be told from a kept value.
    settings.set(trovix::mail::AppleMailIndexer::cursorKey, 4711);
    // The last table refuses deletes, so the clearing fails after it emptied the others.
    const auto exec = [&](const char* statement) {
        // A connection of its own, opened and closed per statement, so that the trigger is in the
        // file before the model's store deletes anything.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(databaseFile.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    exec("CREATE TRIGGER refuseClearing BEFORE DELETE ON mailFtsAttachments BEGIN SELECT RAISE(ABORT, 'no'); END");

    auto model = makeModel();
    int failures = 0;
    QObject::connect(model.get(), &MailPaneModel::clearFailed, [&] { ++failures; });
    model->clearMailIndex();
    settle(*model);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(settings.intValue(trovix::mail::AppleMailIndexer::cursorKey, 0), 4711);
    // The mail table was emptied before the error came, so a count of 1 shows that this deletion
    // was taken back.
    EXPECT_EQ(trovix::mail::MailFtsSqlite().statusCounts().success, 1);
    EXPECT_EQ(trovix::mail::MailFtsSqlite().attachments("ok-1").size(), 1u);

    exec("DROP TRIGGER refuseClearing");
    model->clearMailIndex();
    settle(*model);
    EXPECT_EQ(failures, 1);
    // The default of -1 makes sure that a 0 was really stored and the key not merely removed.
    EXPECT_EQ(settings.intValue(trovix::mail::AppleMailIndexer::cursorKey, -1), 0);
    EXPECT_EQ(trovix::mail::MailFtsSqlite().statusCounts().success, 0);
    EXPECT_EQ(model->successText(), "0 fully indexed");
}

TEST_F(MailPaneModelTest, RowRulesAndAttachmentSettings) {
    auto model = makeModel();
    using Row = MailPaneModel::Row;
    // The source is off in a fresh home, and every row that depends on it is disabled. The switch
    // itself has to stay usable, or the source could not be turned on.
    for (const Row row : {Row::statusLine, Row::detailsBox, Row::sizeLimit, Row::ocrImages, Row::ocrAllPages,
                          Row::plainAttachments, Row::emlAttachments, Row::officeAttachments, Row::accountButtons})
        EXPECT_FALSE(model->rowEnabled(row)) << static_cast<int>(row);
    EXPECT_TRUE(model->rowEnabled(Row::sourceToggle));

    EXPECT_EQ(model->sizeLimitMB(), 50);
    EXPECT_EQ(model->sizeLimitIndex(), 1);
    model->setSizeLimitMB(100);
    settle(*model);
    // Stored as a JSON number; a string "100" would not compare equal.
    EXPECT_EQ(settings.value(trovix::mail::MailIndexSettings::sizeLimitKey), nlohmann::json(100));
    EXPECT_EQ(nudges, 1);
    settings.set(trovix::mail::MailIndexSettings::sizeLimitKey, 75); // through the local API
    // 75 is none of the offered sizes, so no entry is selected. The pane must not replace it with
    // a neighbouring choice.
    EXPECT_EQ(model->sizeLimitIndex(), -1);
    EXPECT_EQ(model->sizeLimitMB(), 75) << "kept as stored";

    EXPECT_FALSE(model->attachmentSetting(trovix::mail::MailIndexSettings::ocrAllPagesKey));
    EXPECT_TRUE(model->attachmentSetting(trovix::mail::MailIndexSettings::officeAttachmentsKey));
    // Two changes in a row before settling: they must not be merged into one nudge. With the one
    // from the size limit that makes 3, so the direct write to the settings above added none.
    model->setAttachmentSetting(trovix::mail::MailIndexSettings::ocrAllPagesKey, true);
    model->setAttachmentSetting(trovix::mail::MailIndexSettings::officeAttachmentsKey, false);
    settle(*model);
    EXPECT_EQ(nudges, 3) << "one nudge per change";
    // Read through snapshot() to prove that the keys written by the pane arrive in the matching
    // fields.
    EXPECT_EQ(trovix::mail::MailIndexSettings::snapshot(settings).ocrAllPages, true);
    EXPECT_EQ(trovix::mail::MailIndexSettings::snapshot(settings).officeAttachments, false);
}

// Whether the onboarding appears depends on the sidebar entry, not on the stored switch. The test
// therefore brings the two out of step on purpose in its later part.
TEST_F(MailPaneModelTest, SourceSwitchGoesThroughTheOnboardingUnlessTheSidebarHasTheEntry) {
    auto model = makeModel();
    std::vector<trovix::models::sheets::ModalSheetViewStates> sheets;
    QObject::connect(gs.get(), &trovix::state::GlobalStateViewModel::presentModalSheetRequested,
                     [&](trovix::models::sheets::ModalSheetViewStates s, const auto&) { sheets.push_back(s); });
    // Looks at the sidebar anew on each call, so it can be used before and after a change.
    const auto hasMailEntry = [&] {
        const auto& items = gs->sidebarItems();
        return std::any_of(items.begin(), items.end(), [](const auto& item) {
            return item.sidebarItemType == trovix::models::sidebar::SidebarItemTypes::appleMailSource;
        });
    };

    model->setSourceEnabled(true);
    // The sheet is asked for with a short delay, so the clock has to move before the list is
    // compared.
    time.advance(0.1);
    EXPECT_EQ(sheets, std::vector{trovix::models::sheets::ModalSheetViewStates::mailOnboarding});
    EXPECT_FALSE(model->sourceEnabled()) << "flips back until the onboarding is completed";
    EXPECT_FALSE(hasMailEntry());

    gs->applyAppleMailSourceEnabled(true); // what the completed onboarding does
    EXPECT_TRUE(model->sourceEnabled());
    EXPECT_TRUE(model->rowEnabled(MailPaneModel::Row::accountButtons));
    model->setSourceEnabled(false);
    EXPECT_FALSE(hasMailEntry()) << "switching off removes the entry";

    // A sidebar that holds the entry while the source is off: on at once.
    gs->applyAppleMailSourceEnabled(true);
    // Written past the global state, which leaves the sidebar entry in place while the switch
    // reads off.
    settings.set(MailPaneModel::sourceEnabledKey, false);
    sheets.clear();
    model->setSourceEnabled(true);
    time.advance(0.1);
    EXPECT_TRUE(sheets.empty());
    EXPECT_TRUE(model->sourceEnabled());

    // Choosing the accounts again leads to the onboarding although the entry exists, and the
    // source stays on meanwhile.
    model->reconfigureAccounts();
    time.advance(0.1);
    EXPECT_EQ(sheets, std::vector{trovix::models::sheets::ModalSheetViewStates::mailOnboarding});
    EXPECT_TRUE(model->sourceEnabled());
}

// The draw is handed in by the test, so the one-in-six chance of an idle read becomes a fixed
// choice per tick.
TEST_F(MailPaneModelTest, OneTimerWhileShownAndIdleTicksReadOnOneInSix) {
    auto model = makeModel();
    const auto pending = [] { return platform::Scheduler::shared().pending(); };
    // Other timers may already be waiting in the shared scheduler, so the test compares with this
    // number instead of 0.
    const auto before = pending();
    // The second round shows that the model can be started again after a stop, and that no timer
    // is left over.
    for (int round = 0; round < 2; ++round) {
        model->start();
        model->start();
        EXPECT_EQ(pending(), before + 1) << "a second start replaces the timer";
        settle(*model);
        model->stop();
        EXPECT_EQ(pending(), before);
        EXPECT_FALSE(model->timerRunning());
    }

    model->start();
    settle(*model);
    // Reads up to this point don't count; from here each refresh belongs to a tick.
    refreshes = 0;
    draw = 3;
    time.advance(MailPaneModel::refreshInterval);
    settle(*model);
    EXPECT_EQ(refreshes, 0) << "idle, and the draw was not 0";
    draw = 0;
    time.advance(MailPaneModel::refreshInterval);
    settle(*model);
    EXPECT_EQ(refreshes, 1);
    // Work under way: every tick reads, whatever the draw.
    draw = 3;
    // A mail marked as successful whose attachments were not looked at yet counts as backlog, and
    // that is what makes the model see work under way.
    trovix::mail::MailFtsSqlite().markSuccess("ok-1", std::nullopt, std::nullopt, std::nullopt);
    model->reloadCounts();
    settle(*model);
    // A precondition for the rest: with no backlog the tick would be an idle one, and the draw of
    // 3 would suppress the read.
    ASSERT_EQ(model->indexer().attachmentCounts.backlog, 1);
    refreshes = 0;
    time.advance(MailPaneModel::refreshInterval);
    settle(*model);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(model->timerRunning());
}

} // namespace
