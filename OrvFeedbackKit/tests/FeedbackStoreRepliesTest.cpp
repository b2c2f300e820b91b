/*
 * Tests how the store decides when to ask support for replies, and what it does with the answer. A
 * gate first names a reason to skip or lets the check through; the check then sends one request
 * for the watched tickets, updates the history, reports its outcome and sets the time of the next
 * one. Last check time, failure count, backoff and server pause are shared state in the store, so
 * the order of steps within a test matters. Time moves only by the manual clock, which lets days
 * pass at once.
 */
#include "FeedbackStoreHarness.hpp"

#include <nlohmann/json.hpp>

namespace {

using Route = testsupport::StandInSupportService::Route;
using Trigger = orv::ReplyCheckTrigger;
using Outcome = orv::FeedbackReplyCheckReport::Outcome;

class FeedbackStoreRepliesTest : public FeedbackStoreHarness {
protected:
    // The interval of 7200 s is the longest one the tests below expect for an open ticket.
    void SetUp() override { makeStore(7200); }

    /// A delivered ticket with its token in the history and at the stand-in.
    /// `answered`: support replied after the feedback was sent.
    std::int64_t seed(std::int64_t ticketID, const std::string& status = "open", bool answered = false,
                      bool withToken = true) {
        const std::string token = "t" + std::to_string(ticketID);
        service.putTicket({.id = ticketID, .accessToken = token, .status = status});
        onMain([&] {
            const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::technical,
                                                     "Frage " + std::to_string(ticketID), std::nullopt,
                                                     {"trovix", "Trovix", "2.1", "210", "linux", "Debian", "direct", "de"});
            store->history().recordSent(submission, ticketID, withToken ? std::optional(token) : std::nullopt);
            // The new ticket has no support activity yet, so it counts as waiting for support
            // unless the block below adds some.
            orv::FeedbackTicketUpdate update{.id = ticketID, .status = status};
            // The clock stands still during seeding, so the answer is dated one second later; at
            // the same instant it would not be newer than the feedback itself.
            if (answered)
                update.lastAgentMessageAt = orv::feedbackTimestampText(store->now() + std::chrono::seconds(1));
            store->history().apply(update);
        });
        return ticketID;
    }

    // Runs a check to its end and returns its report. If the store ends the check without
    // reporting, the ticket count keeps the value -1 set here, which no real report would have.
    orv::FeedbackReplyCheckReport check(Trigger trigger) {
        orv::FeedbackReplyCheckReport report;
        report.trigger = trigger;
        report.tickets = -1;
        onMain([&] { store->onReplyCheck = [&](const auto& r) { report = r; }; });
        await([&](auto done) { store->checkForReplies(trigger, done); });
        // The callback refers to the local report, so it has to be removed before this method
        // returns.
        onMain([&] { store->onReplyCheck = nullptr; });
        return report;
    }

    // Asks the gate without sending anything, so repeated calls leave the last check time as it
    // was.
    std::optional<std::string> skip(Trigger trigger) {
        return onMain([&] { return store->replyCheckSkipReason(trigger, store->now()); });
    }

    std::size_t updateRequests() const { return service.requests("POST", "/tickets/updates").size(); }
};

} // namespace

