#include "OrvFeedbackKitUI/FeedbackReplyNavigation.hpp"
#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

namespace {

/// History entries e0…e<n-1>, newest first; `unread` entries get one loaded
/// unread reply each (reply id 100 + index).
std::vector<orv::FeedbackHistoryEntry> navigationHistory(std::size_t count, std::set<std::size_t> unread = {}) {
    std::vector<orv::FeedbackHistoryEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].id = ula::Uuid::random();
        entries[i].body = "e" + std::to_string(i);
        if (unread.contains(i))
            entries[i].replies.push_back({static_cast<std::int64_t>(100 + i), "reply", "2026-12-17T08:00:00Z"});
    }
    return entries;
}

std::vector<std::string> navigationBodies(const std::vector<orv::FeedbackHistoryEntry>& entries) {
    std::vector<std::string> bodies;
    for (const auto& entry : entries) bodies.push_back(entry.body);
    return bodies;
}

class FeedbackReplyNavigationTest : public ::testing::Test {
protected:
    FeedbackReplyNavigationTest() {
        navigation.onScroll = [this](const std::string& anchor) { scrolled.push_back(anchor); };
        navigation.onAnnounce = [this](const std::string& text) { announced.push_back(text); };
    }

    testsupport::ManualTime time;
    orv::ui::FeedbackReplyNavigation navigation{[this](double seconds, std::function<void()> work) {
        time.scheduler.after(platform::seconds(seconds), std::move(work));
    }};
    std::vector<std::string> scrolled;
    std::vector<std::string> announced;
};

} // namespace

TEST_F(FeedbackReplyNavigationTest, OrdersAndCollapsesTheHistory) {
    using V = std::vector<std::string>;
    const struct {
        std::size_t count;
        std::set<std::size_t> unread;
        V collapsed;
        bool offersShowAll;
    } cases[] = {
        {3, {}, {"e0", "e1", "e2"}, false},
        {4, {}, {"e0", "e1", "e2"}, true},
        {5, {3, 4}, {"e3", "e4", "e0"}, true},
        {5, {0, 1, 2, 3, 4}, {"e0", "e1", "e2", "e3", "e4"}, true},
    };
    for (const auto& c : cases) {
        const auto entries = navigationHistory(c.count, c.unread);
        orv::ui::FeedbackReplyNavigation fresh([](double, std::function<void()>) {});
        EXPECT_EQ(navigationBodies(fresh.visibleEntries(entries)), c.collapsed) << c.count;
        EXPECT_EQ(orv::ui::FeedbackReplyNavigation::offersShowAll(entries), c.offersShowAll) << c.count;
        fresh.setShowsAllHistory(true);
        EXPECT_EQ(fresh.visibleEntries(entries).size(), c.count);
    }
}

TEST_F(FeedbackReplyNavigationTest, StepsThroughNewRepliesWithoutWrapping) {
    auto entries = navigationHistory(5, {3, 4});
    navigation.stepNewReply(entries, true);
    ASSERT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[3].id, 103}));
    EXPECT_EQ(navigation.highlightedReplyID(), 103);
    EXPECT_EQ(navigation.expandedEntryID(), entries[3].id);
    EXPECT_EQ(scrolled.back(), "orv-feedback-reply-103");

    // Read during the visit: still navigable.
    entries[3].seenReplyIDs.insert(103);
    navigation.stepNewReply(entries, true);
    EXPECT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[4].id, 104}));
    navigation.stepNewReply(entries, false);
    EXPECT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[3].id, 103}));
    navigation.stepNewReply(entries, false);
    EXPECT_EQ(navigation.navigationHint(), "No earlier new replies.");
    navigation.stepNewReply(entries, true);
    navigation.stepNewReply(entries, true);
    EXPECT_EQ(navigation.navigationHint(), "No more new replies.");
    EXPECT_EQ(announced.back(), "No more new replies.");
    EXPECT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[4].id, 104}));
    time.advance(2.4);
    EXPECT_TRUE(navigation.navigationHint());
    time.advance(0.1);
    EXPECT_FALSE(navigation.navigationHint());
    EXPECT_FALSE(navigation.highlightedReplyID());

    navigation.endVisit();
    entries[4].seenReplyIDs.insert(104);
    navigation.stepNewReply(entries, false);
    EXPECT_EQ(navigation.navigationHint(), "No more new replies.");
}

