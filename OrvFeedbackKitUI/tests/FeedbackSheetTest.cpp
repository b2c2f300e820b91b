#include "OrvFeedbackKitUI/FeedbackSheet.hpp"
#include "OrvFeedbackKitUI/FeedbackTextBlock.hpp"
#include "OrvFeedbackKitUI/FeedbackViews.hpp"
#include "OrvFeedbackKitUI/FeedbackWindowActivity.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QScrollBar>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

namespace {

// The store exists before a test body starts, the sheet does not: a test calls showSheet() when it
// wants one, so replies and focus requests can be prepared first.
class FeedbackSheetTest : public ::testing::Test {
protected:
    void SetUp() override { makeStore(); }
    // The sheet uses the store, so it goes first. The pump then runs what is still queued while
    // the service, the clock and the home exist.
    void TearDown() override {
        sheet.reset();
        store.reset();
        testsupport::pumpMainQueue();
    }

    // Also called in the middle of a test to stand for a restart. Reset the old store before that:
    // the assignment below builds the new one first, so two stores would otherwise share one home
    // for a moment.
    void makeStore() {
        orv::FeedbackStore::Options options;
        options.connectivity = connectivity;
        // Fixed values keep the context independent of the machine that runs the tests.
        options.contextProvider = [] {
            return orv::FeedbackContext{"trovix", "Trovix", "2.1", "210", "linux", "Debian GNU/Linux 12",
                                        "direct", "en"};
        };
        store = orv::FeedbackStore::create(orv::FeedbackConfiguration("trovix", "Trovix", service.baseUrl(),
                                                                      service.baseUrl(), "trovix-linux/test", "direct",
                                                                      "support@example.org"),
                                           options);
    }

    void showSheet() {
        // The callbacks only take notes. The sheet therefore outlives a dismissal, and no mail
        // program or browser starts.
        sheet = std::make_unique<orv::ui::FeedbackSheet>(
            store, [this] { ++dismissed; }, [this](const std::string& url) { opened.push_back(url); });
        sheet->resize(560, 760);
        sheet->show();
        sheet->activateWindow();
        // Replies count as seen only in an active window, so the tests need a real activation
        // here. A failed ASSERT leaves this helper but not the calling test, which runs on and is
        // reported as failed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        settle();
    }

    /// Runs the event loop until `condition` holds (network answers come back through it).
    bool waitFor(const std::function<bool()>& condition) {
        // Real time, untouched by time.advance. The condition is tested before the deadline, so
        // one that already holds succeeds at once; after 30 s the result is false, which callers
        // turn into a failure with ASSERT_TRUE.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The condition may hold before the widgets have followed, so queued work gets its turn
        // before the caller checks them.
        settle();
        return true;
    }

    // Several rounds, because work run in one round can post more for the next.
    void settle() {
        for (int i = 0; i < 3; ++i) testsupport::pumpMainQueue();
    }

    // Needs a sheet, so call showSheet() first. Returns null when no descendant has both the name
    // and the type. Don't keep the pointer across a rebuild of the rows; look the widget up again.
    template <class T = QWidget> T* find(const QString& name) const { return sheet->findChild<T*>(name); }

    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    testsupport::StandInSupportService service;
    std::shared_ptr<orv::FixedConnectivity> connectivity = std::make_shared<orv::FixedConnectivity>(true);
    // Members are destroyed in reverse order, so the sheet would go before the store, and both
    // before the service and the clock, even without TearDown.
    std::shared_ptr<orv::FeedbackStore> store;
    std::unique_ptr<orv::ui::FeedbackSheet> sheet;
    int dismissed = 0;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(FeedbackSheetTest, SendsTheMessageAndShowsItInTheHistory) {
    showSheet();
    ASSERT_NE(find("orv-empty-title"), nullptr);
    auto* send = find<QPushButton>("feedback-send");
    ASSERT_NE(send, nullptr);
    // An empty message cannot be sent; the first typed text enables the button.
    EXPECT_FALSE(send->isEnabled());
    QTest::keyClicks(find("feedback-message"), "Search misses words after a hyphen");
    EXPECT_TRUE(send->isEnabled());
    // Sends with the keyboard from inside the text field, without touching the button.
    QTest::keyClick(find("feedback-message"), Qt::Key_Return, Qt::ControlModifier);

    // Waits for the store and the widget together, since the entry can exist before the sheet
    // shows the confirmation.
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && find("feedback-received"); }));
    const auto posted = service.requests("POST", "/feedback");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted.front().body.find("Search misses words after a hyphen"), std::string::npos);
    // The row's object name is derived from the entry's id, which is known only after the send.
    auto* row = find(QString::fromStdString(orv::ui::feedbackEntryAnchor(store->entries().front().id)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>("feedback-row-body")->text(), "Search misses words after a hyphen");
    EXPECT_EQ(row->findChild<orv::ui::OrvStatusBadge*>("feedback-row-badge")->text(), "Open");
    EXPECT_EQ(find<QPlainTextEdit>("feedback-message")->toPlainText(), "");
}