TEST_F(FeedbackStoreRepliesTest, TheGateSkipsRequestsByTriggerFollowUpAndElapsedTime) {
    // With an empty history there is nothing to ask about, not even at launch.
    EXPECT_EQ(skip(Trigger::launch), "no-tickets");
    seed(1, "open", true);
    EXPECT_EQ(skip(Trigger::launch), std::nullopt);
    EXPECT_EQ(check(Trigger::launch).outcome, Outcome::ok);
    // The launch check runs once per store, whatever time has passed since.
    EXPECT_EQ(skip(Trigger::launch), "launch-done");
    EXPECT_EQ(skip(Trigger::activation), "not-waiting") << "the only ticket is answered";

    struct Step {
        double advanceTo; // seconds after the last check
        Trigger trigger;
        std::optional<std::string> reason;
    };
    // Answered tickets: connectivity checks at most every 900 s; form checks every 30 s.
    for (const Step& s : {Step{20, Trigger::viewAppeared, "throttled"}, Step{600, Trigger::connectivity, "throttled"},
                          Step{1000, Trigger::connectivity, std::nullopt}}) {
        // Steps are given as time since the last check, so only the difference is added: 20 s,
        // then 580 s, then 400 s. The gate queries between them do not reset that time.
        const double since = onMain([&] {
            return std::chrono::duration<double>(store->now() - *store->lastReplyCheckAt()).count();
        });
        advance(s.advanceTo - since);
        EXPECT_EQ(skip(s.trigger), s.reason) << orv::rawValue(s.trigger) << " at " << s.advanceTo;
    }

    // A waiting ticket makes activation checks possible again. The manual check restarts the
    // elapsed time: at 100 s activation is still throttled, at 130 s it passes.
    seed(2); // waiting for support
    EXPECT_EQ(check(Trigger::manual).outcome, Outcome::ok);
    advance(100);
    EXPECT_EQ(skip(Trigger::activation), "throttled");
    EXPECT_EQ(skip(Trigger::menuOpened), "throttled");
    advance(30);
    EXPECT_EQ(skip(Trigger::activation), std::nullopt);

    onMain([&] { connectivity->set(false); });
    // Being offline stops even a manual check, which the throttling and backoff rules let through.
    EXPECT_EQ(skip(Trigger::manual), "offline");
}

TEST_F(FeedbackStoreRepliesTest, AClosedTicketIsWatchedByLaunchAndFormChecksOnlyForThirtyDays) {
    seed(1, "closed", true);
    advance(10 * 86400);
    EXPECT_EQ(onMain([&] { return store->nextReplyCheckAt(); }), std::nullopt) << "a closed ticket has no interval";
    EXPECT_EQ(skip(Trigger::activation), "not-waiting");
    EXPECT_EQ(skip(Trigger::connectivity), "nothing-open");
    // Manual checks pass over closed tickets too, so -1 from the helper means that no report came.
    EXPECT_EQ(check(Trigger::manual).tickets, -1) << "no candidates: no report";
    EXPECT_EQ(updateRequests(), 0u);
    advance(30);
    EXPECT_EQ(check(Trigger::viewAppeared).tickets, 1);
    // Together with the 10 days above this makes 31 days since the last activity, past the limit,
    // so a launch check finds no ticket either.
    advance(21 * 86400);
    EXPECT_EQ(skip(Trigger::launch), "no-tickets");
}

TEST_F(FeedbackStoreRepliesTest, IntervalsFollowTheAgeOfTheUsersLastMessage) {
    seed(1);
    const auto base = onMain([&] { return store->entries()[0].sentAt; });
    struct Case {
        double userMessageAge;
        double expected;
    };
    // A waiting ticket is asked about less often as it ages: every 1800 s at two hours, 3600 s at
    // two days, and the configured 7200 s at eight days.
    for (const Case c : {Case{2 * 3600, 1800}, Case{2 * 86400, 3600}, Case{8 * 86400, 7200}}) {
        const double ageNow = onMain([&] { return std::chrono::duration<double>(store->now() - base).count(); });
        advance(c.userMessageAge - ageNow);
        EXPECT_EQ(onMain([&] { return store->replyCheckInterval(store->entries()[0]); }), c.expected)
            << c.userMessageAge;
    }
    // This ticket is brand new but already answered, so it gets the long interval at once and its
    // age plays no part.
    seed(2, "open", true);
    EXPECT_EQ(onMain([&] { return store->replyCheckInterval(*store->history().entry(std::int64_t{2})); }), 7200);
}

TEST_F(FeedbackStoreRepliesTest, OnlyServerPausesBetweenTenMinutesAndADayAreTaken) {
    seed(1);
    // 300 s is below the lower bound of 600 s and 90000 s is above the upper one of 86400 s, so
    // both are ignored. 1200 s lies between them and comes last because the check after the loop
    // builds on it.
    for (const auto& [advised, taken] : std::vector<std::pair<int, std::optional<double>>>{
             {300, std::nullopt}, {90000, std::nullopt}, {1200, 1200.0}}) {
        service.setPollAfter(advised);
        check(Trigger::manual);
        EXPECT_EQ(onMain([&] { return store->serverPollAfter(); }), taken) << advised;
    }
    // Both times are read in one visit to the main executor, so they belong to the same check.
    const auto [next, last] = onMain([&] { return std::pair{*store->nextReplyCheckAt(), *store->lastReplyCheckAt()}; });
    EXPECT_EQ(next - last, std::chrono::seconds(1200)) << "the server's pause wins over the 1800 s interval";
}

