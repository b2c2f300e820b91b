/*
 * Checks the wait text of orvRetryCountdownText at fixed instants, then the banner that shows it
 * on a clock moved by hand. The first test pins zone and locale and walks a table of waits. The
 * second steps one banner from almost a day before its retry time to the enabled button and its
 * click.
 */
#include "OrvUI/OrvComponents.hpp"

#include "Platform/Scheduler.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TimeZone.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// 2026-12-16 10:20:30 UTC.
const platform::WallTime countdownNow{std::chrono::seconds(1797416430)};

platform::WallTime countdownIn(double seconds) {
    // The cast is spelled out because chrono does not turn fractional seconds into integer ticks
    // implicitly; it lets the table hold waits such as 0.2.
    return countdownNow +
           std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

TEST(OrvRetryCountdownTest, TheWaitReadsInSecondsMinutesHoursOrAsATimeOfDay) {
    // POSIX zone strings count hours west of UTC, hence the minus sign.
    const testsupport::TimeZone zone("TST-1"); // an hour ahead of UTC: 11:20:30 local
    const QLocale german(QLocale::German, QLocale::Germany);
    // Started units round up: 61 s reads as 2 min, and 3599 s becomes 60 min, which is written as
    // 1 h.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {0.2, "Try again in 1 s"},
        {59, "Try again in 59 s"},
        {60, "Try again in 1 min"},
        {61, "Try again in 2 min"},
        {3599, "Try again in 1 h"},
        {3540, "Try again in 59 min"},
        {3600, "Try again in 1 h"},
        {3601, "Try again in 1 h 1 min"},
        {2 * 3600 + 5 * 60, "Try again in 2 h 5 min"},
        {3 * 3600, "Try again at 14:21"}, // 14:20:30, shown on the minute after
        {12 * 3600 + 39 * 60 + 30, "Try again tomorrow at 00:00"},
        {86397, "Try again tomorrow at 11:21"},
        {3 * 86400, "Try again on 19.12.26 at 11:21"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::ui::orvRetryCountdownText(countdownNow, countdownIn(c.seconds), german).toStdString(),
                  c.expected)
            << c.seconds;
}

TEST(OrvRetryCountdownTest, TheBannerCountsDownAndThenOffersTheRetry) {
    testsupport::QtManualTime<QApplication> time;
    const testsupport::TimeZone zone("UTC0");
    // Taken from the scheduler's clock, the one the banner's countdown ticks on.
    const auto start = platform::Scheduler::shared().clock().wallNow();
    const auto retryAt = start + std::chrono::seconds(86397);
    int retried = 0;
    orv::ui::OrvRetryCountdownBanner banner(retryAt, "You can try again now.", [&] { ++retried; });
    auto* retry = banner.findChild<QPushButton*>("orv-retry-button");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(banner.messageLabel()->text(), orv::ui::orvRetryCountdownText(start, retryAt));
    EXPECT_TRUE(banner.messageLabel()->text().startsWith("Try again tomorrow at ")) << "never 86397 s";
    EXPECT_FALSE(retry->isEnabled());

    // Leaves 90 s, rounded up to 2 min; the next steps leave 1 s and then nothing.
    time.advance(86397 - 90);
    EXPECT_EQ(banner.messageLabel()->text(), "Try again in 2 min");
    time.advance(89);
    EXPECT_EQ(banner.messageLabel()->text(), "Try again in 1 s");
    time.advance(1);
    EXPECT_EQ(banner.messageLabel()->text(), "You can try again now.");
    ASSERT_TRUE(retry->isEnabled());
    retry->click();
    EXPECT_EQ(retried, 1);
}