TEST_F(FeedbackSheetTest, AReplyShowsInItsCardAndCountsAsSeenAfterASecondInView) {
    showSheet();
    store->setMessage("The OCR skips rotated pages");
    store->send();
    // The ticket number comes with the service's answer, so an entry alone is not enough: the next
    // line dereferences it.
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && store->entries().front().ticketID; }));
    const auto ticket = *store->entries().front().ticketID;
    const auto replyID = service.addAgentMessage(ticket, "Fixed in the next build.", "2026-12-17T09:30:00Z");
    // Until this refresh the reply exists on the service alone; the store learns of it by asking.
    store->refreshStatus(store->entries().front());
    ASSERT_TRUE(waitFor([&] { return store->unreadCount() == 1 && find("feedback-show-reply"); }));

    // Ctrl+Alt+Down goes to the first unread reply: the entry opens and the card is highlighted.
    QTest::keyClick(find("feedback-message"), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    settle();
    const auto anchor = QString::fromStdString(orv::ui::feedbackReplyAnchor(replyID));
    auto* card = find<orv::ui::FeedbackReplyCard>(anchor);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isHighlighted());
    EXPECT_EQ(card->findChild<orv::ui::FeedbackTextBlock*>("feedback-reply-body")->text(), "Fixed in the next build.");
    ASSERT_NE(card->findChild<QLabel*>("feedback-reply-new"), nullptr);

    time.advance(0.15); // the scroll to the card
    settle();
    // By now 0.15 + 0.9 = 1.05 s have passed since the key press and the reply is still unread, so
    // the second is counted from the end of the scroll.
    time.advance(0.9);
    settle();
    EXPECT_EQ(store->unreadCount(), 1) << "seen only after a full second";
    // 0.9 + 0.1 s completes the full second in view.
    time.advance(0.1);
    settle();
    EXPECT_EQ(store->unreadCount(), 0);
    time.advance(2); // the read receipts' flush
    // Exactly one request: one reply seen gives one receipt.
    ASSERT_TRUE(
        waitFor([&] { return service.requests("POST", "/tickets/" + std::to_string(ticket) + "/read").size() == 1; }));
    // Stepping on: no more new replies, and the hint goes after 2.5 s.
    QTest::keyClick(find("feedback-message"), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    settle();
    EXPECT_EQ(find<QLabel>("feedback-navigation-hint")->text(), "No more new replies.");
    EXPECT_EQ(sheet->form()->lastAnnouncement(), "No more new replies.");
    time.advance(2.5);
    settle();
    EXPECT_TRUE(find<QLabel>("feedback-navigation-hint")->isHidden());
}