TEST_F(FeedbackStoreRepliesTest, FailuresBackOffExponentiallyUpToSixHoursAndASuccessResets) {
    seed(1);
    service.failAlways(Route::updates, 503);
    std::vector<double> backoffs;
    // Manual checks ignore the backoff, so seven failures can follow one another without moving
    // the clock.
    for (int i = 0; i < 7; ++i) {
        const auto report = check(Trigger::manual);
        EXPECT_EQ(report.outcome, Outcome::failed);
        EXPECT_EQ(report.failedStatus, 503);
        backoffs.push_back(onMain([&] {
            return std::chrono::duration<double>(*store->replyCheckBackoffUntil() - store->now()).count();
        }));
        EXPECT_EQ(skip(Trigger::timer), "backoff");
    }
    // The wait doubles from 900 s with each failure. The sixth would be 28800 s and is held at
    // 21600 s, as is the seventh.
    EXPECT_EQ(backoffs, (std::vector<double>{900, 1800, 3600, 7200, 14400, 21600, 21600}));
    service.failAlways(Route::updates, std::nullopt);
    EXPECT_EQ(check(Trigger::manual).outcome, Outcome::ok);
    EXPECT_EQ(onMain([&] { return store->consecutiveReplyCheckFailures(); }), 0);
    EXPECT_EQ(onMain([&] { return store->replyCheckBackoffUntil(); }), std::nullopt);
}

TEST_F(FeedbackStoreRepliesTest, AManualCheckIgnoresBackoffButNotARateLimit) {
    seed(1);
    service.script(Route::updates, 503);
    check(Trigger::manual);
    // The same failure that holds back a timer check leaves a manual one free to run.
    EXPECT_EQ(skip(Trigger::manual), std::nullopt);
    service.script(Route::updates, 429, "600");
    EXPECT_EQ(check(Trigger::manual).outcome, Outcome::rateLimited);
    EXPECT_EQ(skip(Trigger::manual), "rate-limited");
    // The answer gave 600 s, and the block ends exactly when they have passed.
    advance(600);
    EXPECT_EQ(skip(Trigger::manual), std::nullopt);
}

TEST_F(FeedbackStoreRepliesTest, A401WithoutTicketTokensEndsOkWithNothingUpdated) {
    *accountToken = "refused-account-token";
    seed(1, "open", false, false);
    const auto before = entryAt(0);
    // The account token is refused and the entry has no ticket token, so there is nothing to retry
    // with. The check still counts as ok, so no failure is recorded for it.
    const auto report = check(Trigger::manual);
    EXPECT_EQ(report.outcome, Outcome::ok);
    EXPECT_EQ(updateRequests(), 1u) << "no second request without references";
    EXPECT_EQ(entryAt(0), before);
}

TEST_F(FeedbackStoreRepliesTest, A404FallsBackToRefreshingAtMostTenTicketsOneByOne) {
    for (std::int64_t id = 1; id <= 12; ++id) seed(id);
    service.script(Route::updates, 404);
    const auto report = check(Trigger::manual);
    EXPECT_EQ(report.outcome, Outcome::legacyFallback);
    // The report counts the 12 tickets the check was about, not the 10 that were refreshed.
    EXPECT_EQ(report.tickets, 12);
    std::set<std::string> refreshed;
    // Message requests are left out and the query is cut off, so the set holds one path per
    // refreshed ticket. With 12 to 3 refreshed, tickets 2 and 1 are left over.
    for (const auto& request : service.requests())
        if (request.method == "GET" && request.target.find("/messages") == std::string::npos)
            refreshed.insert(request.target.substr(0, request.target.find('?')));
    EXPECT_EQ(refreshed.size(), 10u);
    EXPECT_TRUE(refreshed.contains("/tickets/12")) << "the newest first";
    EXPECT_FALSE(refreshed.contains("/tickets/1"));
}

