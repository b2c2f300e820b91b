/*
 * Exercises the feedback value types and free functions directly, with no store, network or
 * executor: timestamps, unread replies, whose turn it is in a ticket, recovery choices for errors,
 * wire names and the bounds on stored replies. Tests build their input by hand and mostly compare
 * whole results, so element order counts wherever a vector is expected. Times come from fixed
 * epoch seconds instead of the system clock, which keeps the expected values constant.
 */
#include "OrvFeedbackKit/FeedbackRecords.hpp"

#include <gtest/gtest.h>

namespace {

platform::WallTime recordsTestAt(std::int64_t seconds) {
    return platform::WallTime(std::chrono::seconds(seconds));
}

} // namespace

// The two rows with offsets name the same instant as the first row: 09:15 at +01:00 loses one hour
// and 03:15 at -0500 gains five, both giving 08:15 UTC. An offset is therefore read with or
// without its colon.
TEST(FeedbackRecordsTest, TimestampsReadWithZoneAndFractionOrNotAtAll) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> millisecondsSince1970;
    };
    const Case cases[] = {
        {"2026-12-17T08:15:00Z", 1797495300000},
        {"2026-12-17T08:15:00.250Z", 1797495300250},
        {"2026-12-17T09:15:00+01:00", 1797495300000},
        {"2026-12-17T03:15:00-0500", 1797495300000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2026-12-17T08:15:00", std::nullopt},   // no zone
        {"2026-12-17 08:15:00Z", std::nullopt},  // no "T"
        {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
        {"2026-12-17T08:15:00.Z", std::nullopt}, // empty fraction
        {"2026-12-17T08:15:00Zjunk", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = orv::parseFeedbackTimestamp(c.text);
        // This has to be an ASSERT: once it holds, a parsed value implies an expected one, so the
        // dereferences below are valid.
        ASSERT_EQ(parsed.has_value(), c.millisecondsSince1970.has_value()) << c.text.value_or("<none>");
        if (parsed) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count(),
                      *c.millisecondsSince1970)
                << *c.text;
        }
    }
    EXPECT_EQ(orv::feedbackTimestampText(recordsTestAt(1797495300)), "2026-12-17T08:15:00Z");
}

TEST(FeedbackRecordsTest, UnreadRepliesCountLoadedAndAnnouncedIdsLessSeenOnes) {
    orv::FeedbackHistoryEntry entry;
    entry.replies = {{5, "a", "2026-01-01T00:00:00Z"}, {3, "b", "2026-01-02T00:00:00Z"}};
    entry.remoteReplyIDs = {3, 9, 7};
    entry.seenReplyIDs = {5};

    // Loaded {5, 3} joined with announced {3, 9, 7} gives {3, 5, 7, 9}; taking away the seen 5
    // leaves {3, 7, 9}. Id 3 is both loaded and announced but counts once.
    EXPECT_EQ(entry.unreadReplyIDs(), (std::set<std::int64_t>{3, 7, 9}));
    // The ordered form lists loaded replies first, then the rest as announced, hence 9 before 7.
    EXPECT_EQ(entry.unreadReplyIDsInOrder(), (std::vector<std::int64_t>{3, 9, 7}));
    EXPECT_EQ(entry.firstUnreadReplyID(), 3);
    entry.seenReplyIDs = {5, 3};
    // Only the announced 9 and 7 are left. The answer is 7 even though the announced order has 9
    // first, so this is not simply the front of the ordered list.
    EXPECT_EQ(entry.firstUnreadReplyID(), 7) << "with no loaded reply unread, the smallest remaining id";
    entry.seenReplyIDs = {3, 5, 7, 9};
    EXPECT_FALSE(entry.hasUnreadReplies());
    EXPECT_EQ(entry.firstUnreadReplyID(), std::nullopt);
}

// Support's latest time is compared with the user's: sent at 1000 and answered at 2000 means not
// waiting, and a further user message at 3000 turns it back to waiting. A closed status overrides
// the comparison, since the times stay unchanged in the last step.
TEST(FeedbackRecordsTest, WaitingForSupportComparesTheUsersAndSupportsLatestActivity) {
    orv::FeedbackHistoryEntry entry;
    entry.sentAt = recordsTestAt(1000);
    EXPECT_TRUE(entry.isWaitingForSupport()) << "no answer at all";
    entry.replies = {{1, "answer", orv::feedbackTimestampText(recordsTestAt(2000))}};
    EXPECT_FALSE(entry.isWaitingForSupport());
    EXPECT_EQ(entry.lastActivityAt(), recordsTestAt(2000));
    entry.lastUserMessageAt = recordsTestAt(3000);
    EXPECT_TRUE(entry.isWaitingForSupport());
    entry.status = "closed";
    EXPECT_FALSE(entry.isWaitingForSupport());
}

TEST(FeedbackRecordsTest, ErrorsGiveTheirStatusAndTwoRecoveryChoices) {
    using orv::FeedbackError;
    using K = orv::FeedbackRecoveryKind;
    const auto retryAt = recordsTestAt(5000);
    EXPECT_EQ(FeedbackError::rateLimited(retryAt).status(), 429);
    EXPECT_EQ(FeedbackError::serverUnavailable(503).status(), 503);
    EXPECT_EQ(FeedbackError::unknown().status(), std::nullopt);
    EXPECT_EQ(FeedbackError::offline().status(), std::nullopt);
    // Mail comes first in each list and the second choice depends on the error. Here the retry
    // carries the time given to rateLimited(), while the other choices carry none.
    EXPECT_EQ(orv::recoveryOptions(FeedbackError::rateLimited(retryAt)),
              (std::vector<orv::FeedbackRecovery>{{K::mail, std::nullopt}, {K::retry, retryAt}}));
    EXPECT_EQ(orv::recoveryOptions(FeedbackError::invalid(400)),
              (std::vector<orv::FeedbackRecovery>{{K::mail, std::nullopt}, {K::dismiss, std::nullopt}}));
    EXPECT_EQ(orv::recoveryOptions(FeedbackError::offline()),
              (std::vector<orv::FeedbackRecovery>{{K::mail, std::nullopt}, {K::resend, std::nullopt}}));
    EXPECT_EQ(FeedbackError::invalid(400, "x"), FeedbackError::invalid(400, "x"));
    // Both errors have the text "x", so the status alone must make them unequal.
    EXPECT_NE(FeedbackError::invalid(400, "x"), FeedbackError::invalid(404, "x"));
}