// A reply of 10 MB, one unbroken word: the history keeps its first 64 KiB, the
// card lays that out once per width, wrapped inside the sheet, and says the
// rest is in the ticket; the main thread answers a probe meanwhile.
TEST_F(FeedbackSheetTest, ATenMegabyteReplyIsKeptAndLaidOutBoundedAndTheWindowStaysFree) {
    showSheet();
    store->setMessage("The export stops halfway");
    store->send();
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && store->entries().front().ticketID; }));
    const auto ticket = *store->entries().front().ticketID;
    // 10u << 20 is 10,485,760 bytes without a space, so ordinary word wrapping finds no place to
    // break.
    const auto replyID =
        service.addAgentMessage(ticket, "Log:" + std::string(10u << 20, 'x') + " end", "2026-12-17T09:30:00Z");
    store->refreshStatus(store->entries().front());
    ASSERT_TRUE(waitFor([&] { return store->unreadCount() == 1 && find("feedback-show-reply"); }));
    // A copy, which the later comparisons can use whatever happens to the store's entries.
    const auto kept = store->entries().front().replies.at(0);
    EXPECT_TRUE(kept.bodyCut);
    EXPECT_LE(kept.body.size(), orv::maxReplyBodyBytes);
    EXPECT_TRUE(kept.body.starts_with("Log:xxx"));
    // 1u << 20 is 1 MiB, about a tenth of the reply, so the file cannot hold the full text.
    EXPECT_LT(std::filesystem::file_size(store->history().file()), 1u << 20) << "the history file stays small";

    // The probe: work posted from another thread while the reply opens, scrolls and the sheet is resized.
    std::atomic<bool> probed{false};
    // The flag turns true only when the main thread gets to its queue. Both lambdas refer to
    // locals of this test, so the wait for the flag further down must come before they go out of
    // scope.
    auto probe = std::async(std::launch::async, [&] { platform::mainExecutor().post([&] { probed = true; }); });
    QTest::keyClick(find("feedback-message"), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    settle();
    auto* card = find<orv::ui::FeedbackReplyCard>(QString::fromStdString(orv::ui::feedbackReplyAnchor(replyID)));
    ASSERT_NE(card, nullptr);
    auto* text = card->findChild<orv::ui::FeedbackTextBlock*>("feedback-reply-body");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), kept.body);
    auto* cut = card->findChild<QLabel*>("feedback-reply-cut");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->text(), "The rest of this reply is in the ticket.");
    EXPECT_EQ(sheet->width(), 560) << "the unbroken word wraps inside the sheet";
    // The card's right edge in the sheet's coordinates, so margins and the scroll position are
    // included.
    EXPECT_LE(card->mapTo(sheet.get(), QPoint(card->width(), 0)).x(), sheet->width());
    EXPECT_GT(text->height(), 20 * text->fontMetrics().height()) << "wrapped into many lines";
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Goes to the end and changes the width, which forces another layout of the long text while
    // the probe is pending.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    sheet->resize(640, 760);
    settle();
    ASSERT_TRUE(waitFor([&] { return probed.load(); }));
    probe.get();
    // A layout for each width the sheet's layouts try (with and without the
    // scroll bar, before and after the resize), never one per question.
    EXPECT_LE(text->layoutPasses(), 8);

    // What is copied is the text, without the break points that wrap it.
    text->selectAll();
    EXPECT_EQ(text->selectedText().toStdString(), kept.body);
}

TEST_F(FeedbackSheetTest, AnInactiveWindowNeverMarksARepliesSeen) {
    store->setMessage("Crash when exporting");
    store->send();
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && store->entries().front().ticketID; }));
    const auto ticket = *store->entries().front().ticketID;
    const auto replyID = service.addAgentMessage(ticket, "Which version?", "2026-12-17T09:30:00Z");
    store->refreshStatus(store->entries().front());
    ASSERT_TRUE(waitFor([&] { return store->unreadCount() == 1; }));
    // The focus request is made before a sheet exists; the sheet built next has to pick it up and
    // open the entry.
    store->open(store->latestUnreadFocus());
    showSheet();
    ASSERT_NE(find(QString::fromStdString(orv::ui::feedbackReplyAnchor(replyID))), nullptr)
        << "the focus request opened it";

    // Tells the form directly, so the result doesn't depend on the window manager.
    sheet->form()->setWindowIsActive(false);
    // Five times the second that would be enough in an active window.
    time.advance(5);
    settle();
    EXPECT_EQ(store->unreadCount(), 1);
    EXPECT_FALSE(store->isShowingReplies);
    // Takes effect within the call: the next check runs without settling first.
    sheet->form()->setWindowIsActive(true);
    EXPECT_TRUE(store->isShowingReplies);
    // A full second from the activation; the five inactive ones did not count.
    time.advance(1);
    settle();
    EXPECT_EQ(store->unreadCount(), 0);
}

