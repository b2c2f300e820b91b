// The rules behind the search header and the filter panel, without a window:
// the range slider's thumbs (hit-testing, clamping, never crossing, values
// set from outside), the values and bounds of the filter sections, the
// filter panel's frame, and the header's texts and modes.
#include "Trovix/ui/list/SearchHeaderTexts.hpp"
#include "Trovix/ui/list/filter/DualThumbSliderState.hpp"
#include "Trovix/ui/list/filter/FilterPanelFrame.hpp"
#include "Trovix/ui/list/filter/FilterSectionValues.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace trovix;
using namespace trovix::ui::list;
using search::ClosedRange;

// A slider 216 wide and 20 high: the track runs from x = 8 to 208, so a
// fraction f sits at x = 8 + 200 f.
const QSizeF sliderSize(216, 20);
// Lets the cases name positions by fraction, such as 68 for 0.3; positions beyond the track, such
// as 400 or -50, are written as plain numbers.
double xAt(double fraction) { return 8 + 200 * fraction; }

// One press on a slider whose thumbs stand at lower and upper. `moved` is the expected return
// value of press: false when the press lands on a thumb, which is taken without a jump.
struct PressCase {
    const char* what;
    double lower, upper; // before
    double pressX;
    Thumb taken;
    double lowerAfter, upperAfter;
    bool moved;
};

// A thumb can be taken some way off its centre: the upper one at x = 168 is still hit at 157.
// Where thumbs overlap the nearer one wins, and a tie goes to the lower: with centres at 108 and
// 112, a press at 110 is 2 from each. With both at the right end, a press to the left must take
// the lower thumb, as the upper could not pass it.
TEST(DualThumbSliderState, PressTakesTheRightThumb) {
    const PressCase cases[] = {
        {"on the lower thumb", 0.2, 0.8, xAt(0.2) + 3, Thumb::lower, 0.2, 0.8, false},
        {"on the upper thumb", 0.2, 0.8, xAt(0.8) - 11, Thumb::upper, 0.2, 0.8, false},
        {"overlapping thumbs, nearer upper", 0.5, 0.55, xAt(0.55) + 1, Thumb::upper, 0.5, 0.55, false},
        {"overlapping thumbs, equal distance", 0.5, 0.52, xAt(0.51), Thumb::lower, 0.5, 0.52, false},
        {"thumbs on one spot", 0.4, 0.4, xAt(0.4), Thumb::lower, 0.4, 0.4, false},
        {"track left of both: lower jumps", 0.4, 0.8, xAt(0.1), Thumb::lower, 0.1, 0.8, true},
        {"track between, nearer upper", 0.2, 0.8, xAt(0.7), Thumb::upper, 0.2, 0.7, true},
        {"track right of the end", 0.2, 0.8, 400, Thumb::upper, 0.2, 1.0, true},
        {"thumbs met at the right end, press left", 1, 1, xAt(0.5), Thumb::lower, 0.5, 1.0, true},
    };
    for (const auto& c : cases) {
        DualThumbSliderState state{c.lower, c.upper, std::nullopt};
        const bool moved = state.press(QPointF(c.pressX, 10), sliderSize);
        // The thumb is taken even when nothing moved, so that a drag after the press has one to
        // move.
        EXPECT_EQ(state.draggingThumb, c.taken) << c.what;
        EXPECT_DOUBLE_EQ(state.lowerFraction, c.lowerAfter) << c.what;
        EXPECT_DOUBLE_EQ(state.upperFraction, c.upperAfter) << c.what;
        EXPECT_EQ(moved, c.moved) << c.what;
    }
}

// One drag of an already taken thumb to toX. The starting fractions are not listed here, as the
// loop derives them from the thumb.
struct DragCase {
    const char* what;
    Thumb thumb;
    double toX;
    double lowerAfter, upperAfter;
};