TEST_F(FeedbackReplyNavigationTest, JumpsIntoHiddenEntriesAndKeepsTheNewestHighlight) {
    auto entries = navigationHistory(5);
    entries[4].remoteReplyIDs = {204}; // announced, not loaded yet
    std::vector<ula::Uuid> refreshed;
    navigation.onRefresh = [&](const ula::Uuid& id, std::function<void()> then) {
        refreshed.push_back(id);
        then();
    };
    navigation.stepNewReply(entries, false);
    EXPECT_FALSE(navigation.showsAllHistory()); // the unread entry leads the collapsed list
    EXPECT_EQ(navigation.highlightedReplyID(), 204);
    EXPECT_EQ(refreshed, std::vector{entries[4].id});
    EXPECT_EQ(scrolled, (std::vector<std::string>{"orv-feedback-entry-" + entries[4].id.toString(),
                                                  "orv-feedback-reply-204"}));

    entries[3].replies.push_back({300, "r", std::nullopt});
    entries[3].seenReplyIDs.insert(300); // read: the entry stays hidden while collapsed
    time.advance(1);
    navigation.jump(entries, {entries[3].id, 300}); // hidden while collapsed
    EXPECT_TRUE(navigation.showsAllHistory());
    EXPECT_EQ(scrolled.back(), "orv-feedback-reply-300");
    time.advance(1.5);
    EXPECT_EQ(navigation.highlightedReplyID(), 300);
    time.advance(1);
    EXPECT_FALSE(navigation.highlightedReplyID());

    navigation.historyCleared();
    EXPECT_FALSE(navigation.showsAllHistory());
    EXPECT_FALSE(navigation.expandedEntryID());
}

TEST_F(FeedbackReplyNavigationTest, FocusRequestsExpandOrJump) {
    auto entries = navigationHistory(4, {2});
    navigation.handleFocus(entries, entries[1].id, std::nullopt);
    EXPECT_EQ(navigation.expandedEntryID(), entries[1].id);
    EXPECT_FALSE(navigation.currentTarget());
    EXPECT_EQ(scrolled.back(), "orv-feedback-entry-" + entries[1].id.toString());
    EXPECT_TRUE(navigation.pinnedEntryIDs().contains(entries[1].id));

    navigation.handleFocus(entries, entries[2].id, std::nullopt);
    EXPECT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[2].id, 102}));
    navigation.handleFocus(entries, ula::Uuid::random(), 5);
    EXPECT_EQ(navigation.currentTarget(), (orv::ui::ReplyTarget{entries[2].id, 102}));
}

TEST(FeedbackSeenRule, VisibleEnoughTable) {
    const orv::ui::FeedbackRect viewport{0, 0, 500, 600};
    const struct {
        double cardHeight;
        double visible;
        bool expected;
    } cases[] = {
        {300, 150, true}, {300, 80, true}, {300, 79, false}, {100, 50, true},
        {100, 49, false}, {400, 80, true}, {400, 79, false},
    };
    for (const auto& c : cases) {
        // The card hangs off the bottom edge by all but `visible` pixels.
        const orv::ui::FeedbackRect card{10, 600 - c.visible, 400, c.cardHeight};
        EXPECT_EQ(orv::ui::feedbackReplyIsVisibleEnough(true, true, viewport, card), c.expected)
            << c.cardHeight << "/" << c.visible;
    }
    const orv::ui::FeedbackRect inside{10, 10, 400, 100};
    EXPECT_FALSE(orv::ui::feedbackReplyIsVisibleEnough(true, false, viewport, inside)); // window not active
    EXPECT_FALSE(orv::ui::feedbackReplyIsVisibleEnough(false, true, viewport, inside)); // already read
    EXPECT_TRUE(orv::ui::feedbackReplyIsVisibleEnough(true, true, viewport, {}));       // never measured
    EXPECT_TRUE(orv::ui::feedbackReplyIsVisibleEnough(true, true, std::nullopt, inside));
    EXPECT_FALSE(orv::ui::feedbackReplyIsVisibleEnough(true, true, viewport, {10, 700, 400, 100}));
}

TEST(FeedbackSeenRule, OneSecondWithoutABreak) {
    testsupport::ManualTime time;
    int seen = 0;
    orv::ui::FeedbackSeenTimer timer(
        [&](double seconds, std::function<void()> work) { time.scheduler.after(platform::seconds(seconds), work); },
        [&] { ++seen; });
    timer.visibilityChanged(true);
    time.advance(0.9);
    timer.visibilityChanged(false);
    time.advance(5);
    EXPECT_EQ(seen, 0);
    timer.visibilityChanged(true);
    time.advance(1);
    EXPECT_EQ(seen, 1);
    time.advance(5);
    EXPECT_EQ(seen, 1);
    timer.visibilityChanged(true);
    timer.cancel();
    time.advance(2);
    EXPECT_EQ(seen, 1);
}
