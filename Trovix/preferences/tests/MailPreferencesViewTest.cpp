/*
 * Drives the mail preferences pane over a real indexer, a global state and the standard settings
 * store, with alerts answered by a recorder instead of a user. Set-up waits for the global state
 * to finish its asynchronous start before it makes the indexer, and the pane is then wired to that
 * indexer through callbacks. Two of the tests plant rows in the mail databases before they build a
 * pane. After showing it, the tests pump the main queue until the pane's model is idle and then
 * read widgets by object name.
 */
#include "Trovix/preferences/MailPreferencesView.hpp"
#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Alerts.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace mail = trovix::mail;
using trovix::models::preferences::MailPaneModel;

/// Answers every alert with its first button and keeps the titles.
struct MailPaneAlerts : ula::AlertPresenter {
    std::vector<std::string> titles;
    // The callback runs before present returns, so whatever the pane does on confirmation has
    // begun by the time a simulated click comes back.
    void present(const ula::Alert& alert, std::function<void(int)> answered) override {
        titles.push_back(alert.messageText);
        answered(0);
    }
    int runModal(const ula::Alert& alert) override {
        titles.push_back(alert.messageText);
        return 0;
    }
};

class MailPreferencesViewTest : public ::testing::Test {
protected:
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome styled;
    // Declared after styled, so the standard store is asked for once the scratch home is in place.
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    // The global state gets only a raw pointer to the registry. Being declared first, the registry
    // is destroyed after it.
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    std::unique_ptr<mail::AppleMailIndexer> indexer;
    MailPaneAlerts alerts;

    void SetUp() override {
        // The presenter is a raw pointer to a member of this fixture, so TearDown has to unset it
        // before the member is destroyed.
        ula::setAlertPresenter(&alerts);
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        // Each try pumps the main queue, so that work posted to the main thread can run during the
        // wait. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return gs->asyncInitCompleted();
        }));
        mail::AppleMailIndexer::Options options;
        // The root is worked out on each call and lies in the scratch home. SetUp doesn't create
        // the folder.
        options.mailRoot = [this] { return styled.home.scratch() / "Mail"; };
        options.defaults = &settings;
        indexer = std::make_unique<mail::AppleMailIndexer>(std::move(options));
    }
    void TearDown() override { ula::setAlertPresenter(nullptr); }

    std::unique_ptr<trovix::preferences::MailPreferencesView> makePane() {
        // The services are given by position: state, observation, refresh, then three callbacks
        // that do nothing. A change in the order of the struct's fields has to be followed here.
        trovix::models::preferences::MailPaneServices services{
            [this] { return indexer->state(); },
            [this](std::function<void()> handler) { return indexer->observe(std::move(handler)); },
            [this] { indexer->refreshCounts(); },
            [] {},
            [] {},
            [] {},
        };
        return std::make_unique<trovix::preferences::MailPreferencesView>(styled.style, *gs, settings,
                                                                          std::move(services));
    }

    // Waits until the model is idle. The assertion is fatal only to this helper: on a timeout the
    // failure is recorded and the calling test goes on.
    static void settle(trovix::preferences::MailPreferencesView& pane) {
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return !pane.model().busy();
        }));
    }
};

