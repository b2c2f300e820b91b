/*
 * Checks the feedback history as it is kept on disk: sent and failed submissions, ticket updates,
 * seen replies and the draft, with ticket tokens held in a separate secret store. Tests change a
 * history through its recording and applying calls, then look at its entries, at the raw file
 * text, or at a second history opened on the same file. That second one stands for a restart of
 * the app. A fixed clock makes the stored times comparable.
 */
#include "OrvFeedbackKit/FeedbackHistory.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const platform::WallTime historyTestNow{std::chrono::seconds(1'800'000'000)};

// A file that can't be opened gives an empty text, so finding nothing in the result doesn't by
// itself show that the file exists.
std::string historyTestFileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The default id is drawn anew at each call, so calls without an argument are different drafts.
// Pass an id to act on the same draft twice.
orv::FeedbackSubmission historyTestSubmission(ula::Uuid id = ula::Uuid::random()) {
    return {id, orv::FeedbackCategory::bug, "Absturz beim Öffnen", "anna@example.org",
            {"trovix", "Trovix", "2.1", "210", "linux", "Debian 12", "direct", "de"}};
}

class FeedbackHistoryTest : public ::testing::Test {
protected:
    // Each call builds a new history and a new token store over the same file. What a later one
    // knows must have come from disk.
    std::shared_ptr<orv::FeedbackHistory> open() {
        return std::make_shared<orv::FeedbackHistory>(orv::FeedbackHistory::defaultFile(),
                                                      std::make_shared<orv::SecretFeedbackTokenStore>("trovix"),
                                                      [] { return historyTestNow; });
    }

    // GoogleTest builds a new fixture for each test, so this exists before the test body asks for
    // any path and is destroyed after the body's own histories are gone.
    testsupport::TempHome home;
};

} // namespace

TEST_F(FeedbackHistoryTest, TicketTokensLiveInTheSecretStoreAndNeverInTheFile) {
    auto history = open();
    const auto entry = history->recordSent(historyTestSubmission(), 42, "secret-ticket-token");

    EXPECT_EQ(history->tokens().token(42), "secret-ticket-token");
    const auto text = historyTestFileText(orv::FeedbackHistory::defaultFile());
    EXPECT_EQ(text.find("secret-ticket-token"), std::string::npos);
    // The search that must succeed completes the one that must fail: the token was stored, only
    // elsewhere.
    EXPECT_NE(historyTestFileText(platform::paths::secretsFile()).find("secret-ticket-token"), std::string::npos);

    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 1u);
    EXPECT_EQ(reopened->entries()[0], entry);
    EXPECT_EQ(reopened->entries()[0].status, "open");

    // Removing the entry has to remove its ticket's token too, or the secret would stay behind
    // with no entry pointing to it.
    reopened->removeEntry(entry.id);
    EXPECT_EQ(reopened->tokens().token(42), std::nullopt);
}