TEST_F(FeedbackSheetTest, EscapeWritesTheDraftBeforeTheSheetCloses) {
    showSheet();
    QTest::keyClicks(find("feedback-message"), "half a thought");
    QTest::keyClick(find("feedback-message"), Qt::Key_Escape);
    // The callback merely counts, so the sheet still exists here and is taken down by hand below.
    EXPECT_EQ(dismissed, 1);
    // Stands for a restart: the new store shares nothing with the old but the home and the
    // service. No time is advanced after the typing, so the draft cannot depend on a delayed save.
    sheet.reset();
    store.reset();
    makeStore();
    EXPECT_EQ(store->message(), "half a thought");
}

TEST_F(FeedbackSheetTest, AFailedSendShowsItsBannerAndRecoversWithResend) {
    // The scripted 503 answers one request; the resend below then gets the normal answer.
    service.script(testsupport::StandInSupportService::Route::feedback, 503);
    showSheet();
    store->setMessage("Please add a dark icon");
    store->send();
    ASSERT_TRUE(waitFor([&] { return find("feedback-failure-banner") != nullptr; }));
    EXPECT_EQ(find<QLabel>("orv-banner-title")->text(), "Service unavailable");
    auto* mail = find<QPushButton>("feedback-failure-option-0");
    auto* resend = find<QPushButton>("feedback-failure-option-1");
    ASSERT_NE(resend, nullptr);
    EXPECT_EQ(resend->text(), "Resend");
    // The mail option goes through the sheet's URL callback and leaves the banner in place, so
    // Resend can still be clicked.
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().starts_with("mailto:support@example.org"));
    QTest::mouseClick(resend, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return find("feedback-received") != nullptr; }));
    EXPECT_EQ(find("feedback-failure-banner"), nullptr);
}

TEST(FeedbackWindowActivity, ActiveOnlyInFrontOfTheUser) {
    using F = orv::ui::FeedbackWindowFacts;
    // The first case meets all conditions. Each later one with facts differs from it in a single
    // field, which shows that any one of them is enough to make the window inactive. Missing facts
    // count as inactive too.
    const struct {
        std::optional<F> facts;
        bool active;
    } cases[] = {
        {F{true, true, false, true, true}, true},   {std::nullopt, false},
        {F{false, true, false, true, true}, false}, // another application in front
        {F{true, true, true, true, true}, false},   // minimised
        {F{true, true, false, false, true}, false}, // covered
        {F{true, true, false, true, false}, false}, // not the active window
        {F{true, false, false, true, true}, false}, // hidden
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(orv::ui::feedbackWindowIsActive(cases[i].facts), cases[i].active) << i;
}

TEST(FeedbackHistoryRowBadge, FollowsRepliesDeliveryAndStatus) {
    orv::FeedbackHistoryEntry entry;
    // Works the badge out again at each call, from the entry as it is by then.
    const auto badge = [&] { return orv::ui::FeedbackHistoryRow::badge(entry); };
    EXPECT_EQ(badge().text, "Sent");
    EXPECT_EQ(badge().kind, orv::ui::OrvBadgeKind::success);
    // The changes below pile up on one entry and nothing is reset, so each step also shows which
    // state wins over the earlier ones.
    entry.status = "waiting_user";
    EXPECT_EQ(badge().text, "Awaiting your reply");
    // A status without a text of its own is shown as it came, in the neutral kind.
    entry.status = "escalated";
    EXPECT_EQ(badge().text, "escalated");
    EXPECT_EQ(badge().kind, orv::ui::OrvBadgeKind::neutral);
    // The status is still "escalated": a failed delivery outranks it.
    entry.delivery = orv::FeedbackHistoryEntry::Delivery::failed;
    EXPECT_EQ(badge().text, "Not sent");
    // Delivery is still failed: a new reply outranks that as well.
    entry.replies.push_back({7, "hi", std::nullopt});
    EXPECT_EQ(badge().text, "New reply");
    EXPECT_EQ(badge().kind, orv::ui::OrvBadgeKind::brand);
}

TEST_F(FeedbackSheetTest, TheStatusDotBadgeAndMenuButtonFollowUnreadReplies) {
    // Declared before the dot, so it is destroyed after it.
    QPushButton statusButton("status");
    statusButton.resize(40, 24);
    orv::ui::FeedbackStatusItemBadge dot(store, &statusButton);
    orv::ui::FeedbackBadge badge(store);
    orv::ui::FeedbackMenuButton menuButton(store);
    ASSERT_NE(dot.dotView(), nullptr);
    // isHidden() asks for the dot's own state. isVisible() would be false throughout, because the
    // button it sits on is never shown.
    EXPECT_TRUE(dot.dotView()->isHidden());
    // The left edge is 40 - 1 - 7 = 32: a dot 7 wide that keeps one pixel free on the right, two
    // pixels below the top.
    EXPECT_EQ(dot.dotView()->geometry(), QRect(40 - 1 - 7, 2, 7, 7));
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(menuButton.text(), "Feedback & Support…");

    store->setMessage("Slow start with 40 folders");
    store->send();
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && store->entries().front().ticketID; }));
    service.addAgentMessage(*store->entries().front().ticketID, "Which disk?", "2026-12-17T09:30:00Z");
    store->refreshStatus(store->entries().front());
    ASSERT_TRUE(waitFor([&] { return store->unreadCount() == 1; }));
    EXPECT_FALSE(dot.dotView()->isHidden());
    EXPECT_FALSE(badge.isHidden());
    EXPECT_EQ(badge.count(), 1);
    EXPECT_EQ(menuButton.text(), "Feedback & Support (1)…");
    // The click leaves a focus request in the store, so it works without a sheet on screen.
    QTest::mouseClick(&menuButton, Qt::LeftButton);
    ASSERT_TRUE(store->focusRequest());
    EXPECT_EQ(store->focusRequest()->entryID, store->entries().front().id);

    // Detaching must also remove the view from the button, which the last check confirms by
    // searching its children.
    dot.attach(nullptr);
    EXPECT_EQ(dot.dotView(), nullptr);
    EXPECT_EQ(statusButton.findChild<orv::ui::FeedbackStatusDotView*>(), nullptr);
}