TEST_F(MailPreferencesViewTest, OffRowsStayVisibleButDisabledAndClearingStillWorks) {
    {
        // The inner scope destroys this writer before the pane is built. Its single message,
        // marked as a success, is what the pane later reports as "1 fully indexed" and as the
        // count "1".
        mail::MailFtsSqlite fts;
        mail::MailFtsSqlite::UpsertItem item;
        item.externalId = "ok-1";
        item.content = "Invoice";
        ASSERT_EQ(fts.upsertBatch({item}), std::vector<bool>{true});
        fts.markSuccess("ok-1", std::nullopt, std::nullopt, std::nullopt);
    }
    auto pane = makePane();
    pane->resize(700, 900);
    pane->show();
    settle(*pane);

    for (int tag : {9339, 9338, 9331, 9333, 9334, 9335, 9336, 9337}) {
        auto* row = pane->findChild<QWidget*>(QStringLiteral("row%1").arg(tag));
        ASSERT_NE(row, nullptr) << tag;
        EXPECT_TRUE(row->isVisible()) << tag;
        EXPECT_FALSE(row->isEnabled()) << tag;
    }
    EXPECT_TRUE(pane->findChild<QCheckBox*>("sourceToggle")->isEnabled());
    EXPECT_FALSE(pane->findChild<QCheckBox*>("mailIndexOcrAllPages")->isEnabled());
    EXPECT_FALSE(pane->findChild<QPushButton*>("reconfigureAccounts")->isEnabled());
    auto* clear = pane->findChild<QPushButton*>("clearMailIndex");
    ASSERT_TRUE(clear->isEnabled());
    EXPECT_EQ(pane->findChild<QWidget*>("successRow")->findChild<QLabel*>("text")->text(), "1 fully indexed");
    EXPECT_EQ(pane->findChild<QLabel*>("counts")->text(), "1");

    // A cursor of 99 makes the reset visible. The check below reads with the fallback -1, so its 0
    // must be a stored value and not a missing key.
    settings.set(mail::AppleMailIndexer::cursorKey, 99);
    QTest::mouseClick(clear, Qt::LeftButton);
    // The recorder has already confirmed the alert during the click; this waits for the clearing
    // that followed.
    settle(*pane);
    EXPECT_EQ(alerts.titles, std::vector<std::string>{"Clear mail index?"});
    EXPECT_EQ(settings.intValue(mail::AppleMailIndexer::cursorKey, -1), 0);
    EXPECT_EQ(pane->findChild<QWidget*>("successRow")->findChild<QLabel*>("text")->text(), "0 fully indexed");
    EXPECT_FALSE(pane->findChild<QLabel*>("counts")->isVisible());

    // Turning the source on (the onboarding done) enables the rows.
    gs->applyAppleMailSourceEnabled(true);
    testsupport::pumpMainQueue();
    EXPECT_TRUE(pane->findChild<QWidget*>("row9331")->isEnabled());
    EXPECT_TRUE(pane->findChild<QPushButton*>("reconfigureAccounts")->isEnabled());
    EXPECT_TRUE(pane->findChild<QCheckBox*>("sourceToggle")->isChecked());
}

TEST_F(MailPreferencesViewTest, TheOfficeNoticeOpensTheTermsAndConsentBringsTheCloudStatus) {
    {
        mail::MailCloudJobsSqlite jobs;
        // The first job stays queued and the second is marked failed. The status line below says
        // 1, so it counts the failed job and not both.
        jobs.enqueue("ok-1", "sheet.xlsx", 100, "/nowhere");
        jobs.markFailed(*jobs.enqueue("ok-2", "deck.pptx", 100, "/nowhere"), "503");
    }
    gs->applyAppleMailSourceEnabled(true);
    auto pane = makePane();
    pane->show();
    settle(*pane);
    auto* notice = pane->findChild<QWidget*>("officeNoticeBox");
    ASSERT_TRUE(notice->isVisible());
    // The two planted cloud jobs don't enter this number, which is 0 although both exist.
    EXPECT_EQ(notice->findChild<QLabel*>("noticeLine")->text(),
              "0 Office attachments not searched — conversion on our server is off");
    EXPECT_FALSE(pane->findChild<QPushButton*>("retryCloudJobs")->isVisible());

    // The refresh that showed the notice leaves its layout to the event loop's next pass, which comes before
    // anything is drawn; until then the button has no height and a click on it misses.
    auto* turnOn = pane->findChild<QPushButton*>("turnOnConversion");
    ASSERT_TRUE(testsupport::eventually([&] {
        testsupport::pumpMainQueue();
        return !turnOn->rect().isEmpty();
    }));
    QTest::mouseClick(turnOn, Qt::LeftButton);
    auto* terms = pane->findChild<trovix::preferences::CloudServiceLicenceAgreementView*>();
    ASSERT_NE(terms, nullptr);
    EXPECT_TRUE(terms->isVisible());

    // Consent is given through the settings and not by a click in the terms view, so the open pane
    // has to notice the change by itself.
    trovix::OfficeConversionConsent::accept(platform::Clock::system().wallNow(), settings);
    testsupport::pumpMainQueue();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(pane->findChild<QPushButton*>("retryCloudJobs")->isVisible());
    EXPECT_EQ(pane->findChild<QWidget*>("cloudRow3")->findChild<QLabel*>("text")->text(),
              "1 Office attachments with cloud error — retry running");
}

TEST_F(MailPreferencesViewTest, ShowingAndHidingTwiceLeavesOneTimerWhileShown) {
    auto pane = makePane();
    // The scheduler is shared, so the count is taken relative to a value read after the pane is
    // built but before it is shown; timers of other objects cancel out. A timer that survived
    // hiding would leave before + 1 where before is expected, and the second round would catch one
    // added on top.
    const auto pending = [] { return platform::Scheduler::shared().pending(); };
    const auto before = pending();
    for (int round = 0; round < 2; ++round) {
        pane->show();
        settle(*pane);
        EXPECT_EQ(pending(), before + 1);
        EXPECT_TRUE(pane->model().timerRunning());
        pane->hide();
        EXPECT_EQ(pending(), before);
    }
}

} // namespace