// A thumb dragged past the other stops on it and does not push it along: the lower one, drawn from
// 0.5 to x = 188 (0.9), ends at 0.6, and the upper one stays at 0.6.
TEST(DualThumbSliderState, DraggedThumbsStopAtTheEndsAndNeverCross) {
    const DragCase cases[] = {
        {"lower within range", Thumb::lower, xAt(0.3), 0.3, 0.6},
        {"lower past the upper stops on it", Thumb::lower, xAt(0.9), 0.6, 0.6},
        {"lower past the left end", Thumb::lower, -50, 0.0, 0.6},
        {"upper within range", Thumb::upper, xAt(0.75), 0.4, 0.75},
        {"upper past the lower stops on it", Thumb::upper, xAt(0.1), 0.4, 0.4},
        {"upper past the right end", Thumb::upper, 900, 0.4, 1.0},
    };
    for (const auto& c : cases) {
        // The upper thumb starts at 0.6 throughout; the lower starts at 0.5 when it is the one
        // dragged, else at 0.4, which the upper's cases expect to find unchanged.
        DualThumbSliderState state{c.thumb == Thumb::lower ? 0.5 : 0.4, 0.6, c.thumb};
        state.dragTo(c.toX, sliderSize.width());
        EXPECT_DOUBLE_EQ(state.lowerFraction, c.lowerAfter) << c.what;
        EXPECT_DOUBLE_EQ(state.upperFraction, c.upperAfter) << c.what;
        // Checks the order apart from the expected values, so a new case that wrongly expects
        // crossed thumbs fails too.
        EXPECT_LE(state.lowerFraction, state.upperFraction) << c.what;
    }
    DualThumbSliderState released{0.2, 0.6, std::nullopt};
    EXPECT_FALSE(released.dragTo(xAt(0.4), sliderSize.width())) << "no thumb taken: nothing moves";
    EXPECT_DOUBLE_EQ(released.lowerFraction, 0.2);
}

// 0.3009 is only 0.0009 away from 0.3 and is ignored, while 0.302 is 0.002 away and is taken over
// exactly. The steps build on each other, so their order matters.
TEST(DualThumbSliderState, ValuesFromOutsideMoveAThumbOnlyBeyondTheTolerance) {
    DualThumbSliderState state{0.3, 0.7, std::nullopt};
    EXPECT_FALSE(state.follow(Thumb::lower, 0.3009));
    EXPECT_DOUBLE_EQ(state.lowerFraction, 0.3);
    EXPECT_TRUE(state.follow(Thumb::lower, 0.302));
    EXPECT_DOUBLE_EQ(state.lowerFraction, 0.302);
    EXPECT_TRUE(state.follow(Thumb::upper, 1));
    EXPECT_TRUE(state.follow(Thumb::lower, 0));
    EXPECT_EQ(std::pair(state.lowerFraction, state.upperFraction), std::pair(0.0, 1.0)) << "a reset";
    // The lower thumb stands at 0 since the step before, so the upper one ends there as well.
    EXPECT_TRUE(state.follow(Thumb::upper, -3));
    EXPECT_DOUBLE_EQ(state.upperFraction, 0.0) << "clamped to the lower thumb";
}

