#include "OrvFeedbackKitUI/FeedbackAttention.hpp"

#include <gtest/gtest.h>

TEST(FeedbackAttention, TitlesAndBadgeNeverCap) {
    EXPECT_EQ(orv::ui::feedbackMenuTitle(0), "Feedback & Support…");
    EXPECT_EQ(orv::ui::feedbackMenuTitle(3), "Feedback & Support (3)…");
    EXPECT_EQ(orv::ui::feedbackPageTitle(1000), "Feedback & Support (1000)");
    const struct {
        std::int64_t unread, additional;
        std::optional<std::int64_t> badge;
    } cases[] = {{0, 0, std::nullopt}, {0, 2, 2}, {1000, 0, 1000}, {2, 3, 5}, {0, -1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(orv::ui::feedbackBadgeCount(c.unread, c.additional), c.badge) << c.unread << "+" << c.additional;
}

TEST(FeedbackAttention, FailureBannerFitsTheErrorAndConnectivity) {
    using M = orv::ui::FeedbackFailureBannerModel;
    using K = orv::FeedbackRecoveryKind;
    const auto retryAt = std::chrono::system_clock::from_time_t(1'800'000'000);

    const auto limited = orv::FeedbackError::rateLimited(retryAt);
    const auto countdown = M::make(limited, orv::recoveryOptions(limited), true);
    EXPECT_EQ(countdown.retryAt, retryAt);
    EXPECT_EQ(countdown.message, "You can try again now.");
    ASSERT_EQ(countdown.buttons.size(), 1u);
    EXPECT_EQ(countdown.buttons[0].title, "Send by email instead");

    const auto offline = orv::FeedbackError::offline();
    const auto away = M::make(offline, orv::recoveryOptions(offline), false);
    EXPECT_EQ(away.kind, M::Kind::warning);
    EXPECT_EQ(away.title, "No connection");
    EXPECT_EQ(away.buttons.at(1), (M::Button{K::resend, "Resend", M::Style::secondary, false}));
    const auto back = M::make(offline, orv::recoveryOptions(offline), true);
    EXPECT_EQ(back.kind, M::Kind::error);
    EXPECT_EQ(back.title, "Service unavailable");
    EXPECT_EQ(back.message, orv::FeedbackError::serverUnavailable(503).description());
    EXPECT_TRUE(back.buttons.at(1).enabled);

    const auto invalid = orv::FeedbackError::invalid(400, "Body too short");
    const auto refused = M::make(invalid, orv::recoveryOptions(invalid), true);
    EXPECT_EQ(refused.title, "Error");
    EXPECT_EQ(refused.message, invalid.description());
    EXPECT_EQ(refused.buttons.at(1).title, "OK");

    const auto unknown = orv::FeedbackError::unknown(418);
    const auto other = M::make(unknown, orv::recoveryOptions(unknown), true);
    EXPECT_EQ(other.title, "Error");
    EXPECT_EQ(other.buttons.at(1).title, "Resend");
    const std::vector<orv::FeedbackRecovery> twice{{K::mail, std::nullopt}, {K::mail, std::nullopt}};
    EXPECT_EQ(M::make(unknown, twice, true).buttons.size(), 2u);
}