TEST(FeedbackRecordsTest, WireValuesAndTitles) {
    EXPECT_EQ(orv::wireValue(orv::FeedbackCategory::featureRequest), "feature_request");
    EXPECT_EQ(orv::feedbackCategory("technical"), orv::FeedbackCategory::technical);
    EXPECT_EQ(orv::feedbackCategory("Technical"), std::nullopt);
    EXPECT_EQ(orv::categoryTitle("technical"), "Question");
    // An unknown category is shown by its raw value instead of being lost.
    EXPECT_EQ(orv::categoryTitle("praise"), "praise");
    EXPECT_EQ(orv::title(orv::FeedbackTicketStatus::waitingUser), "Awaiting your reply");
    EXPECT_EQ(orv::feedbackTicketStatus("in_progress"), orv::FeedbackTicketStatus::inProgress);
    EXPECT_EQ(orv::replyCheckTrigger("menuOpened"), orv::ReplyCheckTrigger::menuOpened);
    EXPECT_EQ(orv::replyCheckTrigger("menuopened"), std::nullopt);
    const orv::FeedbackContext context{"trovix", "Trovix", "2.1", "210", "linux", "Version Debian 12", "direct", "de"};
    // The system line swaps the leading "Version" for the platform's name, and the language "de"
    // does not appear in the summary.
    EXPECT_EQ(context.summary(),
              (std::vector<std::string>{"Trovix 2.1 (210)", "Linux Debian 12", "Channel: direct"}));
}

TEST(FeedbackRecordsTest, RepliesAreKeptWithinTheirBoundsNewestFirstAndCutOnACharacter) {
    using orv::FeedbackMessage;
    const auto reply = [](std::int64_t id, std::string body) { return FeedbackMessage{id, std::move(body), {}}; };
    const std::string ellipsis = "\u2026";

    // Within the bounds: unchanged.
    const std::vector<FeedbackMessage> small{reply(1, "Danke."), reply(2, std::string(orv::maxReplyBodyBytes, 'a'))};
    // The second body is exactly at the limit, so the bound is inclusive: such a body is neither
    // shortened nor marked as cut.
    EXPECT_EQ(orv::boundedReplies(small), small);

    // One reply of 10 MB: its first 64 KiB, ending with the ellipsis; an "ä" at the cut stays whole.
    std::string huge = std::string(orv::maxReplyBodyBytes - ellipsis.size() - 1, 'x') + "\u00e4" + std::string(10u << 20, 'y');
    // The ellipsis takes 3 bytes, leaving 65533 of the 65536 for text. The 65532 "x" fit, but the
    // 2-byte "ä" would need one byte too many, so it is dropped whole rather than split, and the
    // result is 65535 bytes long.
    const auto cut = orv::boundedReplies({reply(1, huge)});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].bodyCut);
    EXPECT_LE(cut[0].body.size(), orv::maxReplyBodyBytes);
    EXPECT_EQ(cut[0].body, std::string(orv::maxReplyBodyBytes - ellipsis.size() - 1, 'x') + ellipsis);
    // The comparison would fail if a second pass shortened the body further or added another
    // ellipsis.
    EXPECT_EQ(orv::boundedReplies(cut), cut) << "bounding again changes nothing";

    // Many long replies: the newest get their 64 KiB until the entry's budget is spent.
    std::vector<FeedbackMessage> many;
    // Cut to 64 KiB each, the six would still need 384 KiB. The checks below rely on the entry's
    // budget being smaller than that.
    for (std::int64_t id = 1; id <= 6; ++id) many.push_back(reply(id, std::string(100 * 1024, 'z')));
    const auto kept = orv::boundedReplies(many);
    ASSERT_EQ(kept.size(), 6u);
    std::size_t total = 0;
    // Bodies reduced to the bare mark are left out of the sum, as they do not count against the
    // budget.
    for (const auto& r : kept)
        if (r.body != ellipsis) total += r.body.size();
    EXPECT_LE(total, orv::maxStoredReplyBytes);
    EXPECT_EQ(kept[5].body.size(), orv::maxReplyBodyBytes) << "the newest in full share";
    EXPECT_EQ(kept[0].body, ellipsis) << "the oldest beyond the budget keeps only the mark";
    EXPECT_TRUE(kept[0].bodyCut);

    // More replies than kept: the newest ones.
    std::vector<FeedbackMessage> crowd;
    for (std::int64_t id = 1; id <= 250; ++id) crowd.push_back(reply(id, "ok"));
    const auto newest = orv::boundedReplies(crowd);
    ASSERT_EQ(newest.size(), orv::maxStoredReplies);
    // Ids 151 to 250 remain. The newest are chosen first, but the result keeps the input's
    // ascending order, so front() is the oldest one kept.
    EXPECT_EQ(newest.front().id, 151);
    EXPECT_EQ(newest.back().id, 250);
}
