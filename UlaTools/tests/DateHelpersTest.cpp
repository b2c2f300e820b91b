/*
 * Checks date formatting, day parsing, the text form of dates and the today and yesterday tests.
 * The fixture pins ICU's process-wide zone and locale to Berlin and German, so that local days
 * differ from UTC days in a known way. Expected instants are built in UTC, and the calendar day
 * tests read a manually driven clock. Several cases sit at the edges of what a 64-bit count of
 * nanoseconds can hold.
 */
#include "UlaTools/DateHelpers.hpp"

#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>

using namespace std::chrono;

namespace {

// Pins the ICU default zone and locale for one test and restores them.
class DateHelpersTest : public ::testing::Test {
protected:
    // The old defaults are saved in the initialisers, before the body replaces them.
    DateHelpersTest() : savedZone(icu::TimeZone::createDefault()), savedLocale(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("de_DE"), status);
        // ICU takes ownership of the zone passed to adoptDefault, so it is not deleted here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    }
    ~DateHelpersTest() override {
        // release hands the saved zone over to ICU; keeping it in the pointer as well would delete
        // it twice.
        icu::TimeZone::adoptDefault(savedZone.release());
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale, status);
    }
    static platform::WallTime utc(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
        return platform::WallTime(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min));
    }

    std::unique_ptr<icu::TimeZone> savedZone;
    icu::Locale savedLocale;
};

TEST_F(DateHelpersTest, PatternsUseLocaleAndLocalZone) {
    auto date = utc(2024, 12, 31, 23, 30); // already 2025-01-01 in Berlin
    EXPECT_EQ(ula::yearFourDigits(date), "2025");
    EXPECT_EQ(ula::yearTwoDigits(date), "25");
    EXPECT_EQ(ula::monthNumber(date), "01");
    EXPECT_EQ(ula::monthAbbreviation(utc(2024, 3, 5)), "März");
    // Berlin is one hour ahead of UTC in March before summer time starts, so 12:00 becomes 13:00.
    EXPECT_EQ(ula::dateString(utc(2024, 3, 5, 12), "dd.MM.yyyy HH:mm"), "05.03.2024 13:00");
    EXPECT_EQ(ula::yearTwoDigits(utc(2024, 6, 1)), "24");
}

TEST_F(DateHelpersTest, DayTextIsMidnightUtcWhateverTheZone) {
    EXPECT_EQ(ula::dateFromDayText("2024-02-29"), utc(2024, 2, 29));
    EXPECT_EQ(ula::dateFromDayText("29.02.2024"), std::nullopt);
    // 2023 is no leap year, so the day is refused instead of rolling over to March 1.
    EXPECT_EQ(ula::dateFromDayText("2023-02-29"), std::nullopt);
    EXPECT_EQ(ula::dateFromDayText("2024-02-29 trailing"), std::nullopt);
    EXPECT_EQ(ula::dateFromDayText(""), std::nullopt);
    // Days the clock can't hold whole, from an update service's answer or a
    // search request; before, their nanoseconds overflowed into another date.
    EXPECT_EQ(ula::dateFromDayText("0230-01-02"), std::nullopt);
    EXPECT_EQ(ula::dateFromDayText("9999-12-31"), std::nullopt);
    // Nanoseconds since 1970 in 64 bits run out at 23:47 UTC on this day: its midnight would fit,
    // its last minutes would not.
    EXPECT_EQ(ula::dateFromDayText("2262-04-11"), std::nullopt) << "its end lies beyond the clock";
    EXPECT_EQ(ula::dateFromDayText("1700-01-01"), utc(1700, 1, 1));
}

TEST_F(DateHelpersTest, RawValueIsSecondsSinceTheReferenceDate) {
    // Raw values count from 2001-01-01 UTC, not from 1970. From there to 2025-01-01 are 8766 days
    // of 86400 seconds, which gives the 757382400 below.
    const auto reference = utc(2001, 1, 1);
    const struct {
        platform::WallTime date;
        const char* text;
    } cases[] = {
        {reference, "0.0"},
        {reference + milliseconds(1500), "1.5"},
        {reference - milliseconds(500), "-0.5"},
        {utc(2025, 1, 1) + milliseconds(250), "757382400.25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ula::dateRawValue(c.date), c.text);
        EXPECT_EQ(ula::dateFromRawValue(c.text), c.date) << c.text;
    }
    // A date comes back to well below a microsecond, its text exactly.
    const auto odd = utc(2024, 7, 3, 9, 41) + nanoseconds(123456789);
    const auto text = ula::dateRawValue(odd);
    EXPECT_LT(abs(ula::dateFromRawValue(text) - odd), microseconds(1));
    EXPECT_EQ(ula::dateRawValue(ula::dateFromRawValue(text)), text);
    // Unreadable text gives the reference date, not an error. The last entry is a proper number,
    // but 9.0e9 seconds after 2001 is about 9.98e9 after 1970, beyond the 9.22e9 that the clock
    // can hold.
    for (const char* unreadable : {"", " 1.5", "1.5 ", "abc", "1.5x", "nan", "inf", "1e300", "9000000000.0"})
        EXPECT_EQ(ula::dateFromRawValue(unreadable), reference) << unreadable;
}

TEST_F(DateHelpersTest, TodayAndYesterdayFollowTheLocalCalendarDay) {
    // isToday and isYesterday take no current time, so the manual clock has to be in place before
    // they are called.
    testsupport::ManualTime time;
    // Advancing by the difference reaches the wanted instant whatever time the clock starts at.
    time.clock.advance(utc(2024, 3, 10, 22, 30) - time.clock.wallNow()); // 23:30 in Berlin
    ASSERT_EQ(time.clock.wallNow(), utc(2024, 3, 10, 22, 30));
    EXPECT_TRUE(ula::isToday(utc(2024, 3, 9, 23, 0)));   // 00:00 local, same day
    EXPECT_FALSE(ula::isToday(utc(2024, 3, 10, 23, 0))); // already tomorrow locally
    EXPECT_TRUE(ula::isYesterday(utc(2024, 3, 9, 12, 0)));
    // Noon of the current day: yesterday excludes today as well as the days before it.
    EXPECT_FALSE(ula::isYesterday(utc(2024, 3, 10, 12, 0)));
    EXPECT_TRUE(ula::isYesterday(utc(2024, 3, 8, 23, 30))); // 00:30 local on the 9th
}

} // namespace