TEST_F(FeedbackStoreRepliesTest, ReconnectingClearsAnOfflineBackoffButNotAServersOne) {
    seed(1);
    onMain([&] { store->startReplyChecks(); });
    service.script(Route::updates, 503);
    check(Trigger::manual);
    // Going offline and back gives the store a reconnection to react to. The 503 came from a
    // server that was reached, so being online again says nothing about its recovery.
    onMain([&] {
        connectivity->set(false);
        connectivity->set(true);
    });
    EXPECT_TRUE(onMain([&] { return store->replyCheckBackoffUntil().has_value(); })) << "a server's backoff stays";

    // The old store is released before another one opens the same home, where ticket 1 is still
    // recorded.
    onMain([&] { store.reset(); });
    // A client that can't connect makes the offline error.
    {
        orv::FeedbackStore::Options options;
        options.connectivity = connectivity;
        auto unreachable = configuration(7200);
        unreachable.supportBaseURL = "http://127.0.0.1:1/";
        onMain([&] { store = orv::FeedbackStore::create(unreachable, options); });
    }
    EXPECT_EQ(check(Trigger::manual).outcome, Outcome::failed);
    EXPECT_TRUE(onMain([&] { return store->replyCheckBackoffUntil().has_value(); }));
    onMain([&] {
        connectivity->set(false);
        connectivity->set(true);
    });
    // This failure had no answer from a server, so reconnecting removes its cause: both the wait
    // and the failure count are cleared.
    EXPECT_EQ(onMain([&] { return store->replyCheckBackoffUntil(); }), std::nullopt);
    EXPECT_EQ(onMain([&] { return store->consecutiveReplyCheckFailures(); }), 0);
}

TEST_F(FeedbackStoreRepliesTest, AnnouncedRepliesAreFetchedCountedAndNotifiedOnce) {
    seed(42);
    const auto replyID = service.addAgentMessage(42, "Gelöst!", "2023-11-14T23:00:00Z");
    std::vector<std::vector<orv::FeedbackReplyNotice>> published;
    onMain([&] { store->addNewRepliesObserver([&](const auto& notices) { published.push_back(notices); }); });

    // One check does it all: the update announces the id, the message is fetched, the entry
    // becomes unread and the observer is called.
    const auto report = check(Trigger::manual);
    EXPECT_EQ(report.unreadCount, 1);
    EXPECT_EQ(onMain([&] { return store->unreadCount(); }), 1);
    const auto entry = entryAt(0);
    ASSERT_EQ(entry.replies.size(), 1u);
    EXPECT_EQ(entry.replies[0].body, "Gelöst!");
    ASSERT_EQ(published.size(), 1u);
    // The notice names the entry, the ticket, the new reply ids and the category's title, which is
    // "Question" for the technical category that seed() uses.
    EXPECT_EQ(published[0], (std::vector<orv::FeedbackReplyNotice>{{entry.id, 42, {replyID}, "Question"}}));
    EXPECT_NE(report.description().find("replies.check trigger=manual state=waiting tickets=1 result=ok unread=1"),
              std::string::npos)
        << report.description();

    // The reply is still unread, so this check shows that notices depend on what is new, not on
    // the unread count.
    check(Trigger::manual);
    EXPECT_EQ(published.size(), 1u) << "a reply is notified once, even while it stays unread";
    EXPECT_EQ(service.requests("GET", "/tickets/42/messages").size(), 1u) << "known replies are not fetched again";
}

TEST_F(FeedbackStoreRepliesTest, AnErrorForATicketSentWithoutTokenLeavesItAlone) {
    *accountToken = "account";
    service.setAcceptedBearer("account");
    // Neither ticket is known to the service.
    onMain([&] {
        const orv::FeedbackSubmission submission{ula::Uuid::random(), orv::FeedbackCategory::bug, "x", std::nullopt, {}};
        store->history().recordSent(submission, 5, std::nullopt);
        // The account token covers the ticket recorded without a token of its own, while this one
        // is sent with "t99". Both are unknown to the service, so the token is what separates the
        // two results.
        store->history().recordSent({ula::Uuid::random(), orv::FeedbackCategory::bug, "y", std::nullopt, {}}, 99, "t99");
    });
    check(Trigger::manual);
    EXPECT_TRUE(onMain([&] { return store->history().entry(std::int64_t{99})->isUnreachable; }))
        << "an unknown ticket sent with its token is unreachable";
    // Looked up by ticket number, hence the explicit integer type; the same method also takes an
    // entry's id.
    EXPECT_FALSE(onMain([&] { return store->history().entry(std::int64_t{5})->isUnreachable; }));
}

