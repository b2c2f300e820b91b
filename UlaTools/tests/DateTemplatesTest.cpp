/*
 * Tests the expansion of bracketed date placeholders, localized month names, the extraction of
 * bracketed segments, and conversions and tolerance checks for measurements. Dates are built
 * through ICU's default zone, so that expansion reads back the same local fields. A scoped helper
 * switches ICU's default locale, which decides the language of month names in templates.
 */
#include "UlaTools/DateTemplates.hpp"
#include "UlaTools/Measurement.hpp"

#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>

namespace {

// The instant of a local date and time in ICU's default calendar and zone,
// which is what the template expansion reads back.
platform::WallTime icuLocalTime(int year, int month, int day, int hour, int minute, int second) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), icu::Locale("en_US"), status));
    // A new calendar holds the current time. Without clear, its milliseconds would stay in the
    // result, as set covers seconds and up only.
    calendar->clear();
    // ICU counts months from 0, so March goes in as 2.
    calendar->set(year, month - 1, day, hour, minute, second);
    const UDate ms = calendar->getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return platform::WallTime(std::chrono::milliseconds(static_cast<long long>(ms)));
}

// Switches ICU's default locale for one test.
class DefaultLocale {
public:
    // The old locale is saved in the initialiser, before the body replaces it.
    explicit DefaultLocale(const char* name) : saved(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    // Restoring in the destructor also covers a test that is left early by a failed assertion.
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved, status);
    }

private:
    icu::Locale saved;
};

TEST(DateTemplatesTest, PlaceholdersExpandAsWholeBracketedTokens) {
    DefaultLocale locale("en_US");
    const auto date = icuLocalTime(2024, 3, 5, 9, 7, 3);
    struct Case {
        const char* templateText;
        const char* expected;
    };
    // Tokens are matched exactly, including case and blanks: [yyyy], [ YYYY ] and an unclosed
    // [YYYY stay as they are. Doubled letters pad to two digits and single ones do not, so March
    // gives 03 for [MM] and 3 for [M].
    const Case cases[] = {
        {"Scan_[YYYY]-[MM]-[dd]_[HH][mm][ss]", "Scan_2024-03-05_090703"},
        {"[YY] [M]/[d] [H]:[m]:[s]", "24 3/5 9:7:3"},
        {"[MMMM] [YYYY]", "March 2024"},
        {"[yyyy] [ YYYY ] [foo] [YYYY", "[yyyy] [ YYYY ] [foo] [YYYY"},
        {"[[YYYY]]", "[[YYYY]]"},
        {"no brackets at all", "no brackets at all"},
        {"[MM][MM]-[M]", "0303-3"},
        {"[]", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ula::expandDateTemplate(c.templateText, date), c.expected) << c.templateText;

    // Month, day and time have two digits here, so this covers values that need no padding, next
    // to the padded ones above.
    const auto december = icuLocalTime(2031, 12, 24, 23, 59, 58);
    EXPECT_EQ(ula::expandDateTemplate("[YY][MM][dd]-[HH][mm][ss]", december), "311224-235958");
}

TEST(DateTemplatesTest, MonthNamesFollowTheLocale) {
    const auto date = icuLocalTime(2024, 3, 15, 12, 0, 0);
    EXPECT_EQ(ula::monthName(date, "en_US"), "March");
    EXPECT_EQ(ula::monthName(date, "de_DE"), "März");
    // monthName is given its locale, while the template takes ICU's default, so the switch is
    // needed only from here on.
    DefaultLocale locale("de_DE");
    EXPECT_EQ(ula::expandDateTemplate("[MMMM] [YYYY]", date), "März 2024");
}

TEST(DateTemplatesTest, BracketedSegmentsInOrderWithoutOverlap) {
    using Segments = std::vector<std::string>;
    EXPECT_EQ(ula::bracketedSegments("a[b]c[dd][e f]"), (Segments{"b", "dd", "e f"}));
    // A segment runs from the first opening bracket to the next closing one, so the inner bracket
    // belongs to its text and the last one is left over.
    EXPECT_EQ(ula::bracketedSegments("[[YYYY]]"), (Segments{"[YYYY"}));
    // Empty brackets give no segment, and a character of several UTF-8 bytes stays whole.
    EXPECT_EQ(ula::bracketedSegments("[] [ü]"), (Segments{"ü"}));
    EXPECT_EQ(ula::bracketedSegments("none"), Segments{});
}

TEST(MeasurementTest, ConversionsFromMillimetres) {
    EXPECT_DOUBLE_EQ(ula::inches(25.4), 1.0);
    EXPECT_NEAR(ula::points(25.4), 72.0, 1e-12);
    // One millimetre is 72 / 25.4 points, as an inch has 25.4 millimetres and 72 points.
    EXPECT_DOUBLE_EQ(ula::points(1.0), 2.834645669291339);
    EXPECT_DOUBLE_EQ(ula::pixels(25.4, 300), 300.0);
    // The second argument is the resolution per inch: the width of 210 mm at 72 per inch is about
    // 595.28 pixels, not rounded.
    EXPECT_DOUBLE_EQ(ula::pixels(210, 72), 210 * (72 / 25.4));
}

TEST(MeasurementTest, ToleranceComparisons) {
    // 1000 seconds after 1970, so the distance to an absent date is exactly 1000: a tolerance of
    // 1000 accepts it and 999 does not.
    const platform::WallTime t(std::chrono::seconds(1'000));
    EXPECT_TRUE(ula::datesAreClose(t, t + std::chrono::seconds(5), 5));
    EXPECT_FALSE(ula::datesAreClose(t, t + std::chrono::milliseconds(5001), 5));
    EXPECT_TRUE(ula::datesAreClose(t, std::nullopt, 1000)); // absent counts as 1970
    EXPECT_FALSE(ula::datesAreClose(std::nullopt, t, 999));
    EXPECT_TRUE(ula::datesAreClose(std::nullopt, std::nullopt, 0));
    // The difference equals the tolerance, and the limit itself still counts as close.
    EXPECT_TRUE(ula::valuesAreClose(1.0, 1.5, 0.5));
    EXPECT_FALSE(ula::valuesAreClose(1.0, 1.5, 0.49));
    // The signed difference 1.0 - 2.0 is -1 and would meet this tolerance; its magnitude, 1, does
    // not. No pair is close under a negative tolerance.
    EXPECT_FALSE(ula::valuesAreClose(1.0, 2.0, -1));
}

} // namespace