TEST_F(FeedbackHistoryTest, AFileThatDoesNotReadIsSetAsideAndNotWrittenOver) {
    const auto file = orv::FeedbackHistory::defaultFile();
    // Cut short; a time the clock can't hold; a ticket number no integer can
    // hold, and a reply id given as a fraction. Before, the last three were
    // read as other values.
    const std::string entry = R"({"id":"5C1D2B7E-3F0A-4E55-9D3B-2A1E6C0F9B12","category":"bug","body":"b",)"
                              R"("delivery":"sent",)";
    // The shared entry text ends in a comma, so each case only adds its last fields and closes the
    // brackets. The last three are well-formed JSON and fail on a value: 2e28, for instance, is
    // far above the 64-bit limit of about 9.2e18.
    for (const std::string& damaged :
         {std::string("{\"version\":1,\"entries\":[{\"id\":"),
          R"({"version":1,"entries":[)" + entry + R"("sent_at":1e20}]})",
          R"({"version":1,"entries":[)" + entry + R"("sent_at":1,"ticket_id":2e28}]})",
          R"({"version":1,"entries":[)" + entry + R"("sent_at":1,"seen_reply_ids":[1.5]}]})"}) {
        // Clears the copy set aside in the previous round, which would otherwise be found by the
        // search below.
        std::filesystem::remove_all(file.parent_path());
        platform::paths::ensureDirectory(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before the history opens it.
        std::ofstream(file) << damaged;

        auto history = open();
        EXPECT_TRUE(history->entries().empty()) << damaged;
        // Recording something makes the history write its file, which is the moment the damaged
        // text would be lost if it hadn't been set aside. The new file must then read back with
        // exactly this one entry.
        history->recordSendFailure(historyTestSubmission(), 503);

        bool keptCopy = false;
        for (const auto& item : std::filesystem::directory_iterator(file.parent_path()))
            if (item.path().filename().string().starts_with("feedback-history.json.corrupt"))
                keptCopy = historyTestFileText(item.path()) == damaged;
        EXPECT_TRUE(keptCopy) << damaged;
        EXPECT_EQ(open()->entries().size(), 1u) << damaged;
    }
}

TEST_F(FeedbackHistoryTest, SendingRecordsReplaceTheFailedEntryOfTheSameDraft) {
    auto history = open();
    const auto draft = ula::Uuid::random();
    history->recordSendFailure(historyTestSubmission(draft), std::nullopt);
    history->recordSent(historyTestSubmission(ula::Uuid::random()), 1, std::nullopt);
    history->recordSent(historyTestSubmission(draft), 2, "t2");

    // The failed entry is replaced and not joined by a second one, so two remain. The newest
    // record comes first, which puts the draft at index 0 ahead of ticket 1.
    ASSERT_EQ(history->entries().size(), 2u);
    EXPECT_EQ(history->entries()[0].id, draft);
    EXPECT_EQ(history->entries()[0].delivery, orv::FeedbackHistoryEntry::Delivery::sent);
    EXPECT_EQ(history->entries()[0].ticketID, 2);

    // The draft's id now belongs to a delivered entry, so this record gets another id; otherwise
    // two entries would share one and removing by id would be ambiguous.
    history->recordSent(historyTestSubmission(draft), 3, std::nullopt);
    EXPECT_EQ(history->entries().size(), 3u) << "a delivered entry is never replaced; the new one gets its own id";
    EXPECT_NE(history->entries()[0].id, draft);
}

TEST_F(FeedbackHistoryTest, UpdatesKeepTheLastTwentyAnnouncedRepliesAndMarkErrorsUnreachable) {
    auto history = open();
    history->recordSent(historyTestSubmission(), 42, "t");
    orv::FeedbackTicketUpdate update{.id = 42, .status = "in_progress", .lastUserMessageAt = "2020-01-01T00:00:00Z"};
    // Ids 1 to 25 arrive and the limit is 20, so the oldest five are dropped and 6 becomes the
    // first.
    for (std::int64_t id = 1; id <= 25; ++id) update.agentMessageIDs.push_back(id);

    history->apply(update);
    const auto& entry = history->entries()[0];
    EXPECT_EQ(entry.status, "in_progress");
    EXPECT_EQ(entry.remoteReplyIDs.front(), 6);
    EXPECT_EQ(entry.remoteReplyIDs.size(), 20u);
    EXPECT_EQ(entry.lastUserMessageAt, historyTestNow) << "an older user message time is not taken";
    EXPECT_EQ(entry.lastRefreshedAt, historyTestNow);

    // An update with an error only marks the entry; the status learned before stays, as the last
    // check shows.
    history->apply(orv::FeedbackTicketUpdate{.id = 42, .error = "not_found"});
    EXPECT_TRUE(history->entries()[0].isUnreachable);
    EXPECT_EQ(history->entries()[0].status, "in_progress");
}

TEST_F(FeedbackHistoryTest, MarkingSeenQueuesOneReceiptPerKnownUnseenReply) {
    auto history = open();
    const auto entry = history->recordSent(historyTestSubmission(), 42, "t");
    history->apply(orv::FeedbackTicketUpdate{.id = 42, .agentMessageIDs = {7, 8}});

    // Reply 99 was never announced for this ticket, so it is ignored. The second call returns
    // nothing because 7 is already seen, which keeps its receipt from being queued twice.
    EXPECT_EQ(history->markSeen(entry.id, {7, 99}, historyTestNow, true), (std::vector<std::int64_t>{7}));
    EXPECT_TRUE(history->markSeen(entry.id, {7}, historyTestNow, true).empty());
    // Only 8 is still unseen here. With false as the last argument it is marked without a receipt,
    // so the pending list below holds just 7. Both count as notified, since a reply already seen
    // needs no announcement.
    EXPECT_EQ(history->markAllSeen(historyTestNow, false), 1);
    const auto& stored = history->entries()[0];
    EXPECT_EQ(stored.pendingReadReceipts, (std::vector<orv::FeedbackReadReceipt>{{7, historyTestNow}}));
    EXPECT_EQ(stored.notifiedReplyIDs, (std::set<std::int64_t>{7, 8}));
    EXPECT_FALSE(stored.hasUnreadReplies());
}

TEST_F(FeedbackHistoryTest, ABlankDraftIsNoDraft) {
    auto history = open();
    int changes = 0;
    history->addObserver([&] { ++changes; });
    // The body decides: whitespace alone is blank even with an email address filled in. As no
    // draft was stored before, nothing changes and observers aren't called.
    history->setDraft(orv::FeedbackDraft{ula::Uuid::random(), "bug", " \n\t", "anna@example.org"});
    EXPECT_EQ(history->draft(), std::nullopt);
    EXPECT_EQ(changes, 0);
    const orv::FeedbackDraft draft{ula::Uuid::random(), "bug", "Text", ""};
    history->setDraft(draft);
    // Setting an equal draft again is no change, so the count stays at one.
    history->setDraft(draft);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(open()->draft(), draft);
}

TEST_F(FeedbackHistoryTest, LongRepliesAreKeptBoundedAlsoFromAFileOfAnEarlierVersion) {
    const std::string huge(10u << 20, 'x');
    {
        // The inner block ends this history before the file is edited by hand below.
        auto history = open();
        const auto entry = history->recordSent(historyTestSubmission(), 42, "token");
        orv::FeedbackTicket ticket;
        ticket.id = 42;
        ticket.status = "open";
        history->apply(ticket, {{7, huge, "2026-12-17T09:30:00Z"}}, entry.id);
        ASSERT_EQ(history->entries()[0].replies.size(), 1u);
        EXPECT_TRUE(history->entries()[0].replies[0].bodyCut);
        // The 10 MiB reply leaves a file under 1 MiB, so the body is cut before it is written and
        // not just when read.
        EXPECT_LT(std::filesystem::file_size(orv::FeedbackHistory::defaultFile()), 1u << 20);
    }
    EXPECT_TRUE(open()->entries()[0].replies[0].bodyCut) << "the mark is kept";

    // A file written before replies were bounded reads bounded.
    auto text = historyTestFileText(orv::FeedbackHistory::defaultFile());
    // The x after the quote picks the reply's body and not the entry's own, which starts with
    // "Absturz". The pattern is 10 characters long, so the search for the closing quote starts
    // just past that x.
    const auto body = text.find("\"body\": \"x");
    ASSERT_NE(body, std::string::npos) << text.substr(0, 2000);
    const auto end = text.find('"', body + 10);
    text.replace(body, end - body + 1, "\"body\": \"" + huge + "\"");
    // The mark is matched with its exact line break and five tabs, so this text has to follow the
    // layout the history writes. With the mark gone, the reopened history must set it by itself.
    const auto cutMark = text.find(",\n\t\t\t\t\t\"body_cut\": true");
    if (cutMark != std::string::npos) text.erase(cutMark, std::string(",\n\t\t\t\t\t\"body_cut\": true").size());
    std::ofstream(orv::FeedbackHistory::defaultFile()) << text;
    const auto reopened = open();
    ASSERT_EQ(reopened->entries()[0].replies.size(), 1u);
    // The limit is in bytes and is applied while loading, before anything is recorded again.
    EXPECT_LE(reopened->entries()[0].replies[0].body.size(), orv::maxReplyBodyBytes);
    EXPECT_TRUE(reopened->entries()[0].replies[0].bodyCut);
}
