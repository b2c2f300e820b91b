#include "FeedbackStoreHarness.hpp"

#include <nlohmann/json.hpp>

namespace {

using Route = testsupport::StandInSupportService::Route;

class FeedbackStoreReceiptsTest : public FeedbackStoreHarness {
protected:
    void SetUp() override { makeStore(); }

    /// A delivered ticket whose service announced `replies`.
    ula::Uuid ticketWithReplies(std::int64_t ticketID, std::vector<std::int64_t> replies) {
        // The service and the history get the same token, so requests made for this entry can be
        // matched to the ticket.
        const std::string token = "t" + std::to_string(ticketID);
        service.putTicket({.id = ticketID, .accessToken = token});
        return onMain([&] {
            const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::bug, "Fehler",
                                                     std::nullopt, {});
            const auto entry = store->history().recordSent(submission, ticketID, token);
            // Only ids are announced, without bodies, so the replies count as unread although none
            // has been loaded.
            store->history().apply(orv::FeedbackTicketUpdate{.id = ticketID, .agentMessageIDs = replies});
            return entry.id;
        });
    }

    // Looks the entry up again on each call, so the store gets its current state and not an older
    // copy.
    void seen(const ula::Uuid& entryID, std::vector<std::int64_t> ids) {
        onMain([&] { store->markRepliesSeen(ids, *store->history().entry(entryID)); });
    }

    std::vector<nlohmann::json> readBodies(std::int64_t ticketID) const {
        std::vector<nlohmann::json> bodies;
        for (const auto& r : service.requests("POST", "/tickets/" + std::to_string(ticketID) + "/read"))
            bodies.push_back(nlohmann::json::parse(r.body));
        return bodies;
    }

    std::size_t pending(const ula::Uuid& entryID) {
        return onMain([&] { return store->history().entry(entryID)->pendingReadReceipts.size(); });
    }
};

} // namespace

// Time runs as follows: 7 is seen at 0 s, 8 and 9 at 0.2 s, 10 at 1.7 s. At 3.6 s nothing has been
// sent, and at 3.7 s, two seconds after the last new marking, the flush starts. Ids 7 to 9 share a
// second and one request; 10 falls in a later second and gets its own.
TEST_F(FeedbackStoreReceiptsTest, RepliesSeenInOneSecondGoInOneRequestTwoSecondsInTwo) {
    const auto entry = ticketWithReplies(42, {7, 8, 9, 10, 11});
    seen(entry, {7});
    advance(0.2);
    seen(entry, {8, 9});
    advance(1.5);
    seen(entry, {10, 99}); // 99 is no reply of this ticket
    seen(entry, {10});     // already seen
    advance(1.9);
    EXPECT_TRUE(readBodies(42).empty()) << "a new marking restarts the two-second wait";
    advance(0.1);
    // The timer starts this flush and offers no completion to await, so the test polls until no
    // receipt is pending.
    waitFor([&] { return store->history().entry(entry)->pendingReadReceipts.empty(); });

    const auto bodies = readBodies(42);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["message_ids"], nlohmann::json({7, 8, 9}));
    // 3.7 s before now is the moment 7 was marked: the request carries the time of reading, not of
    // sending.
    EXPECT_EQ(bodies[0]["read_at"], orv::feedbackTimestampText(time.clock.wallNow() - std::chrono::milliseconds(3700)));
    EXPECT_EQ(bodies[0]["access_token"], "t42");
    EXPECT_EQ(bodies[1]["message_ids"], nlohmann::json({10}));
    EXPECT_EQ(onMain([&] { return store->history().entry(entry)->unreadReplyIDs(); }), (std::set<std::int64_t>{11}));
}