// A bound is the range's start plus the cut share of its span: 0.4999 of 1000 bytes is 499.9 and
// gives 499. A fraction up to 0.001 from its own end gives no bound, while 0.0011 gives 1. A thumb
// at the opposite end does write: with both thumbs at 1, the pages get a minimum of 10 and no
// maximum.
TEST(FilterSectionValues, BoundsAreCutTowardZeroAndAThumbAtItsEndWritesNone) {
    const ClosedRange<std::int64_t> bytes{0, 1000};
    const ClosedRange<std::int64_t> pages{1, 10};
    // An empty `expected` means that neither bound is written.
    struct Case {
        const char* what;
        ClosedRange<std::int64_t> range;
        double lower, upper;
        FilterBounds<std::int64_t> expected;
    };
    const Case cases[] = {
        {"lower at one half", bytes, 0.5, 1, {500, std::nullopt}},
        {"cut, not rounded", bytes, 0.4999, 0.9989, {499, 998}},
        {"both at the ends", bytes, 0, 1, {}},
        {"within the tolerance of the ends", bytes, 0.001, 0.999, {}},
        {"just beyond the tolerance", bytes, 0.0011, 0.9989, {1, 998}},
        {"pages: 1 + trunc(0.5 * 9)", pages, 0.5, 0.5, {5, 5}},
        {"thumbs met at the right end", pages, 1, 1, {10, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(integerBounds(c.range, c.lower, c.upper), c.expected) << c.what;

    // The range runs from hour 24 to hour 264, a span of 240 hours, so 0.25 lies 60 hours after
    // its start; 0.999 still counts as the right end.
    const ClosedRange<WallTime> days{WallTime(std::chrono::hours(24)), WallTime(std::chrono::hours(24 * 11))};
    const auto dates = dateBounds(days, 0.25, 0.999);
    EXPECT_EQ(dates.min, WallTime(std::chrono::hours(24 + 60)));
    EXPECT_EQ(dates.max, std::nullopt);

    // The left end gives 0 and not the range's own start of 2. The middle gives 2 + trunc(0.5 * 7)
    // = 5.
    const ClosedRange<std::int64_t> matches{2, 9};
    EXPECT_EQ(minimumMatchCount(matches, 0), 0) << "the left end means no minimum";
    EXPECT_EQ(minimumMatchCount(matches, 0.0005), 0);
    EXPECT_EQ(minimumMatchCount(matches, 0.5), 5);
    EXPECT_EQ(minimumMatchCount(matches, 1), 9);
}

// The smallest step is enough for a section to appear: one byte, one second or one match. For
// folders the number of entries decides, not their results: a single folder with 3 results offers
// no choice.
TEST(FilterSectionValues, SectionsAppearOnlyForRangesThatOfferAChoice) {
    EXPECT_FALSE(fileSizeSectionShown({300, 300}));
    EXPECT_TRUE(fileSizeSectionShown({300, 301}));
    EXPECT_FALSE(pageCountSectionShown({4, 4}));
    EXPECT_FALSE(matchCountSectionShown({0, 0}));
    EXPECT_TRUE(matchCountSectionShown({0, 1}));
    const WallTime t(std::chrono::seconds(1000));
    EXPECT_FALSE(dateSectionShown({t, t}));
    EXPECT_TRUE(dateSectionShown({t, t + std::chrono::seconds(1)}));
    EXPECT_FALSE(folderSectionShown({{"/a", 3}}));
    EXPECT_TRUE(folderSectionShown({{"/a", 3}, {"/b", 1}}));
}

// The input is in path order, which differs from the expected order by falling count (5, 2, 1), so
// rows returned unsorted would fail.
TEST(FilterSectionValues, FolderRowsMostResultsFirstAndTagColoursByExactName) {
    const auto rows = folderRows({{"/a", 1}, {"/b", 5}, {"/c", 2}});
    // Stops the test on a wrong size, as the lines below would otherwise index past the end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::int64_t>{"/b", 5}));
    EXPECT_EQ(rows[2].first, "/a");

    EXPECT_EQ(tagColor("Red"), ula::viewmodels::systemColors::red);
    EXPECT_EQ(tagColor("red"), tagColor("Gray")) << "names are matched exactly";
    EXPECT_EQ(tagColor("Steuer"), tagColor("Gray"));
    // Shows that a known name does not end at the grey that unknown names get.
    EXPECT_NE(tagColor("Blue"), tagColor("Gray"));
}

// A complete stored corner comes first, then the place below the anchor, then the screen's centre,
// and last the fixed corner 200, 200. The size is settled separately, so a stored size is used
// even when the corner is not.
TEST(FilterPanelFrame, StoredAnchoredOrCentred) {
    const QRect anchor(500, 100, 20, 20); // centre x 510, bottom edge y 120
    const QRect screen(0, 0, 1440, 900);
    struct Case {
        const char* what;
        StoredPanelFrame stored;
        std::optional<QRect> anchor, screen;
        QRect expected;
    };
    // Below the anchor, x is 510 - 560 / 2 = 230 and y is 120 + 4 = 124; centred, x is (1440 -
    // 560) / 2 = 440 and y is (900 - 320) / 2 = 290. A stored 1000 x 100 is brought to 800 x 200,
    // but 0 x 0 gives the default 560 x 320 and not the smallest size. With a stored width of 400,
    // x is 510 - 200 = 310.
    const Case cases[] = {
        {"first use from the button", {}, anchor, screen, {230, 124, 560, 320}},
        {"first use without an anchor", {}, std::nullopt, screen, {440, 290, 560, 320}},
        {"no screen either", {}, std::nullopt, std::nullopt, {200, 200, 560, 320}},
        {"stored frame", {30, 40, 400, 300}, anchor, screen, {30, 40, 400, 300}},
        {"stored size too large and too small", {30, 40, 1000, 100}, anchor, screen, {30, 40, 800, 200}},
        {"stored size 0 x 0", {30, 40, 0, 0}, anchor, screen, {30, 40, 560, 320}},
        {"x without y is no stored corner", {30, std::nullopt, 400, 300}, anchor, screen, {310, 124, 400, 300}},
    };
    for (const auto& c : cases) EXPECT_EQ(filterPanelFrame(c.stored, c.anchor, c.screen), c.expected) << c.what;
}

TEST(FilterPanelFrame, AStoredFrameIsReadBackAndOnlyNumbersCount) {
    testsupport::TempHome home;
    auto& settings = platform::SettingsStore::standard();
    storeFilterPanelFrame(settings, QRect(12, 34, 456, 321));
    EXPECT_EQ(StoredPanelFrame::read(settings), (StoredPanelFrame{12, 34, 456, 321}));
    // The text spells the very number stored before, so it is the type of the value that makes it
    // unread.
    settings.set(SettingsKeys::filterPanelXKey, "12");
    EXPECT_EQ(StoredPanelFrame::read(settings).x, std::nullopt);
}

// Spaces are left out of the count, so "a b" has two characters and lacks one. Three spaces count
// as none, yet the query is not empty and gets the hint rather than the prompt.
TEST(SearchHeaderTexts, ModeAndShortQueryHintFollowTheTypedLengthAndTheSearchsReason) {
    // A null hint means that the case checks only the mode.
    struct Case {
        const char* query;
        std::int64_t minimum;
        SearchHeaderMode mode;
        const char* hint; // for needMoreCharacters
        QString reason = {}; // the search list's queryMessage
    };
    const QString why = "The query only excludes terms; add a term to search for.";
    // The accented letter and the toned emoji are 11 bytes and four code points but count as two
    // characters, so one of three is still to come. A reason alone does not change the mode: "-f"
    // is too short and keeps its hint, "-foo" has four characters and shows the reason, and an
    // empty query keeps the prompt.
    const Case cases[] = {
        {"", 3, SearchHeaderMode::emptyPrompt, nullptr},
        {"   ", 3, SearchHeaderMode::needMoreCharacters, "Enter 3 more characters to start the search."},
        {"a", 3, SearchHeaderMode::needMoreCharacters, "Enter 2 more characters to start the search."},
        {"ab", 3, SearchHeaderMode::needMoreCharacters, "Enter one more character to start the search."},
        {"a b", 3, SearchHeaderMode::needMoreCharacters, "Enter one more character to start the search."},
        {"a  ", 3, SearchHeaderMode::needMoreCharacters, "Enter 2 more characters to start the search."},
        {"a\tb", 3, SearchHeaderMode::results, nullptr}, // only U+0020 is dropped
        {"e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 3, SearchHeaderMode::needMoreCharacters,
         "Enter one more character to start the search."}, // decomposed é and a toned emoji: two characters
        {"abc", 3, SearchHeaderMode::results, nullptr},
        {"abcd", 5, SearchHeaderMode::needMoreCharacters, "Enter one more character to start the search."},
        // The search's reason takes the hint's place once the query is long enough.
        {"-foo", 3, SearchHeaderMode::queryMessage, "The query only excludes terms; add a term to search for.", why},
        {"-f", 3, SearchHeaderMode::needMoreCharacters, "Enter one more character to start the search.", why},
        {"", 3, SearchHeaderMode::emptyPrompt, nullptr, why},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searchHeaderMode(c.query, c.minimum, c.reason), c.mode) << c.query;
        if (c.hint) {
            EXPECT_EQ(shortQueryHintText(c.query, c.minimum, c.reason), c.hint) << c.query;
        }
    }
}

TEST(SearchHeaderTexts, CountLine) {
    // The comma in "1,234" comes from the default locale, so it is fixed here and does not depend
    // on the machine's settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using search::ResultTotal;
    // A first argument of 2 gives the "7 of 40" form, and 0 gives the "Found" form, with the
    // singular for one result.
    EXPECT_EQ(resultCountLine(2, 7, 40, ResultTotal::complete()), "7 of 40 results");
    EXPECT_EQ(resultCountLine(0, 1, 1, ResultTotal::complete()), "Found 1 result");
    EXPECT_EQ(resultCountLine(0, 1234, 1234, ResultTotal::complete()), "Found 1,234 results");
    // All 80 loaded results are shown, but the exact total is 130, so the line names both numbers
    // instead of "Found 80".
    EXPECT_EQ(resultCountLine(0, 80, 80, ResultTotal::exact(130)), "Showing 80 of 130 results");
}

// No folder gives an empty text. A single one is named by the last part of its path, with the
// trailing slash dropped, and three are only counted.
TEST(SearchHeaderTexts, OpeningFolders) {
    EXPECT_EQ(openingFoldersText({}), "");
    EXPECT_EQ(openingFoldersText({"/home/anna/Belege/"}), "\u201cBelege\u201d is still opening; its results follow.");
    EXPECT_EQ(openingFoldersText({"/a", "/b", "/c"}), "3 folders are still opening; their results follow.");
}

TEST(SearchHeaderTexts, IgnoredTerms) {
    struct Case {
        const char* query;
        bool ignored;
    };
    // Length is counted in characters, not bytes: two arrows take six bytes but are still shorter
    // than the minimum of 3. Extra spaces around a word make no term of their own.
    const Case cases[] = {
        {"report", false},
        {"report -#", true},   // an excluded term of ASCII punctuation only
        {"report #", true},
        {"report \xE2\x86\x92\xE2\x86\x92", true},               // two arrows, shorter than 3
        {"report \xE2\x86\x92\xE2\x86\x92\xE2\x86\x92", false},  // three arrows: long enough
        {"  report   ", false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, with the minimum of 3 that the arrow cases depend on.
        SearchParameters parameters({}, SortOrders::new2Old);
        parameters.searchText = c.query;
        parameters.minSearchCharCount = 3;
        EXPECT_EQ(hasIgnoredTerms(parameters), c.ignored) << c.query;
    }
    // A word of over 1000 characters in another script is searched, as
    // documents are folded: it is no ignored term.
    SearchParameters japanese({}, SortOrders::new2Old);
    // 334 times three characters makes one word of 1002, just past the 1000 named above.
    for (int i = 0; i < 334; ++i) japanese.searchText += "請求書";
    EXPECT_FALSE(hasIgnoredTerms(japanese));
}

} // namespace