TEST_F(FeedbackSheetTest, OnlyTheFreeStandingViewHasASendRowOfItsOwn) {
    showSheet();
    // Searches the form alone; find() on the next line searches the whole sheet, action row
    // included.
    EXPECT_EQ(sheet->form()->findChild<QPushButton*>("feedback-send"), nullptr) << "the sheet's action row has it";
    EXPECT_NE(find("feedback-send"), nullptr);
    orv::ui::FeedbackView view(store);
    EXPECT_NE(view.form()->findChild<QPushButton*>("feedback-send"), nullptr);
}

TEST_F(FeedbackSheetTest, AReplyFromTheRowReachesTheTicketAndEmptiesTheField) {
    store->setMessage("Export stops at 1000 rows");
    store->send();
    ASSERT_TRUE(waitFor([&] { return store->entries().size() == 1 && store->entries().front().ticketID; }));
    const auto ticket = *store->entries().front().ticketID;
    // There is no reply to point at yet, so the last field stays empty and the focus names just
    // the entry.
    store->open(orv::FeedbackFocus{ula::Uuid::random(), store->entries().front().id, std::nullopt});
    showSheet();
    auto* field = find<QLineEdit>("feedback-reply-field");
    ASSERT_NE(field, nullptr) << "the focus request expanded the entry";
    auto* reply = find<QPushButton>("feedback-reply-button");
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(reply->isEnabled()) << "only white space";
    // Typed after the three spaces, which are still in the field.
    QTest::keyClicks(field, "It is a CSV export.");
    ASSERT_TRUE(reply->isEnabled());
    QTest::mouseClick(reply, Qt::LeftButton);
    // Looked up again: if sending rebuilds the row, the earlier pointer dangles.
    EXPECT_FALSE(find<QPushButton>("feedback-reply-button")->isEnabled()) << "while the reply is under way";
    const auto path = "/tickets/" + std::to_string(ticket) + "/messages";
    ASSERT_TRUE(waitFor([&] {
        // Can be null while the row is being rebuilt, hence the check before its text is read.
        auto* current = find<QLineEdit>("feedback-reply-field");
        return service.requests("POST", path).size() == 1 && current && current->text().isEmpty();
    }));
    EXPECT_NE(service.requests("POST", path).front().body.find("It is a CSV export."), std::string::npos);
}