TEST_F(FeedbackStoreRepliesTest, TheSchedulerIsDroppedOnceTheLastClosedTicketIsThirtyDaysQuiet) {
    seed(1, "closed", true);
    onMain([&] { store->startReplyChecks(); });
    EXPECT_TRUE(onMain([&] { return store->replyScheduler() != nullptr; }));
    advance(29 * 86400);
    // Recording the original send time again changes the history without making the ticket any
    // newer, which gives the store an occasion to decide anew whether it still needs a scheduler.
    onMain([&] { store->history().recordUserMessage(store->entries()[0].id, store->entries()[0].sentAt); });
    platform::drainMainExecutor();
    EXPECT_TRUE(onMain([&] { return store->replyScheduler() != nullptr; })) << "29 days: still watched";
    // 29 + 2 = 31 days since the last activity, so the same step now has the opposite result.
    advance(2 * 86400);
    onMain([&] { store->history().recordUserMessage(store->entries()[0].id, store->entries()[0].sentAt); });
    platform::drainMainExecutor();
    EXPECT_TRUE(onMain([&] { return store->replyScheduler() == nullptr; })) << "31 days: no scheduler";
}

TEST_F(FeedbackStoreRepliesTest, ABlockedTimerAndAWakeHoldTheNextTimerBack) {
    seed(1);
    onMain([&] { store->startReplyChecks(); });
    EXPECT_EQ(check(Trigger::manual).outcome, Outcome::ok);
    onMain([&] { connectivity->set(false); });
    // A fresh waiting ticket has an interval of 1800 s, so this step reaches the timer set by the
    // check above.
    advance(1800); // the timer fires, offline
    const auto [firedAt, next] = onMain([&] { return std::pair{store->now(), *store->scheduledReplyCheckDate()}; });
    // Without a minimum wait, a check that is already overdue would be scheduled again at once,
    // for as long as the connection is gone.
    EXPECT_GE(next - firedAt, std::chrono::seconds(300)) << "a blocked timer check waits at least 300 s";

    onMain([&] { connectivity->set(true); });
    const auto wokeAt = onMain([&] {
        store->handleWake();
        return store->now();
    });
    // A wake also moves the next timer at least 30 s ahead, even when a check would be due sooner.
    EXPECT_GE(*onMain([&] { return store->replyScheduler()->fireDate(); }), wokeAt + std::chrono::seconds(30));
}

TEST_F(FeedbackStoreRepliesTest, ACancelledCheckReportsCancelledAndLetsTheLaunchCheckRunAgain) {
    seed(1);
    // The delay keeps the request open long enough for the cancellation to arrive before the
    // answer. The check() helper can't be used here, as it blocks until the check has ended.
    service.setSlowAnswers(std::chrono::milliseconds(200));
    std::optional<orv::FeedbackReplyCheckReport> report;
    bool finished = false;
    onMain([&] {
        store->onReplyCheck = [&](const auto& r) { report = r; };
        store->checkForReplies(Trigger::launch, [&] { finished = true; });
    });
    // Waits until the service has received the request, so the check is cancelled under way and
    // not before it began.
    waitFor([&] { return service.requests("POST", "/tickets/updates").size() == 1; });
    onMain([&] { store->cancelReplyCheck(); });
    waitFor([&] { return finished; });
    ASSERT_TRUE(onMain([&] { return report.has_value(); }));
    EXPECT_EQ(report->outcome, Outcome::cancelled);
    // A cancelled check leaves no time behind and does not use up the launch check, so the gate
    // lets another one through.
    EXPECT_EQ(onMain([&] { return store->lastReplyCheckAt(); }), std::nullopt);
    EXPECT_EQ(skip(Trigger::launch), std::nullopt);
    // The callback writes to a local of this test, while the store lives until the fixture is
    // destroyed.
    onMain([&] { store->onReplyCheck = nullptr; });
}