TEST_F(FeedbackStoreReceiptsTest, RefusedGroupsAreDroppedMissingTicketsKeptAndServerTroubleStopsTheFlush) {
    const auto first = ticketWithReplies(3, {1, 2});
    const auto second = ticketWithReplies(2, {3});
    const auto third = ticketWithReplies(1, {4});
    seen(first, {1});
    // One second separates the markings of replies 1 and 2, so ticket 3 has two groups. It is also
    // shorter than the two-second wait, so no timer has flushed the first group yet.
    advance(1.0);
    seen(first, {2});
    seen(second, {3});
    seen(third, {4});
    // History order is newest first: ticket 1, 2, 3.
    service.script(Route::read, 400); // ticket 1: dropped for good
    service.script(Route::read, 404); // ticket 2: kept, its entry skipped
    service.script(Route::read, 503); // ticket 3, first group: the flush stops
    await([&](auto done) { store->flushReadReceipts(done); });

    EXPECT_EQ(pending(third), 0u);
    EXPECT_EQ(pending(second), 1u);
    EXPECT_EQ(pending(first), 2u) << "nothing after the 503 was tried";
    EXPECT_EQ(service.requests("POST", "/tickets/3/read").size(), 1u);

    // Receipts are still pending here, so an unchanged request count shows that being offline held
    // them back, not a lack of work.
    const auto sent = service.requests().size();
    onMain([&] { connectivity->set(false); });
    await([&](auto done) { store->flushReadReceipts(done); });
    EXPECT_EQ(service.requests().size(), sent) << "offline: no request";
}

TEST_F(FeedbackStoreReceiptsTest, ARefusedAccountTokenIsRetriedWithTheTicketTokenAlone) {
    *accountToken = "stale-account-token";
    const auto entry = ticketWithReplies(42, {7});
    // The store was built in SetUp before the token was set. Its token provider reads through the
    // shared pointer, so the new value is visible to it by now.
    onMain([&] { store->refreshAuthentication(); });
    seen(entry, {7});
    await([&](auto done) { store->flushReadReceipts(done); });

    const auto requests = service.requests("POST", "/tickets/42/read");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer stale-account-token");
    EXPECT_EQ(requests[1].header("authorization"), "");
    EXPECT_EQ(pending(entry), 0u);
}

TEST_F(FeedbackStoreReceiptsTest, AnAnswerIsPostedAndTheTicketRefreshed) {
    const auto entry = ticketWithReplies(42, {});
    bool delivered = false;
    // The completion runs on the main executor while await() blocks this thread, so writing to the
    // local flag by reference is fine.
    await([&](auto done) {
        store->sendReply("   ", *store->history().entry(entry), [&, done](bool ok) {
            delivered = ok;
            done();
        });
    });
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(onMain([&] { return store->entryErrors().empty(); })) << "a blank answer records no error";

    // Put on the service but not announced to the store: the loaded reply counted below can only
    // come from the refresh that follows a delivered answer.
    service.addAgentMessage(42, "Noch Fragen?", "2023-11-14T23:00:00Z");
    await([&](auto done) {
        store->sendReply(" Danke! ", *store->history().entry(entry), [&, done](bool ok) {
            delivered = ok;
            done();
        });
    });
    EXPECT_TRUE(delivered);
    const auto posts = service.requests("POST", "/tickets/42/messages");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posts[0].body), (nlohmann::json{{"body", "Danke!"}, {"access_token", "t42"}}));
    EXPECT_EQ(onMain([&] { return store->history().entry(entry)->replies.size(); }), 1u);

    onMain([&] { connectivity->set(false); });
    await([&](auto done) {
        store->sendReply("Offline", *store->history().entry(entry), [done](bool) { done(); });
    });
    // at() throws if no error was recorded for the entry, so a missing error fails the test as
    // well.
    EXPECT_EQ(onMain([&] { return store->entryErrors().at(entry); }), orv::FeedbackError::offline());
}

TEST_F(FeedbackStoreReceiptsTest, AFailedMessageRequestLeavesTheEntryAsItWasAndShowsTheError) {
    const auto entry = ticketWithReplies(42, {});
    const auto before = onMain([&] { return *store->history().entry(entry); });
    // Scripted for one request: this refresh fails at its messages step, and the next one succeeds
    // without further setup.
    service.script(Route::messages, 503);
    await([&](auto done) { store->refreshStatus(*store->history().entry(entry), done); });
    // Comparing the whole entry shows that no part of a half-finished refresh was applied.
    EXPECT_EQ(onMain([&] { return *store->history().entry(entry); }), before);
    EXPECT_EQ(onMain([&] { return store->entryErrors().at(entry); }), orv::FeedbackError::serverUnavailable(503));

    await([&](auto done) { store->refreshStatus(*store->history().entry(entry), done); });
    EXPECT_TRUE(onMain([&] { return store->entryErrors().empty(); })) << "a successful refresh clears the error";
    EXPECT_TRUE(onMain([&] { return store->refreshingEntryIDs().empty(); }));
}
